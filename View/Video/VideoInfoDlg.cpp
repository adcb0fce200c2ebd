/*
 * Creates a popup from its layout with one text label, lets the text be replaced later, and
 * destroys the native window with the object.
 */
#include "View/Video/VideoInfoDlg.h"

namespace SOUI {

VideoInfoDlg::VideoInfoDlg(const SStringW& text) : FloatingPopup(u"LAYOUT:VideoInfoWindow") {
    CreatePopup(100);  // its size is pixels, not dp
    SetText(text);
}

VideoInfoDlg::~VideoInfoDlg() {
    if (m_hWnd) DestroyWindow();
}

void VideoInfoDlg::SetText(const SStringW& text) {
    if (SWindow* label = FindChildByName(u"VideoInfoText")) label->SetWindowText(text);
}

}  // namespace SOUI
