#pragma once
// The window of one one-to-one call: the page "call" (call.6.3.html, _tw, _en) in the web view
// "WebHistoryMsg" below a native caption, on the layout "CallingControlWindowLayout". It implements
// ICallView for CallPresenter: the state and toast tables become page calls (every text a JsString
// literal), the page's buttons become the view's event codes. The window owns what a page cannot do: the
// two video windows of the SIP layer adopted as children (the remote video filling the page's area in
// video mode, the local preview in the bottom right corner), the caption buttons of video mode, the area
// announcing the remote party's shared screen with its blinking button, the confirmation and error
// boxes, and the auxiliary windows of screen sharing (the window chooser, the drawing overlay, the
// shared-screen viewer) and the toast over the remote video. User-interface thread only; the object goes
// a moment after its window.
#include <memory>

#include "Presenter/CallPhone/ICallView.h"
#include "View/PageWindow/PageWindow.h"

namespace SOUI {

class DrawAreaDlg;
class ScreenVideoDlg;
class TaskbarListDlg;
class VideoInfoDlg;

class CCallDlg : public PageWindow<ICallView> {
public:
    static const PageSpec kSpec;
    enum Timer : UINT_PTR {
        kNetworkErrorTimer = 1536,
        kAudioDeviceTimer = 1542,
        kShareConfirmTimer = 1558,
        kBlinkTimer = 1562,
        kToastTimer = 1565,
        kCloseConfirmTimer = 1566,
    };
    static constexpr int kBlinkMs = 1000;
    static constexpr int kToastMs = 3000;
    // The local preview (pixels of the outer window) and the toast over the remote video.
    static constexpr int kPreviewWidth = 212, kPreviewHeight = 120, kPreviewRight = 216, kPreviewBottom = 184;
    static constexpr int kRemoteTop = 38, kRemoteBottomGap = 98;
    static constexpr int kToastX = 230, kToastY = 220, kToastWidth = 180, kToastHeight = 30;

    CCallDlg();
    ~CCallDlg() override;

    // IView
    void CloseView() override;
    void SetTheme(const ThemeData& theme, int kind) override;

    // ICallView
    void InitCallInfo(const CallPartyInfo& party) override;
    void UpdateCallState(int state, const CString& text) override;
    void Activate() override;
    void ShowRemoteVideoStatus(bool on) override;
    void ShowRemoteShareStatus(bool on) override;
    void UpdateRemoteVideoStatus(bool on) override;
    void UpdateLocalVideoStatus(bool on) override;
    void UpdateScreenVideoStatus(bool on) override;
    void ShowToastTips(int code) override;
    void UpdateRemoteShareStatus(bool on) override;
    RECT GetWindowRect() override;
    void UpdateNetworkStatus(bool connected) override;
    void UpdateCallRecordStatus(bool on) override;
    void SetVideoWindows(HWND local, HWND remote) override;
    void ShowRemoteShareViewer(bool on, const CString& name, HWND video) override;
    void UpdateRemoteShareArea(bool available, bool shown, const CString& name) override;

    // The page call and the toast text of a state or toast code; empty when the code shows nothing.
    static CString StateScript(int state, const CString& text, int languageIndex);
    static CString ToastText(int code);
    bool PageLoaded() const { return m_pageLoaded; }
    const ScreenShareTarget& ShareChoice() const { return m_shareChoice; }
    TaskbarListDlg* Chooser() const { return m_chooser.get(); }
    DrawAreaDlg* Overlay() const { return m_overlay.get(); }
    ScreenVideoDlg* Viewer() const { return m_viewer.get(); }
    VideoInfoDlg* Toast() const { return m_toast.get(); }
    bool VideoMode() const { return m_videoMode; }

protected:
    void OnCloseRequest() override;
    void OnInitialised() override;
    bool OnCommand(const SStringW& name) override;
    bool OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void BuildEvents();
    // A page on/off event: `code` with 1 for "on", `offValue` for "off"; other texts raise nothing.
    void RaiseOnOff(const PageArgs& args, int code, int onValue, int offValue);
    void OnScreenShareOn();
    void OpenChooser();
    void OnChooserAnswer(LPARAM lParam);
    void Call(const char16_t* function, const SStringW& flag);
    void ShowChild(const char16_t* name, bool show);
    void SetBlinkSkin(bool flag);
    void LayOutVideos();
    SStringW Tr(const char16_t* key) const;

    bool m_pageLoaded = false;
    int m_themeFlag = 1;
    HWND m_localVideo = nullptr;
    HWND m_remoteVideo = nullptr;
    bool m_videoMode = false;
    bool m_remoteShareAvailable = false;
    bool m_blinkPhase = true;
    ScreenShareTarget m_shareChoice;
    std::unique_ptr<DrawAreaDlg> m_overlay;
    std::unique_ptr<ScreenVideoDlg> m_viewer;
    std::unique_ptr<TaskbarListDlg> m_chooser;
    std::unique_ptr<VideoInfoDlg> m_toast;
};

}  // namespace SOUI
