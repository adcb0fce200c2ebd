#pragma once
// The conference window of a presenter test (Presenter/Base/testing/RecordingView.h): its operations
// recorded as lines ("ShowTips 8", "UpdateConfMuteStatus 1", "UpdateConfMemberVolume 7 12", ...), the
// records of InitConfInfo and ShowMemberMenu kept whole.
#include <functional>
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/Conf/IConfView.h"

class RecordingConfView : public RecordingView<IConfView> {
public:
    // The views made so far (through the registry: RegisterView<IConfView, RecordingConfView>), oldest
    // first. Presenters never delete their views: the test does, with DeleteMade.
    static std::vector<RecordingConfView*>& Made();
    static void DeleteMade();
    RecordingConfView();
    ~RecordingConfView() override;

    std::vector<ConfWindowInfo> infos;
    std::vector<IConfView::MemberMenuRequest> menus;
    HWND hwnd = reinterpret_cast<HWND>(0x77);
    // Runs inside InitConfInfo (a window that reports again while it is filled).
    std::function<void()> onInit;

    void InitConfInfo(const ConfWindowInfo& info) override;
    void SetConfTime(const CString& text) override { Record("SetConfTime " + Text(text)); }
    int ShowMemberMenu(const IConfView::MemberMenuRequest& request) override;
    void ShowTips(int code) override { Record("ShowTips " + std::to_string(code)); }
    void ShowOverMaxTips(int maximum) override { Record("ShowOverMaxTips " + std::to_string(maximum)); }
    HWND GetHwnd() override { return hwnd; }
    void ActiveWindow() override { Record("ActiveWindow"); }
    void PromptNetworkError() override { Record("PromptNetworkError"); }
    void UpdateLocalVideoStatus(bool on) override { Record(Flag("UpdateLocalVideoStatus", on)); }
    void UpdateScreenVideoStatus(bool on) override { Record(Flag("UpdateScreenVideoStatus", on)); }
    RECT GetWindowRect() override { return RECT{}; }
    void ShowConfEndError(int kind) override { Record("ShowConfEndError " + std::to_string(kind)); }
    void UpdateConfMuteStatus(bool muted) override { Record(Flag("UpdateConfMuteStatus", muted)); }
    void UpdateConfRecordStatus(bool on) override { Record(Flag("UpdateConfRecordStatus", on)); }
    void ShowCallMobileTips() override { Record("ShowCallMobileTips"); }
    void UpdateConfMemberVolume(const CString& member, const CString& volume) override {
        Record("UpdateConfMemberVolume " + Text(member) + " " + Text(volume));
    }
    void UpdateNetworkStatus(bool ok) override { Record(Flag("UpdateNetworkStatus", ok)); }
    void ShowLoading(bool on) override { Record(Flag("ShowLoading", on)); }
    void SetRemoteShareViewing(bool viewing) override { Record(Flag("SetRemoteShareViewing", viewing)); }
    void ShowScreenVideo(bool show, const CString& name, HWND) override {
        Record(Flag("ShowScreenVideo", show) + " " + Text(name));
    }
    void UpdateScreenVideo(const CString& name) override { Record("UpdateScreenVideo " + Text(name)); }
    void UpdateRemoteShareStatus(bool sharing, const CString& sharerName) override {
        Record(Flag("UpdateRemoteShareStatus", sharing) + " " + Text(sharerName));
    }

private:
    static std::string Flag(const char* name, bool on) { return std::string(name) + (on ? " 1" : " 0"); }
};
