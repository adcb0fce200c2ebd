/* The call window's page (binding "call"). The program calls the functions below with texts ("true" and
 * "false" for flags); the buttons send the call's events: OnClickMute, OnClickSpeaker, OnClickRecord,
 * OnClickVideo, OnClickScreenVideo, OnBtnShowRemoteVideo, OnClickRemoteShare ("on"/"off"), OnBtnAddDial
 * (the key), OnVoiceRangeChange (0 to 100), OnBtnMsg, OnClickHangup; OnPageLoaded once it is built. */
(function () {
  "use strict";
  function $(id) { return document.getElementById(id); }
  function flag(text) { return text === true || text === "true"; }

  var buttons = {};  // by event name: the button, its on state
  var connected = false;

  function addButton(event, icon, textKey, hidden) {
    var round = kx.el("span", { className: "cl-round" }, [kxIcon(icon)]);
    var button = kx.el("button", { className: "cl-btn", "data-event": event, hidden: hidden },
                       [round, kx.el("span", { text: kx.t(textKey) })]);
    button.addEventListener("click", function () {
      if (event === "OnBtnAddDial") {
        $("cl-keypad").hidden = !$("cl-keypad").hidden;
        setOn(event, !$("cl-keypad").hidden);
        return;
      }
      var on = !button.classList.contains("on");
      setOn(event, on);
      kx.post(event, on ? "on" : "off");
    });
    buttons[event] = button;
    $("cl-buttons").appendChild(button);
  }

  function setOn(event, on) {
    if (buttons[event]) buttons[event].classList.toggle("on", !!on);
  }

  window.InitCallInfo = function (name, avatar, videoEnabled, partyKnown, hasUserId) {
    kx.setText($("cl-name"), name);
    $("cl-avatar").setAttribute("src", avatar || "");
    buttons.OnClickVideo.hidden = !flag(videoEnabled);
    buttons.OnClickScreenVideo.hidden = !flag(videoEnabled);
    $("cl-msg").hidden = !(flag(partyKnown) && flag(hasUserId));
  };

  window.UpdateCallState = function (text, isConnected, outgoing) {
    connected = flag(isConnected);
    kx.setText($("cl-state"), text);
    $("cl-state").classList.toggle("connected", connected);
    $("cl-state").classList.toggle("outgoing", flag(outgoing));
  };

  window.ShowRemoteVideoStatus = function (on) { $("cl-remote-video").hidden = !flag(on); };
  window.UpdateRemoteVideoStatus = function (on) {
    $("cl-remote-video").classList.toggle("on", flag(on));
    kx.setText($("cl-remote-video"), kx.t(flag(on) ? "callHideVideo" : "callShowVideo"));
  };
  window.UpdateLocalVideoStatus = function (on) { setOn("OnClickVideo", flag(on)); };
  window.UpdateScreenVideoStatus = function (on) { setOn("OnClickScreenVideo", flag(on)); };
  window.UpdateCallRecordStatus = function (on) { setOn("OnClickRecord", flag(on)); };
  window.ShowRemoteShareStatus = function (on) { $("cl-remote-share").hidden = !flag(on); };
  window.UpdateRemoteShareStatus = function (on) { $("cl-remote-share").classList.toggle("on", flag(on)); };
  window.UpdateNetworkStatus = function (on) { $("cl-net").hidden = flag(on); };
  window.ShowToastTips = function (text) { kx.toast(text); };

  kx.ready(function () {
    kx.applyTexts();
    document.title = kx.t("callTitle");
    addButton("OnClickMute", "mic", "callMute");
    addButton("OnClickSpeaker", "speaker", "callSpeaker");
    addButton("OnBtnAddDial", "dial", "callKeypad");
    addButton("OnClickRecord", "record", "callRecord");
    addButton("OnClickVideo", "camera", "callCamera", true);
    addButton("OnClickScreenVideo", "screen", "callShare", true);
    // the speaker starts on: "off" silences it
    setOn("OnClickSpeaker", true);
    "123456789*0#".split("").forEach(function (key) {
      var b = kx.el("button", { text: key });
      b.addEventListener("click", function () { kx.post("OnBtnAddDial", key); });
      $("cl-keypad").appendChild(b);
    });
    $("cl-hangup").appendChild(kxIcon("hangup"));
    $("cl-hangup").addEventListener("click", function () { kx.post("OnClickHangup"); });
    $("cl-msg").addEventListener("click", function () { kx.post("OnBtnMsg"); });
    $("cl-remote-video").addEventListener("click", function () {
      kx.post("OnBtnShowRemoteVideo", $("cl-remote-video").classList.contains("on") ? "off" : "on");
    });
    $("cl-remote-share").addEventListener("click", function () {
      kx.post("OnClickRemoteShare", $("cl-remote-share").classList.contains("on") ? "off" : "on");
    });
    $("cl-volume").addEventListener("change", function () { kx.post("OnVoiceRangeChange", $("cl-volume").value); });
    kx.post("OnPageLoaded");
  });
})();
