#include "View/Main/DialogSupport.h"

#include <algorithm>

#include "Module/Service/IApp.h"
#include "View/UICommon/WindowSetup.h"

namespace SOUI {

void SetProgramIcons(SHostWnd& host) { SetWindowIcons(host, GetAppPaths().rootFolder + u"res/icon/Kestrix.ico"); }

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
