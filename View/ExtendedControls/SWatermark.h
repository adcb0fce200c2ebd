#pragma once
// The watermark text drawn over a window's content.
// The UI library creates it by its class name "watermark" from layouts.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SWatermark : public SWindow {
    SOUI_CLASS_NAME(SWatermark, u"watermark")
};

}  // namespace SOUI
