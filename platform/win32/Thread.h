#pragma once
// Threads, handles, critical sections and the calling thread's last error.
#include <mutex>
#include <thread>
#include <utility>

#include "platform/win32/Win32Types.h"

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
DWORD GetLastError();
void SetLastError(DWORD error);

// The thread runs `start(param)`; with CREATE_SUSPENDED it waits for ResumeThread. The thread's
// windows and message queue are torn down when `start` returns, before waiters are released.
HANDLE CreateThread(void* security, std::size_t stackSize, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                    DWORD* threadId);
DWORD ResumeThread(HANDLE thread);
// Run on every thread the program starts, before its work (the crash handler gives each thread an
// alternate signal stack this way). Null for none.
void SetThreadStartHook(void (*hook)());
// Runs the hook on the calling thread. StartThread and CreateThread do it; a thread that a library
// starts for the program (a server's pool) does it before the program's work. The hook must be
// harmless when run twice.
void RunThreadStartHook();

// The one way the program starts a thread (CreateThread uses it too): a std::thread that runs the
// start hook, then `work`.
template <class Work>
std::thread StartThread(Work&& work) {
    return std::thread([work = std::forward<Work>(work)]() mutable {
        RunThreadStartHook();
        work();
    });
}
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// Manual- or auto-reset events.
HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, const char16_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

// Recursive, like its Windows namesake. Not copyable.
struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
