/*
 * Wraps Win32 calls that ask about the system and the process, start a program, and end the
 * browser hosts. The start ties most of them together: the version and administrator tests choose
 * between a plain shell start and one made with a token copied from the taskbar's process.
 * Failures come back as false or null, or end the work early, without an error code. Handles
 * opened here are closed here, except the token GetShellProcessToken returns.
 */
#include "installer-plugin/win32/SystemHelpers.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include "installer-plugin/BrowserHosts.h"

namespace instrel {

namespace {
// CreateProcessWithTokenW, looked up once: ADVAPI32.dll is loaded on first need and kept.
using CreateProcessWithTokenFn = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                               LPPROCESS_INFORMATION);
HMODULE g_advapi = nullptr;

// Null when the DLL or the export cannot be had; RunAsDesktopUser then reports false.
CreateProcessWithTokenFn CreateProcessWithToken() {
    if (!g_advapi) g_advapi = LoadLibraryW(L"ADVAPI32.dll");
    return g_advapi ? reinterpret_cast<CreateProcessWithTokenFn>(
                          reinterpret_cast<void*>(GetProcAddress(g_advapi, "CreateProcessWithTokenW")))
                    : nullptr;
}
}  // namespace

// The comparison runs from major to minor to service pack, and a greater major decides at once:
// 10.0 passes a test for 6.1 although its minor is 0.
bool IsWindowsVersionAtLeast(WORD minor) {
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = 6;
    info.dwMinorVersion = minor;
    info.wServicePackMajor = 0;
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

bool IsRunAsAdmin() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators))
        return false;
    // A null token means the caller's own. With UAC, an administrator's unelevated token holds the
    // group for denial only, which does not count as membership.
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
    FreeSid(administrators);
    return member != FALSE;
}

HANDLE GetShellProcessToken() {
    const HWND shell = FindWindowW(L"Shell_TrayWnd", nullptr);
    DWORD pid = 0;
    if (!shell || !GetWindowThreadProcessId(shell, &pid) || !pid) return nullptr;
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!process) return nullptr;
    HANDLE token = nullptr, primary = nullptr;
    if (OpenProcessToken(process, TOKEN_DUPLICATE, &token)) {
        // The process start needs a primary token, so the shell's token is duplicated as one
        // rather than passed on.
        if (!DuplicateTokenEx(token, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary))
            primary = nullptr;
        CloseHandle(token);
    }
    CloseHandle(process);
    return primary;
}

bool RunAsDesktopUser(const std::wstring& commandLine) {
    if (!IsWindowsVersionAtLeast(0) || !IsRunAsAdmin()) {
        const HINSTANCE result = ShellExecuteW(nullptr, L"open", commandLine.c_str(), L"", nullptr, SW_SHOWNORMAL);
        // ShellExecuteW reports success as a value above 32; a missing file gives 2, hence false.
        return reinterpret_cast<INT_PTR>(result) > 32;
    }
    const HANDLE token = GetShellProcessToken();
    // No fallback to a plain start here: that would pass on the elevation.
    if (!token) return false;
    bool started = false;
    if (const CreateProcessWithTokenFn create = CreateProcessWithToken()) {
        // The call may write into its command line, so it gets a copy.
        std::wstring line = commandLine;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (create(token, LOGON_WITH_PROFILE, nullptr, line.data(), NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                   &process)) {
            // Closing these handles leaves the started program running.
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
            started = true;
        }
    }
    CloseHandle(token);
    return started;
}

void KillBrowserHostProcesses() {
    DWORD ownSession = 0;
    // Without the own session there is nothing to compare with, so no process is ended.
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &ownSession)) return;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        DWORD session = 0;
        if (!ProcessIdToSessionId(entry.th32ProcessID, &session)) continue;
        if (!IsOwnBrowserHost(reinterpret_cast<const char16_t*>(entry.szExeFile), session, ownSession)) continue;
        // Null when the process has ended meanwhile or denies access; the walk goes on.
        // Termination is not waited for.
        if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
}

}  // namespace instrel
