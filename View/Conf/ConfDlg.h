#pragma once
// The window of one running conference: the page "conf" (conf.6.3.html, _tw, _en) in the web view
// "WebHistoryMsg" below a native title area, on the layout "ConfWindowLayout". It implements IConfView for
// ConfPresenter: page calls wait in the window's queue until the page reports "OnPageLoaded" and then run
// in order before event 0; every outside text is a JsString literal, the conference record a JSON
// writer's text and the member list the member-list builder's escaped fragment. The title area shows the
// subject, the number, the running time (kept while the network is down), the blinking recording dot and
// the notice of a member's shared screen. The window asks its questions (hang up, end, hang up a member,
// reconnect, the end of the conference, start sharing) from one-shot timers, shows the member menu, and
// owns the screen-sharing windows (chooser, drawing overlay, shared-screen viewer). It never closes
// itself: the presenter does. User-interface thread only; the object goes a moment after its window.
#include <memory>
#include <vector>

#include "Presenter/Conf/IConfView.h"
#include "View/PageWindow/PageWindow.h"
#include "common/Utility/PageFragments.h"

namespace SOUI {

class DrawAreaDlg;
class ScreenVideoDlg;
class TaskbarListDlg;

class CConfDlg : public PageWindow<IConfView> {
public:
    static const PageSpec kSpec;
    enum Timer : UINT_PTR {
        kHangUpTimer = 1520,
        kEndConfTimer = 1521,
        kHangUpMemberTimer = 1526,
        kCloseTimer = 1534,
        kNetworkErrorTimer = 1537,
        kEndErrorTimer = 1540,
        kResizeTimer = 1552,
        kShareQuestionTimer = 1553,
        kMenuTimer = 1555,
        kRecordBlinkTimer = 1556,
        kShareBlinkTimer = 1562,
    };
    static constexpr int kBlinkMs = 1000;
    static constexpr int kResizeMs = 1000;

    CConfDlg();
    ~CConfDlg() override;

    // IView
    void CloseView() override;
    void SetTheme(const ThemeData& theme, int kind) override;
    void SetWatermarkText(CString) override {}

    // IConfView
    void InitConfInfo(const ConfWindowInfo& info) override;
    void SetConfTime(const CString& text) override;
    int ShowMemberMenu(const IConfView::MemberMenuRequest& request) override;
    void ShowTips(int code) override;
    void ShowOverMaxTips(int maximum) override;
    HWND GetHwnd() override { return m_hWnd; }
    void ActiveWindow() override;
    void PromptNetworkError() override;
    void UpdateLocalVideoStatus(bool on) override;
    void UpdateScreenVideoStatus(bool on) override;
    RECT GetWindowRect() override;
    void ShowConfEndError(int kind) override;
    void UpdateConfMuteStatus(bool muted) override;
    void UpdateConfRecordStatus(bool on) override;
    void ShowCallMobileTips() override;
    void UpdateConfMemberVolume(const CString& member, const CString& volume) override;
    void UpdateNetworkStatus(bool ok) override;
    void ShowLoading(bool on) override;
    void SetRemoteShareViewing(bool viewing) override { m_viewingRemoteShare = viewing; }
    void ShowScreenVideo(bool show, const CString& name, HWND video) override;
    void UpdateScreenVideo(const CString& name) override;
    void UpdateRemoteShareStatus(bool sharing, const CString& sharerName) override;

    // The conference record as the page reads it, and the member list's data, from a window record.
    static CString ConfJson(const ConfWindowInfo& info);
    static ConfViewData MemberData(const ConfWindowInfo& info);
    // The texts of a tip, a display state, a member-menu command; empty when the code has none.
    static CString TipText(int code);
    static CString StateText(int state);
    static CString CommandLabel(int command);
    // The member menu's description; empty without an entry the window knows.
    static SStringW MenuXml(const IConfView::MemberMenuRequest& request);

    bool PageLoaded() const { return m_pageLoaded; }
    std::size_t QueuedScripts() const { return m_scriptQueue.size(); }
    bool IsManager() const { return m_isManager; }
    const CString& MenuMemberKey() const { return m_menuMemberKey; }
    const ScreenShareTarget& ShareTarget() const { return m_shareTarget; }
    TaskbarListDlg* Chooser() const { return m_taskbarChooser.get(); }
    DrawAreaDlg* Overlay() const { return m_drawArea.get(); }
    ScreenVideoDlg* Viewer() const { return m_screenVideo.get(); }

protected:
    void OnCloseRequest() override;
    void OnInitialised() override;
    bool OnCommand(const SStringW& name) override;
    bool OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void BuildEvents();
    // A page call: run now, or queued until the page has loaded.
    void Run(const CString& script);
    void Call(const char16_t* function, bool flag);
    void RaiseFlag(int code, int value);
    void OnOnOff(const PageArgs& args, int code);
    void AskHangUp();
    void OnOpenScreenVideo();
    void OpenChooser();
    void OnChooserAnswer(LPARAM lParam);
    void ShowChild(const char16_t* name, bool show);
    void SetText(const char16_t* name, const CString& text);

    int m_themeValue = 1;
    bool m_pageLoaded = false;
    std::vector<CString> m_scriptQueue;
    bool m_networkError = false;
    bool m_isManager = false;
    bool m_volumesReported = false;
    CString m_menuMemberKey;
    int m_endErrorKind = 0;
    bool m_viewingRemoteShare = false;
    bool m_shareBlinkState = true;
    bool m_recordBlinking = false;
    ScreenShareTarget m_shareTarget;
    std::unique_ptr<DrawAreaDlg> m_drawArea;
    std::unique_ptr<TaskbarListDlg> m_taskbarChooser;
    std::unique_ptr<ScreenVideoDlg> m_screenVideo;
    bool m_initialised = false;
};

}  // namespace SOUI
