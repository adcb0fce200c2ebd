/* The history panel of a conversation: three tabs (the messages of one day, images, files), a calendar
 * of the days that hold messages and a search among the messages shown. The program fills the lists
 * with fragments whose texts it escaped; the page adds no text of its own as HTML. Its calls:
 * InitHistory, UpdateHistoryAllIm, AddHistoryImages, AddHistoryFiles, ReplaceById, InitLocationAllIm,
 * LocalHistoryMsg, ShowSearchContent, SearchContentEmpty, ShowHistoryCalendar. Its events (through the
 * binding): OnPageLoaded, OnHistoryMoreImages, OnHistoryMoreFiles, OnDbClickImg, OnClickVoice,
 * OnHistoryClickVideo, OnCalendarSelected, OnHideHistoryBottom, OnShowHistoryBottom, OnShowHistoryMenu,
 * OnDbClickHistoryFile, OnCloseSearchState, OnBtnLocationMsg.
 */
(function () {
  "use strict";

  var TEXTS = {
    "zh-CN": {
      tabDay: "消息", tabImages: "图片", tabFiles: "文件", searchPlaceholder: "搜索当天消息",
      chooseDay: "选择日期", previousMonth: "上个月", nextMonth: "下个月", closeSearch: "返回",
      searchCount: "找到 %d 条相关消息", filterEmpty: "没有匹配的消息", noDay: "暂无消息",
      weekdays: "日,一,二,三,四,五,六", monthTitle: "%y年%m月"
    },
    "zh-TW": {
      tabDay: "訊息", tabImages: "圖片", tabFiles: "檔案", searchPlaceholder: "搜尋當天訊息",
      chooseDay: "選擇日期", previousMonth: "上個月", nextMonth: "下個月", closeSearch: "返回",
      searchCount: "找到 %d 則相關訊息", filterEmpty: "沒有符合的訊息", noDay: "暫無訊息",
      weekdays: "日,一,二,三,四,五,六", monthTitle: "%y年%m月"
    },
    en: {
      tabDay: "Messages", tabImages: "Images", tabFiles: "Files", searchPlaceholder: "Search this day",
      chooseDay: "Choose a day", previousMonth: "Previous month", nextMonth: "Next month", closeSearch: "Back",
      searchCount: "%d messages found", filterEmpty: "No matching messages", noDay: "No messages",
      weekdays: "Su,Mo,Tu,We,Th,Fr,Sa",
      monthTitle: "%M %y", months: "January,February,March,April,May,June,July,August,September,October,November,December"
    }
  };
  window.KX_TEXTS = TEXTS[document.documentElement.lang] || TEXTS["zh-CN"];

  var days = [];          // "y-m-d" texts of the days that hold messages, oldest first
  var calendarMonth = null;
  var currentTab = "day";

  function $(id) { return document.getElementById(id); }
  function post() { kx.post.apply(kx, arguments); }
  function fill(list, html) { list.innerHTML = html; }

  // ---- tabs

  function showTab(name) {
    currentTab = name;
    Array.prototype.forEach.call(document.querySelectorAll(".hs-tab"), function (tab) {
      var on = tab.getAttribute("data-tab") === name;
      tab.classList.toggle("active", on);
      tab.setAttribute("aria-selected", on ? "true" : "false");
    });
    Array.prototype.forEach.call(document.querySelectorAll(".hs-pane"), function (pane) {
      pane.classList.toggle("active", pane.getAttribute("data-pane") === name);
      if (pane.classList.contains("active") && pane.classList.contains("fresh")) {
        pane.classList.remove("fresh");
        pane.scrollTop = pane.scrollHeight;
      }
    });
    moveInk();
    $("hs-bar").hidden = name !== "day";
    hideCalendar();
    // the day buttons below the page belong to the messages of a day
    post(name === "day" ? "OnShowHistoryBottom" : "OnHideHistoryBottom");
  }

  function moveInk() {
    var active = document.querySelector(".hs-tab.active");
    var ink = document.querySelector(".hs-tab-ink");
    if (!active || !ink) return;
    ink.style.width = active.offsetWidth - 24 + "px";
    ink.style.transform = "translateX(" + (active.offsetLeft + 12) + "px)";
  }

  // The newest entries are at the end; a hidden pane scrolls there once it shows.
  function scrollToEnd(list) {
    var pane = list.closest(".hs-pane");
    if (!pane) return;
    pane.scrollTop = pane.scrollHeight;
    pane.classList.toggle("fresh", pane.scrollTop === 0 && !pane.classList.contains("active"));
  }

  // ---- the day shown

  function setDayLabel(text) { kx.setText($("hs-day-text"), kx.dayText(text) || kx.t("noDay")); }

  // The date of the day list's first title ("name yyyy-mm-dd hh:mm:ss"), else the newest day with
  // messages.
  function labelFromList() {
    var title = document.querySelector("#hs-day-list .div_title");
    var m = title ? /(\d{4})-(\d{1,2})-(\d{1,2})/.exec(title.textContent) : null;
    if (m) return Number(m[1]) + "-" + Number(m[2]) + "-" + Number(m[3]);
    return days.length ? days[days.length - 1] : "";
  }

  // ---- the program's calls

  window.InitHistory = function (messages, images, files, dates) {
    days = String(dates || "").split(",").filter(function (d) { return /^\d+-\d+-\d+$/.test(d); });
    closeSearch(false);
    fill($("hs-day-list"), messages);
    fill($("hs-image-list"), images);
    fill($("hs-file-list"), files);
    setDayLabel(labelFromList());
    filter();
    scrollToEnd($("hs-day-list"));
    scrollToEnd($("hs-image-list"));
    scrollToEnd($("hs-file-list"));
  };

  window.UpdateHistoryAllIm = function (messages) {
    closeSearch(false);
    fill($("hs-day-list"), messages);
    setDayLabel(labelFromList());
    filter();
    scrollToEnd($("hs-day-list"));
  };

  // Older pages go above what is shown, the view stays where it was.
  function prepend(list, html, moreId) {
    var pane = list.closest(".hs-pane");
    var before = pane.scrollHeight - pane.scrollTop;
    var none = list.querySelector(".div_image_none");
    if (none) none.remove();
    var more = $(moreId);
    if (more) more.remove();
    list.insertAdjacentHTML("afterbegin", html);
    pane.scrollTop = pane.scrollHeight - before;
  }

  window.AddHistoryImages = function (html) { prepend($("hs-image-list"), html, "div_history_image_more"); };
  window.AddHistoryFiles = function (html) { prepend($("hs-file-list"), html, "div_history_file_more"); };

  window.ReplaceById = function (id, html) {
    var old = document.getElementById(id);
    if (!old) return;
    var box = document.createElement("div");
    box.innerHTML = html;
    var fresh = box.firstElementChild;
    if (!fresh) return;
    if (old.classList.contains("selected")) fresh.classList.add("selected");
    old.replaceWith(fresh);
  };

  function flash(element) {
    if (!element) return;
    showTab("day");
    element.scrollIntoView({ block: "center" });
    element.classList.remove("located");
    void element.offsetWidth;
    element.classList.add("located");
    select(element);
  }

  window.InitLocationAllIm = function (messages, id) {
    window.UpdateHistoryAllIm(messages);
    flash(document.getElementById(id));
  };

  window.LocalHistoryMsg = function (id) {
    closeSearch(false);
    flash(document.getElementById(id));
  };

  window.ShowSearchContent = function (count, html) {
    showTab("day");
    $("hs-search-head").hidden = false;
    kx.setText($("hs-search-count"), kx.t("searchCount").replace("%d", String(parseInt(count, 10) || 0)));
    var list = $("hs-search-list");
    fill(list, html);
    list.hidden = false;
    $("hs-day-list").hidden = true;
  };

  function closeSearch(tell) {
    var open = !$("hs-search-head").hidden;
    $("hs-search-head").hidden = true;
    $("hs-search-list").hidden = true;
    $("hs-search-list").innerHTML = "";
    $("hs-day-list").hidden = false;
    if (open && tell) post("OnCloseSearchState");
  }

  window.SearchContentEmpty = function () { closeSearch(false); };

  // ---- the calendar

  var parseDay = kx.parseDay;

  function drawCalendar() {
    var grid = $("hs-cal-grid");
    grid.innerHTML = "";
    var y = calendarMonth.y, m = calendarMonth.m;
    kx.setText($("hs-cal-title"), kx.monthTitle(y, m));
    var first = new Date(y, m - 1, 1).getDay();
    var count = new Date(y, m, 0).getDate();
    var shown = parseDay(labelFromList());
    var today = new Date();
    for (var i = 0; i < first; i++) grid.appendChild(kx.el("span", { className: "hs-cal-blank" }));
    for (var d = 1; d <= count; d++) {
      var key = y + "-" + m + "-" + d;
      var has = days.indexOf(key) >= 0;
      var cell = kx.el("button", { className: "hs-cal-day" + (has ? " has" : "") +
        (shown.y === y && shown.m === m && shown.d === d ? " current" : "") +
        (today.getFullYear() === y && today.getMonth() + 1 === m && today.getDate() === d ? " today" : ""),
        "data-day": key, disabled: !has, text: String(d) });
      grid.appendChild(cell);
    }
  }

  function hideCalendar() {
    $("hs-calendar").hidden = true;
    $("hs-day").classList.remove("open");
  }

  window.ShowHistoryCalendar = function () {
    var cal = $("hs-calendar");
    if (!cal.hidden) { hideCalendar(); return; }
    showTab("day");
    var shown = parseDay(labelFromList() || (new Date().getFullYear() + "-" + (new Date().getMonth() + 1) + "-1"));
    calendarMonth = { y: shown.y, m: shown.m };
    drawCalendar();
    cal.hidden = false;
    $("hs-day").classList.add("open");
  };

  function moveMonth(step) {
    var m = calendarMonth.m + step, y = calendarMonth.y;
    if (m < 1) { m = 12; y--; }
    if (m > 12) { m = 1; y++; }
    calendarMonth = { y: y, m: m };
    drawCalendar();
  }

  // ---- the page's own search: filters the messages of the day shown

  function filter() {
    var word = $("hs-search").value.trim().toLowerCase();
    var list = $("hs-day-list");
    var shown = 0;
    Array.prototype.forEach.call(list.querySelectorAll(".div_msg"), function (msg) {
      var body = msg.querySelector(".div_body");
      var hit = !word || (body && body.textContent.toLowerCase().indexOf(word) >= 0) ||
        msg.querySelector(".div_name").textContent.toLowerCase().indexOf(word) >= 0;
      msg.hidden = !hit;
      if (hit) shown++;
    });
    var empty = $("hs-filter-empty");
    if (word && shown === 0 && list.querySelector(".div_msg")) {
      if (!empty) list.appendChild(kx.el("div", { id: "hs-filter-empty", className: "class_search_empty", text: kx.t("filterEmpty") }));
    } else if (empty) {
      empty.remove();
    }
  }

  // ---- what the fragments call

  var select = kx.selectOne, selectBody = kx.selectBody;

  function stop() { var e = window.event; if (e) { e.preventDefault(); e.stopPropagation(); } }

  window.OnHistoryAllMsgItemClick = function (element) { select(element); };
  window.OnHistorySearchItemClick = function (element) { select(element); };
  window.OnHistoryFileItemClick = function (element) { select(element); };
  window.ShowHistoryAllMsgMenu = function (element) {
    stop();
    select(element);
    selectBody(element);
    // tips and notices are not forwarded
    var body = element.querySelector(".div_body");
    var onlyTips = body && body.children.length === 1 && body.firstElementChild.classList.contains("div_tips");
    post("OnShowHistoryMenu", element.id, "true", onlyTips ? "false" : "true");
  };
  window.ShowHistoryImageMenu = function (element) {
    stop();
    select(element);
    var range = document.createRange();
    range.selectNode(element);
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(range);
    post("OnShowHistoryMenu", element.id, "true", "true");
  };
  window.ShowHistoryFileMenu = function (element) {
    stop();
    select(element);
    post("OnShowHistoryMenu", element.id, "true", "true");
  };
  window.HistoryDbClickImg = function (element) {
    post("OnDbClickImg", element.getAttribute("im_id"), element.getAttribute("image_id"));
  };
  window.HistoryDbClickFile = function (element) { post("OnDbClickHistoryFile", element.id); };
  window.HistoryClickVoice = function (element) { post("OnClickVoice", element.getAttribute("voice_id")); };
  window.HistoryClickVideo = function (element) { post("OnHistoryClickVideo", element.getAttribute("video_id")); };
  window.OnBtnLocationMsg = function (element) {
    stop();
    var item = element.closest(".div_msg_search");
    if (item) post("OnBtnLocationMsg", item.id);
  };
  window.GetMoreImages = function () { post("OnHistoryMoreImages"); };
  window.GetMoreFiles = function () { post("OnHistoryMoreFiles"); };
  window.OnHistoryImgLoad = function (element) { element.classList.add("loaded"); };

  // ---- start

  kx.ready(function () {
    kx.applyTexts();
    kx.setText($("hs-cal-week"), "");
    kx.t("weekdays").split(",").forEach(function (w) { $("hs-cal-week").appendChild(kx.el("span", { text: w })); });
    setDayLabel("");
    Array.prototype.forEach.call(document.querySelectorAll(".hs-tab"), function (tab) {
      tab.addEventListener("click", function () { showTab(tab.getAttribute("data-tab")); });
    });
    $("hs-day").addEventListener("click", function () { window.ShowHistoryCalendar(); });
    $("hs-cal-prev").addEventListener("click", function () { moveMonth(-1); });
    $("hs-cal-next").addEventListener("click", function () { moveMonth(1); });
    $("hs-cal-grid").addEventListener("click", function (e) {
      var cell = e.target.closest(".hs-cal-day");
      if (!cell || cell.disabled) return;
      hideCalendar();
      post("OnCalendarSelected", cell.getAttribute("data-day"));
    });
    $("hs-search").addEventListener("input", filter);
    $("hs-search-close").addEventListener("click", function () { closeSearch(true); });
    document.addEventListener("keydown", function (e) {
      if (e.key === "Escape") { hideCalendar(); if (!$("hs-search-head").hidden) closeSearch(true); }
    });
    document.addEventListener("mousedown", function (e) {
      if (!$("hs-calendar").hidden && !e.target.closest("#hs-calendar") && !e.target.closest("#hs-day")) hideCalendar();
    });
    window.addEventListener("resize", moveInk);
    moveInk();
    post("OnPageLoaded");
  });
})();
