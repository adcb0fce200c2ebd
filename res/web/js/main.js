/* The main page: the head with the user, the search box, one panel per tab, the tab bar and the
 * toasts. The lists inside the panels come later from the program (init... calls); every call may
 * come before its list exists. Events go to the program through the binding "main". */
(function () {
  "use strict";
  var el = kx.el;
  var tabs = [
    { word: "CONV", page: "message", key: "conv", icon: "chat", empty: "emptyConv" },
    { word: "CALL", page: "call", key: "call", icon: "phone", empty: "emptyCall" },
    { word: "CONTACT", page: "contact", key: "contact", icon: "contact", empty: "emptyContact" },
    { word: "APP", page: "app", key: "app", icon: "app", empty: "emptyApp" }
  ];
  var current = 0;

  function iconButton(id, icon, titleKey, event) {
    return el("button", { id: id, className: "kx-icon-btn", "data-title": titleKey, type: "button",
                          onclick: function () { kx.post(event); } }, [kxIcon(icon)]);
  }

  function head() {
    return el("header", { className: "mv-head", id: "main_head",
                          onmouseenter: function () { kx.post("OnMouseOverHead"); },
                          onmouseleave: function () { kx.post("OnMouseOutHead"); } }, [
      el("button", { id: "head_avatar", className: "mv-avatar", type: "button", "data-title": "profile",
                     onclick: function () { kx.post("OnBtnMainHead"); } }, ["K"]),
      el("div", { className: "mv-who" }, [
        el("div", { className: "mv-line" }, [
          el("button", { id: "head_name", className: "mv-name", type: "button", "data-text": "me",
                         onclick: function () { kx.post("OnBtnMainHead"); } }),
          el("button", { id: "head_state", className: "mv-state", type: "button", "data-title": "presence",
                         onclick: function () { kx.post("OnClickStateMenu"); } }, [
            el("span", { className: "kx-dot online", id: "head_state_dot" }),
            el("span", { id: "head_state_text", "data-text": "online" })
          ])
        ]),
        el("div", { id: "head_sign", className: "mv-sign", "data-text": "signPlaceholder" })
      ]),
      iconButton("btn_set", "settings", "settings", "OnClickSet"),
      iconButton("btn_more", "more", "more", "OnClickMore")
    ]);
  }

  function search() {
    var timer = 0;
    var input = el("input", { id: "search_input", type: "search", "data-placeholder": "search", autocomplete: "off",
                              onfocus: function () { kx.post("OnFocusPos"); },
                              oninput: function () {
                                clearTimeout(timer);
                                timer = setTimeout(function () { kx.post("OnSearchContentChange", "contact", input.value); }, 200);
                              } });
    return el("div", { className: "mv-search" }, [
      el("label", { className: "kx-field" }, [kxIcon("search"), input]),
      iconButton("btn_dial", "dial", "dial", "OnBtnDial")
    ]);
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

  function panel(tab, index) {
    var children = [];
    if (tab.key === "conv") {
      children.push(entry("entry_device", "device", "myDevice", "myDeviceSub", "OnClickMyDevice"));
      children.push(entry("entry_file", "file", "myFile", "myFileSub", "OnClickMyFile"));
    }
    children.push(el("div", { id: tab.key + "_list", className: "mv-list" }));
    children.push(el("div", { className: "kx-empty" }, [kxIcon(tab.icon), el("span", { "data-text": tab.empty })]));
    return el("section", { id: "panel_" + tab.key, className: "mv-panel", role: "tabpanel",
                           "aria-labelledby": "tab_" + tab.key, hidden: index !== current }, children);
  }

  function searchPanel() {
    return el("section", { id: "search_panel", className: "mv-cloud", hidden: true }, [
      el("div", { className: "mv-cloud-bar" }, [
        el("button", { id: "btn_cloud_back", className: "kx-icon-btn", type: "button", "data-title": "back",
                       onclick: function () { kx.post("OnCloseCloudSearch"); } }, [kxIcon("back")])
      ]),
      el("iframe", { name: "search_iframe", id: "search_iframe", title: "search" })
    ]);
  }

  function tabBar() {
    return el("nav", { className: "mv-tabs", role: "tablist", onkeydown: onTabKey }, tabs.map(function (tab, index) {
      return el("button", { id: "tab_" + tab.key, className: "mv-tab", role: "tab", type: "button",
                            "aria-selected": index === current ? "true" : "false", tabindex: index === current ? "0" : "-1",
                            onclick: function () { select(index, true); } }, [
        kxIcon(tab.icon),
        el("span", { "data-text": tab.key }),
        el("span", { className: "kx-red-point", id: "red_" + tab.key, hidden: true })
      ]);
    }));
  }

  function onTabKey(e) {
    var step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    var next = (current + step + tabs.length) % tabs.length;
    select(next, true);
    document.getElementById("tab_" + tabs[next].key).focus();
  }

  function select(index, raise) {
    current = index;
    tabs.forEach(function (tab, i) {
      var button = document.getElementById("tab_" + tab.key);
      button.setAttribute("aria-selected", i === index ? "true" : "false");
      button.setAttribute("tabindex", i === index ? "0" : "-1");
      document.getElementById("panel_" + tab.key).hidden = i !== index;
    });
    if (raise) kx.post("OnSelectTabChange", tabs[index].word);
  }

  // ---- what the program calls

  window.ShowToastTips = function (text) { kx.toast(text); };

  // "message", "call", "contact" or "app"
  window.ShowMainTab = function (page) {
    for (var i = 0; i < tabs.length; ++i) if (tabs[i].page === page) return select(i, false);
    select(0, false);
  };

  window.resizeOrg = function () { window.dispatchEvent(new Event("kx-resize-org")); };

  window.initCloudSearch = function (url) {
    document.getElementById("search_iframe").setAttribute("src", url);
    document.getElementById("search_panel").hidden = false;
  };
  window.closeCloudSearch = function () {
    document.getElementById("search_panel").hidden = true;
    document.getElementById("search_iframe").removeAttribute("src");
  };
  window.backToMainSearch = function () {
    window.closeCloudSearch();
    document.getElementById("search_input").focus();
  };

  // The page of an application tab, in the tab's frame (named by the tab's id).
  window.InitMainTabAppUrl = function (tabId, url) {
    var frames = document.getElementsByTagName("iframe");
    for (var i = 0; i < frames.length; ++i)
      if (frames[i].name === tabId && tabId) frames[i].setAttribute("src", url);
  };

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
    var root = el("div", { className: "kx-main" }, [head(), search(), el("main", { className: "mv-panels" },
      tabs.map(panel).concat([searchPanel()])), tabBar()]);
    document.body.appendChild(root);
    kx.applyTexts(document);
    kx.post("OnPageLoaded");
  });
})();
