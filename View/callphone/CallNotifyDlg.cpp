/*
 * Takes the popup from creation to its own deletion. CreateView makes the window, WM_INITDIALOG
 * scales it and emits ReadySignal, and InitNotify, which needs the window, fills and places it.
 * Buttons and WM_CLOSE only raise event codes; the popup goes when CloseView is called, and
 * OnFinalMessage then deletes the object.
 */
#include "View/callphone/CallNotifyDlg.h"

#include "UI/UIApplication.h"
#include "View/ExtendedControls/SImageView.h"
#include "View/Main/DialogSupport.h"
#include "View/UICommon/ImageCache.h"
#include "base/Logger.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {
namespace {

constexpr const char16_t* kNotifyCtx = u"CallNotificationViewCtx";
constexpr DWORD kStyleSysMenu = 0x00080000, kStyleClipChildren = 0x02000000;
constexpr DWORD kNotifyStyle = WS_POPUP | kStyleSysMenu | kStyleClipChildren;
constexpr DWORD kNotifyExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE;

}  // namespace

CCallNotifyDlg::CCallNotifyDlg() : SHostWnd(u"LAYOUT:CallNotificationWindowLayout") {}

CCallNotifyDlg::~CCallNotifyDlg() = default;

SStringW CCallNotifyDlg::Tr(const char16_t* key) const { return UIApplication::TranslateOrKey(key, kNotifyCtx); }

void CCallNotifyDlg::CreateView(int, int dpiPercent) {
    // A scale of zero or less becomes 100. It is stored before CreateEx because the WM_INITDIALOG
    // handler reads m_scale.
    m_scale = dpiPercent > 0 ? dpiPercent : 100;
    CreateEx(nullptr, kNotifyStyle, kNotifyExStyle, 0, 0, 0, 0);
    if (m_hWnd) ShowWindow(SW_SHOWNOACTIVATE);
}

void CCallNotifyDlg::CloseView() {
    // The flag is set before SecondSignal goes out, so a handler that calls CloseView again
    // returns here instead of starting a second teardown.
    if (m_closing) return;
    m_closing = true;
    SecondSignal.Emit0();
    // With a window, deletion is left to OnFinalMessage; without one that call cannot come, so the
    // object deletes itself. Callers must treat the pointer as gone after CloseView.
    if (m_hWnd) DestroyWindow();
    else delete this;
}

void CCallNotifyDlg::OnFinalMessage(HWND hwnd) {
    SHostWnd::OnFinalMessage(hwnd);
    // The object must have been made with new, and nothing may touch a member after this line.
    delete this;
}

// For a work area of 0..1920 by 0..1040 and a 300 by 200 popup this gives (1620, 840). A height of
// 1100 would give y = -60, which is raised to the top, 0.
POINT CCallNotifyDlg::PlaceIn(const RECT& work, SIZE size) {
    const int x = work.right - size.cx;
    int y = work.bottom - size.cy;
    if (y < work.top) y = work.top;
    return POINT{x, y};
}

void CCallNotifyDlg::Raise(int code) { EventSignal.Emit2(code, nullptr); }

bool CCallNotifyDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg == WM_INITDIALOG) {
        // Scaling comes before ReadySignal, so a handler that calls InitNotify from it measures
        // the window after ApplyScale.
        ApplyScale(*this, m_scale);
        SetProgramIcons(*this);
        ReadySignal.Emit0();
        result = 0;
        return true;
    }
    if (msg == WM_CLOSE) {
        // Returning true keeps WM_CLOSE from the base class, so the request alone does not destroy
        // the window.
        Raise(kClose);
        result = 0;
        return true;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

bool CCallNotifyDlg::_HandleEvent(EventArgs* evt) {
    SWindow* sender = evt->Sender();
    if (evt->GetID() == EVT_CMD && sender) {
        const SStringW name = sender->GetName();
        // The comma raises the code first and then returns true. No member is read after Raise,
        // which matters because a listener may answer it with CloseView.
        if (name == u"btnOk") return Raise(kAccept), true;
        if (name == u"btnCancel") return Raise(kRefuse), true;
        if (name == u"BtnSysClose") return Raise(kClose), true;
    }
    return SHostWnd::_HandleEvent(evt);
}

void CCallNotifyDlg::InitNotify(const AvatarNameRecord& record) {
    if (!m_hWnd) return;
    RECT work{0, 0, 0, 0};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const RECT now = GetWindowRect();
    const SIZE size{now.right - now.left, now.bottom - now.top};
    const POINT at = PlaceIn(work, size);
    SetTopMost(true);
    MoveWindow(at.x, at.y, size.cx, size.cy);
    ShowWindow(SW_SHOWNOACTIVATE);
    if (SWindow* name = FindChildByName(u"user_name")) name->SetWindowText(record.name);
    if (SWindow* content = FindChildByName(u"content")) {
        // Kinds 0 and 1 set only the text line, while kind 2 also relabels both buttons. Any other
        // kind leaves the layout's text as it is.
        switch (record.kind) {
        case 0: content->SetWindowText(Tr(u"incomingCall")); break;
        case 1: content->SetWindowText(Tr(u"invitYou")); break;
        case 2:
            content->SetWindowText(Tr(u"reqRemoteControl"));
            if (SWindow* refuse = FindChildByName(u"btnCancel")) refuse->SetWindowText(Tr(u"refuseRemoteCtrl"));
            if (SWindow* accept = FindChildByName(u"btnOk")) accept->SetWindowText(Tr(u"acceptRemoteCtrl"));
            break;
        default: break;
        }
    }
    const AvatarFields& picture = record.avatar.avatar;
    auto* avatar = FindChildByName2<SImageView>(u"user_avatar");
    if (avatar && !picture.path.IsEmpty()) {
        // The path stands in as the cache id when the picture has no key.
        const SStringW id = picture.key.IsEmpty() ? SStringW(picture.path) : SStringW(picture.key);
        // The handle is captured instead of `this`, since the object is deleted with its window.
        // The callback looks the popup up again, and the cast also turns away a host window of
        // another class.
        const HWND self = m_hWnd;
        // the picture decoded later reaches the popup only while its window is there
        ImageCacheHelper::SetWindowImage(
            avatar, id, picture.kind != 0, true, picture.path,
            [self, id, path = picture.path, circular = picture.kind != 0](EventArgs*) {
                auto* host = dynamic_cast<CCallNotifyDlg*>(SHostWnd::FromHwnd(self));
                if (!host) return true;
                if (auto* view = host->FindChildByName2<SImageView>(u"user_avatar")) {
                    // An empty handler is passed this time, so the callback does not install
                    // itself again.
                    ImageCacheHelper::SetWindowImage(view, id, circular, false, path, EventHandler(), 0, nullptr);
                    view->Invalidate();
                }
                return true;
            },
            0, nullptr);
    }
}

void CCallNotifyDlg::ShowAgain() {
    if (!m_hWnd) return;
    // The popup comes back centred, not in the corner where InitNotify put it.
    CenterWindow();
    ShowWindow(SW_SHOWNOACTIVATE);
}

}  // namespace SOUI
