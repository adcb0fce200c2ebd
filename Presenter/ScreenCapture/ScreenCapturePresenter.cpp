#include "Presenter/ScreenCapture/ScreenCapturePresenter.h"

#include <cstdint>

#include "base/Logger.h"
#include "platform/soui/SHostWnd.h"
#include "platform/win32/ScreenCapture.h"

namespace ScreenCapturePresenter {

void ShowScreenCapture(HWND report) {
    if (!report) report = SOUI::SHostWnd::KeyboardHost();
    const bool started = win32::StartScreenCapture(report);
    KLOG_INFO("ScreenCapture", u"/hwnd=%08x /msg=%08x: %s", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(report)),
              win32::kScreenCaptureFinished, started ? u"started" : u"no tool");
}

}  // namespace ScreenCapturePresenter
