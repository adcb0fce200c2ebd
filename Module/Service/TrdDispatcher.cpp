#include "Module/Service/TrdDispatcher.h"

#include "base/AutoLock.h"
#include "base/Logger.h"
#include "platform/win32/Window.h"

namespace {
constexpr DWORD kWorkerStartWaitMs = 10000;
constexpr DWORD kWorkerEndWaitMs = 10000;
}  // namespace

CTrdDispatcher::CTrdDispatcher() { InitializeCriticalSection(&m_lock); }

CTrdDispatcher::~CTrdDispatcher() {
    for (HANDLE h : m_workers) CloseHandle(h);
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
    m_threads.emplace(id, ThreadRecord{id, ownsLoop, self, std::move(window)});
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
        hwnd = it->second.window->m_hWnd;
        KLOG_INFO("Disp", u"destroy thread.id:%d, window:%08x, hwnd:%08x", id, it->second.window.get(), hwnd);
    }
    // Synchronous: the owning thread destroys its window between two steps.
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    AutoLock lock(&m_lock);
    auto it = m_threads.find(id);
    if (it == m_threads.end()) return 0;
    if (it->second.ownsLoop) {
        BOOL posted = PostThreadMessageW(it->second.osThreadId, WM_QUIT, 0, 0);
        KLOG_INFO("Disp", u"post thread quit message.tid:%08x, isposted:%d", it->second.osThreadId, posted);
    }
    // Steps still pending on the window are discarded without running.
    m_threads.erase(it);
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
}

int CTrdDispatcher::CreateTrd(int id) {
    HANDLE registered = nullptr;
    {
        AutoLock lock(&m_lock);
        if (m_threads.count(id)) return 0;
        registered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        auto* start = new StartRecord{id, false, 0, this, registered};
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
        self->RunTemporaryTask(start->taskId);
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
    AutoLock lock(&m_lock);
    auto thread = m_threads.end();
    if (target != LogicalThread::Temporary) {
        thread = m_threads.find(target);
        if (thread == m_threads.end()) return 0;
    }
    int taskId = m_nextTaskId++;
    TaskRecord task{taskId, !completion.empty(), target, work, reply, completion, context};
    if (!m_tasks.emplace(taskId, task).second) return 0;
    if (target == LogicalThread::Temporary) return CreateTempTrd(taskId) ? taskId : 0;
    if (!thread->second.window->DispTask(taskId, 1, work, context)) {
        m_tasks.erase(taskId);
        return 0;
    }
    return taskId;
}

int CTrdDispatcher::CreateTempTrd(int taskId) {
    auto* start = new StartRecord{LogicalThread::Temporary, true, taskId, this, nullptr};
    HANDLE thread = CreateThread(nullptr, 0, &CTrdDispatcher::RunLoopStatic, start, CREATE_SUSPENDED, nullptr);
    if (!thread) {
        delete start;
        m_tasks.erase(taskId);  // it will never run; do not keep it
        KLOG_ERROR("TrdDisp", u"CTrdDispatcher create temp thread fail");
        return 0;
    }
    ResumeThread(thread);
    CloseHandle(thread);
    return 1;
}

void CTrdDispatcher::RunTemporaryTask(int taskId) {
    TaskRecord task;
    {
        AutoLock lock(&m_lock);
        auto it = m_tasks.find(taskId);
        if (it == m_tasks.end()) return;
        task = it->second;
    }
    task.work(task.context);
    AutoLock lock(&m_lock);
    m_tasks.erase(taskId);
    if (task.hasCompletion) QueueCompletion(task);
}

void CTrdDispatcher::OnTaskDone(int taskId) {
    TaskRecord task;
    {
        AutoLock lock(&m_lock);
        auto it = m_tasks.find(taskId);
        if (it == m_tasks.end()) return;
        task = it->second;
        if (task.hasCompletion) QueueCompletion(task);
        m_tasks.erase(taskId);
    }
}

void CTrdDispatcher::QueueCompletion(const TaskRecord& task) {
    auto it = m_threads.find(task.reply);
    if (it == m_threads.end()) {
        KLOG_WARN("Disp", u"completion of task %d dropped: reply thread %d is gone", task.taskId, task.reply);
        return;
    }
    if (!it->second.window->DispTask(task.taskId, 0, task.completion, task.context))
        KLOG_WARN("Disp", u"completion of task %d dropped: reply thread %d refused it", task.taskId, task.reply);
}

int CTrdDispatcher::GetCurrentTrdId() {
    AutoLock lock(&m_lock);
    DWORD self = GetCurrentThreadId();
    for (auto& [id, rec] : m_threads)
        if (rec.osThreadId == self) return id;
    return 0;
}
