/*
 * Shapes a popup that does not take activation into a hollow frame around the caller's rectangle,
 * and hides it where the desktop is not composited.
 */
#include "View/Video/VideoShadowDlg.h"

#include <vector>

namespace SOUI {

VideoShadowDlg::VideoShadowDlg(HWND owner) : SHostWnd(u"LAYOUT:VideoShadow") {
    SetPopupStyle(true);
    CreateEx(owner, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, 0, 0, 0, 0);
}

VideoShadowDlg::~VideoShadowDlg() {
    if (m_hWnd) DestroyWindow();
}

void VideoShadowDlg::ShowAround(const RECT& target, int margin) {
    if (!GetNative() || !GetNative()->IsComposited()) {
        HideShadow();
        return;
    }
    const int width = RectWidth(target) + 2 * margin, height = RectHeight(target) + 2 * margin;
    // A 100 x 50 target at (10, 10) with margin 8 gives a 116 x 66 window at (2, 2). The side
    // strips stop short of the top and bottom ones, so no corner is covered twice.
    MoveWindow(target.left - margin, target.top - margin, width, height);
    // the ring alone: the window it surrounds keeps its pointer and its pixels
    const std::vector<RECT> ring{MakeRect(0, 0, width, margin), MakeRect(0, height - margin, width, height),
                                 MakeRect(0, margin, margin, height - margin),
                                 MakeRect(width - margin, margin, width, height - margin)};
    const std::vector<RECT> none;
    GetNative()->SetShape(&ring, &none);
    InvalidateRect(MakeRect(0, 0, width, height));
    ShowWindow(SW_SHOWNOACTIVATE);
}

void VideoShadowDlg::HideShadow() { ShowWindow(SW_HIDE); }

}  // namespace SOUI
