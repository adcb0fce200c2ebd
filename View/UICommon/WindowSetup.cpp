/*
 * Gives a window its icons and its scale. SetWindowIcons loads one file twice through
 * LoadIconPicture, once per size; ApplyScale is independent of both.
 */
#include "View/UICommon/WindowSetup.h"

#include <algorithm>

#include "platform/win32/gdi/Icon.h"

namespace SOUI {

SAutoRefPtr<IBitmap> LoadIconPicture(const CString& path, int size) {
    SAutoRefPtr<IBitmap> bitmap;
    auto icon = static_cast<HICON>(LoadImageW(nullptr, path, IMAGE_ICON, size, size, LR_LOADFROMFILE));
    if (!icon) return bitmap;
    win32::IconPixels pixels;
    if (win32::GetIconPixels(icon, pixels)) {
        bitmap.Attach(new SBitmap(pixels.width, pixels.height));
        std::copy(pixels.bgra.begin(), pixels.bgra.end(), bitmap->Pixels());
    }
    // The pixels were copied above, and an icon loaded without LR_SHARED belongs to the caller, so
    // it is destroyed even when reading its pixels failed.
    DestroyIcon(icon);
    return bitmap;
}

void SetWindowIcons(SHostWnd& host, const CString& iconFile) {
    SAutoRefPtr<IBitmap> big = LoadIconPicture(iconFile, 32);
    SAutoRefPtr<IBitmap> small = LoadIconPicture(iconFile, 16);
    if (big && small && host.GetNative()) host.GetNative()->SetIcons(big, small);
}

void ApplyScale(SHostWnd& host, int scale) {
    if (scale == 100) return;
    // At least 1, as it divides below. Scale and size are read before SetScale: 600 pixels at 150
    // become 400, then 800 at 200.
    const int current = std::max(host.GetScale(), 1);
    const RECT rc = host.GetWindowRect();
    host.SetScale(scale);
    if (host.GetNative() && host.GetNative()->IsMaximized()) return;
    const int width = (RectWidth(rc) * 100 / current) * scale / 100;
    const int height = (RectHeight(rc) * 100 / current) * scale / 100;
    host.MoveWindow(rc.left, rc.top, width, height);
}

}  // namespace SOUI
