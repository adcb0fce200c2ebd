/* The client's small page library, shared by every page under res/web/.
 *
 * - kx.post(name, ...args): calls the program through the page binding (window[binding].name); the
 *   binding's name is the body's data-binding attribute; a page shown by several windows lists their
 *   names, separated by spaces, and calls the first one the window gave it.
 * - kx.request(name, arg): a named request whose reply comes back through exeCallback(result, id);
 *   resolves with the reply text.
 * - kx.t(key): the text of the page's language table (lang/*.js sets window.KX_TEXTS); the key itself
 *   when it has none.
 * - kx.setText(element, text): outside text goes in as text, never as HTML; "<br/>" (how the program
 *   writes line breaks) and "\n" become line breaks.
 * - kx.el(tag, props, children): builds an element; props.text and string children are text nodes.
 * - kx.toast(text): a short notice over the page.
 * - kx.textTable(): for a page shown in every language, the language table its address names after the
 *   "#" ("tw", "en"; Simplified Chinese without one).
 */
(function () {
  "use strict";
  var kx = {};
  var pending = {};
  var nextId = 1;

  kx.binding = function () {
    var names = document.body ? (document.body.getAttribute("data-binding") || "").split(/\s+/) : [];
    for (var i = 0; i < names.length; i++)
      if (names[i] && window[names[i]]) return names[i];
    return names[0] || null;
  };

  kx.post = function (name) {
    var args = Array.prototype.slice.call(arguments, 1).map(function (a) {
      return a === undefined || a === null ? "" : String(a);
    });
    var bindingName = kx.binding();
    var binding = bindingName ? window[bindingName] : null;
    if (binding && typeof binding[name] === "function") binding[name].apply(binding, args);
  };

  kx.request = function (name, arg) {
    var id = "kx" + nextId++;
    return new Promise(function (resolve) {
      pending[id] = resolve;
      kx.post(name, arg === undefined ? "" : arg, id);
    });
  };

  // The program's reply to a request; an unknown id is dropped.
  window.exeCallback = function (result, id) {
    var resolve = pending[id];
    if (!resolve) return;
    delete pending[id];
    resolve(result);
  };

  kx.t = function (key) {
    var texts = window.KX_TEXTS || {};
    return Object.prototype.hasOwnProperty.call(texts, key) ? texts[key] : key;
  };

  kx.setText = function (element, text) {
    while (element.firstChild) element.removeChild(element.firstChild);
    String(text === undefined || text === null ? "" : text)
      .split(/<br\/>|\r\n|\r|\n/)
      .forEach(function (line, i) {
        if (i > 0) element.appendChild(document.createElement("br"));
        element.appendChild(document.createTextNode(line));
      });
    return element;
  };

  kx.el = function (tag, props, children) {
    var element = document.createElement(tag);
    props = props || {};
    Object.keys(props).forEach(function (key) {
      var value = props[key];
      if (key === "text") kx.setText(element, value);
      else if (key === "className") element.className = value;
      else if (key.indexOf("on") === 0 && typeof value === "function") element.addEventListener(key.substring(2), value);
      else if (value !== undefined && value !== null && value !== false) element.setAttribute(key, value === true ? "" : value);
    });
    (children || []).forEach(function (child) {
      if (child === null || child === undefined) return;
      element.appendChild(typeof child === "string" ? document.createTextNode(child) : child);
    });
    return element;
  };

  var toastTimer = 0;
  kx.toast = function (text) {
    var toast = document.getElementById("kx-toast");
    if (!toast) {
      toast = kx.el("div", { id: "kx-toast", className: "kx-toast", role: "status", "aria-live": "polite" });
      document.body.appendChild(toast);
    }
    kx.setText(toast, text);
    toast.classList.add("shown");
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { toast.classList.remove("shown"); }, 2600);
  };

  // Texts of the page itself: elements with data-text get the table's text.
  kx.applyTexts = function (root) {
    Array.prototype.forEach.call((root || document).querySelectorAll("[data-text]"), function (element) {
      kx.setText(element, kx.t(element.getAttribute("data-text")));
    });
    Array.prototype.forEach.call((root || document).querySelectorAll("[data-title]"), function (element) {
      var text = kx.t(element.getAttribute("data-title"));
      element.setAttribute("title", text);
      element.setAttribute("aria-label", text);
    });
    Array.prototype.forEach.call((root || document).querySelectorAll("[data-placeholder]"), function (element) {
      element.setAttribute("placeholder", kx.t(element.getAttribute("data-placeholder")));
    });
  };

  kx.textTable = function () {
    var tag = (location.hash || "").replace(/^#/, "");
    return tag === "tw" ? "zh-TW" : tag === "en" ? "en" : "zh-CN";
  };

  // Loads the table while the page is read (its texts are there before the page's own script runs).
  kx.writeTextTable = function () {
    var table = kx.textTable();
    document.documentElement.setAttribute("lang", table === "en" ? "en" : table);
    document.write('<script src="lang/' + table + '.js"><\/script>');
  };

  // A day as the pages write it ("y-m-d"), and a month's title from the page's texts "monthTitle" (with
  // %y, %m, or %M for a name of "months").
  kx.parseDay = function (text) {
    var p = String(text).split("-").map(Number);
    return { y: p[0], m: p[1], d: p[2] };
  };
  // A day as the pages show it: "yyyy-mm-dd" (empty for a text that is no day).
  kx.dayText = function (text) {
    var d = kx.parseDay(text);
    if (!(d.y > 0 && d.m > 0 && d.d > 0)) return "";
    function two(n) { return (n < 10 ? "0" : "") + n; }
    return d.y + "-" + two(d.m) + "-" + two(d.d);
  };
  kx.monthTitle = function (y, m) {
    var months = kx.t("months");
    var name = months !== "months" ? months.split(",")[m - 1] : String(m);
    return kx.t("monthTitle").replace("%y", String(y)).replace("%m", String(m)).replace("%M", name);
  };

  // The one element marked "selected" of the page (none for null).
  kx.selectOne = function (element) {
    Array.prototype.forEach.call(document.querySelectorAll(".selected"), function (e) { e.classList.remove("selected"); });
    if (element) element.classList.add("selected");
  };
  // Selects a message's body (".div_body") unless the user selected something inside it already, so
  // that Copy copies it.
  kx.selectBody = function (element) {
    var selection = window.getSelection();
    var body = element.querySelector(".div_body") || element;
    if (selection.rangeCount && !selection.isCollapsed && body.contains(selection.anchorNode)) return;
    var range = document.createRange();
    range.selectNodeContents(body);
    selection.removeAllRanges();
    selection.addRange(range);
  };

  kx.ready = function (fn) {
    if (document.readyState !== "loading") fn();
    else document.addEventListener("DOMContentLoaded", fn);
  };

  window.kx = kx;
})();
