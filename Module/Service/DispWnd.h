#pragma once
// The hidden window of one logical thread: a step travels to it as message 11110 (wParam the task id,
// lParam the task itself) and runs on the window's thread with no lock held. The window keeps the
// tasks queued on it, so that a window that goes away can hand back what never ran.
//
// The table of queued tasks is guarded by the holder's (the dispatcher's) lock, which every poster
// holds anyway; the thread that runs a step takes no lock: it claims the task by its state. A finished
// step stays in the table until the next task queued on the window takes it out.
#include <atomic>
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
        enum State {
            kQueued,    // its next step waits on a window (or on a temporary thread)
            kRunning,   // a thread runs its step
            kDone,      // its last step ran: only the task itself is left to free
            kOrphaned,  // running while its window went away: whoever runs it frees it
            kDiscarded, // its step will never run
        };

        int taskId = 0;
        bool hasCompletion = false;
        int target = 0;
        TaskDelegate work;
        int reply = 0;
        TaskDelegate completion;
        AsyContext* context = nullptr;
        bool workDone = false;  // the next step is the completion
        std::atomic<int> state{kQueued};

        // the window whose table holds the task, and the links of that table (the holder's lock)
        DispWnd* queuedOn = nullptr;
        Task* prev = nullptr;
        Task* next = nullptr;
    };

    // Creates the window on the calling thread.
    explicit DispWnd(IDispWndHolder* holder);
    // Frees the tasks still in its table (see Detach).
    ~DispWnd() override;

    // Under the holder's lock: stores the task's next step in the table and hands back, chained by
    // `next`, the finished tasks it took out of the table (to free with FreeChain once unlocked).
    Task* DispTask(Task* task);
    // Under the holder's lock: takes a task out of the table (a post that failed, or a work step whose
    // completion moves on); false when it is not in this table.
    bool Unqueue(Task* task);
    // Under the holder's lock: empties the table of a window that went away. `neverRun` receives the
    // tasks whose step will never run, `finished` the tasks left only to free; a task still running
    // is left to the thread that runs it.
    void Detach(std::vector<Task*>& neverRun, std::vector<Task*>& finished);

    // Under the holder's lock: the tasks in the table (queued, running or finished but not yet freed).
    int TableSize() const;

    // Posts message 11110 for a stored task to the window by its handle: a window that is gone by
    // then refuses it. Logs a failure. Reads nothing of the task: once stored, a window that goes away
    // may free it at any time.
    static bool PostTask(HWND hwnd, int taskId, Task* task);

    // The task whose work step the calling thread has just run, for the holder's OnTaskDone (called
    // right after the step, on the same thread); null for another id. Taken once.
    static Task* TakeFinished(int taskId);
    // Ends a task whose last step ran on the calling thread: it is left in its table to be freed, or
    // freed here when its window went away meanwhile.
    static void Finish(Task* task);

    // Runs a step and keeps an exception from leaving it: logged, then the task goes on as if the
    // step had returned.
    static void RunStep(const TaskDelegate& step, AsyContext* context, int taskId, bool work);
    // Ends a task whose next step will never run: its context goes with it, since the step that
    // would have deleted it does not run.
    static void Discard(Task* task);
    // Frees a chain of finished tasks handed back by DispTask.
    static void FreeChain(Task* chain);

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void Append(Task* task);
    void Unlink(Task* task);

    IDispWndHolder* m_holder;
    Task* m_first = nullptr;  // the table, oldest first
    Task* m_last = nullptr;
};
