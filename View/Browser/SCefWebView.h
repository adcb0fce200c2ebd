#pragma once
// The off-screen web view that hosts the client's pages.
// The UI library creates it by its class name "cef" from layouts.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SCefWebView : public SWindow {
    SOUI_CLASS_NAME(SCefWebView, u"cef")
};

}  // namespace SOUI
