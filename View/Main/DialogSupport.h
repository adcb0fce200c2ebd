#pragma once
// What the main window and its small dialogs share when they initialise: the program's icons, and the
// caller's display scale.
#include "platform/soui/SHostWnd.h"

namespace SOUI {

// The icon file of the installation ("res/icon/Kestrix.ico") at 32 and 16 pixels, set as the window's
// big and small icons only when both load.
void SetProgramIcons(SHostWnd& host);

// Nothing at 100. Otherwise the scale message with `scale` and, unless the window is maximised, the
// window's size at the host's current scale S taken to `scale`: (W * 100 / S) * scale / 100 by
// (H * 100 / S) * scale / 100, without moving it.
void ApplyScale(SHostWnd& host, int scale);

}  // namespace SOUI
