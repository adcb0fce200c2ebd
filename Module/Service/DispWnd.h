#pragma once
// The hidden window of one logical thread: a step travels to it as message 11110 (wParam the task id,
// lParam the task itself) and runs on the window's thread with no lock held. The message is the only
// reference to its task: whoever takes it runs the step or, when the message can never be delivered
// (the window went away while it waited, see win32::SetDroppedMessageHandler), discards the task.
#include "Module/Service/ITrdDispatch.h"
#include "platform/win32/Thread.h"
#include "platform/win32/WindowImpl.h"

class DispWnd : public win32::WindowImpl {
public:
    static constexpr UINT kMsgRunStep = 11110;
    static constexpr UINT kMsgDestroy = 11111;

    // One dispatched task: its work step goes to its target's window, then its completion step to its
    // reply thread's window.
    struct Task {
        int taskId = 0;
        bool hasCompletion = false;
        int target = 0;
        TaskDelegate work;
        int reply = 0;
        TaskDelegate completion;
        AsyContext* context = nullptr;
        bool workDone = false;  // the next step is the completion
        Task* next = nullptr;   // the chain of spare tasks
    };

    // Creates the window on the calling thread (and, once, the handler of dropped steps).
    explicit DispWnd(IDispWndHolder* holder);

    // Posts message 11110 for the task to the window by its handle. False (logged) when the window is
    // gone: the task was not queued and is still the caller's.
    static bool PostTask(HWND hwnd, int taskId, Task* task);

    // The task whose work step the calling thread has just run, for the holder's OnTaskDone (called
    // right after the step, on the same thread); null for another id. Taken once.
    static Task* TakeFinished(int taskId);

    // A task in its first state: one the calling thread freed before, or a new one.
    static Task* NewTask();
    // Frees a task whose last step ran (or that was never queued); the context is the caller's concern.
    static void FreeTask(Task* task);

    // Runs a step and keeps an exception from leaving it: logged, then the task goes on as if the
    // step had returned.
    static void RunStep(const TaskDelegate& step, AsyContext* context, int taskId, bool work);
    // Ends a task whose next step will never run: its context goes with it, since the step that
    // would have deleted it does not run.
    static void Discard(Task* task);

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    static void OnDropped(const MSG& msg);

    IDispWndHolder* m_holder;
};
