#pragma once
// What the main window and its small dialogs share when they initialise: the program's icons, and the
// caller's display scale (ApplyScale, View/UICommon/WindowSetup.h).
#include "View/UICommon/WindowSetup.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

// The icon file of the installation ("res/icon/Kestrix.ico") at 32 and 16 pixels, set as the window's
// big and small icons only when both load.
void SetProgramIcons(SHostWnd& host);

}  // namespace SOUI
