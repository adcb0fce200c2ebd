/* The conference records page (binding "confRecord"). The program calls InitConfRecordInfo (the page's
 * texts as a JSON object {subject, time, content, admin, type} and the participants' fragment of its
 * list builder, escaped), ShowTostTips and ShowLoading ("true"/"false"). The page sends OnBtnCreateGroup
 * (the participants' ids joined by "*"), OnBtnCreateConf (call a finished conference again),
 * OnBtnCancelAppoint (cancel a booked one; the program asks first), OnBtnClickHead (a participant's id)
 * and OnPageLoaded once built. */
(function () {
  "use strict";
  function $(id) { return document.getElementById(id); }

  function memberIds() {
    return Array.prototype.map.call($("cr-members").querySelectorAll("li"), function (li) {
      return li.className.split(" ")[0];
    }).filter(function (id) { return !!id; });
  }

  window.InitConfRecordInfo = function (json, members) {
    var info = {};
    try { info = JSON.parse(json); } catch (e) { return; }
    kx.setText($("cr-subject"), info.subject || "");
    kx.setText($("cr-time"), info.time || "");
    kx.setText($("cr-content"), info.content || "");
    $("cr-content").hidden = !info.content;
    $("cr-members").innerHTML = members;
    var booked = info.type === "appoint";
    $("cr-again").hidden = booked;
    $("cr-cancel").hidden = !booked || info.admin !== "true";
    $("cr-main").hidden = false;
  };
  window.ShowTostTips = function (text) { kx.toast(text); };
  window.ShowLoading = function (show) { $("cr-loading").hidden = show !== "true"; };

  // The list builder's participant handler: the item's id is its class.
  window.OnBtnConfRecordMember = function (img) {
    var li = img && img.closest ? img.closest("li") : null;
    var id = li ? li.className.split(" ")[0] : "";
    if (id) kx.post("OnBtnClickHead", id);
  };

  kx.ready(function () {
    kx.applyTexts();
    document.title = kx.t("crTitle");
    $("cr-group").addEventListener("click", function () { kx.post("OnBtnCreateGroup", memberIds().join("*")); });
    $("cr-again").addEventListener("click", function () { kx.post("OnBtnCreateConf"); });
    $("cr-cancel").addEventListener("click", function () { kx.post("OnBtnCancelAppoint"); });
    document.addEventListener("contextmenu", function (e) { e.preventDefault(); });
    kx.post("OnPageLoaded");
  });
})();
