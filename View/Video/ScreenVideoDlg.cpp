/*
 * Hosts the window another party's screen is drawn into and keeps it filling the client area below
 * the caption. Creation leads to OnInitDialog, which sets the title and buttons, picks a place
 * with PlaceBeside and only then lets WM_SIZE refit the video. The caption buttons either act on
 * the native window directly or post a message to the owner, which decides the viewer's end.
 */
#include "View/Video/ScreenVideoDlg.h"

#include "UI/UIApplication.h"
#include "View/Main/DialogSupport.h"
#include "View/Video/OwnerMessages.h"
#include "View/Video/VideoWindowSupport.h"
#include "base/Logger.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {
namespace {

constexpr char16_t kViewerContext[] = u"ScreenVideoCtrlViewCtx";
constexpr int kViewerCaption = 30;  // pixels, not scaled
constexpr int kViewerGap = 6;

}  // namespace

ScreenVideoDlg::ScreenVideoDlg(int, int combinable, const CString& name, HWND video, HWND owner)
    : SHostWnd(u"LAYOUT:ScreenVideoWindow"), m_combinable(combinable != 0), m_name(name), m_video(video), m_owner(owner) {
    // OnInitDialog reads the name, the owner and the combine flag, so they are set in the
    // initialiser list, before creation starts. A failure is only logged; the object then exists
    // without a window, which the destructor allows for.
    if (!CreateEx(nullptr, WS_POPUP, 0, 0, 0, 0, 0)) KLOG_ERROR("ScreenVideoDlg", u"the viewer could not be made");
}

ScreenVideoDlg::~ScreenVideoDlg() {
    // The stream window has to leave before DestroyWindow, because a child window goes down with
    // its parent.
    if (const std::uint64_t id = ForeignId(m_video); id && GetNative()) GetNative()->ReleaseForeignChild(id);
    if (m_hWnd) DestroyWindow();
}

// Prefers the owner's right side, then its left, else the middle. With an 800 x 600 viewer on a
// 1920 x 1080 desktop at the origin: an owner spanning x 100 to 1000 has 920 free on the right,
// giving x = 1006; one spanning 900 to 1420 has 500 right and 900 left, giving x = 94; one
// spanning 300 to 1500 has too little on both, giving (554, 240).
POINT ScreenVideoDlg::PlaceBeside(const RECT& o, SIZE size, const RECT& d) {
    const int width = size.cx, height = size.cy;
    const int right = d.right - o.right, left = o.left - d.left;
    if (right < width && left < width) return POINT{RectWidth(d) / 2 - width / 2 - kViewerGap, RectHeight(d) / 2 - height / 2};
    int x = 0;
    if (o.right >= d.right) x = o.left - width - kViewerGap;
    else if (right > width || left <= width) x = o.right + kViewerGap;
    else x = o.left - width - kViewerGap;
    return POINT{x, o.top};
}

void ScreenVideoDlg::SetVideoName(const CString& name) {
    m_name = name;
    CString text;
    text.Format(u"%s-%s", UIApplication::TranslateOrKey(u"title", kViewerContext), name);
    if (SWindow* label = FindChildByName(u"TextVideoName")) label->SetWindowText(text);
}

void ScreenVideoDlg::OnInitDialog() {
    SetVideoName(m_name);
    if (SWindow* b = FindChildByName(u"BtnScreenMax")) b->SetVisible(true);
    if (SWindow* b = FindChildByName(u"BtnScreenRestore")) b->SetVisible(false);
    if (SWindow* b = FindChildByName(u"BtnScreenCombine")) b->SetVisible(m_combinable);
    const SIZE size = GetClientSize();
    RECT owner;
    const RECT desktop = DesktopRect();
    // Without an owner rectangle the desktop stands in for it: both sides then have 0 pixels free,
    // so PlaceBeside centres the viewer.
    if (!::GetWindowRect(m_owner, &owner)) owner = desktop;
    const POINT at = PlaceBeside(owner, size, desktop);
    MoveWindow(at.x, at.y, size.cx, size.cy);
    ShowWindow(SW_SHOWNORMAL);
    // Size messages raised by the placing above are ignored until here, so the video is fitted
    // once, at the final size.
    m_initialised = true;
    FitVideo();
    SetProgramIcons(*this);
}

// Runs at start and after each resize; adopting the same window again is how its rectangle is
// updated. A handle without a foreign id is left alone.
void ScreenVideoDlg::FitVideo() {
    const std::uint64_t id = ForeignId(m_video);
    if (!id || !GetNative()) return;
    const SIZE size = GetClientSize();
    GetNative()->AdoptForeignChild(id, MakeRect(0, kViewerCaption, size.cx, size.cy));
}

bool ScreenVideoDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    switch (msg) {
        case WM_INITDIALOG: OnInitDialog(); return true;
        case WM_CLOSE: ++m_ignoredCloses; return true;  // only the owner closes the viewer
        case WM_SIZE:
            if (m_initialised) {
                const bool maximised = GetNative() && GetNative()->IsMaximized();
                if (SWindow* b = FindChildByName(u"BtnScreenMax")) b->SetVisible(!maximised);
                if (SWindow* b = FindChildByName(u"BtnScreenRestore")) b->SetVisible(maximised);
                FitVideo();
            }
            break;
        default: break;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

bool ScreenVideoDlg::_HandleEvent(EventArgs* evt) {
    if (evt->GetID() != EVT_CMD || !evt->Sender()) return false;
    const SStringW name = evt->Sender()->GetName();
    if (name == u"BtnScreenMax") {
        if (GetNative()) GetNative()->Maximize(true);
    } else if (name == u"BtnScreenMin") {
        if (GetNative()) GetNative()->Show(SW_MINIMIZE);
    } else if (name == u"BtnScreenRestore") {
        if (GetNative()) GetNative()->Maximize(false);
    } else if (name == u"BtnScreenClose") {
        ::PostMessageW(m_owner, kMsgCloseViewer, 0, 0);
    } else if (name == u"BtnScreenCombine") {
        ::PostMessageW(m_owner, kMsgCombineShare, 0, 0);
    } else {
        return false;
    }
    return true;
}

}  // namespace SOUI
