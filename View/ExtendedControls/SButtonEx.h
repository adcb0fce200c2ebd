#pragma once
// A button with the client's extra states.
// The UI library creates it by its class name "buttonex" from layouts.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SButtonEx : public SWindow {
    SOUI_CLASS_NAME(SButtonEx, u"buttonex")
};

}  // namespace SOUI
