/*
 * Small helpers for window handles, screen placement and page addresses; they keep no state of
 * their own.
 */
#include "View/Video/VideoWindowSupport.h"

#include <vector>

#include "Module/Service/IApp.h"
#include "Module/Service/UiLocale.h"
#include "common/Utility/FileUrl.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {

std::uint64_t ForeignId(HWND window) {
    std::uint64_t id = 0;
    return win32::IsForeignWindow(window, &id) ? id : 0;
}

RECT DesktopRect() {
    std::vector<win32::MonitorFacts> monitors = win32::Desktop().Monitors();
    // With no monitor reported, callers still get a usable 1920 x 1080 rectangle at the origin.
    return monitors.empty() ? RECT{0, 0, 1920, 1080} : monitors.front().monitor;
}

CString PageUrlInLanguage(const char16_t* file) {
    // The language goes after "#", so one file serves them all: in English the URL ends in "#en".
    const CString url = FilePathToUrl(GetAppPaths().webFolder + file);
    switch (UiLocale::LanguageIndex()) {
        case UiLocale::kTraditionalChinese: return url + u"#tw";
        case UiLocale::kEnglish: return url + u"#en";
        default: return url;
    }
}

}  // namespace SOUI
