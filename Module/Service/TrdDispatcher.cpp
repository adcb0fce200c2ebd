#include "Module/Service/TrdDispatcher.h"

#include <chrono>
#include <future>
#include <memory>
#include <system_error>

#include "Module/Service/DispatchTask.h"
#include "base/Logger.h"
#include "platform/win32/Window.h"

namespace {
constexpr DWORD kWorkerStartWaitMs = 10000;
constexpr DWORD kWorkerEndWaitMs = 10000;
constexpr int kDrainWaitMs = 10000;  // for all the workers together
constexpr DWORD kTemporaryEndWaitMs = 60000;  // longer than any HTTP call's deadline
}  // namespace

std::atomic<unsigned long long> CTrdDispatcher::s_generation{1};

CTrdDispatcher::CTrdDispatcher() { s_generation.fetch_add(1, std::memory_order_acq_rel); }

CTrdDispatcher::~CTrdDispatcher() {
    EndStarter();
    EndIdleTemporaries();
    {
        // an idle thread touches the dispatcher until it has left the wait
        std::unique_lock<std::mutex> lock(m_idleLock);
        m_idleLeft.wait(lock, [this] { return m_idle == 0; });
    }
    s_generation.fetch_add(1, std::memory_order_acq_rel);
    for (HANDLE h : m_workers) CloseHandle(h);
    for (HANDLE h : m_temporaries) CloseHandle(h);
}

HWND CTrdDispatcher::WindowOf(int id) {
    if (id >= 0 && id < kFastIds) return m_fast[id].load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_threads.find(id);
    return it == m_threads.end() ? nullptr : it->second.hwnd;
}

void CTrdDispatcher::Load() {
    {
        std::lock_guard<std::mutex> lock(m_idleLock);
        m_idleEnding = false;
        m_starterEnding = false;
    }
    StartStarter();
    RegThread(LogicalThread::UI, false);
    for (int id : {LogicalThread::Store, LogicalThread::OrgUpdater, LogicalThread::Settings, LogicalThread::HttpTransfer,
                   LogicalThread::FileDb, LogicalThread::AvatarDb, LogicalThread::OrgDb}) {
        CreateTrd(id);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_loaded = 1;
}

int CTrdDispatcher::IsLoaded() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_loaded;
}

int CTrdDispatcher::RegThread(int id, bool ownsLoop) {
    std::unique_lock<std::mutex> lock(m_lock);
    DWORD self = GetCurrentThreadId();
    auto it = m_threads.find(id);
    if (it != m_threads.end()) return it->second.osThreadId == self ? 1 : 0;
    for (auto& [other, rec] : m_threads) {
        if (rec.osThreadId == self) return 0;
    }
    auto window = std::make_unique<DispWnd>(this);
    DispWnd* w = window.get();
    HWND hwnd = w->m_hWnd;
    m_threads.emplace(id, ThreadRecord{id, ownsLoop, self, std::move(window), hwnd});
    s_generation.fetch_add(1, std::memory_order_acq_rel);
    if (id >= 0 && id < kFastIds) m_fast[id].store(hwnd, std::memory_order_release);
    lock.unlock();
    KLOG_INFO("Disp", u"reg thread. id:%d, disp window:%08x, thread id:%08x", id, w, self);
    return 1;
}

int CTrdDispatcher::UnRegThread(int id) {
    HWND hwnd;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_threads.find(id);
        if (it == m_threads.end()) return 0;
        hwnd = it->second.hwnd;
        KLOG_INFO("Disp", u"destroy thread.id:%d, window:%08x, hwnd:%08x", id, it->second.window.get(), hwnd);
    }
    // Synchronous: the owning thread destroys its window between two steps. The steps still queued on
    // it go with it (their tasks are discarded), and later posts to it fail.
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    std::unique_ptr<DispWnd> window;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_threads.find(id);
        if (it == m_threads.end()) return 0;
        if (it->second.ownsLoop) {
            BOOL posted = PostThreadMessageW(it->second.osThreadId, WM_QUIT, 0, 0);
            KLOG_INFO("Disp", u"post thread quit message.tid:%08x, isposted:%d", it->second.osThreadId, posted);
        }
        window = std::move(it->second.window);
        m_threads.erase(it);
        s_generation.fetch_add(1, std::memory_order_acq_rel);
        if (id >= 0 && id < kFastIds) m_fast[id].store(nullptr, std::memory_order_release);
    }
    return 1;
}

void CTrdDispatcher::DrainWorkers() {
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& [id, record] : m_threads)
            if (record.ownsLoop && record.osThreadId != GetCurrentThreadId()) ids.push_back(id);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainWaitMs);
    for (int id : ids) {
        auto drained = std::make_shared<std::promise<void>>();
        std::future<void> done = drained->get_future();
        if (!DispatchTask(this, id, [drained] { drained->set_value(); })) continue;
        if (done.wait_until(deadline) != std::future_status::ready) {
            KLOG_WARN("Disp", u"thread %d did not finish its queued work within %d ms", id, kDrainWaitMs);
            return;
        }
    }
}

void CTrdDispatcher::Clear() {
    // What the workers already accepted (a store's last writes) runs before they go; steps for the
    // threads that are gone by then are still dropped.
    DrainWorkers();
    for (;;) {
        int id;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_threads.empty()) break;
            id = m_threads.begin()->first;
        }
        if (!UnRegThread(id)) {
            KLOG_WARN("Disp", u"Can not unreg thread:%08x", id);
            std::lock_guard<std::mutex> lock(m_lock);
            m_threads.erase(id);
            s_generation.fetch_add(1, std::memory_order_acq_rel);
            if (id >= 0 && id < kFastIds) m_fast[id].store(nullptr, std::memory_order_release);
        }
    }
    // The workers end on their own after WM_QUIT; wait so that nothing of theirs outlives the modules.
    std::vector<HANDLE> workers;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        workers.swap(m_workers);
    }
    for (HANDLE h : workers) {
        WaitForSingleObject(h, kWorkerEndWaitMs);
        CloseHandle(h);
    }
    // A temporary thread still in its work step (an HTTP call, bounded by its own deadline) touches the
    // dispatcher when it ends: wait for it. Idle ones end now; the tasks still waiting for a thread
    // get theirs first.
    EndStarter();
    EndIdleTemporaries();
    std::vector<HANDLE> temporaries;
    {
        std::lock_guard<std::mutex> lock(m_lock);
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
        std::lock_guard<std::mutex> lock(m_lock);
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
    HWND hwnd = nullptr;
    if (target != LogicalThread::Temporary && !(hwnd = WindowOf(target))) return 0;
    Task* task = DispWnd::NewTask();
    task->hasCompletion = !completion.empty();
    task->target = target;
    task->work = work;
    task->reply = reply;
    task->completion = completion;
    task->context = context;
    const int taskId = task->taskId = m_nextTaskId.fetch_add(1, std::memory_order_relaxed);
    if (target == LogicalThread::Temporary) return CreateTempTrd(task) ? taskId : 0;
    // From here on the task is the message's: its window runs it, or discards it should the window go.
    if (DispWnd::PostTask(hwnd, taskId, task)) return taskId;
    DispWnd::FreeTask(task);  // refused: the caller keeps its context
    return 0;
}

int CTrdDispatcher::IdleTemporaries() {
    std::lock_guard<std::mutex> lock(m_idleLock);
    return m_idle;
}

bool CTrdDispatcher::HandToIdleTemporary(Task* task) {
    if (m_idleEnding || m_idle <= static_cast<int>(m_handedOver.size())) return false;
    m_handedOver.push_back(task);
    m_idleWake.notify_one();  // one thread for one task: waking them all would have them queue for the lock
    return true;
}

void CTrdDispatcher::EndIdleTemporaries() {
    std::lock_guard<std::mutex> lock(m_idleLock);
    m_idleEnding = true;
    m_idleWake.notify_all();
}

bool CTrdDispatcher::CreateTempTrd(Task* task) {
    {
        std::lock_guard<std::mutex> lock(m_idleLock);
        if (HandToIdleTemporary(task)) return true;
        StartStarterLocked();
        if (m_starter.joinable()) {
            m_toStart.push_back(task);
            m_startWake.notify_one();
            return true;
        }
    }
    if (StartTemporary(task)) return true;
    DispWnd::FreeTask(task);  // it will never run; the caller keeps its context
    return false;
}

void CTrdDispatcher::StartStarter() {
    std::lock_guard<std::mutex> lock(m_idleLock);
    StartStarterLocked();
}

void CTrdDispatcher::StartStarterLocked() {
    if (m_starterEnding || m_starter.joinable()) return;
    try {
        m_starter = StartThread([this] { RunStarter(); });
    } catch (const std::system_error&) {
        m_starterEnding = true;  // callers start their threads themselves until the next Load
        KLOG_ERROR("TrdDisp", u"the starter of temporary threads could not be made");
    }
}

bool CTrdDispatcher::StartTemporary(Task* task) {
    auto* start = new StartRecord{LogicalThread::Temporary, true, task, this, nullptr};
    HANDLE thread = CreateThread(nullptr, 0, &CTrdDispatcher::RunLoopStatic, start, 0, nullptr);
    if (!thread) {
        delete start;
        KLOG_ERROR("TrdDisp", u"CTrdDispatcher create temp thread fail");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // Forget the handles of threads that have ended, so the list stays as long as the threads running.
    std::erase_if(m_temporaries, [](HANDLE h) {
        if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
        CloseHandle(h);
        return true;
    });
    m_temporaries.push_back(thread);
    return true;
}

void CTrdDispatcher::RunStarter() {
    std::unique_lock<std::mutex> lock(m_idleLock);
    for (;;) {
        m_startWake.wait(lock, [this] { return !m_toStart.empty() || m_starterEnding; });
        if (m_toStart.empty()) return;
        Task* task = m_toStart.front();
        m_toStart.pop_front();
        if (HandToIdleTemporary(task)) continue;  // a thread came idle meanwhile
        lock.unlock();
        // The task was accepted: without a thread of its own it runs here, after what it waited behind.
        if (!StartTemporary(task)) RunTemporaryTask(task, false);
        lock.lock();
    }
}

void CTrdDispatcher::EndStarter() {
    std::thread starter;
    {
        std::lock_guard<std::mutex> lock(m_idleLock);
        m_starterEnding = true;
        m_startWake.notify_all();
        starter = std::move(m_starter);
    }
    if (starter.joinable()) starter.join();
}

int CTrdDispatcher::TemporariesToStart() {
    std::lock_guard<std::mutex> lock(m_idleLock);
    return static_cast<int>(m_toStart.size());
}

void CTrdDispatcher::RunTemporaryTask(Task* task, bool waitForMore) {
    while (task) {
        DispWnd::RunStep(task->work, task->context, task->taskId, true);
        if (task->hasCompletion) QueueCompletion(task);
        else DispWnd::FreeTask(task);
        task = nullptr;
        if (!waitForMore) break;
        std::unique_lock<std::mutex> lock(m_idleLock);
        if (m_idleEnding || m_idle >= kMaxIdleTemporaries) break;
        ++m_idle;
        // A task handed over is taken even while the dispatcher ends: it was accepted.
        m_idleWake.wait_for(lock, std::chrono::milliseconds(kTemporaryIdleMs),
                            [this] { return !m_handedOver.empty() || m_idleEnding; });
        --m_idle;
        if (!m_handedOver.empty()) {
            task = m_handedOver.front();
            m_handedOver.pop_front();
        }
        if (m_idle == 0) m_idleLeft.notify_all();  // the destructor waits for the last idle thread to leave
    }
}

void CTrdDispatcher::OnTaskDone(int taskId) {
    Task* task = DispWnd::TakeFinished(taskId);
    if (!task) return;
    if (!task->hasCompletion) {
        DispWnd::FreeTask(task);  // the work step had the context
        return;
    }
    QueueCompletion(task);
}

void CTrdDispatcher::QueueCompletion(Task* task) {
    task->workDone = true;
    const int taskId = task->taskId;
    const int reply = task->reply;
    const HWND hwnd = WindowOf(reply);
    if (!hwnd) {
        KLOG_WARN("Disp", u"completion of task %d dropped: reply thread %d is gone", taskId, reply);
        DispWnd::Discard(task);
        return;
    }
    if (DispWnd::PostTask(hwnd, taskId, task)) return;
    KLOG_WARN("Disp", u"completion of task %d dropped: reply thread %d refused it", taskId, reply);
    DispWnd::Discard(task);
}

bool CTrdDispatcher::IsRegistered(int id) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_threads.count(id) != 0;
}

int CTrdDispatcher::GetCurrentTrdId() {
    // Asked for every request: the answer is kept per thread until any registration changes.
    struct Known {
        const CTrdDispatcher* dispatcher;
        unsigned long long generation;
        int id;
    };
    thread_local Known t_known{nullptr, 0, 0};
    const unsigned long long generation = s_generation.load(std::memory_order_acquire);
    if (t_known.dispatcher == this && t_known.generation == generation) return t_known.id;
    int found = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        DWORD self = GetCurrentThreadId();
        for (auto& [id, rec] : m_threads)
            if (rec.osThreadId == self) {
                found = id;
                break;
            }
    }
    t_known = Known{this, generation, found};
    return found;
}
