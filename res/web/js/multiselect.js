/* The multi-selection of a conversation's messages: the messages, oldest first, each with a check box;
 * the count of the ticked ones and their actions (forward, save, delete, the extension menu). Older
 * messages are asked for when the list is scrolled to its top. The program sends the lists as fragments
 * whose texts it escaped; every other text is a quoted literal, put in as text.
 * Its calls: InitFunction, InitMultiSelectInfo, AddMultiSelectInfo, ShowToastTips, ShowLoading, ShowSaving,
 * ShowSavingProgress (the percent of the save's copies).
 * Its events (through the binding "multiSelect"): OnPageLoaded, GetMoreMsg, OnBtnForward, OnBtnDelete,
 * OnBtnSave, OnBtnMore (the ticked ids joined by "*").
 */
(function () {
  "use strict";

  var TEXTS = {
    "zh-CN": { forward: "逐条转发", save: "保存", "delete": "删除", more: "更多", ticked: "已选择 %d 条消息",
               loading: "正在加载…", saving: "正在保存…", empty: "没有可以选择的消息" },
    "zh-TW": { forward: "逐條轉發", save: "保存", "delete": "刪除", more: "更多", ticked: "已選擇 %d 條訊息",
               loading: "正在載入…", saving: "正在保存…", empty: "沒有可以選擇的訊息" },
    en: { forward: "Forward", save: "Save", "delete": "Delete", more: "More", ticked: "%d selected",
          loading: "Loading…", saving: "Saving…", empty: "No messages to select" }
  };
  window.KX_TEXTS = TEXTS[document.documentElement.lang] || TEXTS["zh-CN"];

  var hasMore = false;
  var asking = false;  // older messages asked for and not yet here
  var canForward = true, canSave = true;

  function $(id) { return document.getElementById(id); }
  function boxes() { return Array.prototype.slice.call(document.querySelectorAll("input[name=name_msg_checkbox]")); }
  function ticked() { return boxes().filter(function (b) { return b.checked; }).map(function (b) { return b.getAttribute("msg_id"); }); }

  function refresh() {
    var ids = ticked();
    kx.setText($("ms-count"), ids.length ? kx.t("ticked").replace("%d", String(ids.length)) : "");
    $("ms-forward").disabled = !ids.length || !canForward;
    $("ms-save").disabled = !ids.length || !canSave;
    $("ms-delete").disabled = !ids.length;
    $("ms-more").disabled = !ids.length;
    boxes().forEach(function (b) {
      var item = b.closest(".class_msg_item");
      if (item) item.classList.toggle("ticked", b.checked);
    });
  }

  function readList(html) {
    var holder = document.createElement("div");
    holder.innerHTML = html;
    var more = holder.querySelector("#id_msg_more");
    if (more) more.remove();
    var none = holder.querySelector(".class_msg_empty");
    if (none) none.setAttribute("data-empty", kx.t("empty"));
    return { more: !!more, nodes: Array.prototype.slice.call(holder.childNodes) };
  }

  function tick(id) {
    boxes().forEach(function (b) {
      if (b.getAttribute("msg_id") !== id) return;
      b.checked = true;
      b.closest(".class_msg_item").scrollIntoView({ block: "center" });
    });
  }

  function state(on, key) {
    $("ms-loading").hidden = !on;
    if (on) kx.setText($("ms-state-text"), kx.t(key));
  }

  // ---- the program's calls

  window.InitFunction = function (forward, save) {
    canForward = forward === "true";
    canSave = save === "true";
    $("ms-forward").hidden = !canForward;
    $("ms-save").hidden = !canSave;
    refresh();
  };

  window.InitMultiSelectInfo = function (html, id) {
    var read = readList(html);
    hasMore = read.more;
    var list = $("ms-list");
    list.innerHTML = "";
    read.nodes.forEach(function (n) { list.appendChild(n); });
    list.scrollTop = list.scrollHeight;
    if (id) tick(id);
    refresh();
  };

  window.AddMultiSelectInfo = function (html) {
    asking = false;
    var read = readList(html);
    hasMore = read.more;
    var list = $("ms-list");
    if (list.querySelector(".class_msg_empty")) list.innerHTML = "";
    // older messages go on top; what was shown stays where it was
    var height = list.scrollHeight;
    var first = list.firstChild;
    read.nodes.forEach(function (n) {
      if (n.classList && n.classList.contains("class_msg_empty")) return;
      list.insertBefore(n, first);
    });
    list.scrollTop += list.scrollHeight - height;
    refresh();
  };

  window.ShowToastTips = function (text) { kx.toast(text); };
  window.ShowLoading = function (on) { state(on === "true", "loading"); if (on !== "true") asking = false; };
  window.ShowSaving = function (on) { state(on === "true", "saving"); };
  window.ShowSavingProgress = function (percent) {
    var value = Math.max(0, Math.min(100, parseInt(percent, 10) || 0));
    if (!$("ms-loading").hidden) kx.setText($("ms-state-text"), kx.t("saving") + " " + value + "%");
  };

  // ---- what the fragments call

  window.OnClickMsgItem = function (element) {
    var box = element.querySelector("input[name=name_msg_checkbox]");
    if (!box) return;
    box.checked = !box.checked;
    refresh();
  };
  window.OnCheckBoxChange = function () { refresh(); };

  function send(name) {
    var ids = ticked();
    if (ids.length) kx.post(name, ids.join("*"));
  }

  // ---- start

  kx.ready(function () {
    kx.applyTexts();
    $("ms-forward").addEventListener("click", function () { send("OnBtnForward"); });
    $("ms-save").addEventListener("click", function () { send("OnBtnSave"); });
    $("ms-delete").addEventListener("click", function () { send("OnBtnDelete"); });
    $("ms-more").addEventListener("click", function () { send("OnBtnMore"); });
    $("ms-list").addEventListener("scroll", function () {
      if (hasMore && !asking && $("ms-list").scrollTop < 40) {
        asking = true;
        kx.post("GetMoreMsg");
      }
    });
    refresh();
    kx.post("OnPageLoaded");
  });
})();
