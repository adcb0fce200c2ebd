#pragma once
// Tessiv's start and end: the command line (the client's "/pid=<id> /version=<text>"), its log, the
// installation's settings, the pipes to the client, the browser engine and the UI library, the crash
// handler (dumps in "Log/DumpLog/browser/" under the program folder), the browser manager, the loop, and
// the shutdown in the opposite order. Without a client process id it ends at once.
#include "base/CString.h"

namespace crashdump {
class ExceptionHandler;
}

namespace tessiv {

class CTessivApp {
public:
    // Exit status without a client (no, an empty, a zero or a non-numeric "/pid", or no such process).
    static constexpr int kExitNoClient = 2;

    // `commandLine`: the program's arguments joined by blanks.
    explicit CTessivApp(CString commandLine) : m_commandLine(std::move(commandLine)) {}

    // The whole program; its exit status: 0 after the client's end, kExitNoClient, or the manager's code
    // of a pipe that could not be had (CBrowserManager).
    int InitInstance();

    // The value of `key` ("/pid", "/version") in the command line: the first occurrence of the key
    // (case-sensitive), then blanks, "=", blanks, and the characters up to the next blank or the end (at
    // most 255). False when the key is missing or no "=" follows it.
    static bool GetCommandLineValue(CString& value, const CString& key, const CString& commandLine);
    // The leading decimal digits as a number; 0 for none, or one beyond the 32-bit range.
    static unsigned long ParseProcessId(const CString& text);

private:
    void InitLogger();
    void ReadSettings();
    bool InitCef(const CString& version);
    void InitBrowserCrashHandler();
    void ShutdownUi();

    CString m_commandLine;
    crashdump::ExceptionHandler* m_crashHandler = nullptr;
};

}  // namespace tessiv
