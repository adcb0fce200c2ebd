#include "Module/Service/TrdDispatcher.h"

#include "base/AutoLock.h"
#include "base/Logger.h"
#include "platform/win32/Window.h"

namespace {
constexpr DWORD kWorkerStartWaitMs = 10000;
constexpr DWORD kWorkerEndWaitMs = 10000;
constexpr DWORD kTemporaryEndWaitMs = 60000;  // longer than any HTTP call's deadline
}  // namespace

CTrdDispatcher::CTrdDispatcher() { InitializeCriticalSection(&m_lock); }

CTrdDispatcher::~CTrdDispatcher() {
    for (HANDLE h : m_workers) CloseHandle(h);
    for (HANDLE h : m_temporaries) CloseHandle(h);
    DeleteCriticalSection(&m_lock);
}

void CTrdDispatcher::Load() {
    RegThread(LogicalThread::UI, false);
    for (int id : {LogicalThread::Store, LogicalThread::OrgUpdater, LogicalThread::Settings, LogicalThread::HttpTransfer,
                   LogicalThread::FileDb, LogicalThread::AvatarDb}) {
        CreateTrd(id);
    }
    AutoLock lock(&m_lock);
    m_loaded = 1;
}

int CTrdDispatcher::IsLoaded() {
    AutoLock lock(&m_lock);
    return m_loaded;
}

int CTrdDispatcher::RegThread(int id, bool ownsLoop) {
    EnterCriticalSection(&m_lock);
    DWORD self = GetCurrentThreadId();
    auto it = m_threads.find(id);
    if (it != m_threads.end()) {
        bool mine = it->second.osThreadId == self;
        LeaveCriticalSection(&m_lock);
        return mine ? 1 : 0;
    }
    for (auto& [other, rec] : m_threads) {
        if (rec.osThreadId == self) {
            LeaveCriticalSection(&m_lock);
            return 0;
        }
    }
    auto window = std::make_unique<DispWnd>(this);
    DispWnd* w = window.get();
    HWND hwnd = w->m_hWnd;
    m_threads.emplace(id, ThreadRecord{id, ownsLoop, self, std::move(window), hwnd, m_nextSerial++});
    LeaveCriticalSection(&m_lock);
    KLOG_INFO("Disp", u"reg thread. id:%d, disp window:%08x, thread id:%08x", id, w, self);
    return 1;
}

int CTrdDispatcher::UnRegThread(int id) {
    HWND hwnd;
    {
        AutoLock lock(&m_lock);
        auto it = m_threads.find(id);
        if (it == m_threads.end()) return 0;
        hwnd = it->second.hwnd;
        KLOG_INFO("Disp", u"destroy thread.id:%d, window:%08x, hwnd:%08x", id, it->second.window.get(), hwnd);
    }
    // Synchronous: the owning thread destroys its window between two steps.
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    std::unique_ptr<DispWnd> window;
    std::vector<Task*> discarded, finished;
    {
        AutoLock lock(&m_lock);
        auto it = m_threads.find(id);
        if (it == m_threads.end()) return 0;
        if (it->second.ownsLoop) {
            BOOL posted = PostThreadMessageW(it->second.osThreadId, WM_QUIT, 0, 0);
            KLOG_INFO("Disp", u"post thread quit message.tid:%08x, isposted:%d", it->second.osThreadId, posted);
        }
        // Steps still queued on the window never run: their tasks end here.
        window = std::move(it->second.window);
        m_threads.erase(it);
        window->Detach(discarded, finished);
    }
    if (!discarded.empty()) KLOG_INFO("Disp", u"thread %d went with %d steps not run", id, static_cast<int>(discarded.size()));
    for (Task* task : discarded) DispWnd::Discard(task);
    for (Task* task : finished) delete task;
    return 1;
}

void CTrdDispatcher::Clear() {
    for (;;) {
        int id;
        {
            AutoLock lock(&m_lock);
            if (m_threads.empty()) break;
            id = m_threads.begin()->first;
        }
        if (!UnRegThread(id)) {
            KLOG_WARN("Disp", u"Can not unreg thread:%08x", id);
            AutoLock lock(&m_lock);
            m_threads.erase(id);
        }
    }
    // The workers end on their own after WM_QUIT; wait so that nothing of theirs outlives the modules.
    std::vector<HANDLE> workers;
    {
        AutoLock lock(&m_lock);
        workers.swap(m_workers);
    }
    for (HANDLE h : workers) {
        WaitForSingleObject(h, kWorkerEndWaitMs);
        CloseHandle(h);
    }
    // A temporary thread still in its work step (an HTTP call, bounded by its own deadline) touches the
    // dispatcher when it ends: wait for it.
    std::vector<HANDLE> temporaries;
    {
        AutoLock lock(&m_lock);
        temporaries.swap(m_temporaries);
    }
    for (HANDLE h : temporaries) {
        if (WaitForSingleObject(h, kTemporaryEndWaitMs) != WAIT_OBJECT_0)
            KLOG_ERROR("Disp", u"a temporary thread did not end within %d ms", static_cast<int>(kTemporaryEndWaitMs));
        CloseHandle(h);
    }
}

int CTrdDispatcher::CreateTrd(int id) {
    HANDLE registered = nullptr;
    {
        AutoLock lock(&m_lock);
        if (m_threads.count(id)) return 0;
        registered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        auto* start = new StartRecord{id, false, nullptr, this, registered};
        HANDLE thread = CreateThread(nullptr, 0, &CTrdDispatcher::RunLoopStatic, start, CREATE_SUSPENDED, nullptr);
        if (!thread) {
            delete start;
            CloseHandle(registered);
            KLOG_ERROR("TrdDisp", u"CTrdDispatcher create temp thread fail");
            return 0;
        }
        m_workers.push_back(thread);
        ResumeThread(thread);
    }
    // Wait (outside the lock) until the worker has registered, so that a task dispatched right after
    // start-up is not refused for a thread that merely has not run yet.
    WaitForSingleObject(registered, kWorkerStartWaitMs);
    CloseHandle(registered);
    return 1;
}

DWORD CTrdDispatcher::RunLoopStatic(LPVOID param) {
    auto* start = static_cast<StartRecord*>(param);
    CTrdDispatcher* self = start->dispatcher;
    if (start->temporary) {
        self->RunTemporaryTask(start->task);
    } else {
        self->RegThread(start->id, true);
        SetEvent(start->registered);  // the creator still holds the event open until it has waited
        MSG msg;
        BOOL r;
        while ((r = GetMessageW(&msg, nullptr, 0, 0)) != 0 && r != -1) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    KLOG_INFO("Disp", u"thread message loop breaks.tid:%08x", GetCurrentThreadId());
    delete start;
    return 0;
}

int CTrdDispatcher::Dispatch(TaskDelegate work, int target, AsyContext* context, TaskDelegate completion, int reply) {
    if (work.empty()) return 0;
    auto* task = new Task;
    task->hasCompletion = !completion.empty();
    task->target = target;
    task->work = work;
    task->reply = reply;
    task->completion = completion;
    task->context = context;
    HWND hwnd = nullptr;
    unsigned long long serial = 0;
    int taskId;
    Task* reclaimed = nullptr;
    {
        AutoLock lock(&m_lock);
        auto thread = m_threads.end();
        if (target != LogicalThread::Temporary) {
            thread = m_threads.find(target);
            if (thread == m_threads.end()) {
                delete task;
                return 0;
            }
        }
        taskId = task->taskId = m_nextTaskId++;
        if (target != LogicalThread::Temporary) {
            reclaimed = thread->second.window->DispTask(task);
            hwnd = thread->second.hwnd;
            serial = thread->second.serial;
        }
    }
    DispWnd::FreeChain(reclaimed);
    if (target == LogicalThread::Temporary) return CreateTempTrd(task) ? taskId : 0;
    // Posted once no lock is held: the woken thread takes the locks next. From here on the task is
    // read no more: its window may run or free it.
    if (DispWnd::PostTask(hwnd, taskId, task)) return taskId;
    if (!TakeBack(target, serial, task)) return taskId;  // discarded with its window meanwhile
    delete task;  // refused: the caller keeps its context
    return 0;
}

bool CTrdDispatcher::TakeBack(int threadId, unsigned long long serial, Task* task) {
    AutoLock lock(&m_lock);
    auto it = m_threads.find(threadId);
    if (it == m_threads.end() || it->second.serial != serial) return false;
    return it->second.window->Unqueue(task);
}

bool CTrdDispatcher::CreateTempTrd(Task* task) {
    auto* start = new StartRecord{LogicalThread::Temporary, true, task, this, nullptr};
    HANDLE thread = CreateThread(nullptr, 0, &CTrdDispatcher::RunLoopStatic, start, CREATE_SUSPENDED, nullptr);
    if (!thread) {
        delete start;
        delete task;  // it will never run; the caller keeps its context
        KLOG_ERROR("TrdDisp", u"CTrdDispatcher create temp thread fail");
        return false;
    }
    ResumeThread(thread);
    AutoLock lock(&m_lock);
    // Forget the handles of threads that have ended, so the list stays as long as the threads running.
    std::erase_if(m_temporaries, [](HANDLE h) {
        if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
        CloseHandle(h);
        return true;
    });
    m_temporaries.push_back(thread);
    return true;
}

void CTrdDispatcher::RunTemporaryTask(Task* task) {
    DispWnd::RunStep(task->work, task->context, task->taskId, true);
    if (!task->hasCompletion) {
        delete task;
        return;
    }
    QueueCompletion(task);
}

void CTrdDispatcher::OnTaskDone(int taskId) {
    Task* task = DispWnd::TakeFinished(taskId);
    if (!task) return;
    if (!task->hasCompletion) {
        DispWnd::Finish(task);  // the work step had the context
        return;
    }
    QueueCompletion(task);
}

void CTrdDispatcher::QueueCompletion(Task* task) {
    task->workDone = true;
    HWND hwnd = nullptr;
    unsigned long long serial = 0;
    bool stored = false;
    const int taskId = task->taskId;
    const int reply = task->reply;
    Task* reclaimed = nullptr;
    {
        AutoLock lock(&m_lock);
        if (task->queuedOn) task->queuedOn->Unqueue(task);  // off its target's table
        auto it = m_threads.find(reply);
        if (it != m_threads.end()) {
            reclaimed = it->second.window->DispTask(task);
            stored = true;
            hwnd = it->second.hwnd;
            serial = it->second.serial;
        }
    }
    DispWnd::FreeChain(reclaimed);
    if (!stored) {
        KLOG_WARN("Disp", u"completion of task %d dropped: reply thread %d is gone", taskId, reply);
        DispWnd::Discard(task);
        return;
    }
    // Once stored, the task is no longer ours to read: the reply window may run or free it any time.
    if (DispWnd::PostTask(hwnd, taskId, task) || !TakeBack(reply, serial, task)) return;
    KLOG_WARN("Disp", u"completion of task %d dropped: reply thread %d refused it", taskId, reply);
    DispWnd::Discard(task);
}

int CTrdDispatcher::TableSize(int id) {
    AutoLock lock(&m_lock);
    auto it = m_threads.find(id);
    return it == m_threads.end() ? -1 : it->second.window->TableSize();
}

int CTrdDispatcher::GetCurrentTrdId() {
    AutoLock lock(&m_lock);
    DWORD self = GetCurrentThreadId();
    for (auto& [id, rec] : m_threads)
        if (rec.osThreadId == self) return id;
    return 0;
}
