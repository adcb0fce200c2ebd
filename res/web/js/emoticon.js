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
  // A tab holds its first cells in the page; the others wait aside and come in as they are scrolled
  // near (a first showing laid out all 1,898 emoji before it drew any).
  var kFirstCells = 150, kStep = 60, kScreensAhead = 3;
  var waiting = new WeakMap();  // panel -> fragment of the cells not in the page yet

  function panels() { return document.getElementById("panels"); }
  function tabs() { return document.getElementById("tabs"); }
  function panelOf(tabId) {
    var all = panels().children;
    for (var i = 0; i < all.length; i++) if (all[i].getAttribute("tabid") === tabId) return all[i];
    return null;
  }
  // Sets the panel's cells past the first ones aside.
  function defer(panel) {
    if (panel.children.length <= kFirstCells) return;
    var range = document.createRange();
    range.setStartBefore(panel.children[kFirstCells]);
    range.setEndAfter(panel.lastChild);
    waiting.set(panel, range.extractContents());
  }
  // The current tab's cells down to a few screens below what is shown; its height as if all were in.
  function topUp() {
    var panel = panelOf(current), rest = panel ? waiting.get(panel) : null;
    if (!rest) return;
    var box = panels(), view = box.getBoundingClientRect();
    var want = view.top + kScreensAhead * box.clientHeight;
    while (rest.firstElementChild && (!panel.lastElementChild || panel.lastElementChild.getBoundingClientRect().top < want))
      for (var i = 0; i < kStep && rest.firstChild; i++) panel.appendChild(rest.firstChild);
    if (!rest.firstElementChild) {
      waiting.delete(panel);
      panel.style.minHeight = "";
      return;
    }
    // rows of equal cells: the first row's count and the step between rows
    var cells = panel.children, top = cells[0].getBoundingClientRect().top, perRow = 1;
    while (perRow < cells.length && cells[perRow].getBoundingClientRect().top === top) perRow++;
    if (perRow >= cells.length) return;
    var rowHeight = cells[perRow].getBoundingClientRect().top - top;
    if (rowHeight > 0)
      panel.style.minHeight = Math.ceil((cells.length + rest.childElementCount) / perRow) * rowHeight + "px";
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
    topUp();
  }
  function tabOf(cell) {
    var panel = cell && cell.closest ? cell.closest(".class_tab_item") : null;
    return panel ? panel.getAttribute("tabid") || "" : "";
  }

  window.InitEmoticonInfo = function (tabBar, contents) {
    tabs().innerHTML = tabBar;
    panels().innerHTML = contents;
    Array.prototype.forEach.call(panels().children, defer);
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
    defer(fresh);
    if (tabId === current) topUp();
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
  window.addEventListener("load", function () {
    panels().addEventListener("scroll", topUp);
    window.addEventListener("resize", topUp);
    // shown: the cells below come in once the first screen is drawn
    document.addEventListener("visibilitychange", function () {
      if (!document.hidden) requestAnimationFrame(function () { setTimeout(topUp, 0); });
    });
    kx.post("OnPageLoaded");
  });
})();
