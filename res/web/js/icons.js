/* Line icons of the client's pages (24 x 24, drawn with the text colour). */
(function () {
  "use strict";
  var paths = {
    chat: "M4 5h16v11H10l-5 4v-4H4z",
    phone: "M7 3h3l2 5-2.5 1.5a11 11 0 0 0 5 5L16 12l5 2v3a2 2 0 0 1-2 2A16 16 0 0 1 5 5a2 2 0 0 1 2-2z",
    contact: "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21a8 8 0 0 1 16 0",
    app: "M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h6v6h-6z",
    search: "M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14zM20 20l-4-4",
    device: "M3 4h18v12H3zM8 20h8M12 16v4",
    file: "M3 6h6l2 2h10v11H3z",
    dial: "M6 5h.01M12 5h.01M18 5h.01M6 11h.01M12 11h.01M18 11h.01M6 17h.01M12 17h.01M18 17h.01",
    settings: "M4 7h9M17 7h3M4 17h3M11 17h9M15 5v4M9 15v4",
    more: "M5 12h.01M12 12h.01M19 12h.01",
    back: "M15 5l-7 7 7 7",
    close: "M6 6l12 12M18 6L6 18",
    error: "M12 3l10 18H2zM12 10v5M12 18h.01",
    plus: "M12 5v14M5 12h14",
    sync: "M20 11a8 8 0 0 0-14.5-4.5L4 8M4 4v4h4M4 13a8 8 0 0 0 14.5 4.5L20 16M20 20v-4h-4",
    loading: "M12 3a9 9 0 1 0 9 9",
    screen: "M3 4h18v12H3zM8 20h8M12 16v4",
    pen: "M4 20l4-1 11-11-3-3L5 16zM14 7l3 3",
    undo: "M9 14L4 9l5-5M4 9h11a5 5 0 0 1 0 10h-3",
    clear: "M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13",
    laser: "M12 12h.01M12 3v3M12 18v3M3 12h3M18 12h3M6 6l2 2M16 16l2 2M6 18l2-2M16 8l2-2",
    save: "M12 4v11M7 10l5 5 5-5M5 20h14",
    check: "M5 12l5 5 9-10"
  };
  window.kxIcon = function (name, className) {
    var ns = "http://www.w3.org/2000/svg";
    var svg = document.createElementNS(ns, "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("aria-hidden", "true");
    var dots = name === "dial" || name === "more";
    svg.setAttribute("class", "kx-icon" + (dots ? " dots" : "") + (className ? " " + className : ""));
    var path = document.createElementNS(ns, "path");
    path.setAttribute("d", paths[name] || "");
    svg.appendChild(path);
    return svg;
  };
})();
