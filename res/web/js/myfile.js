/* The my-files page. The program fills it with fragments whose outside texts it escaped:
 *   InitMyFileInfo(received, sent)   both lists of the period at their pages
 *   InitMyFilePage(receivedBar, sentBar)   their page bars (TurnToPage(this), TurnToPageLast(), TurnToPageNext())
 *   UpdateMyFileItem(messageId, item)      one file's entry anew
 *   InitMyFileSearch(list)                 the files a search found
 * and hears OnPageLoaded, OnSelectPeriodChange(period), OnTurnToPage(page, "R"|"S"), TurnToPageLast(list),
 * TurnToPageNext(list), OnSearchChange(text), ShowMyFileMenu(messageId), DbClickMyFile(messageId).
 * An entry's message id is its class; the page keeps it in data-id.
 */
(function () {
  "use strict";
  var $ = function (id) { return document.getElementById(id); };

  function mark(box) {
    Array.prototype.forEach.call(box.children, function (item) {
      if (item.dataset.id === undefined) item.dataset.id = item.getAttribute("class") || "";
      item.classList.add("mf-item");
    });
    var empty = !box.children.length;
    box.classList.toggle("empty", empty);
    if (empty) box.appendChild(kx.el("div", { className: "mf-empty", text: kx.t(box.id === "mf-found" ? "mfNoResults" : "mfNoFiles") }));
  }
  function fill(box, html) {
    box.innerHTML = html;
    mark(box);
  }
  function idOf(element) {
    var item = element && element.closest ? element.closest(".mf-item") : null;
    return item ? item.dataset.id : "";
  }
  function listOf(element) {
    var bar = element && element.closest ? element.closest("[data-list]") : null;
    return bar ? bar.getAttribute("data-list") : "";
  }
  function eventTarget() { return window.event ? window.event.target : null; }

  window.InitMyFileInfo = function (received, sent) {
    fill($("mf-received"), received);
    fill($("mf-sent"), sent);
  };
  window.InitMyFilePage = function (receivedBar, sentBar) {
    $("mf-received-pages").innerHTML = receivedBar;
    $("mf-sent-pages").innerHTML = sentBar;
  };
  window.UpdateMyFileItem = function (id, html) {
    Array.prototype.forEach.call(document.querySelectorAll(".mf-item"), function (item) {
      if (item.dataset.id !== id) return;
      var holder = document.createElement("div");
      holder.innerHTML = html;
      var fresh = holder.firstElementChild;
      if (!fresh) return;
      fresh.dataset.id = id;
      fresh.classList.add("mf-item");
      item.replaceWith(fresh);
    });
  };
  window.InitMyFileSearch = function (list) { fill($("mf-found"), list); };

  // the fragments' own calls
  window.ShowMyFileMenu = function (element) {
    var id = idOf(element);
    if (id) kx.post("ShowMyFileMenu", id);
    return false;
  };
  window.DbClickMyFile = function (element) {
    var id = idOf(element);
    if (id) kx.post("DbClickMyFile", id);
  };
  window.TurnToPage = function (element) { kx.post("OnTurnToPage", element.textContent.trim(), listOf(element)); };
  window.TurnToPageLast = function () { kx.post("TurnToPageLast", listOf(eventTarget())); };
  window.TurnToPageNext = function () { kx.post("TurnToPageNext", listOf(eventTarget())); };

  kx.ready(function () {
    kx.applyTexts();
    Array.prototype.forEach.call(document.querySelectorAll(".mf-period"), function (button) {
      button.addEventListener("click", function () {
        Array.prototype.forEach.call(document.querySelectorAll(".mf-period"), function (b) { b.classList.toggle("current", b === button); });
        kx.post("OnSelectPeriodChange", button.getAttribute("data-period"));
      });
    });
    var search = $("mf-search");
    search.addEventListener("input", function () {
      var text = search.value.trim();
      $("mf-lists").hidden = !!text;
      $("mf-results").hidden = !text;
      kx.post("OnSearchChange", text);
    });
    document.addEventListener("contextmenu", function (e) { e.preventDefault(); });
    kx.post("OnPageLoaded");
  });
})();
