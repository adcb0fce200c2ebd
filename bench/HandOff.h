#pragma once
// The floor of a hand-off between two threads: a worker thread and the calling thread, each with a plain
// mutex + condition variable + deque queue of steps. The dispatcher's benchmarks compare with it.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Module/Service/TrdDispatcher.h"

namespace kxbench {

// One thread's queue of steps: a mutex, a condition variable and a deque.
struct HandOffQueue {
    struct Step {
        TaskDelegate run;
        AsyContext* context = nullptr;
        TaskDelegate then;  // queued on the reply queue after `run`
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Step> steps;

    void Post(const Step& step) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            steps.push_back(step);
        }
        cv.notify_one();
    }
    Step Take() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return !steps.empty(); });
        Step s = steps.front();
        steps.pop_front();
        return s;
    }
};

// The reference: a worker thread and the calling thread, each with its queue.
class HandOff {
public:
    HandOff()
        : m_thread([this] {
              for (;;) {
                  HandOffQueue::Step s = m_worker.Take();
                  if (s.run.empty()) return;
                  s.run(s.context);
                  if (!s.then.empty()) m_reply.Post({s.then, s.context, TaskDelegate()});
              }
          }) {}
    ~HandOff() {
        m_worker.Post({});
        m_thread.join();
    }
    void Dispatch(TaskDelegate work, AsyContext* context, TaskDelegate completion) {
        m_worker.Post({work, context, completion});
    }
    // Runs the next completion on the calling thread, waiting for it.
    void RunOne() {
        HandOffQueue::Step s = m_reply.Take();
        s.run(s.context);
    }

private:
    HandOffQueue m_worker, m_reply;
    std::thread m_thread;
};

}  // namespace kxbench
