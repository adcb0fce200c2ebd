/* The page an application tab shows until the application's own address is known. */
(function () {
  "use strict";
  kx.ready(function () {
    var el = kx.el;
    document.body.appendChild(el("div", { className: "kx-error kx-waiting" }, [
      el("span", { className: "kx-spinner", role: "progressbar" }),
      el("h1", { "data-text": "defaultTitle" }),
      el("p", { "data-text": "defaultDetail" })
    ]));
    kx.applyTexts(document);
  });
})();
