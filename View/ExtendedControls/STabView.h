#pragma once
// A tab control whose pages slide.
// The UI library creates it by its class name "tabview" from layouts.
#include "platform/soui/SWindow.h"

namespace SOUI {

class STabView : public SWindow {
    SOUI_CLASS_NAME(STabView, u"tabview")
};

}  // namespace SOUI
