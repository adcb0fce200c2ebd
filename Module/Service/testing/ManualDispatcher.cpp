/*
 * Takes each task through m_queues in up to two steps: Dispatch queues the work, Take removes the
 * oldest step, and Run calls it and queues the completion with the same context and task id. One
 * mutex guards all state, but it is not recursive, so it is released before a step runs or a
 * context is deleted: either may call back into the dispatcher. Sequence numbers shared by all
 * queues give RunUntilIdle a single order across them.
 */
#include "Module/Service/testing/ManualDispatcher.h"

namespace {
constexpr int kWorkers[] = {LogicalThread::Store, LogicalThread::OrgUpdater, LogicalThread::Settings,
                            LogicalThread::HttpTransfer, LogicalThread::FileDb, LogicalThread::AvatarDb,
                            LogicalThread::OrgDb};
}  // namespace

void ManualDispatcher::Load() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threads.insert(LogicalThread::UI);
    m_osThreads[std::this_thread::get_id()] = LogicalThread::UI;
    // Workers are ids without an OS thread; their steps run on whichever thread calls Run.
    for (int id : kWorkers) m_threads.insert(id);
    m_loaded = 1;
}

ManualDispatcher::~ManualDispatcher() {
    for (auto& [id, steps] : m_queues) DeleteContexts(steps);
}

void ManualDispatcher::DeleteContexts(std::deque<Step>& steps) {
    for (auto& step : steps) delete step.context;
}

void ManualDispatcher::Clear() {
    // Swapped out under the lock and deleted after it. The task counter goes on, so ids given
    // before a Clear do not come back after a new Load.
    std::map<int, std::deque<Step>> discarded;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.clear();
        m_osThreads.clear();
        discarded.swap(m_queues);
    }
    for (auto& [id, steps] : discarded) DeleteContexts(steps);
}

int ManualDispatcher::IsLoaded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loaded;
}

int ManualDispatcher::RegThread(int id, bool) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::thread::id self = std::this_thread::get_id();
    auto mine = m_osThreads.find(self);
    // A taken id succeeds only for the thread that holds it, so registering twice does no harm; an
    // id from CreateTrd has no holder and gives 0.
    if (m_threads.count(id)) return mine != m_osThreads.end() && mine->second == id ? 1 : 0;
    if (mine != m_osThreads.end()) return 0;  // this thread holds another id
    m_threads.insert(id);
    m_osThreads[self] = id;
    return 1;
}

int ManualDispatcher::UnRegThread(int id) {
    std::deque<Step> discarded;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_threads.erase(id)) return 0;
        auto queue = m_queues.find(id);
        if (queue != m_queues.end()) {
            discarded.swap(queue->second);
            m_queues.erase(queue);
        }
        // The OS thread gives up the id as well, otherwise RegThread would refuse it another one.
        for (auto it = m_osThreads.begin(); it != m_osThreads.end();) {
            it = it->second == id ? m_osThreads.erase(it) : std::next(it);
        }
    }
    DeleteContexts(discarded);
    return 1;
}

int ManualDispatcher::CreateTrd(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.insert(id).second ? 1 : 0;
}

int ManualDispatcher::Dispatch(TaskDelegate work, int target, AsyContext* context, TaskDelegate completion,
                               int reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (work.empty() || m_refused.count(target)) return 0;
    // Temporary needs no registration. The reply thread is not checked until the work has run, and
    // a refused call leaves the context untouched.
    if (target != LogicalThread::Temporary && !m_threads.count(target)) return 0;
    int taskId = m_nextTaskId++;
    m_queues[target].push_back(Step{m_nextSequence++, taskId, target, work, context, true, completion, reply});
    return taskId;
}

int ManualDispatcher::GetCurrentTrdId() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::thread::id self = std::this_thread::get_id();
    auto running = m_running.find(self);
    // The running step goes before the registration: thread 2 running a step of queue 5 answers 5.
    if (running != m_running.end()) return running->second == LogicalThread::Temporary ? 0 : running->second;
    auto registered = m_osThreads.find(self);
    return registered != m_osThreads.end() ? registered->second : 0;
}

bool ManualDispatcher::Take(int id, Step& step) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::deque<Step>* from = nullptr;
    if (id) {
        auto it = m_queues.find(id);
        if (it != m_queues.end() && !it->second.empty()) from = &it->second;
    } else {
        // Each queue is in rising sequence, so comparing the fronts is enough: with fronts 7 and
        // 4, the step numbered 4 is taken.
        for (auto& [thread, queue] : m_queues)
            if (!queue.empty() && (!from || queue.front().sequence < from->front().sequence)) from = &queue;
    }
    if (!from) return false;
    step = from->front();
    from->pop_front();
    return true;
}

void ManualDispatcher::Run(const Step& step) {
    const std::thread::id self = std::this_thread::get_id();
    // Holds the enclosing step's thread, or -1 for none. When a step of 3 runs one of 5, the id
    // reads 5 meanwhile and must be 3 again afterwards.
    int outer = -1;  // a step may run steps itself
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_running.find(self);
        if (it != m_running.end()) outer = it->second;
        m_running[self] = step.thread;
    }
    try {
        step.step(step.context);
    } catch (...) {
        // as the dispatcher: the step ends as if it had returned, and a completion still runs
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (outer < 0) {
        m_running.erase(self);
    } else {
        m_running[self] = outer;
    }
    if (!step.isWork || step.completion.empty()) return;
    // Judged only now, so a reply thread that registered or left while the work ran counts as it
    // stands. Temporary gets no exception here.
    if (!m_threads.count(step.reply)) {
        ++m_dropped;
        lock.unlock();
        delete step.context;  // the completion will never run
        return;
    }
    // The new sequence number puts the completion behind everything already queued, including what
    // the work itself dispatched.
    m_queues[step.reply].push_back(
        Step{m_nextSequence++, step.taskId, step.reply, step.completion, step.context, false, TaskDelegate(), 0});
}

bool ManualDispatcher::RunNext(int id) {
    Step step;
    if (!Take(id, step)) return false;
    Run(step);
    return true;
}

int ManualDispatcher::RunAll(int id) {
    int ran = 0;
    while (RunNext(id)) ++ran;
    return ran;
}

int ManualDispatcher::RunUntilIdle() {
    int ran = 0;
    Step step;
    // Steps queued by a running step are taken too, so the loop ends only once steps stop queueing
    // others.
    while (Take(0, step)) {
        Run(step);
        ++ran;
    }
    return ran;
}

// Affects later Dispatch calls only: steps already queued still run, and completions still reach a
// refused thread.
void ManualDispatcher::Refuse(int id, bool refuse) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (refuse) {
        m_refused.insert(id);
    } else {
        m_refused.erase(id);
    }
}

std::size_t ManualDispatcher::Pending(int id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_queues.find(id);
    return it == m_queues.end() ? 0 : it->second.size();
}

std::size_t ManualDispatcher::PendingTotal() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    for (const auto& [id, queue] : m_queues) n += queue.size();
    return n;
}

bool ManualDispatcher::IsRegistered(int id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.count(id) != 0;
}

int ManualDispatcher::DroppedCompletions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}
