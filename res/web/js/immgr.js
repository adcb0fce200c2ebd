/* The message manager of a conversation: its messages of a day or a range of days, page by page, a
 * calendar of the days that hold messages, the search among the messages of the range with its found
 * messages beside them, and the export. The program fills the lists with fragments whose texts it
 * escaped; every other text it sends is a quoted literal, put in as text.
 * Its calls: InitDays, UpdateImMgrContent, UpdateSearchContent, ReplaceById, InitSearch, ShowToastTips.
 * Its events (through the binding "imMgr"): OnPageLoaded, OnSelectDate, OnSelectAllDate, OnBtnExport,
 * OnBtnSearch, OnBtnLocationMsg, OnDbClickImg, OnClickVoice, OnShowMenu, OnDbClickFile, OnTurnToPage,
 * TurnToPageLast, TurnToPageNext, OnBtnOpenChat.
 */
(function () {
  "use strict";

  var TEXTS = {
    "zh-CN": {
      chooseStart: "开始日期", chooseEnd: "结束日期", allDates: "全部日期", searchPlaceholder: "搜索消息",
      search: "搜索", "export": "导出", openChat: "打开会话", previousMonth: "上个月", nextMonth: "下个月",
      closeSearch: "关闭", loading: "正在加载…", emptyDay: "这段时间没有消息", weekdays: "日,一,二,三,四,五,六",
      monthTitle: "%y年%m月"
    },
    "zh-TW": {
      chooseStart: "開始日期", chooseEnd: "結束日期", allDates: "全部日期", searchPlaceholder: "搜尋訊息",
      search: "搜尋", "export": "匯出", openChat: "開啟會話", previousMonth: "上個月", nextMonth: "下個月",
      closeSearch: "關閉", loading: "正在載入…", emptyDay: "這段時間沒有訊息", weekdays: "日,一,二,三,四,五,六",
      monthTitle: "%y年%m月"
    },
    en: {
      chooseStart: "From", chooseEnd: "To", allDates: "All dates", searchPlaceholder: "Search messages",
      search: "Search", "export": "Export", openChat: "Open chat", previousMonth: "Previous month", nextMonth: "Next month",
      closeSearch: "Close", loading: "Loading…", emptyDay: "No messages in these days", weekdays: "Su,Mo,Tu,We,Th,Fr,Sa",
      monthTitle: "%M %y", months: "January,February,March,April,May,June,July,August,September,October,November,December"
    }
  };
  window.KX_TEXTS = TEXTS[document.documentElement.lang] || TEXTS["zh-CN"];

  var days = [];            // "y-m-d" of the days that hold messages, oldest first
  var range = { start: "", end: "" };
  var choosing = "start";   // which end of the range the calendar sets
  var calendarMonth = null;

  function $(id) { return document.getElementById(id); }
  var loadingTimer = null;
  // The page waits for what it asked (a range, a search): shown until the answer, at most a few seconds.
  function loading(on) {
    $("im-loading").hidden = !on;
    clearTimeout(loadingTimer);
    if (on) loadingTimer = setTimeout(function () { loading(false); }, 8000);
  }
  function post() { kx.post.apply(kx, arguments); }
  function stop() { var e = window.event; if (e) { e.preventDefault(); e.stopPropagation(); } }

  var parseDay = kx.parseDay;
  function dayValue(text) { var d = parseDay(text); return d.y * 10000 + d.m * 100 + d.d; }
  function showRange() {
    kx.setText($("im-start-text"), kx.dayText(range.start));
    kx.setText($("im-end-text"), kx.dayText(range.end));
  }

  // ---- the calendar

  function drawCalendar() {
    var grid = $("im-cal-grid");
    grid.innerHTML = "";
    var y = calendarMonth.y, m = calendarMonth.m;
    kx.setText($("im-cal-title"), kx.monthTitle(y, m));
    var first = new Date(y, m - 1, 1).getDay();
    var count = new Date(y, m, 0).getDate();
    var shown = parseDay(range[choosing]);
    var today = new Date();
    for (var i = 0; i < first; i++) grid.appendChild(kx.el("span", { className: "hs-cal-blank" }));
    for (var d = 1; d <= count; d++) {
      var key = y + "-" + m + "-" + d;
      grid.appendChild(kx.el("button", {
        className: "hs-cal-day has" + (days.indexOf(key) >= 0 ? " marked" : " plain") +
          (shown.y === y && shown.m === m && shown.d === d ? " current" : "") +
          (today.getFullYear() === y && today.getMonth() + 1 === m && today.getDate() === d ? " today" : ""),
        "data-day": key, text: String(d)
      }));
    }
  }

  function hideCalendar() {
    $("im-calendar").hidden = true;
    $("im-start").classList.remove("open");
    $("im-end").classList.remove("open");
  }

  function openCalendar(which) {
    var cal = $("im-calendar");
    if (!cal.hidden && choosing === which) { hideCalendar(); return; }
    hideCalendar();
    choosing = which;
    var shown = parseDay(range[which] || (new Date().getFullYear() + "-" + (new Date().getMonth() + 1) + "-1"));
    calendarMonth = { y: shown.y, m: shown.m };
    cal.style.left = (which === "start" ? $("im-start") : $("im-end")).offsetLeft + "px";
    drawCalendar();
    cal.hidden = false;
    $(which === "start" ? "im-start" : "im-end").classList.add("open");
  }

  function moveMonth(step) {
    var m = calendarMonth.m + step, y = calendarMonth.y;
    if (m < 1) { m = 12; y--; }
    if (m > 12) { m = 1; y++; }
    calendarMonth = { y: y, m: m };
    drawCalendar();
  }

  function chooseDay(day) {
    hideCalendar();
    var start = choosing === "start" ? day : range.start, end = choosing === "end" ? day : range.end;
    if (!start) start = day;
    if (!end) end = day;
    if (dayValue(start) > dayValue(end)) { var t = start; start = end; end = t; }
    range = { start: start, end: end };
    showRange();
    loading(true);
    post("OnSelectDate", start, end);
  }

  // ---- the program's calls

  window.InitDays = function (list) {
    days = String(list || "").split(",").filter(function (d) { return /^\d+-\d+-\d+$/.test(d); });
  };

  window.UpdateImMgrContent = function (html, pager, start, end, empty, highlight) {
    loading(false);
    range = { start: start, end: end };
    showRange();
    var list = $("im-list");
    list.innerHTML = html;
    var none = list.querySelector(".class_msg_empty");
    if (none) none.setAttribute("data-empty", kx.t("emptyDay"));
    $("im-pager").innerHTML = pager;
    var located = highlight ? document.getElementById(highlight) : null;
    if (located) {
      $("im-found").hidden = true;
      located.scrollIntoView({ block: "center" });
      located.classList.add("located");
      select(located);
    } else {
      list.scrollTop = list.scrollHeight;  // the newest message at the foot
    }
  };

  window.UpdateSearchContent = function (html, count) {
    loading(false);
    $("im-found-list").innerHTML = html;
    kx.setText($("im-found-count"), count);
    $("im-found").hidden = false;
  };

  window.ReplaceById = function (id, html) {
    var old = document.getElementById(id);
    if (!old) return;
    var holder = document.createElement("div");
    holder.innerHTML = html;
    if (holder.firstElementChild) old.replaceWith(holder.firstElementChild);
  };

  window.InitSearch = function (text) { $("im-search").value = text; };
  window.ShowToastTips = function (text) { loading(false); kx.toast(text); };

  // ---- what the fragments call

  var select = kx.selectOne, selectBody = kx.selectBody;

  window.OnClickMsgItem = function (element) { select(element); };
  window.ShowImMgrMsgMenu = function (element) {
    stop();
    select(element);
    selectBody(element);
    var body = element.querySelector(".div_body");
    var onlyTips = body && body.children.length === 1 && body.firstElementChild.classList.contains("div_tips");
    kx.post("OnShowMenu", element.id, "true", onlyTips ? "false" : "true");
  };
  window.ImMgrDbClickFile = function (element) { kx.post("OnDbClickFile", element.id); };
  window.ImMgrDbClickImg = function (element) {
    kx.post("OnDbClickImg", element.getAttribute("im_id"), element.getAttribute("image_id"));
  };
  window.ImMgrClickVoice = function (element) { kx.post("OnClickVoice", element.getAttribute("voice_id")); };
  window.OnBtnLocationMsg = function (element) {
    stop();
    var item = element.closest(".div_msg_search");
    if (item) post("OnBtnLocationMsg", item.id);
  };
  window.TurnToPage = function (element) { post("OnTurnToPage", element.textContent.trim()); };
  window.TurnToPageLast = function () { post("TurnToPageLast"); };
  window.TurnToPageNext = function () { post("TurnToPageNext"); };

  function search() {
    hideCalendar();
    var text = $("im-search").value.trim();
    if (!text) $("im-found").hidden = true;
    loading(true);
    post("OnBtnSearch", text);
  }

  // ---- start

  kx.ready(function () {
    kx.applyTexts();
    kx.t("weekdays").split(",").forEach(function (w) { $("im-cal-week").appendChild(kx.el("span", { text: w })); });
    $("im-start").addEventListener("click", function () { openCalendar("start"); });
    $("im-end").addEventListener("click", function () { openCalendar("end"); });
    $("im-cal-prev").addEventListener("click", function () { moveMonth(-1); });
    $("im-cal-next").addEventListener("click", function () { moveMonth(1); });
    $("im-cal-grid").addEventListener("click", function (e) {
      var cell = e.target.closest(".hs-cal-day");
      if (cell) chooseDay(cell.getAttribute("data-day"));
    });
    $("im-all").addEventListener("click", function () { hideCalendar(); post("OnSelectAllDate"); });
    $("im-search-go").addEventListener("click", search);
    $("im-search").addEventListener("keydown", function (e) { if (e.key === "Enter") search(); });
    $("im-found-close").addEventListener("click", function () { $("im-found").hidden = true; });
    $("im-export").addEventListener("click", function () { kx.post("OnBtnExport"); });
    $("im-chat").addEventListener("click", function () { kx.post("OnBtnOpenChat"); });
    document.addEventListener("keydown", function (e) { if (e.key === "Escape") hideCalendar(); });
    document.addEventListener("mousedown", function (e) {
      if (!$("im-calendar").hidden && !e.target.closest("#im-calendar") && !e.target.closest(".hs-day")) hideCalendar();
    });
    post("OnPageLoaded");
  });
})();
