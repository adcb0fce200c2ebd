#pragma once
// Named mutexes as markers that a name is in use, across processes: each handle holds a shared lock
// on a lock file named after the mutex (in $XDG_RUNTIME_DIR/kestrix-mutex, else /tmp/kestrix-mutex-<uid>,
// else $HOME/.kestrix-mutex: the first that is a 0700 folder of the user's own); the mutex exists while
// any handle to it is open anywhere. Ownership (waiting on and releasing a mutex) is not offered.
#include "platform/win32/Files.h"

constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

// Sets ERROR_ALREADY_EXISTS when the named mutex existed (the handle then names the existing one).
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* security, BOOL initialOwner, const char16_t* name);
// Null and ERROR_FILE_NOT_FOUND when no handle to that name is open.
HANDLE OpenMutexW(DWORD access, BOOL inherit, const char16_t* name);
