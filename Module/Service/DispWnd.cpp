#include "Module/Service/DispWnd.h"

#include <exception>

#include "base/Logger.h"

namespace {
thread_local DispWnd::Task* t_finished = nullptr;
}  // namespace

DispWnd::DispWnd(IDispWndHolder* holder) : m_holder(holder) {
    Create(GetDesktopWindow(), u"DisapWnd", WS_CHILD);
    KLOG_INFO("Disp", u"disp window created.this:%08x, hwnd:%08x", this, m_hWnd);
}

DispWnd::~DispWnd() {
    std::vector<Task*> neverRun, finished;
    Detach(neverRun, finished);
    for (Task* task : neverRun) Discard(task);
    for (Task* task : finished) delete task;
}

DispWnd::Task* DispWnd::DispTask(Task* task) {
    // Finished tasks at the front leave the table, to be freed by the caller. A step that runs long
    // at the front (a completion in a modal loop) goes to the back once, so that the steps finished
    // behind it do not pile up.
    Task* reclaimed = nullptr;
    Task** tail = &reclaimed;
    bool rotated = false;
    while (Task* front = m_first) {
        const int state = front->state.load(std::memory_order_acquire);
        if (state == Task::kDone) {
            Unlink(front);
            *tail = front;
            tail = &front->next;
        } else if (state == Task::kRunning && front != m_last && !rotated) {
            Unlink(front);
            Append(front);
            rotated = true;
        } else {
            break;
        }
    }
    task->state.store(Task::kQueued, std::memory_order_relaxed);
    Append(task);
    return reclaimed;
}

void DispWnd::Append(Task* task) {
    task->queuedOn = this;
    task->prev = m_last;
    task->next = nullptr;
    (m_last ? m_last->next : m_first) = task;
    m_last = task;
}

void DispWnd::Unlink(Task* task) {
    (task->prev ? task->prev->next : m_first) = task->next;
    (task->next ? task->next->prev : m_last) = task->prev;
    task->queuedOn = nullptr;
    task->prev = task->next = nullptr;
}

bool DispWnd::Unqueue(Task* task) {
    if (task->queuedOn != this) return false;
    Unlink(task);
    return true;
}

void DispWnd::Detach(std::vector<Task*>& neverRun, std::vector<Task*>& finished) {
    while (Task* task = m_first) {
        Unlink(task);
        int state = task->state.load(std::memory_order_acquire);
        for (;;) {
            if (state == Task::kQueued) {
                if (task->state.compare_exchange_weak(state, Task::kDiscarded)) {
                    neverRun.push_back(task);
                    break;
                }
            } else if (state == Task::kRunning) {
                if (task->state.compare_exchange_weak(state, Task::kOrphaned)) break;  // its runner frees it
            } else {
                finished.push_back(task);  // done
                break;
            }
        }
    }
}

int DispWnd::TableSize() const {
    int n = 0;
    for (const Task* task = m_first; task; task = task->next) ++n;
    return n;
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

void DispWnd::Finish(Task* task) {
    int running = Task::kRunning;
    // Left in its table for the next poster to free; a task whose window went away is freed here.
    if (!task->state.compare_exchange_strong(running, Task::kDone, std::memory_order_acq_rel)) delete task;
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
    delete task;
}

void DispWnd::FreeChain(Task* chain) {
    while (chain) {
        Task* next = chain->next;
        delete chain;
        chain = next;
    }
}

bool DispWnd::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg == kMsgRunStep) {
        result = 1;
        auto* task = reinterpret_cast<Task*>(lParam);
        // Only a queued task runs, once: claimed by its state, it is no longer the window's to hand
        // back should the window close meanwhile (a step may pump messages).
        int queued = Task::kQueued;
        if (!task || static_cast<int>(wParam) != task->taskId ||
            !task->state.compare_exchange_strong(queued, Task::kRunning, std::memory_order_acq_rel))
            return true;
        if (!task->workDone) {
            IDispWndHolder* holder = m_holder;  // the step may unregister this thread: no member after it
            RunStep(task->work, task->context, task->taskId, true);
            t_finished = task;
            holder->OnTaskDone(task->taskId);
            if (t_finished == task) {  // the holder did not take it: its completion will not run
                t_finished = nullptr;
                if (task->hasCompletion) delete task->context;
                Finish(task);
            }
        } else {
            RunStep(task->completion, task->context, task->taskId, false);
            Finish(task);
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
