/* The emoticon picker's page. The program fills it:
 *   InitEmoticonInfo(tabBar, contents)  the tab bar's items and every tab's content (fragments whose
 *                                       outside texts the program escaped)
 *   UpdateEmoticonTab(tabId, content)   one tab's content again (the collection once its pictures are there)
 * and hears back: OnPageLoaded(), OnClickImgItem(tabId, imgId), OnRClickImgItem(tabId, imgId) (only in
 * tabs that allow deleting). The fragments call OnClickEmoticonItem(cell) and ShowEmoticonMenu(cell).
 */
(function () {
  "use strict";
  var current = "";

  function panels() { return document.getElementById("panels"); }
  function tabs() { return document.getElementById("tabs"); }
  function panelOf(tabId) {
    var all = panels().children;
    for (var i = 0; i < all.length; i++) if (all[i].getAttribute("tabid") === tabId) return all[i];
    return null;
  }
  function select(tabId) {
    current = tabId;
    var all = panels().children;
    for (var i = 0; i < all.length; i++) all[i].classList.toggle("current", all[i].getAttribute("tabid") === tabId);
    var heads = tabs().children;
    for (var k = 0; k < heads.length; k++) {
      var img = heads[k].querySelector("img");
      heads[k].classList.toggle("current", !!img && img.getAttribute("tabid") === tabId);
    }
    panels().scrollTop = 0;
  }
  function tabOf(cell) {
    var panel = cell && cell.closest ? cell.closest(".class_tab_item") : null;
    return panel ? panel.getAttribute("tabid") || "" : "";
  }

  window.InitEmoticonInfo = function (tabBar, contents) {
    tabs().innerHTML = tabBar;
    panels().innerHTML = contents;
    var heads = tabs().children;
    for (var i = 0; i < heads.length; i++) {
      heads[i].addEventListener("click", function () {
        var img = this.querySelector("img");
        if (img) select(img.getAttribute("tabid"));
      });
    }
    var keep = current && panelOf(current) ? current : "";
    if (!keep && panels().firstElementChild) keep = panels().firstElementChild.getAttribute("tabid");
    select(keep || "");
  };

  window.UpdateEmoticonTab = function (tabId, content) {
    var old = panelOf(tabId);
    if (!old) return;
    var holder = document.createElement("div");
    holder.innerHTML = content;
    var fresh = holder.firstElementChild;
    if (!fresh) return;
    old.parentNode.replaceChild(fresh, old);
    fresh.classList.toggle("current", tabId === current);
  };

  window.OnClickEmoticonItem = function (cell) {
    kx.post("OnClickImgItem", tabOf(cell), cell.getAttribute("imgid") || "");
  };

  window.ShowEmoticonMenu = function (cell) {
    var panel = cell.closest(".class_tab_item");
    if (!panel || panel.getAttribute("enabledelete") !== "true") return;
    kx.post("OnRClickImgItem", tabOf(cell), cell.getAttribute("imgid") || "");
  };

  document.addEventListener("contextmenu", function (e) { e.preventDefault(); });
  window.addEventListener("load", function () { kx.post("OnPageLoaded"); });
})();
