/*
 * Keeps a top-most popup at a rectangle relative to a host window: PlaceOver stores the host and
 * rectangle, Follow turns them into screen pixels, and HidePopup forgets both.
 */
#include "View/Video/FloatingPopup.h"

#include "View/Main/DialogSupport.h"

namespace SOUI {

FloatingPopup::FloatingPopup(const SStringW& layout) : SHostWnd(layout) { SetPopupStyle(true); }

HWND FloatingPopup::CreatePopup(int scale) {
    // (WS_POPUP; WS_EX_TOPMOST and WS_EX_TOOLWINDOW with the desktop as parent)
    HWND hwnd = CreateEx(nullptr, WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, 0, 0, 0, 0);
    if (hwnd) ApplyScale(*this, scale);
    return hwnd;
}

void FloatingPopup::PlaceOver(SHostWnd& host, const RECT& rect) {
    m_host = &host;
    m_placed = rect;
    Follow();
}

void FloatingPopup::Follow() {
    if (!m_host || !m_hWnd) return;
    const RECT at = m_host->GetWindowRect();
    MoveWindow(at.left + m_placed.left, at.top + m_placed.top, RectWidth(m_placed), RectHeight(m_placed));
    ShowWindow(SW_SHOWNOACTIVATE);
    if (GetNative()) GetNative()->Raise();
}

// Clearing the host makes a later Follow do nothing, so a moving host cannot bring the popup back.
void FloatingPopup::HidePopup() {
    m_host = nullptr;
    m_placed = RECT();
    ShowWindow(SW_HIDE);
}

}  // namespace SOUI
