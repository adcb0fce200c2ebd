/* The window chooser's page. The program fills it:
 *   InitWndList(fragment)   the list: the whole screen first, then the windows (a fragment whose outside
 *                           texts the program escaped; each item carries its index in "order" and calls
 *                           OnClickListItem(this) when clicked)
 *   ShowToastTips(text)     a short notice (the window chosen is no longer there)
 * and hears back: OnPageLoaded(), OnClickTaskbarWnd(index).
 */
(function () {
  "use strict";

  function list() { return document.getElementById("list"); }

  function decorate() {
    var items = list().querySelectorAll(".class_item");
    for (var i = 0; i < items.length; i++) {
      var item = items[i];
      item.setAttribute("tabindex", "0");
      item.setAttribute("role", "option");
      if (item.getAttribute("order") === "0") item.classList.add("screen");
      var img = item.querySelector(".class_image img");
      // no picture (a minimised window, the whole screen without a copy): a plain mark stands in
      if (img && (!img.getAttribute("src") || img.getAttribute("src") === "file://")) {
        img.classList.add("missing");
        img.parentNode.appendChild(kxIcon("screen"));
      } else if (img) {
        img.addEventListener("error", function () {
          if (this.classList.contains("missing")) return;
          this.classList.add("missing");
          this.parentNode.appendChild(kxIcon("screen"));
        });
      }
    }
  }

  window.InitWndList = function (fragment) {
    list().innerHTML = fragment;
    decorate();
    var first = list().querySelector(".class_item");
    if (first) first.focus();
  };

  window.ShowToastTips = function (text) { kx.toast(text); };

  window.OnClickListItem = function (item) {
    var all = list().querySelectorAll(".class_item.chosen");
    for (var i = 0; i < all.length; i++) all[i].classList.remove("chosen");
    item.classList.add("chosen");
    kx.post("OnClickTaskbarWnd", item.getAttribute("order") || "");
  };

  document.addEventListener("keydown", function (e) {
    var item = document.activeElement;
    if (!item || !item.classList || !item.classList.contains("class_item")) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      window.OnClickListItem(item);
    } else if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
      var next = e.key === "ArrowRight" ? item.nextElementSibling : item.previousElementSibling;
      if (next) next.focus();
      e.preventDefault();
    }
  });
  document.addEventListener("contextmenu", function (e) { e.preventDefault(); });
  kx.ready(function () { kx.applyTexts(); });
  window.addEventListener("load", function () { kx.post("OnPageLoaded"); });
})();
