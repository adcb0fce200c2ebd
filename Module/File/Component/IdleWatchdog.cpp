/*
 * Runs one thread that cuts connections whose deadline has passed. A Scope adds an entry to the
 * shared list and points its thread's t_current at it, so that Touch can move the deadline without
 * a lock or an argument. The list itself is read and changed only under m_mutex.
 */
#include "Module/File/Component/IdleWatchdog.h"

#include <algorithm>

#include "base/Logger.h"
#include "platform/win32/Thread.h"

namespace {

struct Current {
    IdleWatchdog::Entry* entry = nullptr;
    std::int64_t timeoutMs = 0;
};
thread_local Current t_current;

}  // namespace

// A time-out of zero or less becomes 1 ms. The thread is the last member, so the mutex, list and
// flags exist before Run uses them.
IdleWatchdog::IdleWatchdog(std::chrono::milliseconds timeout)
    : m_timeout(std::max(timeout, std::chrono::milliseconds(1))), m_thread(StartThread([this] { Run(); })) {}

IdleWatchdog::~IdleWatchdog() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

std::int64_t IdleWatchdog::Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

IdleWatchdog::Scope::Scope(IdleWatchdog& watchdog, const Poco::Net::Socket& socket) : m_watchdog(watchdog) {
    bool first;
    {
        std::lock_guard<std::mutex> lock(watchdog.m_mutex);
        first = watchdog.m_entries.empty();
        m_entry = watchdog.m_entries.emplace(watchdog.m_entries.end());
        // Set under the lock, because the initial 0 would look long expired to the checking thread
        // and the new connection would be cut at once.
        m_entry->deadline = Now() + watchdog.m_timeout.count();
    }
    if (first) watchdog.m_wake.notify_all();  // the checking thread sleeps without a clock while nothing is watched
    m_entry->breaker.Watch(socket);
    t_current = Current{&*m_entry, watchdog.m_timeout.count()};
}

IdleWatchdog::Scope::~Scope() {
    // Cleared before the erase, so that Touch never follows a pointer to a removed entry.
    t_current = Current();
    std::lock_guard<std::mutex> lock(m_watchdog.m_mutex);
    m_watchdog.m_entries.erase(m_entry);
}

void IdleWatchdog::Touch() {
    if (t_current.entry) t_current.entry->deadline.store(Now() + t_current.timeoutMs, std::memory_order_relaxed);
}

void IdleWatchdog::Run() {
    // A few looks per time-out: a connection is cut between one and about 1.25 time-outs after its
    // last progress.
    const auto period = std::clamp(m_timeout / 4, std::chrono::milliseconds(20), std::chrono::milliseconds(1000));
    // A time-out of 2000 ms is looked at every 500 ms, one of 30000 ms every 1000, one of 40 ms
    // every 20. The lock is held through the scan, so no entry is erased while it is being cut.
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_entries.empty()) {
            // Nothing to watch: no clock ticks until a connection comes.
            m_wake.wait(lock, [this] { return m_stopping || !m_entries.empty(); });
            continue;
        }
        m_wake.wait_for(lock, period);
        const std::int64_t now = Now();
        for (Entry& entry : m_entries) {
            if (entry.cut || now <= entry.deadline.load(std::memory_order_relaxed)) continue;
            entry.cut = true;
            entry.breaker.Break();
            ++m_cuts;
            KLOG_WARN("file", u"connection idle for %d ms : cut", static_cast<int>(m_timeout.count()));
        }
    }
}
