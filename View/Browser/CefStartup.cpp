#include "View/Browser/CefStartup.h"

#include <cstdlib>
#include <ctime>

#include "platform/cef/Cef.h"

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
    return CString(u"Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   u"Chrome/58.0.3029.81 Safari/537.36/QRN/") +
           version;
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
    settings.user_agent = BuildUserAgent(version).Str();
    return CefInitialize(args, settings, &app) ? 1 : 0;
}
