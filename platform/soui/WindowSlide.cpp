/*
 * Moves a window sideways in kSteps timer ticks, computing each position afresh from the stored
 * target and step so that rounding errors do not add up.
 */
#include "platform/soui/WindowSlide.h"

#include "platform/soui/SHostWnd.h"
#include "platform/win32/Window.h"

namespace SOUI {

void WindowSlide::Start(SHostWnd& window, int x, int y, bool show, int direction, int durationMs) {
    if (!window.m_hWnd) return;
    const RECT rc = window.GetWindowRect();
    m_x = x;
    m_y = y;
    m_offset = (direction < 0 ? -1 : 1) * static_cast<int>(rc.right - rc.left) / 3;
    m_show = show;
    m_step = 0;
    // Placed before it is shown, so the window does not flash up at its old position.
    Place(window);
    if (show) window.ShowWindow(SW_SHOWNOACTIVATE);
    ::KillTimer(window.m_hWnd, kTimerId);
    const int stepMs = durationMs / kSteps;
    ::SetTimer(window.m_hWnd, kTimerId, stepMs > 0 ? static_cast<UINT>(stepMs) : 1U, nullptr);
}

bool WindowSlide::OnTimer(SHostWnd& window, UINT_PTR id) {
    if (id != kTimerId) return false;
    if (m_step >= kSteps) {
        ::KillTimer(window.m_hWnd, kTimerId);
        return true;
    }
    ++m_step;
    Place(window);
    if (m_step >= kSteps) {
        ::KillTimer(window.m_hWnd, kTimerId);
        if (!m_show) window.ShowWindow(SW_HIDE);
    }
    return true;
}

void WindowSlide::Place(SHostWnd& window) const {
    const RECT rc = window.GetWindowRect();
    // in: from a third of the width behind the place to the place; out: from the place onwards
    const int done = m_show ? m_step - kSteps : m_step;
    // With a width of 300 and direction 1, m_offset is 100: sliding in runs from m_x - 100 through
    // m_x - 80 to m_x, sliding out from m_x to m_x + 100.
    const int x = m_x + m_offset * done / kSteps;
    window.MoveWindow(x, m_y, rc.right - rc.left, rc.bottom - rc.top);
}

}  // namespace SOUI
