#pragma once
// Where the unread-message popup stands: next to the tray icon, against the edge of the work area that
// the taskbar takes (the monitor's full rectangle against its work area tells which), centred on the
// icon along that edge and kept inside the work area; ten rows high at most (more rows scroll). Without
// an icon (an empty rectangle: no tray), in the work area's bottom right corner.
#include "platform/win32/Win32Types.h"

namespace ImNotifyPlacement {

// `scale` in percent; `rows` the rows listed.
RECT Place(const RECT& icon, const RECT& monitor, const RECT& work, int rows, int scale);

}  // namespace ImNotifyPlacement
