#pragma once
// A window that reports double-clicks ("windowex"): a left double-click raises EventStdWindows, and when
// no handler takes it the window treats it as a press.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SWindowEx : public SWindow {
    SOUI_CLASS_NAME(SWindowEx, u"windowex")

public:
    void OnLButtonDbClick(UINT flags, POINT pt) override;
};

}  // namespace SOUI
