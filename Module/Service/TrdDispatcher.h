#pragma once
// The dispatcher: logical threads, each with a dispatch window. A task travels from window to window
// in the messages that run its steps, and nowhere else: a step that waits on a window that goes away
// goes with it (DispWnd). One lock guards the registered threads; the windows of the ids below
// kFastIds are also read without it. Nothing is locked while a step runs or a message is posted.
//
// A temporary thread whose task ended waits a short while (up to kTemporaryIdleMs, at most
// kMaxIdleTemporaries of them) for the next temporary task before it ends: a task still gets a thread
// of its own at once, never a place behind another task, but many short tasks in a row (the pictures of
// a first sign-in) no longer pay for starting and ending a thread each. A task that finds no idle thread
// goes to the starter, a thread of the dispatcher's that makes the new thread: the caller (mostly the
// user-interface thread) never waits for a thread to be made.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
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
    // Temporary tasks waiting for the starter to make their thread.
    int TemporariesToStart();

    // IDispWndHolder
    void OnTaskDone(int taskId) override;

    // IModule: registers the user-interface thread and starts the workers 3, 5, 4, 7, 8, 9 and the
    // starter of temporary threads.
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
    // Makes a temporary thread for the task; false when none can be made (the task is still the caller's).
    bool StartTemporary(Task* task);
    // The starter's loop: makes a thread for each queued task (or hands it to a thread that came idle).
    void RunStarter();
    // Makes the starter unless it runs or ends (the Locked one under m_idleLock).
    void StartStarter();
    void StartStarterLocked();
    // Ends the starter once it has started what was queued, and waits for it.
    void EndStarter();
    // Runs the task, then (waitForMore) the tasks handed to the thread while it waits idle.
    void RunTemporaryTask(Task* task, bool waitForMore = true);
    // Hands the task to an idle temporary thread; false when none is free. Called under m_idleLock.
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
    std::condition_variable m_idleWake;  // an idle thread's: a task handed over, or the end
    std::condition_variable m_idleLeft;  // the destructor's: the last idle thread left its wait
    std::deque<Task*> m_handedOver;
    int m_idle = 0;
    bool m_idleEnding = false;
    // The starter and the tasks queued for it (under m_idleLock). While it ends, callers start threads
    // themselves.
    std::condition_variable m_startWake;
    std::deque<Task*> m_toStart;
    std::thread m_starter;
    bool m_starterEnding = false;
};
