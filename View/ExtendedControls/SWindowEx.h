#pragma once
// A window that reports mouse events to its host.
// The UI library creates it by its class name "windowex" from layouts.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SWindowEx : public SWindow {
    SOUI_CLASS_NAME(SWindowEx, u"windowex")
};

}  // namespace SOUI
