#pragma once
// The dispatcher: logical threads, each with a dispatch window. A task travels from window to window
// in the messages that run its steps, and nowhere else: a step that waits on a window that goes away
// goes with it (DispWnd). One lock guards the registered threads; the windows of the ids below
// kFastIds are also read without it. Nothing is locked while a step runs or a message is posted.
//
// A temporary thread whose task ended waits a short while (up to kTemporaryIdleMs, at most
// kMaxIdleTemporaries of them) for the next temporary task before it ends: a task still gets a thread
// of its own at once, never a place behind another task, but many short tasks in a row (the pictures of
// a first sign-in) no longer pay for starting and ending a thread each.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Module/Service/DispWnd.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITrdDispatch.h"
#include "platform/win32/Thread.h"

class CTrdDispatcher : public ITrdDispatch, public IDispWndHolder, public ModuleImpl<CTrdDispatcher> {
public:
    static constexpr int kFirstTaskId = 10000;
    static constexpr int kMaxIdleTemporaries = 8;
    static constexpr DWORD kTemporaryIdleMs = 2000;

    CTrdDispatcher();
    ~CTrdDispatcher() override;

    // ITrdDispatch
    int RegThread(int id, bool ownsLoop) override;
    int UnRegThread(int id) override;
    int Dispatch(TaskDelegate work, int target, AsyContext* context, TaskDelegate completion, int reply) override;
    int CreateTrd(int id) override;
    int GetCurrentTrdId() override;
    int IsLoaded() override;

    // Whether a thread is registered under the id.
    bool IsRegistered(int id);
    // Temporary threads waiting idle for a task.
    int IdleTemporaries();

    // IDispWndHolder
    void OnTaskDone(int taskId) override;

    // IModule: registers the user-interface thread and starts the workers 3, 5, 4, 7, 8, 9.
    void Load() override;
    // Unregisters every thread, smallest id first, and waits for the workers and for the temporary
    // threads still running a task to end (their completions are then dropped), so that nothing of the
    // dispatcher's outlives the modules; idle temporary threads end at once.
    void Clear() override;

private:
    using Task = DispWnd::Task;
    struct ThreadRecord {
        int id;
        bool ownsLoop;
        DWORD osThreadId;
        std::unique_ptr<DispWnd> window;
        HWND hwnd;  // the window's handle, kept: the window clears its own when destroyed
    };
    struct StartRecord {
        int id;
        bool temporary;
        Task* task;  // temporary threads: the task they run
        CTrdDispatcher* dispatcher;
        HANDLE registered;  // set once a worker has registered (or failed to)
    };

    // Waits, bounded, until every worker whose loop the dispatcher owns has run what was queued for it.
    void DrainWorkers();
    static DWORD RunLoopStatic(LPVOID param);
    bool CreateTempTrd(Task* task);
    // Runs the task, then the tasks handed to the thread while it waits idle.
    void RunTemporaryTask(Task* task);
    // Hands the task to an idle temporary thread; false when none is free.
    bool HandToIdleTemporary(Task* task);
    // Wakes the idle temporary threads to end, and keeps new ones from waiting.
    void EndIdleTemporaries();
    // Queues the task's completion on its reply thread, or ends the task when the reply thread is gone.
    void QueueCompletion(Task* task);
    // The window of a registered thread, null for another id.
    HWND WindowOf(int id);

    static constexpr int kFastIds = 16;  // ids below this are found without the lock
    // Moves on whenever any dispatcher registers or unregisters a thread (or is made or destroyed):
    // threads keep their GetCurrentTrdId answer while it stands still.
    static std::atomic<unsigned long long> s_generation;

    std::mutex m_lock;
    int m_loaded = 0;
    std::atomic<int> m_nextTaskId{kFirstTaskId};
    std::map<int, ThreadRecord> m_threads;
    std::atomic<HWND> m_fast[kFastIds] = {};  // the windows of m_threads by id, for the ids below kFastIds
    std::vector<HANDLE> m_workers;      // the worker threads, for the wait at shutdown
    std::vector<HANDLE> m_temporaries;  // temporary threads not yet seen ended

    // Idle temporary threads and the tasks handed to them (each handed task has a thread waiting for it).
    std::mutex m_idleLock;
    std::condition_variable m_idleWake;
    std::deque<Task*> m_handedOver;
    int m_idle = 0;
    bool m_idleEnding = false;
};
