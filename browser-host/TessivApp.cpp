/*
 * Runs the browser host from the command line to the exit code. InitInstance reads the client's
 * process id first and returns before anything is started if there is none; otherwise it brings up
 * log, modules, settings, pipe, engine and crash handler in that order, runs the UI loop and takes
 * the exit code from the browser manager. The pipe stops while the manager still exists, and the
 * UI goes down only after the manager is destroyed. The logger is closed last, so that the
 * shutdown can still write to it.
 */
#include "browser-host/TessivApp.h"

#include <climits>

#include "Module/Service/ModuleRegistry.h"
#include "base/IniSettings.h"
#include "base/InputLimits.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "browser-host/BrowserDlg.h"
#include "browser-host/BrowserManager.h"
#include "browser-host/ModuleList.h"
#include "browser-host/NamePipeClient.h"
#include "browser-host/SimpleApp.h"
#include "browser-host/UIApplication.h"
#include "platform/cef/Cef.h"
#include "platform/crashdump/CrashDump.h"
#include "platform/win32/Mutex.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"

namespace tessiv {
namespace {

const char* const kAppTag = "Tessiv";
constexpr int kValueChars = 255;

}  // namespace

// The key is searched as plain text and only its first place counts. In "/pid=1234 /version=7" the
// key "/pid" ends at position 4, where the "=" stands, and the value runs from 5 to the blank at
// 9: "1234". An "=" at the very end gives an empty value and still true.
bool CTessivApp::GetCommandLineValue(CString& value, const CString& key, const CString& commandLine) {
    value.Empty();
    const std::u16string& line = commandLine.Str();
    const std::size_t found = line.find(key.Str());
    // An empty key would be found at position 0, so it needs a test of its own.
    if (key.IsEmpty() || found == std::u16string::npos) return false;
    std::size_t at = found + key.Str().size();
    while (at < line.size() && line[at] == u' ') ++at;
    if (at >= line.size() || line[at] != u'=') return false;
    ++at;
    while (at < line.size() && line[at] == u' ') ++at;
    const std::size_t end = line.find(u' ', at);
    value = CString(std::u16string_view(line).substr(at, end == std::u16string::npos ? std::u16string::npos : end - at)
                        .substr(0, kValueChars));
    return true;
}

unsigned long CTessivApp::ParseProcessId(const CString& text) {
    unsigned long long id = 0;
    for (char16_t c : text.Str()) {
        if (c < u'0' || c > u'9') break;
        id = id * 10 + static_cast<unsigned>(c - u'0');
        // Checked after each digit, so the 64-bit sum cannot overflow: "2147483647" passes,
        // "2147483648" gives 0, and "12ab" stops at the letter with 12.
        if (id > INT_MAX) return 0;
    }
    return static_cast<unsigned long>(id);
}

int CTessivApp::InitInstance() {
    CString text;
    // The result needs no test: a failed search leaves the text empty, which parses to 0.
    GetCommandLineValue(text, u"/pid", m_commandLine);
    const unsigned long clientId = ParseProcessId(text);
    if (clientId == 0) return kExitNoClient;  // no pipe, no engine, no window
    CString version;
    GetCommandLineValue(version, u"/version", m_commandLine);

    InitLogger();
    KLOG_INFO(kAppTag, u"strPid : %d", static_cast<int>(clientId));
    RegisterStaticModules();
    ModuleRegistry::Instance().LoadAll();
    ReadSettings();
    // the client's process by a handle bound to it, taken before its pipes are: what listens there is
    // checked against that process
    HANDLE client = OpenProcess(SYNCHRONIZE, FALSE, clientId);
    int exitCode = kExitNoClient;
    if (!client) {
        KLOG_ERROR(kAppTag, u"the client %d does not run", static_cast<int>(clientId));
    } else {
        NamePipeClient& pipe = NamePipeClient::Instance();
        pipe.Start(clientId);
        // A failed start is kept rather than returned, so that the pipe and the log are still
        // closed below.
        const bool engine = InitCef(version);
        InitBrowserCrashHandler();
        {
            CBrowserManager manager(client, pipe);
            if (engine && manager.Create()) {
                UIApplication::GetInstance()->Run();
                exitCode = manager.ExitCode();
            } else {
                exitCode = 1;
            }
            pipe.Stop();
        }
        ShutdownUi();
    }
    delete m_crashHandler;
    m_crashHandler = nullptr;
    SetThreadStartHook(nullptr);
    ModuleRegistry::Instance().ShutdownAll();
    KLOG_INFO(kAppTag, u"Tessiv ends (%d)", exitCode);
    Logger::Destroy();
    return exitCode;
}

void CTessivApp::InitLogger() {
    Logger* logger = Logger::Instance();
    logger->StartThread();
    logger->SetLogFile(StringHelper::CStringToAnsi(ProgramFolder() + u"/log/"), "tessiv.log");
}

// The installation's settings Tessiv heeds: the bounds on what the client sends, and the parameter of
// pages opened from a page with the user's identity.
void CTessivApp::ReadSettings() {
    const IniSettings app(ProgramFolder() + u"/../config/AppConfig.ini");
    SetInputLimits(ReadInputLimits(app));
    CBrowserDlg::SetIdentifiedPageParameter(app.GetString(u"Browser.IdentifiedPageParam", CBrowserDlg::kDefaultIdentifiedPageParameter));
}

bool CTessivApp::InitCef(const CString& version) {
    if (!CefInitialize(CefMainArgs(), SimpleApp::Configure(ProgramFolder(), version), nullptr)) {
        KLOG_ERROR(kAppTag, u"the browser engine could not be started");
        return false;
    }
    // Only after the engine has started, since the loops that Init sets up call into it at each
    // idle step.
    UIApplication::GetInstance()->Init();
    return true;
}

void CTessivApp::InitBrowserCrashHandler() {
    const CString folder = ProgramFolder() + u"/Log/DumpLog/browser/";
    m_crashHandler = new crashdump::ExceptionHandler(StringHelper::CStringToUtf8(folder), nullptr, nullptr);
    SetThreadStartHook(&crashdump::PrepareThread);
}

void CTessivApp::ShutdownUi() {
    UIApplication::GetInstance()->Uninit();
    UIApplication::DestroyInstance();
}

}  // namespace tessiv
