#pragma once
// What windows of either program do as they initialise: their icons from an icon file, their scale.
#include "base/CString.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

// The icon file's picture at `size` pixels square; null when the file does not load.
SAutoRefPtr<IBitmap> LoadIconPicture(const CString& path, int size);
// The icon file at 32 and 16 pixels as the window's big and small icons, set only when both load.
void SetWindowIcons(SHostWnd& host, const CString& iconFile);

// Nothing at 100. Otherwise the scale message with `scale` and, unless the window is maximised, the
// window's size at the host's current scale S taken to `scale`: (W * 100 / S) * scale / 100 by
// (H * 100 / S) * scale / 100, without moving it.
void ApplyScale(SHostWnd& host, int scale);

}  // namespace SOUI
