#pragma once
// The thread that owns a user agent's stack: it runs posted tasks in order and, between them and at
// least every period, the stack's loop step. Other threads hand it work and wait for the answer with a
// bound; on the thread itself the work runs inline.
//
// Between steps the thread waits on its own, or, once the stack gave it one, in the stack's wait (which
// reads the stack's sockets the moment they have data, where a plain wait would leave them until the
// next step). Such a wait watches WakeHandle, which is readable while posted work waits.
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace XQ {

class LibraryThread {
public:
    LibraryThread();
    ~LibraryThread();
    LibraryThread(const LibraryThread&) = delete;
    LibraryThread& operator=(const LibraryThread&) = delete;

    // `step` runs after each batch of tasks and at least every `periodMs`.
    void Start(std::function<void()> step, int periodMs);
    // Runs what is queued, then ends the thread and waits for it. Not on the thread itself.
    void Stop();
    bool Running() const;
    bool IsCurrent() const { return std::this_thread::get_id() == m_id.load(); }
    std::thread::id Id() const { return m_id.load(); }

    // The longest wait between two steps from now on (a thread that expects news soon steps more often).
    void SetPeriod(int periodMs) { m_periodMs.store(periodMs > 0 ? periodMs : 20); }

    // On the thread: how it waits between steps from now on; `wait(ms)` returns once WakeHandle is
    // readable, or when it chooses, at the latest after ms. Null: the thread's own wait.
    void SetWait(std::function<void(int)> wait) { m_customWait = std::move(wait); }
    // A descriptor that is readable while posted work waits (and after Stop); -1 when there is none.
    int WakeHandle() const { return m_wakeFd; }

    // False when the thread does not run (the task is dropped).
    bool Post(std::function<void()> task);

    // Runs `work` on the thread and returns its result, or nullopt when the thread does not run or did not
    // finish it within `timeoutMs` (it may still run later: capture nothing by reference).
    template <class F>
    auto Invoke(F work, int timeoutMs) -> std::optional<decltype(work())> {
        using R = decltype(work());
        if (IsCurrent()) return work();
        struct Pending {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<R> result;
        };
        auto pending = std::make_shared<Pending>();
        if (!Post([pending, work = std::move(work)]() mutable {
                R r = work();
                std::lock_guard<std::mutex> lock(pending->mutex);
                pending->result.emplace(std::move(r));
                pending->done.notify_all();
            }))
            return std::nullopt;
        std::unique_lock<std::mutex> lock(pending->mutex);
        pending->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pending->result.has_value(); });
        return std::move(pending->result);
    }

private:
    void Loop();
    void SignalWake();
    void DrainWake();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_quit = false;
    bool m_running = false;
    std::function<void()> m_step;
    std::function<void(int)> m_customWait;  // the thread's own
    int m_wakeFd = -1;
    std::atomic<int> m_periodMs{20};
    std::thread m_thread;
    std::atomic<std::thread::id> m_id{};
};

}  // namespace XQ
