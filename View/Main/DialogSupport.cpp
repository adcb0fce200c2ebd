#include "View/Main/DialogSupport.h"

#include <algorithm>

#include "Module/Service/IApp.h"
#include "platform/win32/gdi/Icon.h"

namespace SOUI {
namespace {

SAutoRefPtr<IBitmap> LoadIcon(const CString& path, int size) {
    SAutoRefPtr<IBitmap> bitmap;
    auto icon = static_cast<HICON>(LoadImageW(nullptr, path, IMAGE_ICON, size, size, LR_LOADFROMFILE));
    if (!icon) return bitmap;
    win32::IconPixels pixels;
    if (win32::GetIconPixels(icon, pixels)) {
        bitmap.Attach(new SBitmap(pixels.width, pixels.height));
        std::copy(pixels.bgra.begin(), pixels.bgra.end(), bitmap->Pixels());
    }
    DestroyIcon(icon);
    return bitmap;
}

}  // namespace

void SetProgramIcons(SHostWnd& host) {
    const CString path = GetAppPaths().rootFolder + u"res/icon/Kestrix.ico";
    SAutoRefPtr<IBitmap> big = LoadIcon(path, 32);
    SAutoRefPtr<IBitmap> small = LoadIcon(path, 16);
    if (big && small && host.GetNative()) host.GetNative()->SetIcons(big, small);
}

void ApplyScale(SHostWnd& host, int scale) {
    if (scale == 100) return;
    const int current = std::max(host.GetScale(), 1);
    const RECT rc = host.GetWindowRect();
    host.SetScale(scale);
    if (host.GetNative() && host.GetNative()->IsMaximized()) return;
    const int width = (RectWidth(rc) * 100 / current) * scale / 100;
    const int height = (RectHeight(rc) * 100 / current) * scale / 100;
    host.MoveWindow(rc.left, rc.top, width, height);
}

}  // namespace SOUI
