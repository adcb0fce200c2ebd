#pragma once
// A picture of the desktop (a window's, the screen's, an icon) written to an image file whose format
// follows the path's extension (".bmp", ".png", ".jpg" as JPEG); false, and no file, when it cannot be.
#include "base/CString.h"
#include "platform/win32/desktop/DesktopWindows.h"

namespace SOUI {

bool SaveDesktopPicture(const win32::DesktopPicture& picture, const CString& path);

}  // namespace SOUI
