#pragma once
// What the message objects share: the display's scale and the integers of their attributes.
#include "Module/Service/IApp.h"
#include "Module/Service/UiLocale.h"
#include "View/ExtendedControls/imre/RichEditObj.h"

namespace SOUI {

// The display scale percent (100, 125, ... 200).
inline int OleScale() { return UiLocale::ScalePercentOf(GetAppPaths().displayScale); }
// Pixels at scale 100 on this display.
inline int OleScaled(int pixels) { return pixels * OleScale() / 100; }
// Decimal or "0x" hexadecimal; 0 for anything else.
inline int OleInt(const SStringW& value) {
    long long v = 0;
    ParseRichInt(value, v);
    return static_cast<int>(v);
}

}  // namespace SOUI
