#pragma once
// The drop shadow of the video window: a translucent ring around it. It never takes the pointer and
// shows only where a compositing manager draws translucent windows (anywhere else it would be a dark
// frame). UI thread only; the video window owns it.
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class VideoShadowDlg : public SHostWnd {
public:
    explicit VideoShadowDlg(HWND owner);
    ~VideoShadowDlg() override;

    // Around `target` (screen pixels) grown by `margin` on every side, shown.
    void ShowAround(const RECT& target, int margin);
    void HideShadow();
};

}  // namespace SOUI
