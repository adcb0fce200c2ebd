/*
 * Enters a critical section on construction and leaves it on destruction, so early returns and
 * exceptions unlock too. Copying is barred, since a second guard would leave the section twice.
 */
#pragma once
// The scoped guard over a critical section.
#include "platform/win32/Thread.h"

namespace CriticalSection {
inline void Lock(CRITICAL_SECTION* cs) { EnterCriticalSection(cs); }
inline void Unlock(CRITICAL_SECTION* cs) { LeaveCriticalSection(cs); }
}  // namespace CriticalSection

class AutoLock {
public:
    explicit AutoLock(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
    ~AutoLock() { LeaveCriticalSection(m_cs); }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    CRITICAL_SECTION* m_cs;
};
