/* The login page. The window calls InitFunction, ShowLogining, ShowSetAddrResult, ShowToastTips,
 * UpdateLoginInfo, UpdatePersonalInfo, ShowQRCode, OnBtnSwitchAccount and ShowCapitalTips; the page
 * raises its events through the "login" binding (kx.post). */
(function () {
  "use strict";
  var el = kx.el;
  var t = kx.t;
  var state = { logining: false, isCustom: false, hasAddress: false, accounts: [], capsShown: false };
  var ui = {};

  function bool(v) { return v === true || v === "true"; }
  function parse(text) {
    try { return JSON.parse(text); } catch (e) { return {}; }
  }
  function field(id, type, placeholder, extra) {
    var input = el("input", { id: id, type: type, placeholder: t(placeholder), autocomplete: "off", spellcheck: "false" });
    Object.keys(extra || {}).forEach(function (k) { input.addEventListener(k, extra[k]); });
    return { box: el("label", { className: "kx-field" }, [input]), input: input };
  }
  function back(onclick) {
    return el("button", { type: "button", className: "lg-back", onclick: onclick }, [kxIcon("back"), t("loginBack")]);
  }

  // ---- panels
  function show(name) {
    ["account", "company", "server", "qr"].forEach(function (p) { ui[p].hidden = p !== name; });
    ui.foot.hidden = name !== "account";
    var first = ui[name].querySelector("input");
    if (first && name !== "account") first.focus();
  }

  function buildAccount() {
    ui.head = el("img", { className: "lg-head", alt: "" });
    ui.head.addEventListener("error", function () { ui.head.removeAttribute("src"); });
    ui.user = field("lg-user", "text", "loginAccount", {
      input: function () { state.userChanged = true; },
      change: function () { userNameChanged(ui.user.input.value); },
      focus: openAccounts, blur: function () { setTimeout(closeAccounts, 150); }
    });
    ui.list = el("ul", { className: "lg-accounts", hidden: true, role: "listbox" });
    ui.user.box.appendChild(ui.list);
    ui.psw = field("lg-psw", "password", "loginPassword", {
      input: function () { state.pswTyped = true; },
      focus: function () { kx.post("OnPswInputFocus"); kx.post("OnCheckCapital"); },
      blur: function () { kx.post("OnPswInputBlur"); ui.caps.hidden = true; },
      keydown: function (e) { if (e.key === "Enter") login(); }
    });
    ui.caps = el("span", { className: "lg-caps", hidden: true, text: t("loginCapsLock") });
    ui.psw.box.appendChild(ui.caps);
    ui.remember = el("input", { id: "lg-remember", type: "checkbox" });
    ui.remember.addEventListener("change", function () { state.rememberTicked = true; });
    ui.forget = el("button", { type: "button", className: "lg-link", id: "lg-forget", text: t("loginForget"),
                               onclick: function () { kx.post("OnBtnForgetpsw"); } });
    ui.submit = el("button", { type: "button", id: "lg-submit", className: "kx-button primary lg-submit", onclick: submit });
    ui.account = el("section", { className: "lg-panel" }, [
      ui.head,
      el("div", { className: "lg-form" }, [
        ui.user.box, ui.psw.box,
        el("div", { className: "lg-row" }, [el("label", {}, [ui.remember, t("loginRemember")]), ui.forget]),
        ui.submit
      ])
    ]);
    setLogining(false);
  }

  function buildCompany() {
    ui.code = field("lg-code", "text", "loginCompanyCode", { keydown: function (e) { if (e.key === "Enter") bind(); } });
    ui.company = el("section", { className: "lg-panel", hidden: true }, [
      back(function () { show("account"); }),
      el("h1", { text: t("loginCompanyTitle") }),
      el("p", { className: "lg-note", text: t("loginCompanyNote") }),
      el("div", { className: "lg-form" }, [
        ui.code.box,
        el("button", { type: "button", id: "lg-bind", className: "kx-button primary lg-submit", text: t("loginBind"), onclick: bind })
      ])
    ]);
  }
  function bind() { kx.post("OnBtnBind", ui.code.input.value.trim()); }

  function buildServer() {
    ui.inHost = field("lg-in-host", "text", "loginInnerHost");
    ui.inPort = field("lg-in-port", "text", "loginPort");
    ui.outHost = field("lg-out-host", "text", "loginOuterHost");
    ui.outPort = field("lg-out-port", "text", "loginPort");
    ui.server = el("section", { className: "lg-panel", hidden: true }, [
      back(function () { show("account"); }),
      el("h1", { text: t("loginServerTitle") }),
      el("div", { className: "lg-form" }, [
        el("div", { className: "lg-pair" }, [ui.inHost.box, ui.inPort.box]),
        el("div", { className: "lg-pair" }, [ui.outHost.box, ui.outPort.box]),
        el("button", { type: "button", id: "lg-save", className: "kx-button primary lg-submit", text: t("loginSave"),
                       onclick: function () {
                         kx.post("OnBtnSetAddr", ui.inHost.input.value.trim(), ui.inPort.input.value.trim(),
                                 ui.outHost.input.value.trim(), ui.outPort.input.value.trim());
                       } })
      ])
    ]);
  }

  function buildQr() {
    ui.frame = el("iframe", { name: "qrcode_iframe", id: "qrcode_iframe", className: "lg-qr", title: t("loginQr") });
    ui.qr = el("section", { className: "lg-panel", hidden: true }, [
      back(function () { kx.post("OnRpc", JSON.stringify({ method: "cancelSsoLogin" })); }),
      ui.frame
    ]);
  }

  // ---- accounts
  function openAccounts() {
    if (!state.accounts.length || state.logining) return;
    while (ui.list.firstChild) ui.list.removeChild(ui.list.firstChild);
    state.accounts.forEach(function (account) {
      ui.list.appendChild(el("li", { role: "option", text: account,
        onmousedown: function (e) {
          e.preventDefault();
          ui.user.input.value = account;
          closeAccounts();
          userNameChanged(account);
        } }));
    });
    ui.list.hidden = false;
  }
  function closeAccounts() { ui.list.hidden = true; }
  // The window answers a changed account with its remembered password and tick (UpdatePersonalInfo);
  // what the user types or ticks before the answer comes stays.
  function userNameChanged(account) {
    state.userChanged = false;
    state.pswTyped = false;
    state.rememberTicked = false;
    kx.post("OnUserNameChange", account);
  }

  // ---- signing in
  function setLogining(on) {
    state.logining = on;
    kx.setText(ui.submit, on ? t("loginCancel") : t("loginSubmit"));
    if (on) ui.submit.insertBefore(el("span", { className: "lg-spinner", "aria-hidden": "true" }), ui.submit.firstChild);
    ui.submit.classList.toggle("busy", on);
    [ui.user.input, ui.psw.input, ui.remember].forEach(function (c) { c.disabled = on; });
  }
  function login() {
    if (!state.logining) kx.post("OnBtnLogin", ui.user.input.value.trim(), ui.psw.input.value, ui.remember.checked ? "true" : "false");
  }
  function submit() {
    if (state.logining) kx.post("OnBtnCancelLogin");
    else login();
  }

  // ---- the window's calls
  window.InitFunction = function (register, retrieve) {
    ui.regist.hidden = !bool(register);
    ui.forget.hidden = !bool(retrieve);
  };
  window.ShowLogining = function (on) { setLogining(bool(on)); };
  window.ShowSetAddrResult = function (ok) {
    if (!bool(ok)) return;
    state.hasAddress = true;
    kx.toast(t("loginSaved"));
    show("account");
  };
  window.ShowToastTips = function (text) { kx.toast(text); };
  window.UpdateLoginInfo = function (json) {
    var info = parse(json);
    state.isCustom = bool(info.iscustom);
    state.hasAddress = bool(info.isipaddrexist) || state.hasAddress;
    kx.setText(ui.companyName, state.isCustom ? t("loginCustomServer") : (info.companyname || ""));
    ui.toCompany.hidden = state.isCustom;
    ui.toServer.hidden = !state.isCustom;
    if (!state.isCustom && info.companycode) ui.code.input.value = info.companycode;
    if (info.companycode || info.companyname) show("account");
    else if (!state.hasAddress) show(state.isCustom ? "server" : "company");
  };
  window.UpdatePersonalInfo = function (json) {
    var info = parse(json);
    var account = info.account || "";
    // an answer about an account typed over since is late; a password typed or a tick given since stays
    if (state.userChanged && ui.user.input.value !== account) return;
    if (account && state.accounts.indexOf(account) < 0) state.accounts.push(account);
    ui.user.input.value = account;
    if (!state.pswTyped) ui.psw.input.value = info.psw || "";
    if (!state.rememberTicked) ui.remember.checked = bool(info.isautologin) || !!info.psw;
    if (info.headsrc) ui.head.src = info.headsrc;
  };
  window.ShowQRCode = function (url) {
    ui.frame.src = url;
    show("qr");
  };
  window.OnBtnSwitchAccount = function () {
    ui.frame.src = "about:blank";
    show("account");
  };
  window.ShowCapitalTips = function (on) {
    ui.caps.hidden = !(on === true || on === "true") || document.activeElement !== ui.psw.input;
  };

  // The QR page of the server speaks through messages: {method, params} with an optional callback id.
  window.addEventListener("message", function (e) {
    if (!ui.frame || e.source !== ui.frame.contentWindow) return;
    var data = e.data;
    if (typeof data === "string") data = parse(data);
    if (!data || typeof data.method !== "string") return;
    kx.post("OnRpc", JSON.stringify({ method: data.method, params: data.params || {} }), data.callback || "");
  });

  kx.ready(function () {
    document.title = kx.t("loginTitle");
    ui.companyName = el("span", { className: "lg-company" });
    ui.foot = el("nav", { className: "lg-foot" });
    buildAccount();
    buildCompany();
    buildServer();
    buildQr();
    var link = function (id, key, onclick) {
      return el("button", { type: "button", className: "lg-link", id: id, text: t(key), onclick: onclick });
    };
    ui.toCompany = link("lg-to-company", "loginCompany", function () { show("company"); });
    ui.toServer = link("lg-to-server", "loginServer", function () { show("server"); });
    ui.toQr = link("lg-to-qr", "loginQr", function () { kx.post("OnBtnSwitchQrcode"); });
    ui.regist = link("lg-regist", "loginRegister", function () { kx.post("OnBtnRegist"); });
    ui.regist.hidden = true;
    ui.toServer.hidden = true;
    [ui.toCompany, ui.toServer, ui.toQr, ui.regist].forEach(function (b) { ui.foot.appendChild(b); });
    var bar = el("div", { className: "lg-bar" }, [
      el("div", { className: "lg-brand" }, [el("span", { className: "lg-logo", text: "K" }), ui.companyName]),
      el("button", { type: "button", id: "lg-close", className: "kx-icon-btn lg-close", "aria-label": t("loginClose"),
                     title: t("loginClose"), onclick: function () { kx.post("OnBtnClose"); } }, [kxIcon("close")])
    ]);
    document.body.appendChild(el("main", { className: "lg" }, [bar, ui.account, ui.company, ui.server, ui.qr, ui.foot]));
    document.addEventListener("keyup", function (e) { if (e.key === "CapsLock") kx.post("OnCheckCapital"); });
    ui.user.input.focus();
    kx.post("OnPageLoaded");
  });
})();
