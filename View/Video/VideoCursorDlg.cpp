/*
 * Draws the dot that accompanies the mouse pointer. The window is made once without activation,
 * and its owner then calls FollowPointer to move it and SetPressed to swap its two images.
 */
#include "View/Video/VideoCursorDlg.h"

#include <vector>

#include "platform/soui/NativeWindow.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {

VideoCursorDlg::VideoCursorDlg(int scale) : SHostWnd(u"LAYOUT:VideoCursorWindow") {
    SetPopupStyle(true);
    SetScale(scale);
    if (!CreateEx(nullptr, WS_POPUP, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0, 0, 0, 0)) return;
    if (GetNative()) {
        const std::vector<RECT> none;
        GetNative()->SetShape(nullptr, &none);  // the pointer passes through
    }
    // The image is chosen before FollowPointer shows the window for the first time.
    SetPressed(false);
    FollowPointer();
}

VideoCursorDlg::~VideoCursorDlg() {
    if (m_hWnd) DestroyWindow();
}

void VideoCursorDlg::FollowPointer() {
    POINT pt;
    if (!::GetCursorPos(&pt)) return;
    const SIZE size = GetClientSize();
    // Half the size is taken off to centre the dot: 32 pixels wide at pointer x 500 starts at 484.
    MoveWindow(pt.x - size.cx / 2, pt.y - size.cy / 2, size.cx, size.cy);
    if (!IsWindowVisible()) ShowWindow(SW_SHOWNOACTIVATE);
    if (GetNative()) GetNative()->Raise();
}

void VideoCursorDlg::SetPressed(bool pressed) {
    m_pressed = pressed;
    SWindow* normal = FindChildByName(u"BtnNormal");
    SWindow* press = FindChildByName(u"BtnPress");
    // Visibility is changed only where it differs, so repeated calls with the same state touch
    // neither image.
    if (normal && normal->IsVisible() == pressed) normal->SetVisible(!pressed);
    if (press && press->IsVisible() != pressed) press->SetVisible(pressed);
}

}  // namespace SOUI
