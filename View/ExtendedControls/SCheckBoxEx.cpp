/*
 * Lets the base check box handle each mouse message first and then passes it to the listeners
 * through Report, which also tells the caller whether the box still exists.
 */
#include "View/ExtendedControls/SCheckBoxEx.h"

#include "View/ExtendedControls/ExtendedEvents.h"

namespace SOUI {

bool SCheckBoxEx::Report(UINT msg, UINT flags, POINT pt) {
    EventStdWindows e(this);
    e.uMsg = msg;
    e.wParam = flags;
    e.lParam = PackPoint(pt);
    // The handle is taken before the event because a handler may destroy the box; after FireEvent
    // no member may be touched until FromSwnd has found it again.
    const SWND self = GetSwnd();
    FireEvent(e);
    return FromSwnd(self) != nullptr;
}

void SCheckBoxEx::OnLButtonDown(UINT flags, POINT pt) {
    SCheckBox::OnLButtonDown(flags, pt);
    m_inPress = true;
    if (Report(WM_LBUTTONDOWN, flags, pt)) m_inPress = false;
}

void SCheckBoxEx::OnLButtonDbClick(UINT flags, POINT pt) {
    // The second press of a fast pair is handled as an ordinary press, so its release toggles the
    // check too.
    SCheckBox::OnLButtonDown(flags, pt);
    m_inPress = true;
    if (Report(WM_LBUTTONDBLCLK, flags, pt)) m_inPress = false;
}

void SCheckBoxEx::OnLButtonUp(UINT flags, POINT pt) {
    if (m_inPress) return;
    SCheckBox::OnLButtonUp(flags, pt);
    Report(WM_LBUTTONUP, flags, pt);
}

}  // namespace SOUI
