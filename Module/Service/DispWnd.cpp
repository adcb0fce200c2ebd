#include "Module/Service/DispWnd.h"

#include <exception>

#include "base/Logger.h"

namespace {
thread_local DispWnd::Task* t_finished = nullptr;
}  // namespace

DispWnd::DispWnd(IDispWndHolder* holder) : m_holder(holder) {
    InitializeCriticalSection(&m_lock);
    Create(GetDesktopWindow(), u"DisapWnd", WS_CHILD);
    KLOG_INFO("Disp", u"disp window created.this:%08x, hwnd:%08x", this, m_hWnd);
}

DispWnd::~DispWnd() {
    for (Task* task : TakePending()) Discard(task);
    DeleteCriticalSection(&m_lock);
}

bool DispWnd::DispTask(Task* task) {
    EnterCriticalSection(&m_lock);
    if (task->queuedOn) {
        LeaveCriticalSection(&m_lock);
        return false;
    }
    task->queuedOn = this;
    task->prev = m_last;
    task->next = nullptr;
    (m_last ? m_last->next : m_first) = task;
    m_last = task;
    LeaveCriticalSection(&m_lock);
    return true;
}

bool DispWnd::PostTask(HWND hwnd, int taskId, Task* task) {
    if (PostMessageW(hwnd, kMsgRunStep, static_cast<WPARAM>(taskId), reinterpret_cast<LPARAM>(task))) return true;
    KLOG_ERROR("Disp", u"PostMessage failed, taskid:%d, error:%d", taskId, GetLastError());
    return false;
}

void DispWnd::Unlink(Task* task) {
    (task->prev ? task->prev->next : m_first) = task->next;
    (task->next ? task->next->prev : m_last) = task->prev;
    task->queuedOn = nullptr;
    task->prev = task->next = nullptr;
}

bool DispWnd::Unqueue(Task* task) {
    EnterCriticalSection(&m_lock);
    bool mine = task->queuedOn == this;
    if (mine) Unlink(task);
    LeaveCriticalSection(&m_lock);
    return mine;
}

std::vector<DispWnd::Task*> DispWnd::TakePending() {
    std::vector<Task*> tasks;
    EnterCriticalSection(&m_lock);
    while (Task* task = m_first) {
        Unlink(task);
        tasks.push_back(task);
    }
    LeaveCriticalSection(&m_lock);
    return tasks;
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

DispWnd::Task* DispWnd::TakeFinished(int taskId) {
    Task* task = t_finished;
    if (!task || task->taskId != taskId) return nullptr;
    t_finished = nullptr;
    return task;
}

void DispWnd::Discard(Task* task) {
    delete task->context;
    delete task;
}

bool DispWnd::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg == kMsgRunStep) {
        result = 1;
        auto* task = reinterpret_cast<Task*>(lParam);
        // Only a task stored here runs; it leaves the table before its step runs, so that a window
        // closed meanwhile (a step may pump messages) cannot hand it back as well.
        if (!task || static_cast<int>(wParam) != task->taskId || !Unqueue(task)) return true;
        if (!task->workDone) {
            IDispWndHolder* holder = m_holder;  // the step may unregister this thread: no member after it
            RunStep(task->work, task->context, task->taskId, true);
            t_finished = task;
            holder->OnTaskDone(task->taskId);
            if (t_finished == task) {  // the holder did not take it: its completion will not run
                t_finished = nullptr;
                if (task->hasCompletion) Discard(task);
                else delete task;
            }
        } else {
            RunStep(task->completion, task->context, task->taskId, false);
            delete task;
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
