#include "View/Browser/CefStartup.h"

#include <cstdlib>
#include <ctime>

#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ModuleRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "platform/cef/Cef.h"
#include "platform/soui/NativeWindow.h"

namespace {
// The browser-process application object.
class CefClientApp : public CefApp {};
}  // namespace

int GetRandomDebugPort() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    int port;
    do {
        // Kept to 15 random bits, so the port is never above 32767.
        port = std::rand() % 32768;
    } while (port <= 2000);
    return port;
}

CString BuildUserAgent(const CString& version) {
    // A comment, as the engine takes no further "/" after its own last product.
    return CString(u" (/QRN/") + version + u")";
}

std::vector<std::u16string> PictureFolders(const AppPaths& paths) {
    std::vector<std::u16string> folders;
    if (!paths.smileyFolder.IsEmpty()) folders.push_back(paths.smileyFolder.Str());
    // the built-in pictures (default heads, company and fixed entries, the emoticon picker's tab icons)
    if (!paths.rootFolder.IsEmpty()) folders.push_back((paths.rootFolder + u"res/image/").Str());
    // the built-in themes' previews (the settings page)
    if (!paths.rootFolder.IsEmpty()) folders.push_back((paths.rootFolder + u"res/theme/").Str());
    if (paths.accountsFolder.IsEmpty()) return folders;
    // the accounts' folders are named at sign-in: "*" stands for each of them
    const CString account = paths.accountsFolder + u"*/";
    folders.push_back((paths.accountsFolder + kHeadLogoCopyFolder).Str());
    folders.push_back((account + UserFolders::kHeadLogo).Str());
    folders.push_back((account + UserFolders::kEmoticon).Str());
    // the collected emoticons the picker shows
    folders.push_back((account + UserFolders::kImageTemp).Str());
    // the window chooser's thumbnails and icons
    folders.push_back((account + UserFolders::kScreenShare).Str());
    return folders;
}

int InitializeCef(const CString& version) {
    CefMainArgs args;
    static CefClientApp app;  // stays referenced by the engine for the rest of the process
    int code = CefExecuteProcess(args, &app);
    if (code >= 0) return code;
    CefSettings settings;
    settings.no_sandbox = true;
    settings.windowless_rendering_enabled = true;
    settings.remote_debugging_port = GetRandomDebugPort();
    settings.user_agent_suffix = BuildUserAgent(version).Str();
    // The real engine where the windows are on screen; the program's pages, the user's cookies and
    // caches under the data folder, and the developer tools only with the debug setting.
    settings.on_screen = SOUI::WindowSystem().IsOnScreen();
    if (IApp* a = GetModule<IApp>()) {
        settings.web_folder = a->GetAppPaths().webFolder.Str();
        if (!a->GetAppPaths().dataFolder.IsEmpty()) settings.data_path = (a->GetAppPaths().dataFolder + u"web").Str();
        settings.picture_folders = PictureFolders(a->GetAppPaths());
    }
    settings.devtools = SOUI::IsCefDebugEnabled();
    return CefInitialize(args, settings, &app) ? 1 : 0;
}
