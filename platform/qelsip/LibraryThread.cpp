#include "platform/qelsip/LibraryThread.h"

#include "platform/win32/Thread.h"

namespace XQ {

void LibraryThread::Start(std::function<void()> step, int periodMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running) return;
    m_step = std::move(step);
    m_periodMs.store(periodMs > 0 ? periodMs : 20);
    m_quit = false;
    m_running = true;
    m_thread = StartThread([this] { Loop(); });
    m_id.store(m_thread.get_id());
}

void LibraryThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || IsCurrent()) return;
        m_quit = true;
    }
    m_wake.notify_all();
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
            m_wake.wait_for(lock, std::chrono::milliseconds(m_periodMs.load()),
                            [this] { return !m_tasks.empty() || m_quit; });
            batch.swap(m_tasks);
            quit = m_quit;
        }
        for (auto& task : batch) task();  // no lock held: tasks call listeners
        if (quit && batch.empty()) break;
        if (m_step) m_step();
    }
}

}  // namespace XQ
