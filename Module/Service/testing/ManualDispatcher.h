#pragma once
// A dispatcher whose logical threads are queues that the test runs when it says, so that hand-offs
// between threads are tested step by step, without real threads and without waiting.
//
// Dispatch queues the work step on the target's queue; running it queues the completion, when there is
// one, on the reply thread's queue. Nothing runs until the test calls RunNext, RunAll or RunUntilIdle,
// and then on the test's own thread. While a step runs, GetCurrentTrdId reports the logical thread of
// its queue (0 for queue 1, as a real temporary thread is not registered); outside the steps it
// reports 2 on the thread that loaded the dispatcher (the test plays the user-interface thread, as
// CTrdDispatcher::Load makes its caller) and, on another thread, the id that thread registered.
//
// Refusals are those of the real dispatcher: an empty work step, a target that is not registered
// (UnRegThread drops its queued steps), and, for tests of refusal paths, a target the test refuses.
// As in the real dispatcher, a step that will never run gives up its context (deleted once): a
// completion whose reply thread is not registered when the work has run (also counted), and steps left
// queued when their thread unregisters, at Clear or when the dispatcher goes. A step that throws ends
// as if it had returned; after a work step its completion still runs.
//
// Safe to call from several threads (a library's thread may register itself or post to thread 2);
// steps run with no lock held, so they may dispatch again.
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Module/Service/IModule.h"
#include "Module/Service/ITrdDispatch.h"

class ManualDispatcher : public ITrdDispatch, public ModuleImpl<ManualDispatcher> {
public:
    static constexpr int kFirstTaskId = 10000;

    ManualDispatcher() = default;
    ~ManualDispatcher() override;

    // ITrdDispatch
    int RegThread(int id, bool ownsLoop) override;
    int UnRegThread(int id) override;
    int Dispatch(TaskDelegate work, int target, AsyContext* context, TaskDelegate completion, int reply) override;
    int CreateTrd(int id) override;
    int GetCurrentTrdId() override;
    int IsLoaded() override;

    // IModule: the calling thread becomes thread 2; the workers 3, 5, 4, 7, 8 and 9 are registered.
    void Load() override;
    // Unregisters every thread; queued steps are dropped, their contexts deleted.
    void Clear() override;

    // Runs the oldest step queued for `id`: true when there was one.
    bool RunNext(int id);
    // Runs the steps of `id`, those queued meanwhile included, until its queue is empty; how many ran.
    int RunAll(int id);
    // Runs every queue's steps in the order they were queued until all are empty; how many ran.
    int RunUntilIdle();

    // Dispatch to `id` returns 0 while refused (the thread stays registered).
    void Refuse(int id, bool refuse = true);
    std::size_t Pending(int id) const;
    std::size_t PendingTotal() const;
    bool IsRegistered(int id) const;
    // Completions dropped because their reply thread was not registered.
    int DroppedCompletions() const;

private:
    struct Step {
        long sequence;
        int taskId;
        int thread;
        TaskDelegate step;
        AsyContext* context;
        bool isWork;
        TaskDelegate completion;  // work steps: what follows on `reply`
        int reply;
    };

    // Deletes the contexts of steps that will never run; called without the lock, since a context's
    // destructor may dispatch again.
    static void DeleteContexts(std::deque<Step>& steps);
    // Takes the oldest step of `id` (any queue when id is 0); false when there is none.
    bool Take(int id, Step& step);
    void Run(const Step& step);

    mutable std::mutex m_mutex;
    int m_loaded = 0;
    int m_nextTaskId = kFirstTaskId;
    long m_nextSequence = 0;
    int m_dropped = 0;
    std::set<int> m_threads;                    // registered logical ids
    std::set<int> m_refused;
    std::map<std::thread::id, int> m_osThreads;  // threads that registered themselves, and the loading one
    std::map<std::thread::id, int> m_running;    // the step each thread is running
    std::map<int, std::deque<Step>> m_queues;
};
