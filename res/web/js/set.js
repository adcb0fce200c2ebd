/* The settings page. The program fills it (every argument a text; JSON values are strings, flags
 * "true"/"false"):
 *   InitSetInfo(json)                  every setting at once
 *   InitDeviceList(json)               the devices the lists offer: {"input": [...], "output": [...], "video": [...]}
 *   InitAudioVideoInfo(input, output, video), InitDefaultSavePath(path), InitCacheSize(text)
 *   InitThemeList(html)                the built-in themes: <img theme_id src> entries (only those are taken)
 *   InitAboutUs(url), UpdateTerminateManager(url), UpdateLanguageSet(language), CloseVideo()
 *   update{Msg,Screen,Hangup,Answer}HotKey{Conflict,Value}(text), updateSendMsgHotkey(flag)
 *   showToastMsg(text)
 * and tells it what the user changes (the page events of the settings window). Outside texts go in as
 * text.
 */
(function () {
  "use strict";
  var $ = function (id) { return document.getElementById(id); };
  var state = { language: "CN", stream: null, devices: { input: "", output: "", video: "" },
                lists: { input: [], output: [], video: [] } };
  var COLORS = ["#cc0001", "#f46f6e", "#ffb21e", "#f1bd58", "#169ada", "#278add", "#6c52c0", "#595c9f", "#3174c2",
                "#32a56a", "#159d77", "#50b0ac", "#7ac6c4", "#9ab7d5", "#7f4d4c", "#cdbaab", "#ebdbc9"];
  var HOTKEYS = { Msg: "HOTKEY_MSG", Screen: "HOTKEY_SCREEN", Hangup: "HOTKEY_HUNGUP", Answer: "HOTKEY_ANSWER" };

  function parse(text) {
    try { return JSON.parse(text) || {}; } catch (e) { return {}; }
  }
  function flag(value) { return value === "true"; }
  function radio(trueId, falseId, value) {
    $(trueId).checked = value;
    $(falseId).checked = !value;
  }
  function select(id, value) {
    var list = $(id);
    var found = Array.prototype.some.call(list.options, function (o) { return o.value === value; });
    if (!found && value) list.appendChild(kx.el("option", { value: value, text: value }));
    list.value = value;
  }

  // ---- the program's calls

  window.InitSetInfo = function (text) {
    var info = parse(text);
    ["autoLogin", "topMost", "msgWindow", "msgSound", "wordDialing", "callAssistantOpen", "hotKeyRemind"].forEach(function (key) {
      $("st-" + key).checked = flag(info[key]);
    });
    $("st-callAssistant-row").hidden = !flag(info.callAssistantEnable);
    state.language = info.language || "CN";
    $("st-language").value = state.language;
    select("st-away", info.stateValue || "5");
    select("st-fontSize", info.fontSize || "10");
    radio("st-closeHide", "st-closeExit", flag(info.hideWhenClose));
    radio("st-sendEnter", "st-sendCtrlEnter", flag(info.enterSendMsg));
    radio("st-closeChatShown", "st-closeChatAll", flag(info.CloseChatWindowMode));
    Object.keys(HOTKEYS).forEach(function (part) {
      var key = "hotKey" + part;
      $("st-key-" + HOTKEYS[part]).value = info[key] || "";
      markConflict(HOTKEYS[part], info[key + "Conflict"]);
    });
    kx.setText($("st-account"), info.account || "");
    kx.setText($("st-version"), info.version || "");
    var latest = info.versionNew !== "false";
    $("st-newVersion").hidden = latest;
    kx.setText($("st-newVersion"), kx.t("setNewVersion"));
    kx.setText($("st-cacheSize"), info.cacheSize || "");
  };
  window.InitDeviceList = function (text) {
    var lists = parse(text);
    ["input", "output", "video"].forEach(function (kind) {
      state.lists[kind] = Array.isArray(lists[kind]) ? lists[kind].filter(function (n) { return typeof n === "string"; }) : [];
    });
    fillDevices();
  };
  window.InitAudioVideoInfo = function (input, output, video) {
    state.devices = { input: input || "", output: output || "", video: video || "" };
    fillDevices();
  };
  window.InitDefaultSavePath = function (path) { kx.setText($("st-savePath"), path); };
  window.InitCacheSize = function (text) { kx.setText($("st-cacheSize"), text); };
  window.InitAboutUs = function (url) {
    var link = $("st-aboutUs");
    link.hidden = !url;
    link.onclick = function () { kx.post("OnOpenUrl", url); };
  };
  window.UpdateTerminateManager = function (url) {
    var frame = $("st-terminals");
    if (!/^https?:\/\//i.test(url)) return;
    frame.src = url;
    frame.hidden = false;
  };
  window.UpdateLanguageSet = function (language) {
    state.language = language || state.language;
    $("st-language").value = state.language;
  };
  window.CloseVideo = function () { stopCamera(); };
  window.showToastMsg = function (text) { kx.toast(text); };
  window.InitThemeList = function (html) {
    var list = $("st-themes");
    list.innerHTML = "";
    // only the pictures of the program's fragment are taken over, as new elements
    var doc = new DOMParser().parseFromString("<div>" + html + "</div>", "text/html");
    Array.prototype.forEach.call(doc.querySelectorAll("img[theme_id]"), function (img) {
      var id = img.getAttribute("theme_id");
      var src = img.getAttribute("src") || "";
      if (!/^(file:|img\/)/.test(src)) return;
      list.appendChild(kx.el("button", { className: "st-theme", "data-theme": id, title: id, onclick: function () {
        kx.post("OnBtnSetImgTheme", id);
      } }, [kx.el("img", { src: src, alt: "" })]));
    });
    list.appendChild(kx.el("button", { className: "st-theme st-theme-add", title: kx.t("setAddPicture"),
                                       onclick: function () { kx.post("OnBtnAddImgTheme"); } }, ["+"]));
  };
  function markConflict(name, conflict) {
    var input = $("st-key-" + name);
    if (!input) return;
    input.classList.toggle("conflict", flag(conflict));
    input.parentNode.querySelector(".st-conflict").hidden = !flag(conflict);
  }
  Object.keys(HOTKEYS).forEach(function (part) {
    window["update" + part + "HotKeyConflict"] = function (conflict) { markConflict(HOTKEYS[part], conflict); };
    window["update" + part + "HotKeyValue"] = function (value) { $("st-key-" + HOTKEYS[part]).value = value; };
  });
  window.updateSendMsgHotkey = function (enter) { radio("st-sendEnter", "st-sendCtrlEnter", flag(enter)); };

  // ---- devices and the camera

  function fillDevices() {
    var lists = { input: $("st-audioInput"), output: $("st-audioOutput"), video: $("st-video") };
    Object.keys(lists).forEach(function (kind) {
      lists[kind].innerHTML = "";
      lists[kind].appendChild(kx.el("option", { value: "", text: kx.t("setDefaultDevice") }));
      state.lists[kind].forEach(function (name) { lists[kind].appendChild(kx.el("option", { value: name, text: name })); });
      select(lists[kind].id, state.devices[kind]);
    });
  }
  function stopCamera() {
    if (state.stream) state.stream.getTracks().forEach(function (t) { t.stop(); });
    state.stream = null;
    $("st-camera").hidden = true;
    kx.setText($("st-camera-toggle"), kx.t("setPreview"));
  }
  function startCamera() {
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) return kx.toast(kx.t("setNoCamera"));
    navigator.mediaDevices.getUserMedia({ video: true, audio: false }).then(function (stream) {
      state.stream = stream;
      var video = $("st-camera");
      video.srcObject = stream;
      video.hidden = false;
      kx.setText($("st-camera-toggle"), kx.t("setStopPreview"));
    }, function () { kx.toast(kx.t("setNoCamera")); });
  }

  // ---- hot keys typed

  var KEY_NAMES = { " ": "Space", ArrowLeft: "Left", ArrowRight: "Right", ArrowUp: "Up", ArrowDown: "Down",
                    Escape: "Esc", Delete: "Delete", Insert: "Insert", Home: "Home", End: "End", PageUp: "PageUp",
                    PageDown: "PageDown", Tab: "Tab", Enter: "Enter", Backspace: "Backspace" };
  function keyText(e) {
    var text = (e.ctrlKey ? "Ctrl+" : "") + (e.shiftKey ? "Shift+" : "") + (e.altKey ? "Alt+" : "");
    if (["Control", "Shift", "Alt", "Meta"].indexOf(e.key) >= 0) return text;
    var name = /^Key[A-Z]$/.test(e.code) ? e.code.substring(3) : /^Digit[0-9]$/.test(e.code) ? e.code.substring(5)
             : /^F[0-9]{1,2}$/.test(e.key) ? e.key : KEY_NAMES[e.key] || (e.key.length === 1 ? e.key.toUpperCase() : "");
    return text + name;
  }
  function held(e, key, flag) { return e[flag] && e.key !== key; }
  // the fields are there once the document is (this script runs in its head)
  function watchHotKeys() {
    Array.prototype.forEach.call(document.querySelectorAll(".st-key"), function (input) {
      var typed = "";
      input.addEventListener("keydown", function (e) {
        e.preventDefault();
        typed = keyText(e);
        input.value = typed;
      });
      input.addEventListener("keyup", function (e) {
        e.preventDefault();
        // once every key is up the combination counts (a modifier alone means none); the engine may still
        // report a modifier as held on its own release
        if (held(e, "Control", "ctrlKey") || held(e, "Shift", "shiftKey") || held(e, "Alt", "altKey") || !typed) return;
        kx.post("OnModifyHotKey", input.getAttribute("data-key"), typed);
        typed = "";
      });
    });
  }

  // ---- the user's changes

  kx.ready(function () {
    kx.applyTexts();
    watchHotKeys();
    COLORS.forEach(function (color) {
      var r = parseInt(color.substr(1, 2), 16), g = parseInt(color.substr(3, 2), 16), b = parseInt(color.substr(5, 2), 16);
      $("st-colors").appendChild(kx.el("button", { className: "st-color", style: "background:" + color, title: color,
        onclick: function () { kx.post("OnBtnSetColorTheme", r, g, b); } }));
    });
    Array.prototype.forEach.call(document.querySelectorAll("#st-nav button"), function (b) {
      b.addEventListener("click", function () {
        Array.prototype.forEach.call(document.querySelectorAll("#st-nav button"), function (o) { o.classList.toggle("cur", o === b); });
        $("st-" + b.getAttribute("data-section")).scrollIntoView({ block: "start" });
      });
    });
    Array.prototype.forEach.call(document.querySelectorAll("[data-system]"), function (box) {
      box.addEventListener("change", function () { kx.post("OnSetSystem", box.getAttribute("data-system"), String(box.checked)); });
    });
    $("st-hotKeyRemind").addEventListener("change", function () { kx.post("OnHotKeyRemind", String($("st-hotKeyRemind").checked)); });
    $("st-hotkey-default").onclick = function () { kx.post("OnRevoceryHotKey"); };
    $("st-language").addEventListener("change", function () { kx.post("OnChangeLanguage", $("st-language").value); });
    $("st-away").addEventListener("change", function () { kx.post("OnStateChange", $("st-away").value); });
    $("st-fontSize").addEventListener("change", function () { kx.post("OnFontSizeChange", $("st-fontSize").value); });
    [["st-closeHide", "st-closeExit", "OnClickCloseHide"], ["st-sendEnter", "st-sendCtrlEnter", "OnClickSendEnter"],
     ["st-closeChatAll", "st-closeChatShown", "OnClickCloseChat"]].forEach(function (pair) {
      [pair[0], pair[1]].forEach(function (id) {
        $(id).addEventListener("change", function () { kx.post(pair[2], String($(pair[0]).checked)); });
      });
    });
    $("st-audioInput").addEventListener("change", function () { kx.post("OnAudioInputSelectChange", $("st-audioInput").value); });
    $("st-audioOutput").addEventListener("change", function () { kx.post("OnAudioOutputSelectChange", $("st-audioOutput").value); });
    $("st-video").addEventListener("change", function () { kx.post("OnVideoSelectChange", $("st-video").value); });
    $("st-camera-toggle").onclick = function () { if (state.stream) stopCamera(); else startCamera(); };
    $("st-call").onclick = function () {
      var number = $("st-number").value.trim();
      if (number) kx.post("OnMakeCallToNumber", number);
    };
    $("st-path-change").onclick = function () { kx.post("OnBtnChangeSavePath"); };
    $("st-path-open").onclick = function () { kx.post("OnBtnOpenSavePath"); };
    $("st-clear-cache").onclick = function () { kx.post("OnClickClearCache"); };
    $("st-delete-records").onclick = function () { kx.post("OnClickDeleteRecord"); };
    $("st-password").onclick = function () { kx.post("OnClickChangePsw"); };
    $("st-manage").onclick = function () { kx.post("OnClickManage"); };
    $("st-newVersion").onclick = function () { kx.post("OnClickVersion"); };
    $("st-help").onclick = function () { kx.post("OnClickHelp"); };
    $("st-feedback").onclick = function () { kx.post("OnClickFeedback"); };
    $("st-problem").onclick = function () { kx.post("OnClickProblem"); };
    $("st-exit").onclick = function () { kx.post("OnClickExit"); };
    fillDevices();
    kx.post("OnPageLoaded");
  });
})();
