#pragma once
// An image skin drawn with anti-aliased scaling.
// The UI library creates it by its class name "antialias" from skin definitions.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SAntialiasSkin : public SSkinImgList {
    SOUI_CLASS_NAME(SAntialiasSkin, u"antialias")
};

}  // namespace SOUI
