/* The dial pad's page (binding "callPhone"). The program calls initCallList, updateCallRecord,
 * initSearchList (fragments of its list builders, escaped), closeCallSearch and showToastMsg; the page
 * sends OnDialContentChange (the field's text, also when empty), OnBtnCallNumber, OnBtnSearchCallId,
 * OnRClickCallRecord, OnRClickCallSearch, OnClickHead, PlayKeySound, and OnPageLoaded once built. */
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
  window.showCallRecordMenu = function (row) {
    kx.post("OnRClickCallRecord", row.getAttribute("memberid") || "", rowId(row));
    return false;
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
