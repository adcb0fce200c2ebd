#pragma once
// The tool bar of one video in the video window: the video's name in the small style (a strip under a
// small video, with a close button and, for a shared screen, a separate button shown while the pointer
// is over that video) or the big style (a tab at the bottom of the big video). Its buttons post
// kMsgCloseVideo and kMsgSeparateShare {mode, key} to the video window. Floats over the video window
// (FloatingPopup). UI thread only; the video window owns it.
#include "View/Video/FloatingPopup.h"

namespace SOUI {

class VideoToolDlg : public FloatingPopup {
public:
    // Modes: the kind of video the bar belongs to.
    static constexpr int kModeMember = 0;
    static constexpr int kModeLocal = 1;
    static constexpr int kModeShare = 3;
    static constexpr int kStyleBig = 0;
    static constexpr int kStyleSmall = 1;

    VideoToolDlg(HWND owner, int mode, int key, int scale);
    ~VideoToolDlg() override;

    // Both name texts; the big style shows "VideoInfoBig", the small one "VideoInfoSmall".
    void SetName(int style, const SStringW& text);
    // The hover buttons of the small style.
    void ShowCloseButton(bool show);
    void ShowSeparateButton(bool show);

    int Mode() const { return m_mode; }
    int Key() const { return m_key; }

protected:
    bool _HandleEvent(EventArgs* evt) override;

private:
    HWND m_owner;
    int m_mode;
    int m_key;
};

}  // namespace SOUI
