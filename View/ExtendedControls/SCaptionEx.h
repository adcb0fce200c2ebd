#pragma once
// A caption ("captionex") that drags its host window like the library's, but ignores double-clicks
// (the library's would maximise or restore the window).
#include "platform/soui/Controls.h"

namespace SOUI {

class SCaptionEx : public SCaption {
    SOUI_CLASS_NAME(SCaptionEx, u"captionex")

public:
    void OnLButtonDbClick(UINT flags, POINT pt) override {
        (void)flags;
        (void)pt;
    }
};

}  // namespace SOUI
