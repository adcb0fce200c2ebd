#pragma once
// A vertical scroll bar without arrow buttons: the image holds the thumb in its upper half and the
// rail in its lower half, one column per state.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SSkinVScrollbar : public SSkinScrollbar {
    SOUI_CLASS_NAME(SSkinVScrollbar, u"vscrollbar")

public:
    bool HasArrow() const override { return false; }
    int GetIdealSize() const override;
    RECT GetPartRect(int part, int state, bool vertical) const override;
};

}  // namespace SOUI
