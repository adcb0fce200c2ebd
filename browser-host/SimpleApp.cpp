#include "browser-host/SimpleApp.h"

#include <algorithm>

#include "Module/Service/MyApp.h"
#include "View/Browser/CefStartup.h"
#include "platform/soui/NativeWindow.h"

namespace tessiv {
namespace {

// The folder above `folder` with a final "/"; `folder` itself when it has none.
CString Parent(const CString& folder) {
    CString f = folder;
    while (!f.IsEmpty() && (f.Right(1) == u"/" || f.Right(1) == u"\\")) f = f.Left(f.GetLength() - 1);
    const int slash = std::max(f.ReverseFind(u'/'), f.ReverseFind(u'\\'));
    return slash < 0 ? folder : f.Left(slash + 1);
}

}  // namespace

CefSettings SimpleApp::Configure(const CString& programFolder, const CString& version) {
    const CString root = Parent(programFolder);
    CMyApp::ApplyTlsTrustSetting(root + u"config/AppConfig.ini");
    CefSettings settings;
    settings.no_sandbox = true;
    settings.windowless_rendering_enabled = false;  // windowed browsers
    settings.persist_session_cookies = false;
    settings.user_agent_suffix = BuildUserAgent(version).Str();
    settings.on_screen = SOUI::WindowSystem().IsOnScreen();
    settings.web_folder = (root + u"res/web/").Str();
    // data_path stays empty (cookies and caches in memory); remote_debugging_port 0, devtools off
    return settings;
}

}  // namespace tessiv
