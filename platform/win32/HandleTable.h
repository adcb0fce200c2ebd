#pragma once
// Kernel-object handles: every HANDLE names one object in a process-wide table until CloseHandle.
// Threads, events, files, processes and mutexes register their objects here.
#include <memory>

#include "platform/win32/Win32Types.h"

namespace win32 {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Waits until the object is signalled; false on time-out. Objects that cannot be waited on say false at once.
    virtual bool Wait(DWORD milliseconds) {
        (void)milliseconds;
        return false;
    }
    virtual bool Waitable() const { return false; }
};

HANDLE NewHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
bool ReleaseHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace win32
