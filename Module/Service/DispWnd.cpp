#include "Module/Service/DispWnd.h"

#include <exception>
#include <mutex>
#include <new>

#include "base/Logger.h"
#include "platform/win32/Window.h"

namespace {

thread_local DispWnd::Task* t_finished = nullptr;

// Tasks freed on this thread, kept for the tasks it dispatches next (a steady stream of tasks then
// allocates nothing); freed with the thread. The list itself has no destructor, so that tasks dropped
// while the thread ends (after the freeing below) still find it: they are deleted at once then.
constexpr int kSpareTasks = 1024;

struct SpareTasks {
    DispWnd::Task* first;
    int count;
    bool closed;
};
thread_local SpareTasks t_spare{nullptr, 0, false};

struct SpareTasksOwner {
    bool armed = false;
    ~SpareTasksOwner() {
        t_spare.closed = true;
        while (DispWnd::Task* task = t_spare.first) {
            t_spare.first = task->next;
            delete task;
        }
        t_spare.count = 0;
    }
};
thread_local SpareTasksOwner t_spareOwner;

}  // namespace

DispWnd::DispWnd(IDispWndHolder* holder) : m_holder(holder) {
    static std::once_flag once;
    std::call_once(once, [] { win32::SetDroppedMessageHandler(kMsgRunStep, &DispWnd::OnDropped); });
    Create(GetDesktopWindow(), u"DisapWnd", WS_CHILD);
    KLOG_INFO("Disp", u"disp window created.this:%08x, hwnd:%08x", this, m_hWnd);
}

bool DispWnd::PostTask(HWND hwnd, int taskId, Task* task) {
    if (PostMessageW(hwnd, kMsgRunStep, static_cast<WPARAM>(taskId), reinterpret_cast<LPARAM>(task))) return true;
    KLOG_ERROR("Disp", u"PostMessage failed, taskid:%d, error:%d", taskId, GetLastError());
    return false;
}

DispWnd::Task* DispWnd::TakeFinished(int taskId) {
    Task* task = t_finished;
    if (!task || task->taskId != taskId) return nullptr;
    t_finished = nullptr;
    return task;
}

DispWnd::Task* DispWnd::NewTask() {
    Task* task = t_spare.first;
    if (!task) return new Task;
    t_spare.first = task->next;
    --t_spare.count;
    *task = Task();
    return task;
}

void DispWnd::FreeTask(Task* task) {
    if (t_spare.closed || t_spare.count >= kSpareTasks) {
        delete task;
        return;
    }
    t_spareOwner.armed = true;  // registers the owner's destructor for this thread
    task->work = TaskDelegate();
    task->completion = TaskDelegate();
    task->context = nullptr;
    task->next = t_spare.first;
    t_spare.first = task;
    ++t_spare.count;
}

void DispWnd::RunStep(const TaskDelegate& step, AsyContext* context, int taskId, bool work) {
    try {
        step(context);
    } catch (const std::exception& e) {
        KLOG_ERROR("Disp", u"task %d: the %s step threw: %S", taskId, work ? u"work" : u"completion", e.what());
    } catch (...) {
        KLOG_ERROR("Disp", u"task %d: the %s step threw", taskId, work ? u"work" : u"completion");
    }
}

void DispWnd::Discard(Task* task) {
    delete task->context;
    FreeTask(task);
}

void DispWnd::OnDropped(const MSG& msg) {
    auto* task = reinterpret_cast<Task*>(msg.lParam);
    if (!task || static_cast<int>(msg.wParam) != task->taskId) return;
    KLOG_INFO("Disp", u"task %d: its %s step went with its window", task->taskId,
              task->workDone ? u"completion" : u"work");
    Discard(task);
}

bool DispWnd::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg == kMsgRunStep) {
        result = 1;
        auto* task = reinterpret_cast<Task*>(lParam);
        if (!task || static_cast<int>(wParam) != task->taskId) return true;
        if (!task->workDone) {
            IDispWndHolder* holder = m_holder;  // the step may unregister this thread: no member after it
            RunStep(task->work, task->context, task->taskId, true);
            t_finished = task;
            holder->OnTaskDone(task->taskId);
            if (t_finished == task) {  // the holder did not take it: its completion will not run
                t_finished = nullptr;
                if (task->hasCompletion) delete task->context;
                FreeTask(task);
            }
        } else {
            RunStep(task->completion, task->context, task->taskId, false);
            FreeTask(task);
        }
        return true;
    }
    if (msg == kMsgDestroy) {
        ::DestroyWindow(hwnd);
        result = 0;
        return true;
    }
    return false;
}
