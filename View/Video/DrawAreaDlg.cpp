/*
 * Runs an overlay window above a shared rectangle and lets the page inside it drive the actions.
 * The constructor creates the window; in window mode a repeating timer calls FollowTarget, which
 * reads the target's state and moves the overlay through Place. Page events reach OnPageEvent,
 * which posts to the owner, starts a save or switches the laser. A save is a chain of one-shot
 * timers: AskSavePath stores the path in m_shotPath and SaveShot reads it later.
 */
#include "View/Video/DrawAreaDlg.h"

#include <algorithm>

#include "Module/Service/IApp.h"
#include "Module/Service/UiLocale.h"
#include "View/Browser/SCefWebView.h"
#include "View/Video/DesktopPictureFile.h"
#include "View/Video/OwnerMessages.h"
#include "View/Video/VideoCursorDlg.h"
#include "View/Video/VideoWindowSupport.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"
#include "common/Utility/FileUrl.h"
#include "platform/soui/FileDialog.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/DesktopWindows.h"
#include "platform/win32/desktop/PointerWatch.h"

namespace SOUI {
namespace {

constexpr char kOverlayLog[] = "DrawAreaDlg";
// The page's tool bar (draw.css): centred, this far from the top, this size in CSS pixels.
constexpr int kToolbarTop = 14;
constexpr int kToolbarWidth = 392;
constexpr int kToolbarHeight = 40;

// What a save writes for each filter, from 1.
constexpr const char16_t* kExtensions[] = {u".png", u".bmp", u".jpg"};

// Where the shared window is, and in what state: false once it is gone. The desktop window (the chooser's
// "Full screen sharing") is the whole virtual screen.
bool TargetState(HWND target, win32::DesktopWindowState& state) {
    if (target == GetDesktopWindow()) {
        state = win32::DesktopWindowState{win32::VirtualScreenRect(), true, false, false};
        return true;
    }
    std::uint64_t id = 0;
    if (win32::IsForeignWindow(target, &id)) return win32::DesktopWindows().WindowState(id, state);
    // a window of this program
    if (!IsWindow(target) || !::GetWindowRect(target, &state.rect)) return false;
    state.visible = true;
    return true;
}

}  // namespace

DrawAreaDlg::DrawAreaDlg(int mode, int scale, int, HWND target, HWND owner, int left, int top, int right, int bottom)
    : SHostWnd(u"LAYOUT:DrawAreaWindow"), m_mode(mode), m_scale(scale), m_target(target), m_owner(owner),
      m_virtualScreen(win32::VirtualScreenRect()) {
    CString name;
    // The thread id in the name separates the message numbers of different UI threads. It is
    // registered before the window exists because ProcessWindowMessage compares incoming messages
    // with it.
    name.Format(u"KX VIDEO MOUSE EVENT %d", static_cast<int>(GetCurrentThreadId()));
    m_mouseMessage = RegisterWindowMessageW(name);
    SetPopupStyle(true);
    SetScale(scale);
    const DWORD exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
    if (mode == kModeArea) {
        // The margin is added on all four sides: an area from 100 to 500 across gives x = 90 and a
        // width of 420.
        const int x = left - kMargin, y = top - kMargin;
        if (!CreateEx(nullptr, WS_POPUP, exStyle, x, y, right - left + 2 * kMargin, bottom - top + 2 * kMargin)) return;
        KLOG_INFO(kOverlayLog, u"Create ScreenCap By Area=>L:%d, R:%d, T:%d, B:%d", left, right, top, bottom);
        FitShape();
        ShowWindow(SW_SHOWNOACTIVATE);
    } else if (mode == kModeWindow) {
        // Starts as a bare margin-sized square that is not shown here; the first follow tick that
        // finds the target open gives it its real place and shows it.
        if (!CreateEx(nullptr, WS_POPUP, exStyle, 0, 0, 2 * kMargin, 2 * kMargin)) return;
        ::SetTimer(m_hWnd, kFollowTimer, kFollowMs, nullptr);
        KLOG_INFO(kOverlayLog, u"Create ScreenCap By Window.");
    }
}

DrawAreaDlg::~DrawAreaDlg() {
    KLOG_INFO(kOverlayLog, u"Close DrawArea Window.");
    // The pointer watch reports to m_hWnd, so it is closed while that window still exists.
    LaserOff();
    if (m_hWnd) DestroyWindow();
}

void DrawAreaDlg::OnInitDialog() {
    m_webView = FindChildByName2<SCefWebView>(u"WebDrawArea");
    if (!m_webView) return;
    m_webView->CreateBrowser();
    // the page's events need a binding to reach the program
    m_webView->SetPageName(u"drawArea");
    m_webView->LoadUrl(PageUrlInLanguage(u"draw.html"));
    m_webView->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) {
        auto* note = static_cast<EventWebViewNotify*>(e);
        if (note->fromPage) OnPageEvent(note->name, note->args);
        return true;  // every page event counts as handled
    });
}

void DrawAreaDlg::FitShape() {
    if (!GetNative()) return;
    if (GetNative()->IsComposited()) {
        GetNative()->SetShape(nullptr, nullptr);
        return;
    }
    // without a compositor the window's pixels would hide the shared window: its frame and the page's tool
    // bar stay
    const SIZE size = GetClientSize();
    const int w = size.cx, h = size.cy, m = kMargin;
    const int barWidth = kToolbarWidth * m_scale / 100, barHeight = kToolbarHeight * m_scale / 100;
    const int barTop = kToolbarTop * m_scale / 100, barLeft = (w - barWidth) / 2;
    // Four frame strips and the tool bar; the side strips run from m to h - m so that they do not
    // overlap the top and bottom ones.
    const std::vector<RECT> keep{MakeRect(0, 0, w, m), MakeRect(0, h - m, w, h), MakeRect(0, m, m, h - m),
                                 MakeRect(w - m, m, w, h - m),
                                 MakeRect(barLeft, barTop, barLeft + barWidth, barTop + barHeight)};
    GetNative()->SetShape(&keep, &keep);
}

// ---- following the shared window

void DrawAreaDlg::FollowTarget() {
    win32::DesktopWindowState state;
    if (!TargetState(m_target, state)) {
        // asked again on every tick until the owner ends the overlay
        ::PostMessageW(m_owner, kMsgStopSharing, 0, 0);
        return;
    }
    if (state.minimised) {
        // Forgetting the placement makes the first tick after a restore call Place even when the
        // rectangle equals m_last; without this the overlay would stay hidden.
        m_placed = false;
        ShowWindow(SW_HIDE);
        return;
    }
    RECT rect = state.rect;
    // Windows lets a maximised window's frame reach past the screen edges, so the part outside is
    // cut off.
    if (state.maximised) rect = IntersectRects(rect, m_virtualScreen);
    // m_last counts only while m_placed is true. An unchanged rectangle ends the tick here, so the
    // overlay is not moved and raised again every 300 ms.
    if (m_placed && RectsEqual(rect, m_last)) return;
    m_last = rect;
    m_placed = true;
    Place(rect);
}

void DrawAreaDlg::Place(const RECT& target) {
    MoveWindow(target.left - kMargin, target.top - kMargin, RectWidth(target) + 2 * kMargin, RectHeight(target) + 2 * kMargin);
    FitShape();
    SetTopMost(true);
    ShowWindow(SW_SHOWNOACTIVATE);
    if (GetNative()) GetNative()->Raise();
}

// ---- the page

void DrawAreaDlg::OnPageEvent(const SStringW& name, const std::vector<SStringW>& args) {
    if (name == u"OnBtnClose") {
        // Posted rather than sent, so the owner can delete the overlay after this page callback
        // has returned.
        if (m_owner) ::PostMessageW(m_owner, kMsgStopSharing, 0, 0);
    } else if (name == u"OnBtnSave") {
        ::SetTimer(m_hWnd, kSaveTimer, 1, nullptr);  // the dialog runs outside the page's callback
    } else if (name == u"OnBtnLaser") {
        if (PageArg(args, 0) == u"true") LaserOn();
        else LaserOff();
    }
}

// ---- saving a screenshot

CString DrawAreaDlg::SavePathFor(const CString& chosen, int filter) {
    // With no separator slash is -1, so the folder is empty and the whole text is the name.
    // Splitting the folder off first keeps a dot in it from passing for an extension:
    // "C:\a.b\shot" has the name "shot" and no dot.
    const int slash = std::max(chosen.ReverseFind(u'/'), chosen.ReverseFind(u'\\'));
    const CString folder = chosen.Left(slash + 1), name = chosen.Mid(slash + 1);
    const int dot = name.ReverseFind(u'.');
    const CString base = dot < 0 ? name : name.Left(dot);
    const CString extension = dot < 0 ? CString(u".") : u"." + name.Mid(dot + 1);
    for (const char16_t* known : kExtensions)
        if (extension.CompareNoCase(known) == 0) return folder + base + known;
    // The filter counts from 1 and is clamped, so 0 gives ".png" and 9 gives ".jpg". The extension
    // is added to the full text: "shot.v2" with filter 1 becomes "shot.v2.png".
    const int index = std::clamp(filter, 1, 3) - 1;
    return chosen + kExtensions[index];
}

void DrawAreaDlg::AskSavePath() {
    const Poco::LocalDateTime now = TimeHelper::Now();
    CString fileName;
    fileName.Format(u"截图%4d%02d%02d%02d%02d%02d", now.year(), now.month(), now.day(), now.hour(), now.minute(), now.second());
    FileDialogRequest request;
    request.kind = FileDialogRequest::SaveFile;
    request.owner = this;
    request.title = u"截图保存";
    request.fileName = fileName;
    // The order must match kExtensions, because the index of the chosen filter picks the
    // extension.
    request.filters = {{u"PNG (*.png)", {u"*.png"}}, {u"BMP (*.bmp)", {u"*.bmp"}}, {u"JPEG (*.jpg)", {u"*.jpg"}}};
    request.overwritePrompt = true;
    SStringW chosen;
    int filter = 0;
    if (!FileDialogs().RunWithFilter(request, chosen, filter) || chosen.IsEmpty()) return;
    m_shotPath = SavePathFor(chosen, filter + 1);
    // the picture is taken once the dialog has left the screen
    ::SetTimer(m_hWnd, kCaptureTimer, kCaptureDelayMs, nullptr);
}

void DrawAreaDlg::SaveShot() {
    const RECT rc = GetWindowRect();
    // Takes off the margin that Place or the constructor added. The position is read at capture
    // time, so a move since the dialog closed is included.
    const RECT shared = MakeRect(rc.left + kMargin, rc.top + kMargin, rc.right - kMargin, rc.bottom - kMargin);
    win32::DesktopPicture picture;
    if (!win32::DesktopWindows().ScreenPicture(shared, picture) || !SaveDesktopPicture(picture, m_shotPath))
        KLOG_WARN(kOverlayLog, u"the screenshot could not be saved");
}

// ---- the laser pointer

void DrawAreaDlg::LaserOn() {
    // Repeated calls open the watch once. If Open fails, no cursor is made and the next call tries
    // again.
    if (!m_watching) m_watching = win32::PointerWatch().Open(m_hWnd, m_mouseMessage);
    if (m_watching && !m_cursor) m_cursor = std::make_unique<VideoCursorDlg>(m_scale);
}

void DrawAreaDlg::LaserOff() {
    m_cursor.reset();
    if (m_watching) win32::PointerWatch().Close();
    m_watching = false;
}

void DrawAreaDlg::OnPointer(WPARAM what) {
    // Reports queued before LaserOff can still arrive after the cursor is gone.
    if (!m_cursor) return;
    if (what == WM_MOUSEMOVE) m_cursor->FollowPointer();
    else if (what == WM_LBUTTONDOWN) m_cursor->SetPressed(true);
    else if (what == WM_LBUTTONUP) m_cursor->SetPressed(false);
}

bool DrawAreaDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    // A failed registration gives 0, which is also WM_NULL; the second test keeps that message
    // from being read as a pointer report.
    if (msg == m_mouseMessage && m_mouseMessage) {
        OnPointer(wParam);
        return true;
    }
    switch (msg) {
        case WM_INITDIALOG: OnInitDialog(); return true;
        case WM_TIMER:
            if (wParam == kFollowTimer) {
                FollowTarget();
                return true;
            }
            // The timer is stopped before the dialog opens, since the dialog may pump messages and
            // a 1 ms timer would then ask for a path again.
            if (wParam == kSaveTimer) {
                ::KillTimer(hwnd, kSaveTimer);
                AskSavePath();
                return true;
            }
            if (wParam == kCaptureTimer) {
                ::KillTimer(hwnd, kCaptureTimer);
                SaveShot();
                return true;
            }
            break;
        default: break;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

}  // namespace SOUI
