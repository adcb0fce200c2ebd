/* The public-account search page. The program fills it with fragments whose outside texts it escaped:
 *   InitSubscribe(list)          the accounts open to subscription (or the empty notice)
 *   UpdateSubscribe(id, item)    one account's entry anew
 * and hears OnPageLoaded and OnDbClickSubscribe(id). An entry's account id is its class; the page keeps
 * it in data-id.
 */
(function () {
  "use strict";
  var list = function () { return document.getElementById("ss-list"); };

  function mark(item, id) {
    item.dataset.id = id === undefined ? item.getAttribute("class") || "" : id;
    item.classList.add("ss-item");
  }

  window.InitSubscribe = function (html) {
    list().innerHTML = html;
    Array.prototype.forEach.call(list().children, function (item) {
      if (item.tagName === "LI") mark(item);
    });
  };
  window.UpdateSubscribe = function (id, html) {
    Array.prototype.forEach.call(list().querySelectorAll(".ss-item"), function (item) {
      if (item.dataset.id !== id) return;
      var holder = document.createElement("ul");
      holder.innerHTML = html;
      var fresh = holder.firstElementChild;
      if (!fresh) return;
      mark(fresh, id);
      item.replaceWith(fresh);
    });
  };
  window.OnDbClickSubscribe = function (element) {
    var item = element && element.closest ? element.closest(".ss-item") : null;
    if (item && item.dataset.id) kx.post("OnDbClickSubscribe", item.dataset.id);
  };

  kx.ready(function () {
    kx.applyTexts();
    document.addEventListener("contextmenu", function (e) { e.preventDefault(); });
    kx.post("OnPageLoaded");
  });
})();
