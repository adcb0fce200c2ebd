/* The dial pad's page (binding "callPhone"). The program calls initCallList, updateCallRecord,
 * initSearchList (fragments of its list builders, escaped), closeCallSearch and showToastMsg; the page
 * sends OnDialContentChange (the field's text, also when empty), OnBtnCallNumber, OnBtnSearchCallId,
 * OnRClickCallRecord, OnRClickCallSearch, OnClickHead, PlayKeySound, and OnPageLoaded once built. The rows of
 * the list builders call the handlers below: a record's or a result's picture shows its card, a double
 * click calls it, a right click opens its menu. */
(function () {
  "use strict";
  function $(id) { return document.getElementById(id); }

  function changed() {
    $("cp-clear").hidden = !$("cp-input").value;
    kx.post("OnDialContentChange", $("cp-input").value);
  }

  // The row's id is its class.
  function rowId(element) {
    var row = element && element.closest ? element.closest("li") : null;
    return row ? row.className.split(" ")[0] : "";
  }

  function emptyNotice(list, textKey) {
    var img = list.querySelector("img.call_search_empty");
    if (!img || list.querySelector(".div_search_empty")) return;
    list.appendChild(kx.el("div", { className: "kx-empty", text: kx.t(textKey) }));
  }

  window.initCallList = function (html) {
    $("cp-records").innerHTML = html;
    emptyNotice($("cp-records"), "emptyCall");
  };
  window.updateCallRecord = function (key, html) {
    var old = $("cp-records").getElementsByClassName(key)[0];
    if (!old) return;
    var holder = document.createElement("div");
    holder.innerHTML = html;
    if (holder.firstElementChild) old.parentNode.replaceChild(holder.firstElementChild, old);
  };
  window.initSearchList = function (html) {
    $("cp-search").innerHTML = html;
    $("cp-search").hidden = false;
    $("cp-records").hidden = true;
  };
  window.closeCallSearch = function () {
    $("cp-search").innerHTML = "";
    $("cp-search").hidden = true;
    $("cp-records").hidden = false;
  };
  window.showToastMsg = function (text) { kx.toast(text); };

  // The list builders' row handlers.
  window.onClickCallSearchList = function () {};
  window.onDBClickCallSearchList = function (row) { kx.post("OnBtnSearchCallId", rowId(row)); };
  window.showCallSearchMenu = function (row) { kx.post("OnRClickCallSearch", rowId(row)); return false; };
  window.onClickSearchHead = function (img) {
    if (window.event) window.event.stopPropagation();
    kx.post("OnClickHead", rowId(img));
  };
  // A call record's row carries the other party's id ("member_id", empty for a bare number) and number.
  function recordOf(element) {
    var row = element && element.closest ? element.closest("li") : null;
    return { member: row ? row.getAttribute("member_id") || "" : "", number: row ? row.getAttribute("call_number") || "" : "" };
  }
  window.showCallRecordMenu = function (row) {
    kx.post("OnRClickCallRecord", recordOf(row).member, rowId(row));
    return false;
  };
  window.onClickCallRecordList = function () {};
  // a double click calls the record's number again (its party when it has no number)
  window.onDBClickCallRecordList = function (row) {
    var record = recordOf(row);
    if (record.number) kx.post("OnBtnCallNumber", record.number);
    else if (record.member) kx.post("OnBtnSearchCallId", record.member);
  };
  window.onClickRecordHead = function (img) {
    if (window.event) window.event.stopPropagation();
    var member = recordOf(img).member;
    if (member) kx.post("OnClickHead", member);
  };

  kx.ready(function () {
    kx.applyTexts();
    document.title = kx.t("dial");
    "123456789*0#".split("").forEach(function (key) {
      var b = kx.el("button", { text: key, "data-key": key });
      b.addEventListener("click", function () {
        kx.post("PlayKeySound");
        $("cp-input").value += key;
        changed();
        $("cp-input").focus();
      });
      $("cp-keys").appendChild(b);
    });
    $("cp-clear").appendChild(kxIcon("close"));
    $("cp-clear").addEventListener("click", function () { $("cp-input").value = ""; changed(); $("cp-input").focus(); });
    $("cp-call").appendChild(kxIcon("phone"));
    $("cp-call").addEventListener("click", function () {
      var number = $("cp-input").value.trim();
      if (number) kx.post("OnBtnCallNumber", number);
      else kx.toast(kx.t("dialEmpty"));
    });
    $("cp-input").addEventListener("input", changed);
    $("cp-input").addEventListener("keydown", function (e) { if (e.key === "Enter") $("cp-call").click(); });
    document.addEventListener("contextmenu", function (e) { e.preventDefault(); });
    $("cp-input").focus();
    kx.post("OnPageLoaded");
  });
})();
