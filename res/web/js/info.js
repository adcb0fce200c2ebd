/* The information card's page. The program fills it (every argument a JSON text or a fragment whose outside
 * texts it escaped; JSON values are strings, flags "true"/"false"):
 *   InitMyInfo(info, details)          a person: {headsrc, name, sign, isfriend, ismyself, deleted,
 *                                      onlinestate, enableFriend, gender, clientEnabled} and the detail lines
 *   InitMyEdit(info), InitEditable(flags), InitCompanyEditInfo(html)   the user's own card and its editing
 *   InitPublicInfo(info)               a public account
 *   InitAdminGroupInfo(info, members), DiableCompanyGroupInfo(), addCompanyGroupInfo(id, name)
 *   InitMemberGroupInfo(info, members) a group, by its owner or a member
 *   InitNumberInfo(info), InitLocalContactsInfo(info)   a telephone number, a personal contact
 *   UpdatePersonalAvatar(url), UpdateTenementAvatar(id, url), UpdateGroupMember(id, tile),
 *   UpdateFullDeptInfo(id, text), UpdatePublicExtInfoUrl(url)
 *   ShowStep1Result(code, tips), ShowStep2Result(code, tips), ShowSendCodeResult(code)   the mobile steps
 *   ShowResultTips(text), ShowLoading("true"|"false")
 * and tells it what the user does (the page events of the info window). Outside texts go in as text.
 */
(function () {
  "use strict";
  var $ = function (id) { return document.getElementById(id); };
  var state = { kind: "", myself: false, editable: {}, maintenance: "", members: false, mobileStep: 0, depts: {} };

  function parse(text) {
    try { return JSON.parse(text) || {}; } catch (e) { return {}; }
  }
  function flag(value) { return value === "true"; }
  function button(icon, textKey, event, primary) {
    var b = kx.el("button", { className: "in-action" + (primary ? " primary" : ""), onclick: function () { kx.post(event); } },
                  [icon ? kxIcon(icon) : null, kx.el("span", { text: kx.t(textKey) })]);
    b.setAttribute("data-event", event);
    return b;
  }
  function actions(list) {
    var row = $("in-actions");
    row.innerHTML = "";
    list.forEach(function (b) { if (b) row.appendChild(b); });
    row.hidden = !row.firstChild;
  }
  function row(titleKey, value, cls) {
    return kx.el("li", { className: "in-line" + (cls ? " " + cls : "") }, [
      kx.el("span", { className: "in-line-title", text: kx.t(titleKey) }),
      kx.el("span", { className: "in-line-value", text: value })
    ]);
  }
  function head(info, nameText) {
    var img = $("in-headsrc");
    if (info.headsrc) img.src = info.headsrc; else img.removeAttribute("src");
    kx.setText($("in-name"), nameText !== undefined ? nameText : info.name || "");
    kx.setText($("in-sign"), info.sign || "");
    $("in-state").hidden = true;
  }
  // A card is filled again whenever its data changes (the server's answers, a presence): a refill of the
  // same kind keeps the edit panel or the mobile steps the user has open.
  function show(kind) {
    var again = state.kind === kind;
    state.kind = kind;
    document.body.setAttribute("data-kind", kind);
    $("in-card").hidden = false;
    $("in-group").hidden = kind !== "group";
    $("in-public-frame").hidden = true;
    $("in-edit").hidden = true;
    if (!again) {
      $("in-edit-panel").hidden = true;
      $("in-mobile").hidden = true;
    }
    $("in-body").innerHTML = "";
  }
  // An edit field takes a new value unless the user changed it since the panel opened; the panel opens
  // with the card's latest values.
  var fieldValues = {};
  function setField(input, value) {
    fieldValues[input.id] = value;
    if (!input.hasAttribute("data-edited")) input.value = value;
  }
  function editsOpened() {
    $("in-edit-panel").querySelectorAll("input[data-edited]").forEach(function (input) {
      input.removeAttribute("data-edited");
      if (Object.prototype.hasOwnProperty.call(fieldValues, input.id)) input.value = fieldValues[input.id];
    });
    if (state.companyHtml !== undefined) companyEdits(state.companyHtml, false);
  }
  function switchRow(textKey, on, change, disabled) {
    var input = kx.el("input", { type: "checkbox", role: "switch" });
    input.checked = !!on;
    input.disabled = !!disabled;
    input.addEventListener("change", function () { change(input.checked); });
    return kx.el("label", { className: "in-switch" }, [kx.el("span", { text: kx.t(textKey) }), input, kx.el("i")]);
  }

  // ---- persons

  window.InitMyInfo = function (infoText, details) {
    var info = parse(infoText);
    show("person");
    state.myself = flag(info.ismyself);
    document.body.classList.toggle("in-myself", state.myself);
    head(info);
    var presence = { MOBILE: "online", WIN: "online", WINAWAY: "away" }[info.onlinestate];
    if (presence) {
      $("in-state").className = "kx-dot " + presence;
      $("in-state").hidden = false;
      $("in-state").title = kx.t(info.onlinestate === "MOBILE" ? "mobileOnline" : presence);
    }
    document.body.classList.toggle("in-deleted", flag(info.deleted));
    var list = [];
    if (!flag(info.deleted) && !state.myself) {
      list.push(button("chat", "sendMessage", "OnSendMsg", true));
      list.push(button("phone", "callPhone", "OnCallPhone"));
      if (flag(info.enableFriend))
        list.push(flag(info.isfriend) ? button(null, "deleteFriend", "OnBtnDelFriend") : button("plus", "addFriend", "OnBtnAddFriend"));
    }
    if (state.myself) {
      list.push(button("phone", "changePhone", "OnBtnChangePhone"));
      list.push(button(null, "changeEmail", "OnBtnChangeEmail"));
    }
    actions(list);
    $("in-body").innerHTML = details || "";
    $("in-edit").hidden = !state.myself;
    $("in-edit-english").parentNode.hidden = false;
    markMainTenement();
  };

  window.InitMyEdit = function (infoText) {
    var info = parse(infoText);
    setField($("in-edit-name"), info.name || "");
    setField($("in-edit-english"), info.englishname || "");
    setField($("in-edit-sign"), info.sign || "");
    state.maintenance = info.maintenament || "";
    markMainTenement();
  };

  window.InitEditable = function (flagsText) {
    var f = parse(flagsText);
    state.editable = f;
    $("in-edit-name").disabled = !flag(f.nameEditable);
    $("in-edit-english").disabled = !flag(f.englishname);
    $("in-edit-sign").disabled = !flag(f.signEditable);
    $("in-avatar").classList.toggle("editable", flag(f.headLogoEditable));
    $("in-actions").querySelectorAll("[data-event=OnBtnChangePhone]").forEach(function (b) { b.hidden = !flag(f.mobileEditable); });
    $("in-actions").querySelectorAll("[data-event=OnBtnChangeEmail]").forEach(function (b) { b.hidden = !flag(f.emailEditable); });
    // the panel opened before the fields could be edited: the first one takes the focus now
    if (state.focusPending && !$("in-edit-panel").hidden) focusFirstField();
  };

  window.InitCompanyEditInfo = function (html) {
    state.companyHtml = html;
    companyEdits(html, true);
  };
  function companyEdits(html, keepEdited) {
    var box = $("in-company-edit");
    // what the user changed in the company lines stays (a line is its company and key)
    var edited = {};
    if (keepEdited) box.querySelectorAll(".class_company_item").forEach(function (item) {
      var input = item.querySelector("input[data-edited]");
      if (input) edited[item.getAttribute("tenementId") + "\n" + item.getAttribute("modifyType")] = input.value;
    });
    box.innerHTML = html;
    box.querySelectorAll(".class_company_item").forEach(function (item) {
      var key = item.getAttribute("tenementId") + "\n" + item.getAttribute("modifyType");
      var input = item.querySelector("input");
      if (input && !input.disabled && Object.prototype.hasOwnProperty.call(edited, key)) {
        input.value = edited[key];
        input.setAttribute("data-edited", "");
      }
    });
    box.appendChild(kx.el("button", { className: "kx-button primary", text: kx.t("save"), onclick: function () {
      box.querySelectorAll(".class_company_item").forEach(function (item) {
        var input = item.querySelector("input");
        kx.post("OnBtnSaveCompanyInfo", item.getAttribute("tenementId"), item.getAttribute("modifyType"), input ? input.value : "");
      });
    } }));
  }

  function markMainTenement() {
    document.querySelectorAll("img.mainTenement").forEach(function (img) {
      img.hidden = !state.maintenance || img.getAttribute("tene_id") !== state.maintenance;
    });
  }

  window.UpdatePersonalAvatar = function (url) { if (url) $("in-headsrc").src = url; };
  window.UpdateTenementAvatar = function (id, url) {
    document.querySelectorAll(".company img[avatar_id]").forEach(function (img) {
      if (img.getAttribute("avatar_id") === id && url) img.src = url;
    });
  };
  window.UpdateFullDeptInfo = function (id, text) { state.depts[id] = text; };

  // The detail lines' handlers (the fragments call them).
  function valueOf(element) { return element ? element.getAttribute("val") || "" : ""; }
  window.OnBtnPhone = function (el) { kx.post("OnCallFieldNumber", valueOf(el)); };
  window.OnBtnEmail = function (el) { kx.post("OnFieldEmail", valueOf(el)); };
  window.OnBtnUrl = function (el) { kx.post("OnFieldUrl", valueOf(el)); };
  window.ShowFullDept = function (el) {
    var text = state.depts[el.getAttribute("id")];
    var tip = $("in-dept-tip") || document.body.appendChild(kx.el("div", { id: "in-dept-tip", className: "in-tip" }));
    kx.setText(tip, text || valueOf(el));
    var r = el.getBoundingClientRect();
    tip.style.top = (r.bottom + 4) + "px";
    tip.style.right = "12px";
    tip.hidden = false;
    el.onclick = function () { kx.post("OnFieldDept", valueOf(el)); };
  };
  window.HideFullDept = function () { var tip = $("in-dept-tip"); if (tip) tip.hidden = true; };
  function companyMenu(el) {
    if (!state.myself) return;
    var company = el.closest(".company");
    var img = company ? company.querySelector("img[avatar_id]") : null;
    var id = img ? img.getAttribute("avatar_id") : "";
    if (!id || id === state.maintenance) return;
    var menu = $("in-menu") || document.body.appendChild(kx.el("div", { id: "in-menu", className: "in-menu" }));
    menu.innerHTML = "";
    menu.appendChild(kx.el("button", { text: kx.t("setMainCompany"), onclick: function () {
      menu.hidden = true;
      kx.post("setMainTenement", id);
    } }));
    var r = el.getBoundingClientRect();
    menu.style.left = Math.min(r.left, window.innerWidth - 160) + "px";
    menu.style.top = (r.bottom + 2) + "px";
    menu.hidden = false;
  }
  window.ShowCompanyMenu = function (el) { companyMenu(el); return false; };
  window.OnBtnFunItem = function (el) { companyMenu(el); };
  document.addEventListener("click", function (e) {
    var menu = $("in-menu");
    if (menu && !menu.contains(e.target) && !(e.target.closest && e.target.closest(".companyFunction"))) menu.hidden = true;
  });

  // ---- public accounts

  window.InitPublicInfo = function (infoText) {
    var info = parse(infoText);
    show("public");
    head(info);
    var list = [];
    if (flag(info.isSubscribe))
      list.push(flag(info.subscribed) ? button(null, "unsubscribe", "OnBtnDelsubscribe") : button("plus", "subscribe", "OnBtnAddsubscribe", true));
    if (flag(info.canChat)) list.push(button("chat", "sendMessage", "OnSendMsg", !flag(info.isSubscribe) || flag(info.subscribed)));
    if (flag(info.canMakeCall)) list.push(button("phone", "callPhone", "OnCallPhone"));
    list.push(button(null, "history", "OnClickPublicHistory"));
    actions(list);
    // the rows the program knows; the account's own page below tells the rest
    var rows = [["admins", info.admins], ["publicMembers", info.members], ["depts", info.depts]]
      .filter(function (r) { return r[1]; })
      .map(function (r) { return row(r[0], r[1]); });
    var body = $("in-body");
    if (rows.length) body.appendChild(kx.el("ul", { className: "in-lines" }, rows));
    body.appendChild(switchRow("notify", flag(info.notify), function (on) { kx.post("OnClickPublicNotify", on ? "true" : "false"); }));
  };

  window.UpdatePublicExtInfoUrl = function (url) {
    var frame = $("in-public-frame");
    if (!/^https?:\/\//i.test(url)) return;
    frame.src = url;
    frame.hidden = false;
  };

  // ---- groups

  function group(infoText, members, admin) {
    var info = parse(infoText);
    show("group");
    state.members = false;
    head(info);
    $("in-edit").hidden = !admin;
    // a group has no English name to edit
    $("in-edit-english").parentNode.hidden = true;
    setField($("in-edit-name"), info.name || "");
    setField($("in-edit-sign"), info.sign || "");
    $("in-edit-name").disabled = false;
    $("in-edit-sign").disabled = false;
    var list = [button("chat", "sendMessage", "OnSendMsg", true)];
    if (admin) list.push(button(null, "dissolveGroup", "OnDelGroup"));
    else {
      list.push(flag(info.incontact) ? button(null, "removeContact", "OnBtnDelFromContact") : button("plus", "addContact", "OnBtnAddToContact"));
      list.push(button(null, "exitGroup", "OnExitGroup"));
    }
    actions(list);
    var switches = $("in-switches");
    switches.innerHTML = "";
    switches.appendChild(switchRow("notify", flag(info.notify), function (on) { kx.post("OnClickNotify", on ? "true" : "false"); }));
    switches.appendChild(switchRow("confGroup", flag(info.conf), function (on) { kx.post("SetGroup", "OnSetConfGroup", on ? "true" : "false"); },
                                   !admin || flag(info.overConfMember)));
    switches.appendChild(switchRow("addGroup", flag(info.add), function (on) { kx.post("SetGroup", "OnSetAddGroup", on ? "true" : "false"); }, !admin));
    if (admin) switches.appendChild(switchRow("companyGroupSwitch", flag(info.companyGroup), function (on) {
      kx.post("SetGroup", "OnSetCompanyGroup", on ? "true" : "false");
    }));
    document.body.classList.toggle("in-certified", flag(info.certifiedGroup));
    $("in-company-groups").hidden = !admin;
    $("in-company-select").innerHTML = "";
    $("in-members-edit").hidden = !admin;
    $("in-members").innerHTML = members || "";
    $("in-members").classList.remove("managing");
  }
  window.InitAdminGroupInfo = function (info, members) { group(info, members, true); };
  window.InitMemberGroupInfo = function (info, members) { group(info, members, false); };
  window.DiableCompanyGroupInfo = function () { $("in-company-groups").hidden = true; };
  window.addCompanyGroupInfo = function (id, name) {
    $("in-company-groups").hidden = false;
    $("in-company-select").appendChild(kx.el("option", { value: id, text: name }));
  };
  window.UpdateGroupMember = function (id, tile) {
    var holder = document.createElement("div");
    holder.innerHTML = tile;
    var fresh = holder.firstElementChild;
    if (!fresh) return;
    var old = null;
    $("in-members").querySelectorAll("a[id]").forEach(function (a) { if (a.id === id) old = a; });
    if (old) old.parentNode.replaceChild(fresh, old);
  };

  function memberOf(el) {
    var a = el && el.closest ? el.closest("a[id]") : null;
    if (!a) return null;
    var name = a.querySelector(".textname");
    return { id: a.id, name: name ? name.textContent : "" };
  }
  window.OnClickGroupMember = function (el) {
    var m = memberOf(el);
    if (!m) return;
    if ($("in-members").classList.contains("managing")) kx.post("DelGroupMember", m.id, m.name);
    else kx.post("OnClickGroupMember", m.id);
  };
  window.ShowGroupMemberMenu = function (el) {
    var m = memberOf(el);
    if (m) kx.post("OnRClickGroupMember", m.id, m.name);
    return false;
  };
  window.OnBtnAddGroupMember = function () { kx.post("OnBtnAddGroupMember"); };

  // ---- numbers and personal contacts

  function dialCard(info, name) {
    head(info, name);
    var number = info.number || "";
    actions([kx.el("button", { className: "in-action primary", onclick: function () { kx.post("OnMakeCallToNumber", number); } },
                   [kxIcon("phone"), kx.el("span", { text: kx.t("callPhone") })])]);
    $("in-body").appendChild(kx.el("ul", { className: "in-lines" }, [row("number", number, "in-number")]));
  }
  window.InitNumberInfo = function (infoText) {
    var info = parse(infoText);
    show("number");
    dialCard(info, info.number || "");
  };
  window.InitLocalContactsInfo = function (infoText) {
    var info = parse(infoText);
    show("local");
    dialCard(info, info.name || info.number || "");
  };

  // ---- the user's own card: editing and the mobile number's steps

  function openEdit() {
    editsOpened();
    $("in-edit-panel").hidden = false;
    $("in-mobile").hidden = true;
    focusFirstField();
  }
  function focusFirstField() {
    var first = $("in-edit-panel").querySelector("input:not([disabled])");
    state.focusPending = !first;
    if (first) first.focus();
  }
  function saveEdit() {
    if (state.kind === "group") kx.post("OnBtnEditGroup", $("in-edit-name").value, $("in-edit-sign").value);
    else kx.post("OnBtnEditMyself", $("in-edit-name").value, $("in-edit-english").value, $("in-edit-sign").value, "");
    $("in-edit-panel").hidden = true;
  }
  function mobileStep(step, tips) {
    state.mobileStep = step;
    $("in-mobile").hidden = step === 0;
    $("in-edit-panel").hidden = true;
    kx.setText($("in-mobile-tips"), tips || kx.t(["", "mobileStep1", "mobileStep2", "mobileStep3"][step] || ""));
    kx.setText($("in-mobile-error"), "");
    var input = $("in-mobile-input");
    input.value = "";
    input.type = step === 1 ? "password" : "text";
    $("in-mobile-resend").hidden = step !== 3;
    if (step) input.focus();
  }
  window.ShowStep1Result = function (code, tips) {
    if (code === "ok") mobileStep(2, tips);
    else kx.setText($("in-mobile-error"), code);
  };
  window.ShowStep2Result = function (code, tips) {
    if (code === "ok") mobileStep(3, tips);
    else kx.setText($("in-mobile-error"), code);
  };
  window.ShowSendCodeResult = function (code) {
    if (code === "ok") { mobileStep(0); kx.toast(kx.t("mobileDone")); }
    else kx.setText($("in-mobile-error"), code);
  };

  window.ShowResultTips = function (text) { if (text) kx.toast(text); };
  window.ShowLoading = function (on) { $("in-loading").hidden = on !== "true"; };

  kx.ready(function () {
    kx.applyTexts();
    $("in-edit").appendChild(kxIcon("settings"));
    $("in-edit").addEventListener("click", openEdit);
    $("in-edit-cancel").addEventListener("click", function () { $("in-edit-panel").hidden = true; });
    $("in-edit-panel").addEventListener("input", function (e) {
      if (e.target.tagName === "INPUT") e.target.setAttribute("data-edited", "");
    });
    $("in-edit-save").addEventListener("click", saveEdit);
    $("in-avatar").addEventListener("click", function () {
      if (state.myself && flag(state.editable.headLogoEditable)) kx.post("EditHeadLogo");
      else if (state.kind === "person") kx.post("OnBtnClickHeadImg");
    });
    $("in-actions").addEventListener("click", function (e) {
      var b = e.target.closest ? e.target.closest("[data-event=OnBtnChangePhone]") : null;
      if (b) mobileStep(1);
    });
    $("in-mobile-cancel").addEventListener("click", function () { mobileStep(0); });
    $("in-mobile-resend").addEventListener("click", function () { kx.post("OnResendCode"); });
    $("in-mobile-next").addEventListener("click", function () {
      var value = $("in-mobile-input").value;
      kx.post(["", "OnCheckPsw", "OnCheckMobile", "OnCheckCode"][state.mobileStep], value);
    });
    $("in-mobile-input").addEventListener("keydown", function (e) { if (e.key === "Enter") $("in-mobile-next").click(); });
    $("in-members-edit").addEventListener("click", function () { $("in-members").classList.toggle("managing"); });
    $("in-company-bind").addEventListener("click", function () {
      var select = $("in-company-select");
      if (select.value) kx.post("OnBtnCompanyGroup", "1", select.value);
    });
    $("in-company-unbind").addEventListener("click", function () { kx.post("OnBtnCancelCompanyGroup"); });
    kx.post("OnPageLoaded");
  });
})();
