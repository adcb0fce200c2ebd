#include "Presenter/ScreenCapture/ScreenCapturePresenter.h"

#include <cstdint>

#include "base/Logger.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SHostWnd.h"
#include "platform/win32/ScreenCapture.h"

namespace ScreenCapturePresenter {

void ShowScreenCapture(HWND report) {
    if (!report) report = SOUI::SHostWnd::KeyboardHost();
    const char16_t* how = u"started";
    // without a desktop tool, the area is dragged out on the screen held still, and its picture put on the
    // clipboard here
    if (!win32::StartScreenCapture(report)) {
        how = SOUI::WindowSystem().PickScreenArea([report](SOUI::SAutoRefPtr<SOUI::IBitmap> picture) {
            if (picture) {
                SOUI::ClipboardData data;
                data.image = picture;
                SOUI::WindowSystem().SetClipboard(data);
            }
            if (report) PostMessageW(report, win32::kScreenCaptureFinished, picture ? 0 : 1, 0);
        }) ? u"area picker" : u"no tool";
    }
    KLOG_INFO("ScreenCapture", u"/hwnd=%08x /msg=%08x: %s", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(report)),
              win32::kScreenCaptureFinished, how);
}

}  // namespace ScreenCapturePresenter
