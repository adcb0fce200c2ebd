/*
 * Offers a double-click to the event handlers first, and falls back to press handling only if the
 * window still exists afterwards.
 */
#include "View/ExtendedControls/SWindowEx.h"

#include "View/ExtendedControls/ExtendedEvents.h"

namespace SOUI {

void SWindowEx::OnLButtonDbClick(UINT flags, POINT pt) {
    EventStdWindows e(this);
    e.uMsg = WM_LBUTTONDBLCLK;
    e.wParam = flags;
    e.lParam = PackPoint(pt);
    const SWND self = GetSwnd();
    const bool handled = FireEvent(e);
    if (!handled && FromSwnd(self)) SWindow::OnLButtonDown(flags, pt);
}

}  // namespace SOUI
