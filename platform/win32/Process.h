#pragma once
// Processes started from an argument vector (never a command line, so quotes and blanks in
// arguments are harmless), the process list, and the running program's own file and folder.
#include <string>
#include <vector>

#include "platform/win32/Files.h"
#include "platform/win32/Win32Types.h"

struct PROCESS_INFORMATION {
    HANDLE hProcess = nullptr;  // waitable; signalled when the process has ended
    HANDLE hThread = nullptr;   // a placeholder to close, as on Windows
    DWORD dwProcessId = 0;
    DWORD dwThreadId = 0;
};

// Starts `application` (a path, or a name looked up in PATH when it holds no "/") with the given
// arguments after it; null folder keeps the caller's. The child inherits no handles.
BOOL CreateProcessW(const char16_t* application, const std::vector<std::u16string>& arguments,
                    const char16_t* currentDirectory, PROCESS_INFORMATION* info);
// STILL_ACTIVE while running; the exit status, or 128 + the signal number for a process killed by a signal.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// Ends a process this program started, at once (SIGKILL: it gets no say, as on Windows). The exit code
// is not passed on: GetExitCodeProcess then reports the signal. Only the process itself is ended, not
// the processes it started. TRUE also when it had ended already; FALSE for a handle that is no process.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// A waitable handle of a running process that this program did not start (SYNCHRONIZE access only):
// WaitForSingleObject reports its end. The handle stays bound to that process, so an id that another
// process takes later never passes for it. Null (last error set) when no such process runs.
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// A running process by id, also one this program did not start (through a pidfd: the handle keeps
// naming that process even when it ends and its id is given to another). Waitable: signalled when it has
// ended; TerminateProcess kills it; GetExitCodeProcess says STILL_ACTIVE while it runs and 0 after (the
// status of a process that is not our child cannot be read). Null, with ERROR_INVALID_PARAMETER, when no
// process has that id or it cannot be reached.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

namespace win32 {
// Asks a process (of CreateProcessW or OpenProcess) to end as a session's end does (SIGTERM), so that it
// can close its files first. FALSE when it cannot be reached; TRUE also when it had ended already.
BOOL AskProcessToEnd(HANDLE process);
// Whether the process runs the program file `path` names (the same file, whatever links led to either).
bool ProcessRunsProgram(HANDLE process, const char16_t* path);
}  // namespace win32

constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

struct PROCESSENTRY32W {
    DWORD dwSize = sizeof(PROCESSENTRY32W);
    DWORD cntUsage = 0;
    DWORD th32ProcessID = 0;
    DWORD th32ParentProcessID = 0;  // 0 when it cannot be read
    DWORD cntThreads = 0;
    // The file name of the program the process runs (its executable's name, or its first argument's
    // last element when the executable cannot be read).
    char16_t szExeFile[MAX_PATH] = {};
};

// The processes running now, by ascending id.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);

// `module` must be null: the running program's path. With KESTRIX_HOME set, the program is taken to
// live in that folder (same file name), which is how tests and relocated installations place it.
// Returns the length copied; a short buffer gets the cut path, `size` and ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HINSTANCE module, char16_t* buffer, DWORD size);
BOOL SetCurrentDirectoryW(const char16_t* path);
DWORD GetCurrentDirectoryW(DWORD size, char16_t* buffer);
