#pragma once
// A tip over a video (180 x 30 pixels, white text on a dark strip): the call window lays it over its video
// area. It floats over its host window (FloatingPopup): the creator places it, keeps it placed as the host
// moves, and deletes it. UI thread only.
#include "View/Video/FloatingPopup.h"

namespace SOUI {

class VideoInfoDlg : public FloatingPopup {
public:
    explicit VideoInfoDlg(const SStringW& text);
    ~VideoInfoDlg() override;

    void SetText(const SStringW& text);
};

}  // namespace SOUI
