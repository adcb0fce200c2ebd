/* The main page: the head with the user, the search box, one panel per tab, the tab bar and the
 * toasts. The lists come from the program as HTML fragments (init... / update... calls) whose outside
 * texts are already escaped, so they go in as HTML; ids travel as the items' class or item_id. Every
 * call may come before the page is built: it waits and runs in order once it is. Events go to the
 * program through the binding "main". */
(function () {
  "use strict";
  var el = kx.el;
  var ready = false;
  var waiting = [];

  // A page function that waits for the page.
  function expose(name, fn) {
    window[name] = function () {
      var args = arguments;
      if (ready) return fn.apply(null, args);
      waiting.push(function () { fn.apply(null, args); });
    };
  }

  // ---- fragments and the lists built from them

  var parser = document.createElement("template");
  function nodes(html) {
    parser.innerHTML = html === undefined || html === null ? "" : String(html);
    var fragment = parser.content;
    parser = document.createElement("template");
    return fragment;
  }
  function byId(id) { return document.getElementById(id); }

  // A picture that cannot be shown (its file missing, or not a picture) gives way to the default picture
  // of its kind, read from the id its row carries: a company, a room, a public account, an application
  // or a person.
  var defaultPictures = [[/@xqcorp\./, "head_company.png"], [/@xqconference\./, "head_group.png"],
                         [/@dururodi\./, "head_PublicAccount.png"], [/@raroz\./, "head_app.png"]];
  function defaultPicture(img) {
    if (img.classList.contains("company_head")) return "head_company.png";
    var row = img.parentElement;
    var id = row ? row.getAttribute("item_id") || row.getAttribute("class") || "" : "";
    for (var i = 0; i < defaultPictures.length; i++)
      if (defaultPictures[i][0].test(id)) return defaultPictures[i][1];
    return "head_default.png";
  }
  document.addEventListener("error", function (event) {
    var img = event.target;
    if (!img || img.tagName !== "IMG" || img.hasAttribute("data-default")) return;
    img.setAttribute("data-default", "1");
    img.setAttribute("src", "../image/" + defaultPicture(img));
  }, true);

  // A list whose items are the elements `selector` finds under it, keyed by `keyOf`.
  function List(id, selector, keyOf) {
    this.id = id;
    this.selector = selector;
    this.keyOf = keyOf || function (node) { return node.getAttribute("class") || ""; };
    this.map = new Map();
  }
  List.prototype.box = function () { return byId(this.id); };
  List.prototype.index = function (root) {
    var self = this;
    Array.prototype.forEach.call(root.querySelectorAll(this.selector), function (node) {
      self.map.set(self.keyOf(node), node);
    });
  };
  List.prototype.set = function (html) {
    var box = this.box();
    this.map = new Map();
    box.textContent = "";
    box.appendChild(nodes(html));
    this.index(box);
    box.classList.toggle("kx-filled", box.firstElementChild !== null);
  };
  List.prototype.append = function (html, before) {
    var box = this.box();
    var fragment = html instanceof DocumentFragment ? html : nodes(html);
    this.index(fragment);
    box.insertBefore(fragment, before || null);
    box.classList.add("kx-filled");
  };
  List.prototype.update = function (id, html) {
    var old = this.map.get(String(id));
    if (!old || !old.parentNode) return false;
    var fresh = nodes(html).firstElementChild;
    if (!fresh) return false;
    old.parentNode.replaceChild(fresh, old);
    this.map.set(String(id), fresh);
    return true;
  };
  List.prototype.remove = function (id) {
    var old = this.map.get(String(id));
    if (!old) return;
    this.map.delete(String(id));
    if (old.parentNode) old.parentNode.removeChild(old);
  };
  List.prototype.get = function (id) { return this.map.get(String(id)); };

  var itemId = function (node) { return node.getAttribute("item_id") || ""; };
  var lists = {
    conv: new List("conv_list", "a"),
    call: new List("call_list", "a"),
    callOnly: new List("callonly_list", "a"),
    conf: new List("conf_list", "a"),
    dial: new List("dial_search_list", "a"),
    dialOnly: new List("dialonly_search_list", "a"),
    contact: new List("contact_list", "a, .personal"),
    org: new List("org_tree", "li"),
    member: new List("org_member_list", "li"),
    group: new List("group_list", "li"),
    tenementGroup: new List("tenement_group_list", "li"),
    friend: new List("friend_list", "li"),
    app: new List("app_list", "a"),
    publicAccount: new List("public_account_list", "li"),
    subscribe: new List("subscribe_list", "li"),
    local: new List("local_list", "li"),
    search: new List("search_list", "li[item_id]", itemId)
  };

  // The id of the item an inline handler was called on: its class or item_id.
  function idOf(node) {
    if (!node || !node.getAttribute) return "";
    return node.getAttribute("item_id") || node.getAttribute("class") || "";
  }
  function mark(node) {
    var box = node.closest(".mv-list") || node.parentNode;
    var old = box && box.querySelector("[data-kx-cur]");
    if (old) old.removeAttribute("data-kx-cur");
    node.setAttribute("data-kx-cur", "");
  }
  function handler(event, pick) {
    return function (node) {
      if (node && node.nodeType === 1) mark(node);
      var id = pick ? pick(node) : idOf(node);
      if (id) kx.post(event, id);
    };
  }

  // ---- inline handlers the fragments name

  window.onDbClickConv = handler("OnDbClickConv");
  window.onRClickConv = handler("OnRClickConv");
  window.onDbClickConf = handler("OnDbClickConf");
  window.onRClickConf = handler("OnRClickConf");
  // a dial-search row calls its number (its call button holds it), not its id
  function dialNumber(node) {
    var button = node && node.closest("a") && node.closest("a").querySelector("[number]");
    return button ? button.getAttribute("number") : "";
  }
  window.OnDbClickDialSearchList = handler("OnBtnCallDialList", dialNumber);
  window.OnRClickDialSearchList = handler("OnRClickConf");
  window.OnBtnCallRecord = function (node) {
    stop();
    kx.post("OnBtnCallRecord", idOf(node.closest("a")));
  };
  window.OnBtnCallDialList = function (node) {
    stop();
    kx.post("OnBtnCallDialList", dialNumber(node));
  };
  window.onDbClickSearchList = handler("OnDbClickSearchResult");
  window.onRightClickSearchList = handler("OnRClickSearchList");
  window.OnSearchListItemCLick = function (node) { mark(node); };
  window.OnBtnSearchMoreContact = function () { kx.post("OnBtnSearchMoreContact", searchText()); };
  window.OnBtnSearchMoreMsg = function () { kx.post("OnBtnSearchMoreMsg", searchText()); };
  window.onBtnSearchCloud = function () { kx.post("OnBtnSearchCloud", searchText()); };
  window.onClickApp = handler("OnClickApp");
  window.onClickContact = handler("OnClickContact");
  window.OnRClickContact = handler("OnRClickContact");
  window.onDbClickMember = handler("OnDbClickOrgMember");
  window.onRClickMember = handler("OnRClickMember");
  window.onRClickGroup = handler("OnRClickGroup");
  window.onDbClickFriend = handler("OnDbClickFriend");
  window.onRClickFriend = handler("OnRClickFriend");
  window.onDbClickPublicAccount = handler("OnDbClickPublicAccount");
  window.onRClickPublicAccount = handler("OnRClickPublicAccount");
  window.onDbClickLocal = handler("OnDbClickLocal");
  window.onRClickLocal = handler("OnRClickLocal");
  window.OnBtnCompanyItemClick = function (node) {
    var id = node.getAttribute("company_item_id");
    if (id) kx.post("OnBtnCompanyItemClick", id);
  };
  window.OnBtnPersonalItemClick = function (node) {
    var type = node.getAttribute("personal_item_type");
    if (type) kx.post("OnBtnPersonalItemClick", type, node.getAttribute("personal_item_relative_id") || "");
  };
  // The companies the user opened or closed, by tenement: the list built again (a card or a friend
  // changed) keeps them as he left them.
  var companiesChosen = new Map();
  function openCompany(company, open) {
    company.classList.toggle("company_main", open);
    company.classList.toggle("company_close", !open);
  }
  window.OnBtnClickCompanyTitle = function (node) {
    var open = !node.parentNode.classList.contains("company_main");
    openCompany(node.parentNode, open);
    companiesChosen.set(node.getAttribute("tenementId"), open);
  };
  window.treeItemClick = function (node) {
    var next = node.nextElementSibling;
    if (next && next.tagName === "UL") next.setAttribute("show", next.getAttribute("show") === "true" ? "false" : "true");
    var old = byId("org_tree").querySelector("li.kx-cur");
    if (old) old.classList.remove("kx-cur");
    node.classList.add("kx-cur");
    kx.post("OnTreeItemClick", node.getAttribute("tene_id") || "", node.getAttribute("org_id") || "");
  };
  // Inline handlers run inside their element's event: a button's click stays out of its row.
  function stop() {
    var e = window.event;
    if (e) e.stopPropagation();
  }

  // ---- the tabs

  var fixedPanels = { message: "conv", call: "call", callOnly: "call", conference: "call", contact: "contact", app: "app" };
  var tabWords = { message: "CONV", call: "CALL", callOnly: "CALLONLY", conference: "CONFONLY", contact: "CONTACT", app: "APP" };
  var tabTexts = { message: "conv", call: "call", callOnly: "call", conference: "conf", contact: "contact", app: "app" };
  var tabImages = { message: "tabs_msg", call: "tabs_call", callOnly: "tabs_call", conference: "tabs_conf", contact: "tabs_contact", app: "tabs_app" };
  var currentKey = "message";

  function tabKey(section) { return section.getAttribute("class") || ""; }

  function selectTab(key, raise) {
    var bar = byId("main_tabs");
    var found = null;
    Array.prototype.forEach.call(bar.children, function (section) {
      var link = section.querySelector("a");
      var on = tabKey(section) === key;
      if (on) found = section;
      if (!link) return;
      link.classList.toggle("cur", on);
      link.setAttribute("aria-selected", on ? "true" : "false");
    });
    if (!found) return;
    currentKey = key;
    var panel = fixedPanels[key] || "web_" + key;
    Array.prototype.forEach.call(document.querySelectorAll(".mv-panel"), function (section) {
      section.hidden = section.id !== "panel_" + panel;
    });
    var call = byId("panel_call");
    call.setAttribute("data-mode", key === "conference" ? "conf" : key === "callOnly" ? "callOnly" : call.getAttribute("data-sub") || "call");
    if (raise && tabWords[key]) kx.post("OnSelectTabChange", tabWords[key]);
  }

  function setTabs(html) {
    var bar = byId("main_tabs");
    // the red points shown stay shown in the tabs written again (they are told only when they change)
    var shown = Array.prototype.map.call(bar.querySelectorAll("em.on[id]"), function (point) { return point.id; });
    bar.textContent = "";
    bar.appendChild(nodes(html));
    shown.forEach(function (id) { var point = byId(id); if (point && bar.contains(point)) point.classList.add("on"); });
    Array.prototype.forEach.call(bar.children, function (section) {
      var key = tabKey(section);
      var link = section.querySelector("a");
      if (!link) return;
      link.setAttribute("role", "tab");
      // a fixed tab without a translated name takes the page's own
      var title = link.getAttribute("title");
      if (tabTexts[key] && (!title || title === key)) link.setAttribute("title", kx.t(tabTexts[key]));
      var icon = link.querySelector("i");
      if (icon && tabImages[key] && !/url\(.+\)/.test(icon.getAttribute("style") || ""))
        icon.style.backgroundImage = "url(img/main/" + tabImages[key] + ".png)";
      link.addEventListener("click", function () { selectTab(key, true); });
    });
    var first = bar.querySelector("section");
    var keep = bar.querySelector("section." + cssName(currentKey));
    if (keep || first) selectTab(keep ? currentKey : tabKey(first), false);
  }
  function cssName(key) { return window.CSS && CSS.escape ? CSS.escape(key) : key.replace(/[^\w-]/g, "_"); }

  // The four fixed tabs as the program writes them, until it sends its own.
  var fixedPoints = { message: ["redPointConv"], call: ["redPointConf", "redPointCall"], contact: ["redPointContact", "redPointFriend"],
                      app: ["redPointApp"] };
  function fixedTabsFragment() {
    return ["message", "call", "contact", "app"].map(function (key, i) {
      return '<section class="' + key + '"><a href="javascript:void(0)" rel="' + (i + 1) + '" class="' +
             (i ? "" : "cur") + '" title=""><span><i></i>' +
             fixedPoints[key].map(function (id) { return '<em id="' + id + '"></em>'; }).join("") + "</span></a></section>";
    }).join("");
  }

  // The panels of the tabs that are not fixed: one frame each, named by the application's id (or the
  // tab's key), showing its address.
  function setTabContents(json) {
    var tabs;
    try { tabs = JSON.parse(json); } catch (e) { return; }
    if (!Array.isArray(tabs)) return;
    var panels = byId("panels");
    Array.prototype.forEach.call(panels.querySelectorAll(".mv-web"), function (old) { panels.removeChild(old); });
    tabs.forEach(function (tab) {
      if (!tab || typeof tab.TabId !== "string" || fixedPanels[tab.TabId]) return;
      var frame = el("iframe", { name: tab.AppId || tab.TabId, title: tab.TabId });
      if (tab.Url) frame.setAttribute("src", tab.Url);
      panels.appendChild(el("section", { id: "panel_web_" + tab.TabId, className: "mv-panel mv-web", hidden: true }, [frame]));
    });
    selectTab(currentKey, false);
  }

  // ---- the parts of the page

  function iconButton(id, icon, titleKey, onclick) {
    return el("button", { id: id, className: "kx-icon-btn", "data-title": titleKey, type: "button",
                          onclick: typeof onclick === "string" ? function () { kx.post(onclick); } : onclick }, [kxIcon(icon)]);
  }

  var signText = "";
  function head() {
    return el("header", { className: "mv-head", id: "main_head" }, [
      // the user card shows while the pointer rests on the picture or the name (not on the presence)
      el("button", { id: "head_avatar", className: "mv-avatar", type: "button",
                     onclick: function () { kx.post("OnBtnMainHead"); },
                     onmouseenter: function () { kx.post("OnMouseOverHead"); },
                     onmouseleave: function () { kx.post("OnMouseOutHead"); } }, [el("img", { id: "head_img", alt: "", hidden: true })]),
      el("div", { className: "mv-who" }, [
        el("div", { className: "mv-line" }, [
          el("button", { id: "head_name", className: "mv-name", type: "button", "data-text": "me",
                         onclick: function () { kx.post("OnBtnMainHead"); },
                         onmouseenter: function () { kx.post("OnMouseOverHead"); },
                         onmouseleave: function () { kx.post("OnMouseOutHead"); } }),
          el("button", { id: "head_state", className: "mv-state", type: "button", "data-title": "presence",
                         onclick: function () { kx.post("OnClickStateMenu"); } }, [
            el("span", { className: "kx-dot online", id: "head_state_dot" }),
            el("span", { id: "head_state_text", "data-text": "online" })
          ])
        ]),
        el("div", { id: "head_sign", className: "mv-sign", "data-text": "signPlaceholder", onclick: editSign }),
        el("input", { id: "head_sign_edit", className: "mv-sign-edit", hidden: true, maxlength: "100",
                      onkeydown: function (e) { if (e.key === "Enter") e.target.blur(); if (e.key === "Escape") endSign(false); },
                      onblur: function () { endSign(true); } })
      ]),
      el("span", { id: "update_point", className: "mv-update-point", hidden: true }),
      iconButton("btn_set", "settings", "settings", "OnClickSet"),
      // the add menu opens under the button: its bottom right corner goes with the click
      iconButton("btn_more", "more", "more", function (e) {
        var r = e.currentTarget.getBoundingClientRect();
        kx.post("OnClickMore", String(Math.round(r.right)), String(Math.round(r.bottom)));
      })
    ]);
  }

  function editSign() {
    var edit = byId("head_sign_edit");
    if (edit.getAttribute("data-editable") !== "true") return;
    edit.value = signText;
    byId("head_sign").hidden = true;
    edit.hidden = false;
    edit.focus();
  }
  function endSign(save) {
    var edit = byId("head_sign_edit");
    if (edit.hidden) return;
    edit.hidden = true;
    byId("head_sign").hidden = false;
    if (save && edit.value !== signText) kx.post("OnUserSignChange", edit.value);
  }

  var searchTimer = 0;
  function searchText() { return byId("search_input").value; }
  function search() {
    var input = el("input", { id: "search_input", type: "search", "data-placeholder": "search", autocomplete: "off",
                              onfocus: function () { kx.post("OnFocusPos"); },
                              onkeydown: function (e) { if (e.key === "Escape") closeSearch(); },
                              oninput: function () {
                                clearTimeout(searchTimer);
                                if (!input.value) return closeSearch();
                                searchTimer = setTimeout(function () { kx.post("OnSearchContentChange", "contact", input.value); }, 200);
                              } });
    return el("div", { className: "mv-search" }, [
      el("label", { className: "kx-field" }, [kxIcon("search"), input]),
      iconButton("btn_dial", "dial", "dial", "OnBtnDial")
    ]);
  }
  function closeSearch() {
    clearTimeout(searchTimer);
    byId("search_input").value = "";
    byId("search_result").hidden = true;
    lists.search.set("");
    kx.post("OnBtnCloseSearch");
  }

  function entry(id, icon, titleKey, subKey, event) {
    return el("button", { id: id, className: "mv-entry", type: "button", onclick: function () { kx.post(event); } }, [
      el("span", { className: "mv-entry-icon" }, [kxIcon(icon)]),
      el("span", { className: "mv-entry-text" }, [
        el("span", { className: "mv-entry-title", "data-text": titleKey }),
        el("span", { className: "mv-entry-sub", "data-text": subKey })
      ])
    ]);
  }
  function list(id, extra) { return el("div", { id: id, className: "mv-list" + (extra ? " " + extra : "") }); }
  function empty(icon, key) { return el("div", { className: "kx-empty" }, [kxIcon(icon), el("span", { "data-text": key })]); }

  function convPanel() {
    return el("section", { id: "panel_conv", className: "mv-panel" }, [
      entry("entry_device", "device", "myDevice", "myDeviceSub", "OnClickMyDevice"),
      entry("entry_file", "file", "myFile", "myFileSub", "OnClickMyFile"),
      list("conv_list", "mv-rows"), empty("chat", "emptyConv")
    ]);
  }

  function callPanel() {
    function sub(key, textKey) {
      return el("button", { type: "button", className: "mv-sub", "data-sub": key, "data-text": textKey,
                            onclick: function () {
                              var panel = byId("panel_call");
                              panel.setAttribute("data-sub", key);
                              panel.setAttribute("data-mode", key);
                            } });
    }
    var dial = el("input", { id: "dial_input", type: "search", "data-placeholder": "dialPlaceholder", autocomplete: "off",
                             oninput: function () {
                               var text = dial.value.replace(/[^0-9*#+]/g, "");
                               if (text !== dial.value) dial.value = text;
                               byId("panel_call").classList.toggle("dialing", text !== "");
                               var only = byId("panel_call").getAttribute("data-mode") === "callOnly";
                               if (text) kx.post(only ? "OnMainCallOnlyDialChange" : "OnMainDialChange", text);
                             } });
    return el("section", { id: "panel_call", className: "mv-panel", "data-mode": "call", "data-sub": "call" }, [
      el("div", { className: "mv-subs" }, [sub("call", "callRecords"), sub("conf", "conf"),
        iconButton("btn_create_conf", "plus", "createConf", "OnBtnCreateConf")]),
      el("div", { className: "mv-dial" }, [el("label", { className: "kx-field" }, [kxIcon("dial"), dial])]),
      list("dial_search_list", "mv-rows mv-dial-list"), list("dialonly_search_list", "mv-rows mv-dial-list"),
      list("call_list", "mv-rows"), list("callonly_list", "mv-rows"), list("conf_list", "mv-rows"),
      empty("phone", "emptyCall")
    ]);
  }

  function contactPanel() {
    function view(id, titleKey, children, action) {
      return el("div", { id: id, className: "mv-contact-view", hidden: true }, [
        el("div", { className: "mv-view-bar" }, [
          iconButton(id + "_back", "back", "back", function () { showContactType(""); }),
          el("span", { className: "mv-view-title", "data-text": titleKey }),
          action || null
        ])
      ].concat(children));
    }
    return el("section", { id: "panel_contact", className: "mv-panel" }, [
      el("div", { id: "contact_home" }, [list("contact_list", "mv-contacts"), empty("contact", "emptyContact")]),
      view("view_org", "org", [el("div", { id: "org_tree", className: "mv-tree" }), list("org_member_list", "mv-rows mv-members")],
           iconButton("btn_org_more", "more", "more", "OnBtnOrgMore")),
      view("view_friend", "friends", [list("friend_list", "mv-rows")], iconButton("btn_add_friend", "plus", "addFriend", "OnBtnAddFriend")),
      view("view_group", "groups", [list("group_list", "mv-rows")], iconButton("btn_create_group", "plus", "createGroup", "OnBtnCreateGroup")),
      view("view_tenement_group", "companyGroups", [list("tenement_group_list", "mv-rows")]),
      view("view_public_account", "publicAccounts", [list("public_account_list", "mv-rows")]),
      view("view_subscribe", "subscriptions", [list("subscribe_list", "mv-rows")],
           iconButton("btn_add_subscribe", "plus", "addSubscribe", "OnClickAddSubscribe")),
      view("view_local", "localContacts", [list("local_list", "mv-rows")], iconButton("btn_sync_local", "sync", "syncLocal", "OnClickSyncLocal"))
    ]);
  }

  function appPanel() {
    return el("section", { id: "panel_app", className: "mv-panel" }, [list("app_list", "mv-apps"), empty("app", "emptyApp")]);
  }

  function searchPanel() {
    return el("section", { id: "search_result", className: "mv-search-result", hidden: true }, [
      list("search_list", "mv-rows"),
      el("div", { id: "search_loading", className: "mv-loading", hidden: true }, [el("span", { className: "kx-spinner" })])
    ]);
  }

  function cloudPanel() {
    return el("section", { id: "search_panel", className: "mv-cloud", hidden: true }, [
      el("div", { className: "mv-cloud-bar" }, [
        iconButton("btn_cloud_back", "back", "back", "OnCloseCloudSearch")
      ]),
      el("iframe", { name: "search_iframe", id: "search_iframe", title: "search" })
    ]);
  }

  function exitOrgDialog() {
    var input = el("input", { id: "exit_org_password", type: "password", autocomplete: "off", "data-placeholder": "password",
                              onkeydown: function (e) { if (e.key === "Enter") confirmExit(); } });
    function confirmExit() { if (input.value) kx.post("OnBtnExitOrg", input.value); }
    return el("div", { id: "exit_org", className: "kx-dialog-back", hidden: true }, [
      el("div", { className: "kx-dialog", role: "dialog", "aria-modal": "true" }, [
        el("h2", { "data-text": "exitOrgTitle" }),
        el("p", { "data-text": "exitOrgDetail" }),
        el("label", { className: "kx-field" }, [input]),
        el("div", { id: "exit_org_error", className: "kx-error-text" }),
        el("div", { className: "kx-actions" }, [
          el("button", { type: "button", className: "kx-button", "data-text": "cancel",
                         onclick: function () { byId("exit_org").hidden = true; } }),
          el("button", { id: "btn_exit_org", type: "button", className: "kx-button danger", "data-text": "exitOrg", onclick: confirmExit })
        ])
      ])
    ]);
  }

  // The end of a paged list asks for its next page, once until it comes: when a scroll reaches it, and when
  // the wheel turns down at it (a list at its end, or too short to scroll, moves nothing and sends no scroll).
  var searchAsked = false, searchDone = false, memberAsked = false;
  function nearEnd(box) { return box.scrollTop + box.clientHeight >= box.scrollHeight - 48; }
  function watchEnd(box, ask) {
    box.addEventListener("scroll", function () { if (nearEnd(box)) ask(); }, { passive: true });
    box.addEventListener("wheel", function (e) { if (e.deltaY > 0 && nearEnd(box)) ask(); }, { passive: true });
  }
  function watchEnds() {
    byId("panel_conv").addEventListener("scroll", watchConvRows, { passive: true });
    watchEnd(byId("search_result"), function () {
      if (searchAsked || searchDone || !lists.search.map.size) return;
      searchAsked = true;
      byId("search_loading").hidden = false;
      kx.post("OnSearchShowMore");
    });
    watchEnd(byId("panel_contact"), function () {
      if (memberAsked || byId("view_org").hidden || !lists.member.map.size) return;
      memberAsked = true;
      kx.post("OnOrgMemberShowMore");
    });
  }

  // ---- what the program calls

  // Plain texts of the program ("<br/>" for a line break) go in as text.
  window.ShowToastTips = function (text) { kx.toast(text); };
  function decodeLines(holder) {
    Array.prototype.forEach.call(holder.querySelectorAll("br"), function (br) { br.replaceWith("\n"); });
    return holder.textContent;
  }

  // "message", "call", "contact" or "app"; the call tab may be configured as its call-only or conference one
  expose("ShowMainTab", function (page) {
    var key = fixedPanels[page] ? page : "message";
    var bar = byId("main_tabs");
    if (key === "call" && !bar.querySelector("section.call"))
      key = bar.querySelector("section.callOnly") ? "callOnly" : "conference";
    selectTab(key, false);
  });
  expose("InitMainTab", setTabs);
  expose("InitMainTabContent", setTabContents);
  // The page of an application tab, in the tab's frame (named by the application's id).
  expose("InitMainTabAppUrl", function (tabId, url) {
    if (!tabId) return;
    Array.prototype.forEach.call(document.getElementsByTagName("iframe"), function (frame) {
      if (frame.name === tabId) frame.setAttribute("src", url);
    });
  });
  expose("UpdateMainTabAppUnread", function (appId, unread) {
    Array.prototype.forEach.call(byId("main_tabs").children, function (section) {
      if (section.getAttribute("appId") !== appId) return;
      var point = section.querySelector(".redPointExt");
      if (point) point.style.display = unread === "true" ? "" : "none";
    });
  });
  var redPoints = { conv: "redPointConv", call: "redPointCall", conf: "redPointConf", contact: "redPointContact", app: "redPointApp" };
  expose("updateRedPointState", function (tab, shown) {
    var point = redPoints[tab] && byId(redPoints[tab]);
    if (point) point.classList.toggle("on", shown === "true");
    if (tab === "call") { var only = byId("redPointCallOnly"); if (only) only.classList.toggle("on", shown === "true"); }
    if (tab === "conf") { var conf = byId("redPointConfOnly"); if (conf) conf.classList.toggle("on", shown === "true"); }
  });
  expose("UpdateFriendUnread", function (shown) {
    var point = byId("redPointFriend");
    if (point) point.classList.toggle("on", shown === "true");
  });
  expose("showTenementState", function (tenementId, state) {
    Array.prototype.forEach.call(document.querySelectorAll("#contact_list .company_title"), function (title) {
      if (title.getAttribute("tenementId") === tenementId) title.parentNode.classList.toggle("company_off", state === "true");
    });
  });

  window.resizeOrg = function () { window.dispatchEvent(new Event("kx-resize-org")); };

  // conversations
  // The list comes as placeholders whose rows the program sends top first; a placeholder scrolled into view
  // (or half a screen below it) before its row came is asked for at once, each once a list.
  var convBuilt = new WeakSet();
  var convAsked = new Set();
  var convCheck = 0;
  function askConvRows() {
    convCheck = 0;
    var panel = byId("panel_conv"), rows = lists.conv.box().children;
    if (!panel.clientHeight || !rows.length) return;
    var top = panel.getBoundingClientRect().top, bottom = top + panel.clientHeight * 1.5;
    var lo = 0, hi = rows.length;  // the first row not above the panel's top
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (rows[mid].getBoundingClientRect().bottom <= top) lo = mid + 1; else hi = mid;
    }
    var ids = [];
    for (var i = lo; i < rows.length && ids.length < 48; i++) {
      var row = rows[i];
      if (row.getBoundingClientRect().top >= bottom) break;
      var id = lists.conv.keyOf(row);
      if (row.tagName !== "A" || !id || convBuilt.has(row) || convAsked.has(id)) continue;
      convAsked.add(id);
      ids.push(id);
    }
    if (ids.length) kx.post.apply(null, ["OnConvRowsWanted"].concat(ids));
  }
  function watchConvRows() {
    if (!convCheck) convCheck = setTimeout(askConvRows, 0);
  }
  expose("initConvList", function (html) {
    convAsked = new Set();
    lists.conv.set(html);
    if (byId("panel_conv").scrollTop > 0) watchConvRows();
  });
  expose("addConvList", function (position, id, html) {
    if (lists.conv.get(id)) return;
    var box = lists.conv.box();
    var rows = box.querySelectorAll(":scope > a");
    var at = parseInt(position, 10);
    if (box.querySelector(".class_empty")) lists.conv.set("");
    lists.conv.append(html, at >= 0 && at < rows.length ? rows[at] : null);
  });
  // placeholders at the end of the list, after those a long list's first call put there
  expose("appendConvList", function (html) {
    var fragment = nodes(html);
    Array.prototype.slice.call(fragment.children).forEach(function (node) {
      if (lists.conv.get(lists.conv.keyOf(node))) node.remove();
    });
    if (!fragment.firstElementChild) return;
    if (lists.conv.box().querySelector(".class_empty")) lists.conv.set("");
    lists.conv.append(fragment, null);
    if (byId("panel_conv").scrollTop > 0) watchConvRows();
  });
  expose("delConvList", function (id) { lists.conv.remove(id); convAsked.delete(String(id)); });
  expose("updateConvList", function (id, html) {
    if (lists.conv.update(id, html)) convBuilt.add(lists.conv.get(id));
  });

  // calls and conferences
  expose("initCallList", function (html) { lists.call.set(html); });
  expose("initCallOnlyList", function (html) { lists.callOnly.set(html); });
  expose("initConfList", function (html) { lists.conf.set(html); });
  expose("updateCallList", function (id, html) {
    ["call", "callOnly", "conf", "dial", "dialOnly"].forEach(function (name) { lists[name].update(id, html); });
  });
  expose("InitDialSearchList", function (html) { lists.dial.set(html); });
  expose("InitDialCallOnlySearchList", function (html) { lists.dialOnly.set(html); });

  // contacts
  expose("initContactList", function (html) {
    lists.contact.set(html);
    Array.prototype.forEach.call(lists.contact.box().querySelectorAll(".company_title"), function (title) {
      var tenement = title.getAttribute("tenementId");
      if (companiesChosen.has(tenement)) openCompany(title.parentNode, companiesChosen.get(tenement));
    });
  });
  expose("updateContactList", function (id, html) { lists.contact.update(id, html); });
  var contactViews = { org: "view_org", friend: "view_friend", group: "view_group", public_account: "view_public_account",
                       tenement_group: "view_tenement_group", subscribe: "view_subscribe", local_contact: "view_local" };
  function showContactType(kind) {
    byId("contact_home").hidden = !!contactViews[kind];
    Object.keys(contactViews).forEach(function (key) { byId(contactViews[key]).hidden = key !== kind; });
    byId("panel_contact").scrollTop = 0;
  }
  expose("showContactType", showContactType);
  expose("initMainOrg", function (html) { lists.org.set(html); });
  expose("initOrgMember", function (html) { memberAsked = false; lists.member.set(html); });
  expose("addOrgMember", function (html) { memberAsked = false; lists.member.append(html); });
  expose("updateOrgMember", function (id, html) { lists.member.update(id, html); });
  expose("updateMemberAvatar", function (id, url) {
    var row = lists.member.get(id);
    var img = row && row.querySelector("img.headIcon");
    if (img) img.setAttribute("src", url);
  });
  expose("initGroup", function (html) { lists.group.set(html); });
  expose("updateGroup", function (id, html) { lists.group.update(id, html); });
  expose("initTenementGroup", function (html) { lists.tenementGroup.set(html); });
  expose("updateTenementGroup", function (id, html) { lists.tenementGroup.update(id, html); });
  expose("initFriend", function (html) { lists.friend.set(html); });
  expose("updateFriend", function (id, html) { lists.friend.update(id, html); });
  expose("initPublicAccount", function (html) { lists.publicAccount.set(html); });
  expose("initSubscribe", function (html) { lists.subscribe.set(html); });
  expose("initLocal", function (html) { lists.local.set(html); });
  expose("ShowExitOrg", function () {
    byId("exit_org_password").value = "";
    byId("exit_org_error").textContent = "";
    byId("exit_org").hidden = false;
    byId("exit_org_password").focus();
  });
  expose("ShowExitOrgResult", function (text) {
    if (!text) { byId("exit_org").hidden = true; return; }
    kx.setText(byId("exit_org_error"), text);
  });

  // applications
  expose("initAppList", function (html) { lists.app.set(html); });
  expose("updateAppList", function (id, html) { lists.app.update(id, html); });

  // search
  expose("initSearchList", function (html) {
    searchAsked = false;
    searchDone = false;
    byId("search_loading").hidden = true;
    lists.search.set(html);
    byId("search_result").hidden = false;
    byId("search_result").scrollTop = 0;
  });
  expose("addSearchResult", function (html) {
    searchAsked = false;
    byId("search_loading").hidden = true;
    lists.search.append(html);
    if (byId("search_list").querySelector(".mainSearchMoreContact1, .searchResultEmpty")) searchDone = true;
  });
  expose("updateSearchList", function (id, html) { lists.search.update(id, html); });
  expose("ShowSearchLoading", function (shown) {
    var on = shown === true || shown === "true";
    byId("search_loading").hidden = !on;
    if (!on) { searchAsked = false; searchDone = true; }
  });
  expose("initCloudSearch", function (url) {
    byId("search_iframe").setAttribute("src", url);
    byId("search_panel").hidden = false;
  });
  function closeCloud() {
    byId("search_panel").hidden = true;
    byId("search_iframe").removeAttribute("src");
  }
  expose("closeCloudSearch", closeCloud);
  expose("backToMainSearch", function () {
    closeCloud();
    byId("search_input").focus();
  });

  // the user
  expose("initPersonInfo", function (json) {
    var info;
    try { info = JSON.parse(json); } catch (e) { return; }
    var img = byId("head_img");
    if (info.headsrc) { img.setAttribute("src", info.headsrc); img.hidden = false; }
    if (typeof info.name === "string" && info.name) byId("head_name").innerHTML = info.name;
    var sign = byId("head_sign");
    if (typeof info.sign === "string" && info.sign) {
      sign.innerHTML = info.sign;
      signText = decodeLines(sign.cloneNode(true));
    } else {
      kx.setText(sign, kx.t("signPlaceholder"));
      signText = "";
    }
    byId("head_sign_edit").setAttribute("data-editable", info.signeditable === "true" ? "true" : "false");
    sign.classList.toggle("editable", info.signeditable === "true");
    var state = { OnLine: ["online", "online"], Away: ["away", "away"] }[info.onlineState] || ["offline", "offline"];
    byId("head_state_dot").className = "kx-dot " + state[0];
    kx.setText(byId("head_state_text"), kx.t(state[1]));
    byId("update_point").hidden = info.versionNew !== "false";
  });

  // The error pages in the frames ask through their parent: the frame is named by its element here.
  window.addEventListener("message", function (e) {
    var data = e.data || {};
    var frames = document.getElementsByTagName("iframe");
    for (var i = 0; i < frames.length; ++i) {
      if (frames[i].contentWindow !== e.source) continue;
      if (data.kx === "errorReload") kx.post("OnBtnErrorPageReload", frames[i].name);
      else if (data.kx === "errorClose") kx.post("OnBtnErrorClose");
      return;
    }
  });

  kx.ready(function () {
    document.title = kx.t("pageTitle");
    var root = el("div", { className: "kx-main" }, [
      head(), search(),
      el("main", { id: "panels", className: "mv-panels" }, [convPanel(), callPanel(), contactPanel(), appPanel(), searchPanel(), cloudPanel()]),
      el("nav", { id: "main_tabs", className: "mv-tabs", role: "tablist" })
    ]);
    document.body.appendChild(root);
    document.body.appendChild(exitOrgDialog());
    kx.applyTexts(document);
    setTabs(fixedTabsFragment());
    watchEnds();
    ready = true;
    var pending = waiting;
    waiting = [];
    pending.forEach(function (fn) { fn(); });
    kx.post("OnPageLoaded");
  });
})();
