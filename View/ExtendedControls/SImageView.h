#pragma once
// A control showing one (possibly animated) image.
// The UI library creates it by its class name "image" from layouts.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SImageView : public SWindow {
    SOUI_CLASS_NAME(SImageView, u"image")
};

}  // namespace SOUI
