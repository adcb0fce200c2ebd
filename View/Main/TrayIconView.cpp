/*
 * Drives one notification-area icon from a hidden window. Icon requests are parked in m_pending
 * and applied by a timer, which resolves the key to an icon handle and sends the shared m_data to
 * the shell; tip changes go there at once. In the other direction the shell's callback message
 * reaches the object through the window's user data and leaves as an Event code: 0 for a left
 * click, 2 for hovering, 3 for a right click. CreateView comes first: without a window a request
 * is stored but no timer starts.
 */
#include "View/Main/TrayIconView.h"

#include <algorithm>

#include "Module/Service/IApp.h"
#include "common/Constants.h"
#include "base/Logger.h"
#include "base/media/ImageHelper.h"
#include "platform/win32/Window.h"
#include "platform/win32/gdi/Icon.h"

namespace SOUI {

namespace {

constexpr const char* kTag = "TrayIcon";
constexpr const char16_t* kClassName = u"KxTrayIconView";
constexpr UINT kApplyDelayMs = 200;
constexpr UINT kClickDelayMs = 300;
constexpr int kHoverHalf = 8;  // half the side of the rectangle taken around the hover point

}  // namespace

TrayIconView::TrayIconView() {
    m_data.uID = kIconId;
    // Every add or modify sends callback id, icon and tip together, so m_data must hold the whole
    // current state and not just the field being changed.
    m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_data.uCallbackMessage = kCallbackMessage;
    const CString folder = GetAppPaths().rootFolder + u"res/icon/";
    const std::pair<const char16_t*, const char16_t*> files[] = {{u"OnlineIcon", u"Kestrix.ico"},
                                                                 {u"OfflineIcon", u"Kestrix_Gray.ico"},
                                                                 {u"BusyIcon", u"Kestrix_Busy.ico"},
                                                                 {u"AwayIcon", u"Kestrix_Away.ico"}};
    // Icons loaded from a file without LR_SHARED belong to this object, and the destructor frees
    // them. A file that fails to load leaves a null under its key.
    for (const auto& [key, file] : files)
        m_icons[key] = static_cast<HICON>(LoadImageW(nullptr, folder + file, IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
}

TrayIconView::~TrayIconView() {
    RemoveIcon();
    for (auto& [key, icon] : m_icons)
        if (icon) DestroyIcon(icon);
    if (m_custom) DestroyIcon(m_custom);
    if (m_hwnd) {
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hwnd);
    }
}

void TrayIconView::CreateView(int, int) {
    if (m_hwnd) return;
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc;
        wc.lpfnWndProc = &TrayIconView::WndProc;
        wc.lpszClassName = kClassName;
        RegisterClassW(&wc);
        registered = true;
    }
    // A top-level window, not a message-only one, because the TaskbarCreated broadcast reaches
    // top-level windows only. Messages sent during creation find no user data yet and fall through
    // to DefWindowProcW.
    m_hwnd = CreateWindowExW(0, kClassName, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!m_hwnd) return;
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_data.hWnd = m_hwnd;
}

void TrayIconView::CloseView() {
    RemoveIcon();
    if (m_hwnd) {
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
    }
}

LRESULT TrayIconView::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<TrayIconView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return self->Handle(msg, wParam, lParam);
}

LRESULT TrayIconView::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CLOSE) return 0;  // only CloseView ends the window
    if (msg == WM_TIMER && wParam == kApplyTimer) {
        KillTimer(m_hwnd, kApplyTimer);
        ApplyRequest();
        return 0;
    }
    if (msg == WM_TIMER && wParam == kClickTimer) {
        // Killed before the event goes out: a handler that runs its own message loop would
        // otherwise get the timer again.
        KillTimer(m_hwnd, kClickTimer);
        Event.Emit(0);
        return 0;
    }
    if (msg == kCallbackMessage) {
        switch (static_cast<UINT>(lParam)) {
        case WM_MOUSEMOVE:
            m_hoverKnown = GetCursorPos(&m_hover) != 0;
            Event.Emit(2);
            break;
        case WM_LBUTTONUP:
        // Setting a running timer restarts it. With releases at 0 and 220 ms and the double-click
        // message at 150 ms, a single event leaves at 520 ms.
        case WM_LBUTTONDBLCLK: SetTimer(m_hwnd, kClickTimer, kClickDelayMs, nullptr); break;
        case WM_RBUTTONUP: Event.Emit(3); break;
        default: break;
        }
        return 0;
    }
    if (msg == Registered::kMsgTaskbarCreated) {
        OnTaskbarCreated();
        return 0;
    }
    return DefWindowProcW(m_hwnd, msg, wParam, lParam);
}

void TrayIconView::SetTip(const CString& tip) {
    std::fill(std::begin(m_data.szTip), std::end(m_data.szTip), u'\0');
    // A tip of 200 characters is cut to its first 127; the fill above leaves the terminating zero
    // after them.
    const int n = std::min(tip.GetLength(), 127);
    for (int i = 0; i < n; ++i) m_data.szTip[i] = tip[i];
    Modify();
}

int TrayIconView::SetIcon(const TrayIconRequest& request) {
    m_pending = request;
    // Restarting the timer merges bursts: requests at 0 and 100 ms give one update at 300 ms, with
    // the second request. The return value of 1 says nothing about whether the icon was shown.
    if (m_hwnd) SetTimer(m_hwnd, kApplyTimer, kApplyDelayMs, nullptr);
    return 1;
}

void TrayIconView::ShowIcon(const TrayIconRequest& request) {
    m_data.hWnd = m_hwnd;
    m_data.uCallbackMessage = kCallbackMessage;
    SetIcon(request);
}

void TrayIconView::RemoveIcon() {
    if (m_hwnd && !Shell_NotifyIconW(NIM_DELETE, &m_data)) KLOG_INFO(kTag, u"Remove Icon Failure");
    m_customKey.Empty();
    m_pending = TrayIconRequest();
    // A request still waiting for its timer would otherwise bring the icon back after the removal.
    if (m_hwnd) KillTimer(m_hwnd, kApplyTimer);
}

void TrayIconView::ApplyRequest() {
    const CString& key = m_pending.key;
    HICON icon = nullptr;
    if (key.IsEmpty()) {
        icon = nullptr;
    } else if (auto fixed = m_icons.find(key); fixed != m_icons.end()) {
        icon = fixed->second;
    } else if (key == m_customKey) {
        // The same key reuses the icon made before without looking at path or option, so a changed
        // picture needs a new key.
        icon = m_custom;
    } else {
        if (m_custom) DestroyIcon(m_custom);
        m_custom = nullptr;
        HICON made = nullptr;
        if (ImageHelper::MakeSmallIcon(m_pending.path, m_pending.option != 0, false, made)) m_custom = made;
        m_customKey = key;  // also when it could not be made: it shows empty until another key comes
        icon = m_custom;
    }
    m_data.hIcon = icon;
    Modify();
}

// The first icon is added this way: a modify of an icon not there yet fails.
void TrayIconView::Modify() {
    if (!m_hwnd) return;
    if (Shell_NotifyIconW(NIM_MODIFY, &m_data)) return;
    if (!Shell_NotifyIconW(NIM_ADD, &m_data)) KLOG_INFO(kTag, u"Update To Add Icon Failure");
}

void TrayIconView::OnTaskbarCreated() {
    KLOG_INFO(kTag, u"detatch taskbar creaed.");
    if (!Shell_NotifyIconW(NIM_ADD, &m_data)) KLOG_INFO(kTag, u"Add Icon Failure");
}

int TrayIconView::GetIconRect(RECT* rect) {
    if (!rect) return 0;
    *rect = RECT{};
    NOTIFYICONIDENTIFIER id;
    id.hWnd = m_hwnd;
    id.uID = kIconId;
    if (m_hwnd && Shell_NotifyIconGetRect(&id, rect) == S_OK) return 1;
    // Before the first hover there is nothing to fall back on, and the caller gets 0 with an empty
    // rectangle. A hover at (800, 1060) gives (792, 1052) to (808, 1068).
    if (!m_hoverKnown) return 0;
    *rect = RECT{m_hover.x - kHoverHalf, m_hover.y - kHoverHalf, m_hover.x + kHoverHalf, m_hover.y + kHoverHalf};
    return 1;
}

}  // namespace SOUI
