#pragma once
// Runs a task in two steps: work(context) on a target logical thread, then completion(context) on a
// reply thread. Logical thread 1 is a new temporary thread per task.
//
// Who deletes the context: the completion step; the work step when there is no completion. When a
// step will never run, the dispatcher deletes the context in its place, exactly once: steps still
// queued on a thread that unregisters (shutdown included), and a completion whose reply thread is
// gone when the work ends. So a context given to an accepted task is the task's, and nothing else may
// delete it; a refused task (Dispatch returns 0) leaves it with the caller.
//
// A step that throws is logged and ends as if it had returned: the process goes on, and after a
// work step its completion still runs. So a work step sets its outcome in the context as a failure
// before anything that can throw, and overwrites it once it has succeeded; the completion reads it.
// The dispatcher never deletes the context of a step that threw: a completion, or a work step without
// one, may have deleted it already.
#include "base/AsyContext.h"
#include "base/FastDelegate.h"

using TaskDelegate = fastdelegate::FastDelegate<void(AsyContext*)>;

namespace LogicalThread {
constexpr int Temporary = 1;    // a new thread for one task
constexpr int UI = 2;           // the user-interface (main) thread
constexpr int Store = 3;        // stores and controller work
constexpr int Settings = 4;     // settings jobs and image loading
constexpr int OrgUpdater = 5;   // the organisation updater
constexpr int Xmpp = 6;         // the XMPP library's own network thread
constexpr int HttpTransfer = 7; // the HTTP file-transfer engine
constexpr int FileDb = 8;       // the file store's second connection
constexpr int AvatarDb = 9;     // the avatar store's second connection
constexpr int OrgDb = 10;       // the directory store's second connection (it reads while the other stores open)
}  // namespace LogicalThread

class ITrdDispatch {
public:
    // Registers the calling thread under a logical id (1 also when it already holds that id).
    virtual int RegThread(int id, bool ownsLoop) = 0;
    // Destroys the thread's dispatch window; a loop owned by the dispatcher then gets WM_QUIT. Steps
    // still queued for the thread never run: their contexts are deleted.
    virtual int UnRegThread(int id) = 0;
    // The task id (10000 upwards) when the task was accepted, 0 when not: no step of a refused task ever
    // runs and the caller keeps the context. Callers post through DispatchTask
    // (Module/Service/DispatchTask.h), which owns the context.
    virtual int Dispatch(TaskDelegate work, int target, AsyContext* context, TaskDelegate completion, int reply) = 0;
    // Starts a worker thread with its own message loop for the id; it registers itself.
    virtual int CreateTrd(int id) = 0;
    // The calling thread's logical id, 0 when it has none.
    virtual int GetCurrentTrdId() = 0;
    virtual int IsLoaded() = 0;

protected:
    virtual ~ITrdDispatch() = default;
};

class IDispWndHolder {
public:
    // Called by a dispatch window after it ran a work step, on that step's thread.
    virtual void OnTaskDone(int taskId) = 0;

protected:
    virtual ~IDispWndHolder() = default;
};
