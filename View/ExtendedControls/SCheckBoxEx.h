#pragma once
// A check box that reports its mouse messages ("checkex"): a press or double-click, then a release
// (which toggles the check), each raise EventStdWindows after the check box's own handling.
#include "platform/soui/Controls.h"

namespace SOUI {

class SCheckBoxEx : public SCheckBox {
    SOUI_CLASS_NAME(SCheckBoxEx, u"checkex")

public:
    void OnLButtonDown(UINT flags, POINT pt) override;
    void OnLButtonDbClick(UINT flags, POINT pt) override;
    void OnLButtonUp(UINT flags, POINT pt) override;

private:
    // Raises the event; false when a handler destroyed the box.
    bool Report(UINT msg, UINT flags, POINT pt);
    // A handler of the press event may run a loop of its own: a release arriving meanwhile is ignored.
    bool m_inPress = false;
};

}  // namespace SOUI
