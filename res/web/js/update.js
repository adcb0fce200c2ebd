/* The update window's page. The window calls:
 *   InitUpdateInfo(hasNew, current, newVersion, log)  "true" with the new version and the change log (a
 *                       list fragment whose texts the program escaped), or "false" with the up-to-date text
 *   UpdateDownloadProgress(percent)
 *   UpdateDownloadResult(ok, text)   "true" once the package is there and checked; "false" with the failure
 *   UpdateInstallRefused(text)       the installation cannot be updated from here
 *   UpdateInstallFailed(text)        the updater did not update: the package is gone, it may be fetched again
 * and hears back (through the "update" binding): OnPageLoaded, OnBtnClose, OnBtnUpdate, OnBtnSetup.
 */
(function () {
  "use strict";
  var el = kx.el;
  var t = kx.t;
  var ui = {};

  function bool(v) { return v === true || v === "true"; }
  function button(id, text, primary, event) {
    return el("button", { type: "button", id: id, className: "kx-button" + (primary ? " primary" : ""), hidden: true,
                          text: t(text), onclick: function () { onButton(event); } });
  }
  function onButton(event) {
    if (event === "OnBtnSetup") {
      ui.setup.disabled = true;
      status(t("updateInstalling"), false);
    }
    kx.post(event);
  }
  function status(text, error) {
    kx.setText(ui.status, text);
    ui.status.classList.toggle("error", !!error);
  }
  function show(names) {
    ["later", "update", "setup", "ok"].forEach(function (name) { ui[name].hidden = names.indexOf(name) < 0; });
  }

  function build() {
    ui.icon = el("div", { className: "up-icon" });
    ui.title = el("h1", { className: "up-title" });
    ui.sub = el("div", { className: "up-sub" });
    ui.logTitle = el("div", { className: "up-log-title", text: t("updateLog"), hidden: true });
    ui.log = el("ul", { className: "up-log", id: "up-log", hidden: true });
    ui.bar = el("div", { className: "up-bar" }, [el("span", { id: "up-fill" })]);
    ui.progress = el("div", { className: "up-progress", hidden: true }, [ui.bar]);
    ui.status = el("div", { className: "up-status", id: "up-status", role: "status" });
    ui.later = button("up-later", "updateLater", false, "OnBtnClose");
    ui.update = button("up-update", "updateNow", true, "OnBtnUpdate");
    ui.setup = button("up-setup", "updateInstall", true, "OnBtnSetup");
    ui.ok = button("up-ok", "updateOk", true, "OnBtnClose");
    document.body.appendChild(el("main", { className: "up" }, [
      el("div", { className: "up-head" }, [ui.icon, el("div", { className: "up-names" }, [ui.title, ui.sub])]),
      ui.logTitle,
      ui.log,
      el("div", { className: "up-foot" }, [
        el("div", { className: "up-state" }, [ui.progress, ui.status]),
        el("div", { className: "up-buttons" }, [ui.later, ui.update, ui.setup, ui.ok])
      ])
    ]));
  }

  window.InitUpdateInfo = function (hasNew, current, newVersion, log) {
    var newer = bool(hasNew);
    ui.icon.textContent = "";
    ui.icon.appendChild(kxIcon(newer ? "save" : "check"));
    ui.icon.classList.toggle("latest", !newer);
    kx.setText(ui.title, newer ? t("updateFound") + " " + newVersion : newVersion);
    kx.setText(ui.sub, t("updateCurrent") + " " + current);
    // the program's fragment: every text in it escaped
    ui.log.innerHTML = newer ? log : "";
    ui.log.hidden = ui.logTitle.hidden = !newer;
    ui.progress.hidden = true;
    status("", false);
    document.body.classList.toggle("up-latest", !newer);
    show(newer ? ["later", "update"] : ["ok"]);
  };

  window.UpdateDownloadProgress = function (percent) {
    var value = Math.max(0, Math.min(100, parseInt(percent, 10) || 0));
    ui.progress.hidden = false;
    document.getElementById("up-fill").style.width = value + "%";
    status(t("updateDownloading") + " " + value + "%", false);
    show(["later"]);
  };

  window.UpdateDownloadResult = function (ok, text) {
    if (bool(ok)) {
      document.getElementById("up-fill").style.width = "100%";
      ui.setup.disabled = false;
      status(t("updateDownloaded"), false);
      show(["later", "setup"]);
    } else {
      ui.progress.hidden = true;
      ui.update.textContent = t("updateRetry");
      status(text, true);
      show(["later", "update"]);
    }
  };

  window.UpdateInstallFailed = function (text) { window.UpdateDownloadResult("false", text); };

  window.UpdateInstallRefused = function (text) {
    ui.progress.hidden = true;
    status(text, true);
    show(["later"]);
  };

  kx.ready(function () {
    build();
    document.addEventListener("keydown", function (e) { if (e.key === "Escape") kx.post("OnBtnClose"); });
    kx.post("OnPageLoaded");
  });
})();
