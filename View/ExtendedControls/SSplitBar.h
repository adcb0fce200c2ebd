#pragma once
// A split bar between two panes.
// The UI library creates it by its class name "splitbar" from layouts.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SSplitBar : public SWindow {
    SOUI_CLASS_NAME(SSplitBar, u"splitbar")
};

}  // namespace SOUI
