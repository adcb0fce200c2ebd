/* The member picker's pages (select, groupselect, confselect, forwardselect, memberselect). The body's
 * data-page names the page. The program fills them:
 *   InitLeftTab(heads, panes, chosen, fixed, members)  tab strip, tab bodies, the chosen list, "*id*" lists
 *   InitGroupName(name, create)  InitConfInfo(subject)  addConfNumber(number)  SetDefaultConfType(type)
 *   SetConfMember(min, max)  SetConfAdmin()  SetMemberDefaultConfType(id, type)  InitConfAdd()
 *   SetRemainConfMember(n)  InitMaxCount(n)  InitShowConfirm()
 *   UpdateOrgMembers(list, html)  AddOrgMembers(list, html)  UpdateConvMembers(html)
 *   InitSearchMembers(html)  AddSearchMembers(html)  UpdateSearchMember(id, html)  updateMemberInfo(json)  updateMembersInfo(list)
 *   UpdateAppointTimeFromServer(y, m, d, h, mi, s)  UpdateExtDeptMembers(list, html)
 *   AddExtItemMembers(list, html)  AddTreeItemMembers(list, html)  AddSelectMember(id)
 *   ShowErrorToast(text)  ShowLoading(flag)
 * The HTML fragments come from the program with every outside text escaped; every other text goes in
 * as text. The page answers with OnPageLoaded, OnTreeItemClick, OnTreeItemAdd, OnSearchChange,
 * OnBtnCancle, OnCreateNewGroup, OnAddGroup, OnCreateConf, OnCreateAppointConf, OnAddConf,
 * OnBtnSelectMember, OnOrgMemberShowMore, OnBtnForward, PlayKeySound, UpdateAppointTime,
 * OnSearchMemberScroll, OnExtDeptItemClick, OnExtDeptItemAdd and OnClickHead. Member lists are "*"-joined.
 */
(function () {
  "use strict";
  var $ = function (id) { return document.getElementById(id); };
  var page = "";
  var state = {
    fixed: {},        // id -> true: chosen and kept
    present: {},      // id -> true: already a member (a room's, a conference's): not offered
    chosen: [],       // ids in the order chosen
    info: {},         // id -> {name, head, position, mobile}
    types: {},        // conference: id -> "0" network, "1" mobile, "2" contact, "3" number
    defaultType: "0",
    max: 1000,
    minConf: 0,
    confirm: false,
    createGroup: true,
    addConf: false,
    appoint: false
  };

  function idOf(li) { return li ? li.getAttribute("class") || "" : ""; }
  function each(selector, fn, root) { Array.prototype.forEach.call((root || document).querySelectorAll(selector), fn); }
  // The items of a member: their class is the id (found by the engine, not by a walk of every item).
  function itemsOf(id, root) {
    return Array.prototype.slice.call((root || document).querySelectorAll('li[class="' + CSS.escape(id) + '"]'));
  }
  function isNumberId(id) { return /@localContcats$/.test(id); }
  function toast(text) { kx.toast(text); }

  // ---- the chosen list
  function chosenCount() { return state.chosen.length; }
  function isChosen(id) { return state.chosen.indexOf(id) >= 0; }
  function markItem(li) {
    var id = idOf(li);
    if (!id) return;
    li.toggleAttribute("data-sel", isChosen(id));
    li.toggleAttribute("data-present", !!state.present[id]);
  }
  function markLists() {
    each(".sl-lists li, #sl-results li", markItem);
    markCounts();
  }
  function markCounts() {
    $("sl-count").textContent = String(chosenCount());
    $("sl-max").textContent = String(state.max);
    $("sl-ok").disabled = chosenCount() === 0;
  }
  function chosenItem(id) {
    var info = state.info[id] || {};
    var li = kx.el("li", { "data-id": id }, [
      kx.el("img", { src: info.head || "img/head_default.png", alt: "", onclick: function (e) { e.stopPropagation(); kx.post("OnClickHead", id); } }),
      kx.el("div", { className: "div_name", text: info.name || id.split("@")[0] }),
      kx.el("div", { className: "div_position", text: info.position || "" })
    ]);
    if (page === "confselect") {
      var type = state.types[id] || (isNumberId(id) ? "2" : state.defaultType);
      state.types[id] = type;
      if (type === "0" || type === "1") {
        var sel = kx.el("button", { className: "sl-type", text: kx.t(type === "1" ? "confMobile" : "confNetwork") });
        sel.addEventListener("click", function (e) {
          e.stopPropagation();
          state.types[id] = state.types[id] === "1" ? "0" : "1";
          sel.textContent = kx.t(state.types[id] === "1" ? "confMobile" : "confNetwork");
        });
        li.appendChild(sel);
      }
    }
    if (!state.fixed[id]) {
      li.appendChild(kx.el("button", { className: "div_delete", title: kx.t("remove"), onclick: function (e) {
        e.stopPropagation();
        unchoose(id);
      } }));
    }
    return li;
  }
  function renderChosen() {
    var list = $("sl-chosen");
    list.textContent = "";
    state.chosen.forEach(function (id) { list.appendChild(chosenItem(id)); });
    markLists();
  }
  function choose(id, quiet) {
    if (!id || isChosen(id) || state.present[id]) return true;
    if (chosenCount() >= state.max) {
      if (!quiet) toast(kx.t("exceedMaxMember"));
      return false;
    }
    state.chosen.push(id);
    renderChosen();
    return true;
  }
  function unchoose(id) {
    if (state.fixed[id]) return;
    var at = state.chosen.indexOf(id);
    if (at < 0) return;
    state.chosen.splice(at, 1);
    renderChosen();
  }
  function toggle(li) {
    var id = idOf(li);
    if (isChosen(id)) unchoose(id);
    else choose(id);
  }
  // Reads the name, picture and lines of an item the program built.
  function learn(li) {
    var id = idOf(li);
    if (!id) return;
    var name = li.querySelector(".div_name"), img = li.querySelector("img");
    var pos = li.querySelector(".div_position") || li.querySelector(".div_number");
    var info = state.info[id] || (state.info[id] = {});
    if (name && name.textContent) info.name = name.textContent;
    if (img && img.getAttribute("src")) info.head = img.getAttribute("src");
    if (pos && pos.textContent) info.position = pos.textContent;
    if (li.getAttribute("mobile")) info.mobile = li.getAttribute("mobile");
  }

  // ---- handlers named by the program's fragments
  window.MemberItemClick = function (li) { learn(li); toggle(li); };
  window.SearchMemberItemClick = function (li) { learn(li); toggle(li); };
  window.HeadClick = function (img) {
    var e = window.event;
    if (e) e.stopPropagation();
    var li = img.closest("li");
    kx.post("OnClickHead", idOf(li) || (li && li.getAttribute("data-id")) || "");
  };
  window.DelSelItemClick = function (div) { var li = div.closest("li"); unchoose(idOf(li) || li.getAttribute("data-id")); };
  window.TreeItemClick = function (li) {
    each(".st_tree li.cur", function (x) { x.classList.remove("cur"); }, li.closest(".st_tree"));
    li.classList.add("cur");
    var sub = li.nextElementSibling;
    if (sub && sub.tagName === "UL") sub.setAttribute("show", sub.getAttribute("show") === "true" ? "false" : "true");
    kx.post("OnTreeItemClick", li.getAttribute("tene_id") || "", li.getAttribute("org_id") || "");
  };
  window.OnBtnAddDept = function (btn) {
    var e = window.event;
    if (e) e.stopPropagation();
    var li = btn.closest("li");
    kx.post("OnTreeItemAdd", li.getAttribute("tene_id") || "", li.getAttribute("org_id") || "", String(chosenCount()));
  };
  window.ExtDeptItemClick = function (li) {
    each("li.cur", function (x) { x.classList.remove("cur"); }, li.parentNode);
    li.classList.add("cur");
    kx.post("OnExtDeptItemClick", li.getAttribute("ext_tenement_id") || "", li.getAttribute("ext_dept_id") || "");
  };
  window.OnBtnAddExtDept = function (btn) {
    var e = window.event;
    if (e) e.stopPropagation();
    kx.post("OnExtDeptItemAdd", btn.getAttribute("ext_tenement_id") || "", btn.getAttribute("ext_dept_id") || "",
            String(chosenCount()));
  };
  window.onOrgMemberScroll = function (div) {
    if (div.scrollTop + div.clientHeight >= div.scrollHeight - 24) kx.post("OnOrgMemberShowMore", div.id);
  };
  window.OnSplitMouseDown = function (split) {
    var org = split.previousElementSibling;
    var start = window.event ? window.event.clientX : 0, width = org.offsetWidth;
    function move(e) { org.style.width = Math.max(120, Math.min(360, width + e.clientX - start)) + "px"; }
    function up() { document.removeEventListener("mousemove", move); document.removeEventListener("mouseup", up); }
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };

  function listById(id) {
    var found = null;
    each(".div_member", function (div) { if (div.id === id) found = div; });
    return found;
  }
  // A list's items replaced or added to; only the new items are read and marked.
  function fill(list, html, append) {
    if (!list) return;
    var fresh = list;
    if (append) {
      fresh = document.createElement("template");
      fresh.innerHTML = html;
      fresh = fresh.content;
    } else {
      list.innerHTML = html;
      list.scrollTop = 0;
    }
    each("li", function (li) { learn(li); markItem(li); }, fresh);
    if (append) list.appendChild(fresh);
    markCounts();
  }

  // ---- the program's calls
  window.InitLeftTab = function (heads, panes, chosen, fixed, members) {
    $("sl-heads").innerHTML = heads;
    $("sl-panes").innerHTML = panes;
    state.fixed = {};
    (fixed.match(/\*[^*]+\*/g) || []).forEach(function (x) { state.fixed[x.slice(1, -1)] = true; });
    state.present = {};
    (members.match(/\*[^*]+\*/g) || []).forEach(function (x) { state.present[x.slice(1, -1)] = true; });
    var holder = document.createElement("ul");
    holder.innerHTML = chosen;
    state.chosen = [];
    each("li", function (li) { learn(li); var id = idOf(li); if (id && state.chosen.indexOf(id) < 0) state.chosen.push(id); }, holder);
    Object.keys(state.fixed).forEach(function (id) { if (state.chosen.indexOf(id) < 0) state.chosen.push(id); });
    each(".div_tab_member li, .div_member_normal li", learn);
    each("#sl-heads li", function (li, i) {
      li.setAttribute("tabindex", "0");
      li.addEventListener("click", function () { showTab(i); });
    });
    showTab(0);
    renderChosen();
  };
  var shownTab = 0;
  function tabTitle() {
    var heads = document.querySelectorAll("#sl-heads li");
    return heads[shownTab] ? heads[shownTab].getAttribute("title") || "" : "";
  }
  function showTab(index) {
    shownTab = index;
    each("#sl-heads li", function (li, i) { li.classList.toggle("cur", i === index); });
    each("#sl-panes > .div_tab_member", function (pane, i) { pane.hidden = i !== index; });
    if ($("sl-search-pane").hidden) $("sl-tab-title").textContent = tabTitle();
  }
  // The search's results in place of the tab's list, under a title of their own; the tab again after.
  function searching(on) {
    $("sl-search-pane").hidden = !on;
    $("sl-panes").hidden = on;
    $("sl-tab-title").textContent = on ? kx.t("searchResults") : tabTitle();
  }
  window.InitGroupName = function (name, create) {
    state.createGroup = create === "true";
    $("sl-group-name").value = state.createGroup ? name : "";
    $("sl-group").hidden = !state.createGroup;
    $("sl-group-title").hidden = state.createGroup;
    $("sl-group-title").textContent = state.createGroup ? "" : name;
  };
  window.InitConfInfo = function (subject) { $("sl-subject").value = subject; };
  window.addConfNumber = function (number) {
    if (!number) return;
    state.info[number] = { name: number, position: "" };
    state.types[number] = "3";
    choose(number, true);
  };
  window.SetDefaultConfType = function (type) { state.defaultType = type === "MOBILE" ? "1" : "0"; renderChosen(); };
  window.SetConfMember = function (min, max) {
    state.minConf = parseInt(min, 10) || 0;
    var m = parseInt(max, 10);
    if (m > 0 && !state.addConf) state.max = m;
    markLists();
  };
  window.SetConfAdmin = function () { $("sl-conf-create").hidden = false; };
  window.SetMemberDefaultConfType = function (id, type) { state.types[id] = type === "mobile" ? "1" : "0"; renderChosen(); };
  window.InitConfAdd = function () {
    state.addConf = true;
    $("sl-conf-create").hidden = true;
    $("sl-conf-add").hidden = false;
    $("sl-ok").textContent = kx.t("add");
  };
  window.SetRemainConfMember = function (n) { state.max = Math.max(0, parseInt(n, 10) || 0); markLists(); };
  window.InitMaxCount = function (n) { var m = parseInt(n, 10); if (m > 0) state.max = m; markLists(); };
  window.InitShowConfirm = function () { state.confirm = true; };
  window.UpdateOrgMembers = function (list, html) { fill(listById(list), html, false); };
  window.AddOrgMembers = function (list, html) { fill(listById(list), html, true); };
  window.UpdateConvMembers = function (html) {
    var list = document.querySelector(".ul_conv_content");
    if (list) fill(list, html, false);
  };
  window.InitSearchMembers = function (html) {
    var results = $("sl-results");
    results.innerHTML = html;
    results.scrollTop = 0;
    each("li", learn, results);
    searching(true);
    markLists();
  };
  window.AddSearchMembers = function (html) { fill($("sl-results"), html, true); };
  window.UpdateSearchMember = function (id, html) {
    itemsOf(id, $("sl-results")).forEach(function (li) {
      li.insertAdjacentHTML("afterend", html);
      var fresh = li.nextElementSibling;
      li.remove();
      learn(fresh);
    });
    markLists();
  };
  // A member's details into what the page knows and every item showing it; true when chosen.
  function applyInfo(m) {
    if (!m || typeof m.id !== "string" || !m.id) return false;
    var info = state.info[m.id] || (state.info[m.id] = {});
    if (m.name) info.name = m.name;
    if (m.head) info.head = m.head;
    info.position = m.position || info.position || "";
    if (m.mobile) info.mobile = m.mobile;
    itemsOf(m.id).forEach(function (li) {
      var name = li.querySelector(".div_name"), img = li.querySelector("img"), pos = li.querySelector(".div_position");
      if (name && m.name) name.textContent = m.name;
      if (img && m.head && img.getAttribute("src") !== m.head) img.setAttribute("src", m.head);
      if (pos && m.position) pos.textContent = m.position;
      if (m.mobile) li.setAttribute("mobile", m.mobile);
    });
    return isChosen(m.id);
  }
  window.updateMemberInfo = function (json) {
    var m;
    try { m = JSON.parse(json); } catch (e) { return; }
    if (applyInfo(m)) renderChosen();
  };
  window.updateMembersInfo = function (json) {
    var list;
    try { list = JSON.parse(json); } catch (e) { return; }
    if (!Array.isArray(list)) return;
    var chosen = false;
    list.forEach(function (m) { chosen = applyInfo(m) || chosen; });
    if (chosen) renderChosen();
  };
  function two(n) { return (n < 10 ? "0" : "") + n; }
  window.UpdateAppointTimeFromServer = function (y, mo, d, h, mi) {
    // half an hour from now, on the next quarter
    var t = new Date(+y, +mo - 1, +d, +h, +mi + 30);
    t.setMinutes(Math.ceil(t.getMinutes() / 15) * 15, 0, 0);
    $("sl-appoint-time").value = t.getFullYear() + "-" + two(t.getMonth() + 1) + "-" + two(t.getDate()) + "T" +
                                 two(t.getHours()) + ":" + two(t.getMinutes());
  };
  window.UpdateExtDeptMembers = function (list, html) { fill(listById(list), html, false); };
  window.AddExtItemMembers = function (list, html) { fill(listById(list), html, false); };
  window.AddTreeItemMembers = function (list, html) { fill(listById(list), html, false); };
  window.AddSelectMember = function (id) {
    if (!id || isChosen(id) || state.present[id]) return;
    state.chosen.push(id);  // the program checked the limit
    renderChosen();
  };
  window.ShowErrorToast = function (text) { toast(text); };
  window.ShowLoading = function (flag) { $("sl-loading").hidden = flag !== "true"; };

  // ---- the page's own controls
  function idsAndTypes() {
    var ids = [], types = [];
    state.chosen.forEach(function (id) {
      ids.push(id);
      types.push(state.types[id] || (isNumberId(id) ? "2" : state.defaultType));
    });
    return { ids: ids.join("*"), types: types.join("*") };
  }
  function confirmThen(fn) {
    if (!state.confirm) { fn(); return; }
    var bar = $("sl-confirm");
    bar.hidden = false;
    $("sl-confirm-yes").onclick = function () { bar.hidden = true; fn(); };
    $("sl-confirm-no").onclick = function () { bar.hidden = true; };
  }
  function onOk() {
    var ids = state.chosen.join("*");
    if (!ids) return;
    if (page === "groupselect") {
      if (state.createGroup) kx.post("OnCreateNewGroup", $("sl-group-name").value.trim(), ids);
      else kx.post("OnAddGroup", ids);
    } else if (page === "confselect") {
      var e = idsAndTypes();
      if (state.addConf) { kx.post("OnAddConf", e.ids, e.types); return; }
      if (state.minConf && chosenCount() < state.minConf) { toast(kx.t("confTooFew").replace("%d", state.minConf)); return; }
      if (!state.appoint) { kx.post("OnCreateConf", e.ids, e.types); return; }
      var when = $("sl-appoint-time").value;
      if (!when) { kx.post("UpdateAppointTime"); return; }
      var d = new Date(when);
      var local = d.getFullYear() + two(d.getMonth() + 1) + two(d.getDate()) + two(d.getHours()) + two(d.getMinutes()) + "00";
      var utc = d.getUTCFullYear() + "-" + two(d.getUTCMonth() + 1) + "-" + two(d.getUTCDate()) + " " +
                two(d.getUTCHours()) + ":" + two(d.getUTCMinutes()) + ":00";
      kx.post("OnCreateAppointConf", e.ids, e.types, local, $("sl-subject").value.trim() || $("sl-subject").placeholder, utc);
    } else if (page === "forwardselect") {
      kx.post("OnBtnForward", ids, $("sl-merge").checked ? "true" : "false");
    } else {
      kx.post("OnBtnSelectMember", ids);
    }
  }

  kx.ready(function () {
    page = document.body.getAttribute("data-page") || "select";
    kx.applyTexts();
    var timer = 0;
    $("sl-search").addEventListener("input", function () {
      clearTimeout(timer);
      var keyword = $("sl-search").value.trim();
      if (!keyword) {
        searching(false);
        return;
      }
      timer = setTimeout(function () { kx.post("OnSearchChange", keyword); }, 200);
    });
    $("sl-results").addEventListener("scroll", function () {
      var r = $("sl-results");
      if (r.scrollTop + r.clientHeight >= r.scrollHeight - 24) kx.post("OnSearchMemberScroll");
    });
    $("sl-cancel").addEventListener("click", function () { kx.post("OnBtnCancle"); });
    $("sl-ok").addEventListener("click", function () { confirmThen(onOk); });
    if ($("sl-number-add")) {
      var addNumber = function () {
        var n = $("sl-number").value.replace(/[^0-9#*+]/g, "");
        if (n) { kx.post("PlayKeySound"); window.addConfNumber(n); $("sl-number").value = ""; }
      };
      $("sl-number-add").addEventListener("click", addNumber);
      $("sl-number").addEventListener("keydown", function (e) { if (e.key === "Enter") addNumber(); });
    }
    if ($("sl-appoint")) {
      $("sl-appoint").addEventListener("change", function () {
        state.appoint = $("sl-appoint").checked;
        $("sl-appoint-time").hidden = !state.appoint;
        if (state.appoint && !$("sl-appoint-time").value) kx.post("UpdateAppointTime");
        $("sl-ok").textContent = kx.t(state.appoint ? "confAppoint" : "confStart");
      });
    }
    document.addEventListener("keydown", function (e) { if (e.key === "Escape") kx.post("OnBtnCancle"); });
    markLists();
    kx.post("OnPageLoaded");
  });
})();
