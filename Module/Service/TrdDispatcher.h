#pragma once
// The dispatcher: logical threads, each with a dispatch window. A task travels from window to window
// in the messages that run its steps. One lock guards the threads, the task counter and the windows'
// tables of queued tasks; it is never held while a step runs or a message is posted.
#include <map>
#include <memory>
#include <vector>

#include "Module/Service/DispWnd.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITrdDispatch.h"
#include "platform/win32/Thread.h"

class CTrdDispatcher : public ITrdDispatch, public IDispWndHolder, public ModuleImpl<CTrdDispatcher> {
public:
    static constexpr int kFirstTaskId = 10000;

    CTrdDispatcher();
    ~CTrdDispatcher() override;

    // ITrdDispatch
    int RegThread(int id, bool ownsLoop) override;
    int UnRegThread(int id) override;
    int Dispatch(TaskDelegate work, int target, AsyContext* context, TaskDelegate completion, int reply) override;
    int CreateTrd(int id) override;
    int GetCurrentTrdId() override;
    int IsLoaded() override;

    // Tasks held in the table of that thread's window: queued, running, or finished and not yet freed
    // (-1 for an unknown thread).
    int TableSize(int id);

    // IDispWndHolder
    void OnTaskDone(int taskId) override;

    // IModule: registers the user-interface thread and starts the workers 3, 5, 4, 7, 8, 9.
    void Load() override;
    // Unregisters every thread, smallest id first, and waits for the workers and for the temporary
    // threads still running a task to end (their completions are then dropped), so that nothing of the
    // dispatcher's outlives the modules.
    void Clear() override;

private:
    using Task = DispWnd::Task;
    struct ThreadRecord {
        int id;
        bool ownsLoop;
        DWORD osThreadId;
        std::unique_ptr<DispWnd> window;
        HWND hwnd;                  // the window's handle, kept: the window clears its own when destroyed
        unsigned long long serial;  // tells this registration from a later one under the same id
    };
    struct StartRecord {
        int id;
        bool temporary;
        Task* task;  // temporary threads: the task they run
        CTrdDispatcher* dispatcher;
        HANDLE registered;  // set once a worker has registered (or failed to)
    };

    static DWORD RunLoopStatic(LPVOID param);
    bool CreateTempTrd(Task* task);
    void RunTemporaryTask(Task* task);
    // Queues the task's completion on its reply thread, or ends the task when the reply thread is gone.
    void QueueCompletion(Task* task);
    // After a post failed: true when the task was still stored on the window of that registration
    // (then it is no longer), false when the window went away with it meanwhile.
    bool TakeBack(int threadId, unsigned long long serial, Task* task);

    CRITICAL_SECTION m_lock;
    int m_loaded = 0;
    int m_nextTaskId = kFirstTaskId;
    unsigned long long m_nextSerial = 1;
    std::map<int, ThreadRecord> m_threads;
    std::vector<HANDLE> m_workers;
    std::vector<HANDLE> m_temporaries;  // temporary threads not yet seen ended  // handles of the worker threads, for the wait at shutdown
};
