/* The call detail window's page (binding "callList"). The program calls InitCallListInfo (the avatar's
 * address, the title, the rows fragment of its list builder, escaped) and showToastMsg; the page sends
 * OnBtnCallListNumber (the row's number attribute) on a double click or the row's call button, OnBtnHead
 * on the avatar, and OnPageLoaded once built. */
(function () {
  "use strict";
  function $(id) { return document.getElementById(id); }

  window.InitCallListInfo = function (avatar, title, rows) {
    if (avatar) $("cl-avatar-img").src = avatar;
    $("cl-avatar-img").hidden = !avatar;
    kx.setText($("cl-name"), title);
    $("cl-rows").innerHTML = rows;
    Array.prototype.forEach.call($("cl-rows").querySelectorAll(".class_function"), function (button) {
      button.setAttribute("title", kx.t("clCall"));
      button.setAttribute("role", "button");
      button.setAttribute("tabindex", "0");
      button.appendChild(kxIcon("phone"));
    });
    if (!rows) $("cl-rows").appendChild(kx.el("div", { className: "kx-empty", text: kx.t("emptyCall") }));
  };
  window.showToastMsg = function (text) { kx.toast(text); };

  // The list builder's row handlers.
  window.OnBtnCallListNumber = function (element) {
    if (window.event) window.event.stopPropagation();
    var number = element.getAttribute("number") || "";
    if (number) kx.post("OnBtnCallListNumber", number);
  };

  kx.ready(function () {
    kx.applyTexts();
    document.title = kx.t("clTitle");
    $("cl-avatar").addEventListener("click", function () { kx.post("OnBtnHead"); });
    $("cl-rows").addEventListener("keydown", function (e) {
      if ((e.key === "Enter" || e.key === " ") && e.target.classList.contains("class_function")) window.OnBtnCallListNumber(e.target);
    });
    document.addEventListener("contextmenu", function (e) { e.preventDefault(); });
    kx.post("OnPageLoaded");
  });
})();
