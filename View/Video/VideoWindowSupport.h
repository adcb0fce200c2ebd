#pragma once
// What the video and screen-sharing windows share: the desktop id of a stream window's handle, the
// desktop's own rectangle, and the address of a page that one file serves in every language.
#include <cstdint>

#include "base/CString.h"
#include "platform/win32/Win32Types.h"

namespace SOUI {

// The X window behind a foreign handle (a stream window of the SIP layer, another program's window); 0
// for any other handle.
std::uint64_t ForeignId(HWND window);
// The desktop's rectangle as windows are placed against it: the primary monitor's.
RECT DesktopRect();
// The page `file` of the web folder as a file URL naming the user's language after "#" ("tw", "en";
// nothing for Simplified Chinese), where the page finds its text table.
CString PageUrlInLanguage(const char16_t* file);

}  // namespace SOUI
