#pragma once
// What windows of either program do as they initialise: their icons from an icon file.
#include "base/CString.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

// The icon file's picture at `size` pixels square; null when the file does not load.
SAutoRefPtr<IBitmap> LoadIconPicture(const CString& path, int size);
// The icon file at 32 and 16 pixels as the window's big and small icons, set only when both load.
void SetWindowIcons(SHostWnd& host, const CString& iconFile);

}  // namespace SOUI
