#pragma once
// Cuts a server's connections that make no progress for a time-out, so that a client that sends its
// request head too slowly, or takes the answer's blocks too slowly, loses its connection instead of
// holding a server thread for ever. A connection's clock starts when it is watched and again at every
// Touch; one thread of the watchdog looks at the clocks a few times per time-out while a connection is
// watched, and sleeps without a clock while none is.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

#include "Module/File/Component/ConnectionBreaker.h"

namespace Poco::Net {
class Socket;
}

class IdleWatchdog {
public:
    explicit IdleWatchdog(std::chrono::milliseconds timeout);
    // Stops the checking thread. Scopes must have ended before.
    ~IdleWatchdog();
    IdleWatchdog(const IdleWatchdog&) = delete;
    IdleWatchdog& operator=(const IdleWatchdog&) = delete;

    // One watched connection.
    struct Entry {
        ConnectionBreaker breaker;
        std::atomic<std::int64_t> deadline{0};  // steady clock, milliseconds
        bool cut = false;
    };

    // Watches `socket`, the calling thread's connection, while the scope lives (one scope per thread).
    class Scope {
    public:
        Scope(IdleWatchdog& watchdog, const Poco::Net::Socket& socket);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        IdleWatchdog& m_watchdog;
        std::list<Entry>::iterator m_entry;
    };

    // The calling thread's connection made progress: its clock starts again. Nothing outside a Scope.
    static void Touch();
    // Connections cut so far.
    int Cuts() const { return m_cuts.load(); }

private:
    static std::int64_t Now();
    void Run();

    const std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::list<Entry> m_entries;
    std::atomic<int> m_cuts{0};
    std::thread m_thread;
};
