#pragma once
// The hidden window of one logical thread: a step travels to it as message 11110 (wParam the task id,
// lParam the task itself) and runs on the window's thread with no lock held. The window keeps the
// tasks whose step is queued on it, so that a window that goes away can hand back what never ran.
#include <vector>

#include "Module/Service/ITrdDispatch.h"
#include "platform/win32/Thread.h"
#include "platform/win32/WindowImpl.h"

class DispWnd : public win32::WindowImpl {
public:
    static constexpr UINT kMsgRunStep = 11110;
    static constexpr UINT kMsgDestroy = 11111;

    // One dispatched task: queued on its target's window for the work step, then on its reply
    // thread's window for the completion step.
    struct Task {
        int taskId = 0;
        bool hasCompletion = false;
        int target = 0;
        TaskDelegate work;
        int reply = 0;
        TaskDelegate completion;
        AsyContext* context = nullptr;
        bool workDone = false;  // the next step is the completion

        // where the task is queued (guarded by that window's lock)
        DispWnd* queuedOn = nullptr;
        Task* prev = nullptr;
        Task* next = nullptr;
    };

    // Creates the window on the calling thread.
    explicit DispWnd(IDispWndHolder* holder);
    // Frees the tasks still queued (see TakePending).
    ~DispWnd() override;

    // Stores the task's next step in the window's table; false when it is queued already. The caller
    // posts it with PostTask once it holds no lock (a woken thread must not find the lock taken).
    bool DispTask(Task* task);
    // Posts message 11110 for a stored task to the window by its handle: a window that is gone by
    // then refuses it. Logs a failure. Reads nothing of the task: once stored, a window that goes away
    // may free it at any time.
    static bool PostTask(HWND hwnd, int taskId, Task* task);
    // Takes a stored task back (a post that failed); false when it is no longer stored here.
    bool Unqueue(Task* task);
    // Empties the table: the tasks whose step will never run now that the window is gone.
    std::vector<Task*> TakePending();

    // The task whose work step the calling thread has just run, for the holder's OnTaskDone (called
    // right after the step, on the same thread); null for another id. Taken once.
    static Task* TakeFinished(int taskId);

    // Runs a step and keeps an exception from leaving it: logged, then the task goes on as if the
    // step had returned.
    static void RunStep(const TaskDelegate& step, AsyContext* context, int taskId, bool work);
    // Ends a task whose next step will never run: its context goes with it, since the step that
    // would have deleted it does not run.
    static void Discard(Task* task);

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void Unlink(Task* task);

    IDispWndHolder* m_holder;
    CRITICAL_SECTION m_lock;
    Task* m_first = nullptr;  // the pending table, oldest first
    Task* m_last = nullptr;
};
