#pragma once
// The message display and input control.
// The UI library creates it by its class name "imrichedit" from layouts.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SImRichEdit : public SWindow {
    SOUI_CLASS_NAME(SImRichEdit, u"imrichedit")
};

}  // namespace SOUI
