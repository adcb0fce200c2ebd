#pragma once
// Threads, handles, critical sections and the calling thread's last error.
#include <mutex>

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
// Run on every thread CreateThread starts, before its start routine (the crash handler gives each
// thread an alternate signal stack this way). Null for none.
void SetThreadStartHook(void (*hook)());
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
