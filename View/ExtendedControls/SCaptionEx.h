#pragma once
// A caption bar that drags its host window.
// The UI library creates it by its class name "captionex" from layouts.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SCaptionEx : public SWindow {
    SOUI_CLASS_NAME(SCaptionEx, u"captionex")
};

}  // namespace SOUI
