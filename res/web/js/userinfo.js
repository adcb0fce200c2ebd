/* The user card's page (userinfo.html, one file: the language after "#" names the text table). The
 * program fills it with InitUserInfo(json): {name, sign, computer, computerAway, service, phone}, every
 * value a string, flags "true"/"false", service empty for a user who serves no customers. The page tells
 * OnPageLoaded, OnClickStateMenu, OnBtnOpenMsg, OnBtnOpenFileManage and OnBtnOpenPersonalInfo. Outside
 * texts go in as text.
 */
(function () {
  "use strict";
  var $ = function (id) { return document.getElementById(id); };

  function parse(text) {
    try { return JSON.parse(text) || {}; } catch (e) { return {}; }
  }
  function dot(id, state) {
    var element = $(id);
    element.className = "kx-dot" + (state ? " " + state : "");
  }

  window.InitUserInfo = function (json) {
    var card = parse(json);
    kx.setText($("ui-name"), card.name || "");
    kx.setText($("ui-sign"), card.sign || "");
    var pc = card.computer === "true" ? (card.computerAway === "true" ? "away" : "online") : "";
    dot("ui-computer-dot", pc);
    kx.setText($("ui-computer-text"), kx.t(pc || "offline"));
    dot("ui-phone-dot", card.phone === "true" ? "online" : "");
    var service = card.service || "";
    $("ui-service").hidden = !service;
    if (service) {
      dot("ui-service-dot", service === "true" ? "online" : "");
      kx.setText($("ui-service-text"), kx.t(service === "true" ? "uiServiceOnline" : "uiServiceOffline"));
    }
    $("ui-card").hidden = false;
  };

  kx.ready(function () {
    kx.applyTexts();
    $("ui-computer").addEventListener("click", function () { kx.post("OnClickStateMenu"); });
    $("ui-msg").addEventListener("click", function () { kx.post("OnBtnOpenMsg"); });
    $("ui-files").addEventListener("click", function () { kx.post("OnBtnOpenFileManage"); });
    $("ui-profile").addEventListener("click", function () { kx.post("OnBtnOpenPersonalInfo"); });
    document.addEventListener("contextmenu", function (e) { e.preventDefault(); });
    kx.post("OnPageLoaded");
  });
})();
