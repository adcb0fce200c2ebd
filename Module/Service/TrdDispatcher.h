#pragma once
// The dispatcher: logical threads, each with a dispatch window, and the table of running tasks.
// Lock order: the dispatcher's lock may be held while a window's lock is taken, never the reverse.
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

    // IDispWndHolder
    void OnTaskDone(int taskId) override;

    // IModule: registers the user-interface thread and starts the workers 3, 5, 4, 7, 8, 9.
    void Load() override;
    // Unregisters every thread, smallest id first, and waits for the workers to end.
    void Clear() override;

private:
    struct ThreadRecord {
        int id;
        bool ownsLoop;
        DWORD osThreadId;
        std::unique_ptr<DispWnd> window;
    };
    struct TaskRecord {
        int taskId;
        bool hasCompletion;
        int target;
        TaskDelegate work;
        int reply;
        TaskDelegate completion;
        AsyContext* context;
    };
    struct StartRecord {
        int id;
        bool temporary;
        int taskId;
        CTrdDispatcher* dispatcher;
        HANDLE registered;  // set once a worker has registered (or failed to)
    };

    static DWORD RunLoopStatic(LPVOID param);
    int CreateTempTrd(int taskId);
    void RunTemporaryTask(int taskId);
    // Queues the completion step on the reply thread, under the lock; logs when it cannot.
    void QueueCompletion(const TaskRecord& task);

    CRITICAL_SECTION m_lock;
    int m_loaded = 0;
    int m_nextTaskId = kFirstTaskId;
    std::map<int, ThreadRecord> m_threads;
    std::map<int, TaskRecord> m_tasks;
    std::vector<HANDLE> m_workers;  // handles of the worker threads, for the wait at shutdown
};
