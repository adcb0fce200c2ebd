/* The conference window's page (binding "conf"). The program calls the functions below with texts ("true"
 * and "false" for flags): InitConfInfo(conference JSON, member list fragment), ShowTostTips,
 * UpdateConfMuteStatus, UpdateConfRecordStatus, UpdateLocalVideoStatus, UpdateScreenlVideoStatus,
 * ShowCallMobileTips, UpdateConfMemberVolume(member index, level 0-15), UpdateNetworkStatus, ShowLoading.
 * The member list is the program's escaped fragment: each member an "li" carrying its "memberindex",
 * which the page sends back with OnShowConfMemberMenu and OnBtnOpenRemoteVideo. The buttons send
 * OnClickMute, OnClickSpeaker, OnClickRecord ("on"/"off"), OpenLocalVideo / CloseLocalVideo,
 * OpenScreenVideo / CloseScreenVideo, OnMenuForbidAll, OnMenuSpeakAll, OnMenuStopConf, OnBtnConfAddMember,
 * OpenConfGroup, OnBtnCallPhone, OnBtnCallNetwork, OnVoiceRangeChange (0 to 100), OnClickHangup;
 * OnPageLoaded once it is built. */
(function () {
  "use strict";
  function $(id) { return document.getElementById(id); }
  function flag(text) { return text === true || text === "true"; }

  var buttons = {};
  var conf = {};

  function addButton(key, icon, textKey, onClick) {
    var round = kx.el("span", { className: "cf-round" }, [kxIcon(icon)]);
    var button = kx.el("button", { className: "cf-btn", "data-key": key }, [round, kx.el("span", { text: kx.t(textKey) })]);
    button.addEventListener("click", function (e) {
      e.stopPropagation();
      onClick(button);
    });
    buttons[key] = button;
    $("cf-buttons").appendChild(button);
    return button;
  }
  // An on/off button: the page shows the asked state at once; the program corrects it when it fails.
  function toggle(key, icon, textKey, event, offEvent) {
    return addButton(key, icon, textKey, function (button) {
      var on = !button.classList.contains("on");
      setOn(key, on);
      if (offEvent) kx.post(on ? event : offEvent);
      else kx.post(event, on ? "on" : "off");
    });
  }
  function setOn(key, on) { if (buttons[key]) buttons[key].classList.toggle("on", !!on); }
  function show(key, shown) { if (buttons[key]) buttons[key].hidden = !shown; }
  function enable(key, enabled) { if (buttons[key]) buttons[key].disabled = !enabled; }

  function closeMenu() { $("cf-manage-menu").hidden = true; }
  function openMenu() {
    var menu = $("cf-manage-menu");
    while (menu.firstChild) menu.removeChild(menu.firstChild);
    [["OnMenuForbidAll", "confMuteAll"], ["OnMenuSpeakAll", "confUnmuteAll"], ["OnMenuStopConf", "confEnd"]]
      .forEach(function (entry) {
        var item = kx.el("button", { className: "cf-menu-item" + (entry[0] === "OnMenuStopConf" ? " danger" : ""),
                                     text: kx.t(entry[1]) });
        item.addEventListener("click", function () { closeMenu(); kx.post(entry[0]); });
        menu.appendChild(item);
      });
    menu.hidden = false;
  }

  function memberOf(element) {
    while (element && element.tagName !== "LI") element = element.parentNode;
    return element;
  }

  // The fragment's handlers.
  window.ShowConfMemberMenu = function (element) {
    var li = memberOf(element);
    if (li && li.getAttribute("memberindex")) kx.post("OnShowConfMemberMenu", li.getAttribute("memberindex"));
    return false;
  };
  window.OnBtnOpenRemoteVideo = function (element) {
    var li = memberOf(element);
    if (!li) return;
    var open = /_open$/.test(element.className);
    kx.post("OnBtnOpenRemoteVideo", open ? "close" : "open", li.getAttribute("memberindex"));
  };
  window.OnBtnConfAddMember = function () { kx.post("OnBtnConfAddMember"); };

  window.InitConfInfo = function (json, members) {
    try {
      conf = JSON.parse(json);
    } catch (e) {
      return;
    }
    var list = $("cf-members");
    list.innerHTML = members || "";  // the program's escaped fragment
    var manager = flag(conf.manager), operate = flag(conf.canOperate), video = flag(conf.videoAvailable);
    setOn("mic", flag(conf.mute));
    setOn("speaker", !flag(conf.speakerClose));
    setOn("record", flag(conf.isRecording));
    setOn("camera", flag(conf.localVideoOpen));
    setOn("screen", flag(conf.screenVideoOpen));
    ["mic", "speaker", "camera", "screen"].forEach(function (key) { enable(key, operate); });
    show("record", manager);
    show("manage", manager);
    show("add", manager);
    show("camera", video);
    show("screen", video);
    $("cf-rejoin").hidden = !flag(conf.selfHungUp);
    $("cf-call-phone").hidden = !conf.ownMobile;
    if (flag(conf.selfHungUp)) $("cf-mobile").hidden = true;
  };

  window.ShowTostTips = function (text) { kx.toast(text); };
  window.UpdateConfMuteStatus = function (muted) {
    Array.prototype.forEach.call(document.querySelectorAll(".member_voice_open, .member_voice_close"), function (v) {
      if (!memberOf(v) || !memberOf(v).classList.contains("member_in_conf")) return;
      v.className = flag(muted) ? "member_voice_close" : "member_voice_open";
    });
  };
  window.UpdateConfRecordStatus = function (on) { setOn("record", flag(on)); };
  window.UpdateLocalVideoStatus = function (on) { setOn("camera", flag(on)); };
  window.UpdateScreenlVideoStatus = function (on) { setOn("screen", flag(on)); };
  window.ShowCallMobileTips = function () { $("cf-mobile").hidden = false; };
  window.UpdateConfMemberVolume = function (member, volume) {
    var li = document.querySelector('li[memberindex="' + String(member).replace(/[^0-9]/g, "") + '"]');
    if (!li) return;
    var level = Math.max(0, Math.min(15, parseInt(volume, 10) || 0));
    var bar = li.querySelector(".cf-level");
    if (!bar) {
      bar = kx.el("div", { className: "cf-level" }, [kx.el("div")]);
      li.appendChild(bar);
    }
    bar.firstChild.style.width = Math.round(level * 100 / 15) + "%";
    li.classList.toggle("talking", level > 0);
  };
  window.UpdateNetworkStatus = function (on) { $("cf-net").hidden = flag(on); };
  window.ShowLoading = function (on) { $("cf-loading").hidden = !flag(on); };

  kx.ready(function () {
    kx.applyTexts();
    document.title = kx.t("confTitle");
    toggle("mic", "mic", "confMic", "OnClickMute");
    toggle("speaker", "speaker", "confSpeaker", "OnClickSpeaker");
    toggle("record", "record", "confRecord", "OnClickRecord");
    toggle("camera", "camera", "confCamera", "OpenLocalVideo", "CloseLocalVideo");
    toggle("screen", "screen", "confShare", "OpenScreenVideo", "CloseScreenVideo");
    addButton("add", "plus", "confAdd", function () { kx.post("OnBtnConfAddMember"); });
    addButton("group", "chat", "confGroup", function () { kx.post("OpenConfGroup"); });
    addButton("manage", "more", "confManage", function () {
      if ($("cf-manage-menu").hidden) openMenu();
      else closeMenu();
    });
    setOn("mic", true);
    setOn("speaker", true);
    ["record", "manage", "add", "camera", "screen"].forEach(function (key) { show(key, false); });
    $("cf-hangup").appendChild(kxIcon("hangup"));
    $("cf-hangup").addEventListener("click", function () { kx.post("OnClickHangup"); });
    $("cf-to-local").addEventListener("click", function () { kx.post("OnBtnCallNetwork"); });
    $("cf-call-network").addEventListener("click", function () { kx.post("OnBtnCallNetwork"); });
    $("cf-call-phone").addEventListener("click", function () { kx.post("OnBtnCallPhone"); });
    $("cf-volume").addEventListener("change", function () { kx.post("OnVoiceRangeChange", $("cf-volume").value); });
    document.addEventListener("click", closeMenu);
    // the program shows the member menu
    document.addEventListener("contextmenu", function (e) { e.preventDefault(); });
    kx.post("OnPageLoaded");
  });
})();
