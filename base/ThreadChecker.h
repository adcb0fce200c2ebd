#pragma once
// Confines an object to one thread without a lock, checked in debug builds (base/Check.h): the first
// call of CalledOnValidThread binds the checker to the calling thread, later calls must come from it.
// Binding at first use, not at construction, lets an object be made on one thread and handed to the
// thread that uses it.
#include <atomic>
#include <thread>

#include "base/Check.h"

class ThreadChecker {
public:
    // True on the bound thread (binding it when unbound); always true when checks are off.
    bool CalledOnValidThread() const {
#if KX_DCHECK_IS_ON
        std::thread::id unbound;
        const std::thread::id self = std::this_thread::get_id();
        return m_owner.compare_exchange_strong(unbound, self) || unbound == self;
#else
        return true;
#endif
    }
    // The next call binds the checker again, to whichever thread makes it.
    void DetachFromThread() {
#if KX_DCHECK_IS_ON
        m_owner = std::thread::id();
#endif
    }

private:
#if KX_DCHECK_IS_ON
    mutable std::atomic<std::thread::id> m_owner{};
#endif
};
