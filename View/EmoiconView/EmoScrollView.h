#pragma once
// The paging scroll panel of the native emoticon picker.
// The UI library creates it by its class name "emoiconview" from layouts.
#include "platform/soui/SWindow.h"

namespace SOUI {

class EmoScrollView : public SWindow {
    SOUI_CLASS_NAME(EmoScrollView, u"emoiconview")
};

}  // namespace SOUI
