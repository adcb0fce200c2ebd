/* The page shown in a frame whose page could not be loaded: reload, and for the cloud search also
 * close. It asks through the page around it, which knows the frame; alone it calls the binding. */
(function () {
  "use strict";
  function ask(what, event) {
    if (window.parent && window.parent !== window) window.parent.postMessage({ kx: what }, "*");
    else kx.post(event, window.name);
  }
  kx.ready(function () {
    var el = kx.el;
    var actions = [el("button", { id: "btn_reload", className: "kx-button primary", type: "button", "data-text": "reload",
                                  onclick: function () { ask("errorReload", "OnBtnErrorPageReload"); } })];
    if (document.body.getAttribute("data-closable") === "1")
      actions.push(el("button", { id: "btn_close", className: "kx-button", type: "button", "data-text": "close",
                                  onclick: function () { ask("errorClose", "OnBtnErrorClose"); } }));
    document.body.appendChild(el("div", { className: "kx-error" }, [
      kxIcon("error"),
      el("h1", { "data-text": "errorTitle" }),
      el("p", { "data-text": "errorDetail" }),
      el("div", { className: "kx-actions" }, actions)
    ]));
    kx.applyTexts(document);
  });
})();
