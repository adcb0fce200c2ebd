#pragma once
// A check box with the client's look.
// The UI library creates it by its class name "checkex" from layouts.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SCheckBoxEx : public SWindow {
    SOUI_CLASS_NAME(SCheckBoxEx, u"checkex")
};

}  // namespace SOUI
