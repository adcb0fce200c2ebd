#pragma once
// A progress bar with the client's look.
// The UI library creates it by its class name "progressex" from layouts.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SProgressEx : public SWindow {
    SOUI_CLASS_NAME(SProgressEx, u"progressex")
};

}  // namespace SOUI
