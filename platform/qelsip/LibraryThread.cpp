/*
 * Runs one worker thread that alternates between emptying a task queue and calling a repeated
 * step. Post fills the queue and Loop takes it a batch at a time, both under m_mutex, which also
 * guards the run and quit flags. Post and Stop signal an eventfd as well as a condition variable,
 * because the thread may be waiting on either.
 */
#include "platform/qelsip/LibraryThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/win32/Thread.h"

namespace XQ {

LibraryThread::LibraryThread() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LibraryThread::~LibraryThread() {
    Stop();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

// A full counter is readable all the same; an empty one has nothing to drain.
void LibraryThread::SignalWake() {
    const std::uint64_t one = 1;
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0) return;
}

void LibraryThread::DrainWake() {
    std::uint64_t count = 0;
    if (m_wakeFd >= 0 && ::read(m_wakeFd, &count, sizeof count) < 0) return;
}

void LibraryThread::Start(std::function<void()> step, int periodMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running) return;
    m_step = std::move(step);
    m_periodMs.store(periodMs > 0 ? periodMs : 20);
    m_quit = false;
    m_running = true;
    m_thread = StartThread([this] { Loop(); });
    // Loop's first lock waits for the mutex held here, so the id is stored before a step or task
    // can ask IsCurrent.
    m_id.store(m_thread.get_id());
}

void LibraryThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || IsCurrent()) return;
        m_quit = true;
        SignalWake();
    }
    m_wake.notify_all();
    // Joined without the mutex, which Loop needs to take the last tasks and see m_quit.
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_id.store(std::thread::id());
}

bool LibraryThread::Running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running && !m_quit;
}

bool LibraryThread::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || m_quit) return false;
        m_tasks.push_back(std::move(task));
        SignalWake();
    }
    m_wake.notify_one();
    return true;
}

void LibraryThread::Loop() {
    for (;;) {
        std::deque<std::function<void()>> batch;
        bool quit = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const int period = m_periodMs.load();
            if (m_customWait && m_tasks.empty() && !m_quit) {
                // Work posted from here on makes the wake descriptor readable, which ends the wait.
                lock.unlock();
                m_customWait(period);
                lock.lock();
            } else {
                m_wake.wait_for(lock, std::chrono::milliseconds(period), [this] { return !m_tasks.empty() || m_quit; });
            }
            batch.swap(m_tasks);
            quit = m_quit;
            // Drained under the mutex that Post signals under, so no signal is lost whose task
            // missed this batch.
            DrainWake();  // what is posted later signals anew
        }
        for (auto& task : batch) task();  // no lock held: tasks call listeners
        // A batch keeps its size after running: with two tasks queued at Stop, this pass runs both
        // and steps, and the next finds none and leaves.
        if (quit && batch.empty()) break;
        if (m_step) m_step();
    }
}

}  // namespace XQ
