/*
 * Lets a test watch what a presenter does to the call window: nearly every operation becomes one
 * line of text, with flags written as 1 or 0 and window handles as numbers. Instances list
 * themselves in Made() on construction and leave it on destruction, so a test can find a window
 * that the presenter created through the registry.
 */
#pragma once
// The call window of a presenter test (Presenter/Base/testing/RecordingView.h): its operations recorded as
// lines ("UpdateCallState 8 00:00:01", "ShowToastTips 6", "SetVideoWindows 0x0 0x7", ...), the party of
// each InitCallInfo kept whole.
#include <cstdint>
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/CallPhone/ICallView.h"

class RecordingCallView : public RecordingView<ICallView> {
public:
    // The views made so far (through the registry: RegisterView<ICallView, RecordingCallView>), oldest
    // first. Presenters never delete their views: the test does, with DeleteMade.
    static std::vector<RecordingCallView*>& Made();
    static void DeleteMade();
    RecordingCallView();
    ~RecordingCallView() override;

    // One entry per InitCallInfo, in call order, for fields that the recorded line leaves out.
    std::vector<CallPartyInfo> parties;

    void InitCallInfo(const CallPartyInfo& party) override;
    void UpdateCallState(int state, const CString& text) override {
        // An empty text adds no trailing blank: state 8 alone gives "UpdateCallState 8".
        Record("UpdateCallState " + std::to_string(state) + (text.IsEmpty() ? "" : " " + Text(text)));
    }
    void Activate() override { Record("Activate"); }
    void ShowRemoteVideoStatus(bool on) override { Record(Flag("ShowRemoteVideoStatus", on)); }
    void ShowRemoteShareStatus(bool on) override { Record(Flag("ShowRemoteShareStatus", on)); }
    void UpdateRemoteVideoStatus(bool on) override { Record(Flag("UpdateRemoteVideoStatus", on)); }
    void UpdateLocalVideoStatus(bool on) override { Record(Flag("UpdateLocalVideoStatus", on)); }
    void UpdateScreenVideoStatus(bool on) override { Record(Flag("UpdateScreenVideoStatus", on)); }
    void ShowToastTips(int code) override { Record("ShowToastTips " + std::to_string(code)); }
    void UpdateRemoteShareStatus(bool on) override { Record(Flag("UpdateRemoteShareStatus", on)); }
    // Answers an all-zero rectangle and records nothing, so a position query does not disturb the
    // expected lines.
    RECT GetWindowRect() override { return RECT{}; }
    void UpdateNetworkStatus(bool connected) override { Record(Flag("UpdateNetworkStatus", connected)); }
    void UpdateCallRecordStatus(bool on) override { Record(Flag("UpdateCallRecordStatus", on)); }
    void SetVideoWindows(HWND local, HWND remote) override {
        Record("SetVideoWindows " + Handle(local) + " " + Handle(remote));
    }
    void ShowRemoteShareViewer(bool on, const CString& name, HWND video) override {
        Record(Flag("ShowRemoteShareViewer", on) + " " + Text(name) + " " + Handle(video));
    }
    void UpdateRemoteShareArea(bool available, bool shown, const CString& name) override {
        // The inner Flag result becomes the name for the outer one, so available but not shown
        // gives "UpdateRemoteShareArea 1 0 " and then the name.
        Record(Flag(Flag("UpdateRemoteShareArea", available).c_str(), shown) + " " + Text(name));
    }

    // Written in decimal, with a null handle as 0.
    static std::string Handle(HWND h) { return std::to_string(reinterpret_cast<std::intptr_t>(h)); }

private:
    static std::string Flag(const char* name, bool on) { return std::string(name) + (on ? " 1" : " 0"); }
};
