#include "platform/win32/Window.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/win32/RemoteWindows.h"
#include "platform/win32/Thread.h"

namespace win32 {
namespace {

struct Queue;

struct SentMessage {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;            // guarded by sender->mutex
    std::shared_ptr<Queue> sender;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT interval;
    std::uint64_t due;
    TIMERPROC proc;
};

struct Queue {
    DWORD tid = 0;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<MSG> posted;
    // Posted messages the owner thread has moved out of `posted` in one go, oldest first: read and
    // changed by the owner alone, without the lock, so that a thread with many messages waiting takes
    // the lock once for all of them.
    std::deque<MSG> taken;
    std::atomic<std::size_t> takenCount{0};  // taken.size(), for the quota of posters
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::atomic<bool> hasSent{false};  // !sent.empty(), kept under the lock: read by the owner without it
    std::atomic<int> lastPosterCpu{-1};  // the CPU a message was last posted from
    // The thread's live windows: a post to one that is gone fails under the same lock that its
    // destruction takes to remove its waiting messages, so no message outlives its window.
    std::unordered_set<HWND> windows;
    std::vector<Timer> timers;
    // The earliest due time of `timers` (UINT64_MAX: none), kept under the lock whenever they change:
    // the owner's lock-free look at `taken` reads it to see whether a timer may go first.
    std::atomic<std::uint64_t> earliestDue{UINT64_MAX};
    bool quitPosted = false;
    int quitCode = 0;
    bool dead = false;
    int waiters = 0;        // the owner thread waiting on cv (for a message, or for the answer to its send)
    bool postWoke = false;  // a post has woken the waiter already: later posts need not
    // An eventfd made by the first MsgWaitForFd of the owner thread, so that a thread waiting in poll()
    // notices messages as a condition-variable waiter would. A post writes it only while the owner is
    // armed: between the look that found nothing to handle and the owner's next look, the only time it
    // may be asleep in poll(). One write per wake-up; the owner drains it when poll() says readable.
    std::atomic<int> wakeFd{-1};
    bool fdArmed = false;

    ~Queue() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
    void Wake() {
        cv.notify_all();
        int fd = wakeFd.load();
        if (fd >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
        }
    }
};

struct WindowRecord {
    WNDPROC proc = nullptr;
    DWORD tid = 0;
    LONG_PTR userData = 0;
    std::u16string className;
    std::u16string title;
    HWND parent = nullptr;
    std::shared_ptr<Queue> queue;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<HWND, WindowRecord> windows;
    std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
    std::unordered_map<std::u16string, WNDCLASSW> classes;
    std::map<std::u16string, UINT> registeredMessages;
    std::uintptr_t nextHandle = 0x10010;
    UINT nextRegisteredMessage = 0xC000;
    UINT_PTR nextThreadTimer = 0x7FF0;
};

Registry& Reg() {
    static Registry* r = new Registry;  // never destroyed: threads may still post during process exit
    return *r;
}

HWND const kDesktop = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10010 - 0x10));

struct ThreadState {
    std::shared_ptr<Queue> queue;
    ~ThreadState() {
        if (queue) TearDownCurrentThread();
    }
};
thread_local ThreadState t_state;

const std::shared_ptr<Queue>& CurrentQueue() {
    if (!t_state.queue) {
        auto q = std::make_shared<Queue>();
        q->tid = GetCurrentThreadId();
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.queues[q->tid] = q;
        t_state.queue = q;
    }
    return t_state.queue;
}

// What messages need of a window, read under one lock without copying its names.
struct WindowTarget {
    WNDPROC proc = nullptr;
    DWORD tid = 0;
    LONG_PTR userData = 0;
    std::shared_ptr<Queue> queue;  // only when asked for
};

// Moves on whenever a window goes away or its procedure or user data change (under the registry's
// lock): a thread's cached look-ups stay good while it stands still.
std::atomic<std::uint64_t> g_windowEpoch{1};

void WindowsChanged() { g_windowEpoch.fetch_add(1, std::memory_order_release); }

// The last windows the thread looked up, so that the posts and dispatches of a busy hand-off between
// two threads find their windows without the registry's lock.
struct CachedTarget {
    HWND hwnd = nullptr;
    std::uint64_t epoch = 0;
    WindowTarget target;
};
constexpr int kCachedTargets = 4;
thread_local CachedTarget t_cached[kCachedTargets];
thread_local int t_nextCached = 0;

// The thread's cached record of the window (queue included), or null once anything changed.
const WindowTarget* LookUp(HWND hwnd) {
    const std::uint64_t epoch = g_windowEpoch.load(std::memory_order_acquire);
    for (auto& c : t_cached)
        if (c.hwnd == hwnd && c.epoch == epoch) return &c.target;
    CachedTarget& slot = t_cached[t_nextCached];
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.windows.find(hwnd);
        if (it == r.windows.end()) return nullptr;
        const WindowRecord& w = it->second;
        slot.target.proc = w.proc;
        slot.target.tid = w.tid;
        slot.target.userData = w.userData;
        slot.target.queue = w.queue;
        slot.epoch = g_windowEpoch.load(std::memory_order_relaxed);
    }
    slot.hwnd = hwnd;
    t_nextCached = (t_nextCached + 1) % kCachedTargets;
    return &slot.target;
}

bool FindWindowTarget(HWND hwnd, WindowTarget& out, bool withQueue) {
    const WindowTarget* t = LookUp(hwnd);
    if (!t) return false;
    out.proc = t->proc;
    out.tid = t->tid;
    out.userData = t->userData;
    if (withQueue) out.queue = t->queue;
    return true;
}

// The windows whose procedures the calling thread is running, innermost first, each with the user
// data read by the look-up that found its procedure: a procedure asking for its own user data (as
// every WindowImpl does) is answered from here instead of a second look-up.
struct ProcFrame {
    HWND hwnd;
    LONG_PTR userData;
    ProcFrame* outer;
};
thread_local ProcFrame* t_frame = nullptr;

LRESULT CallTarget(const WindowTarget& target, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!target.proc) return 0;
    ProcFrame frame{hwnd, target.userData, t_frame};
    t_frame = &frame;
    struct Pop {
        ProcFrame* outer;
        ~Pop() { t_frame = outer; }
    } pop{frame.outer};
    return target.proc(hwnd, msg, wParam, lParam);
}

LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const WindowTarget* found = LookUp(hwnd);
    if (!found) return 0;
    WindowTarget target;  // the cache entry may be reused by what the procedure does
    target.proc = found->proc;
    target.userData = found->userData;
    return CallTarget(target, hwnd, msg, wParam, lParam);
}

void FinishSent(const std::shared_ptr<SentMessage>& sm, LRESULT result) {
    std::lock_guard<std::mutex> lock(sm->sender->mutex);
    sm->result = result;
    sm->done = true;
    sm->sender->Wake();
}

void DeliverSent(const std::shared_ptr<SentMessage>& sm) {
    FinishSent(sm, CallProc(sm->hwnd, sm->msg, sm->wParam, sm->lParam));
}

bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
    if (hwnd && m.hwnd != hwnd) return false;
    if (lo == 0 && hi == 0) return true;
    return m.message >= lo && m.message <= hi;
}

enum class Fetch { Message, Quit, Nothing };

// The first message of q->taken that the filter lets through, or end (owner thread).
std::deque<MSG>::iterator FindTaken(Queue* q, HWND hwnd, UINT lo, UINT hi) {
    return std::find_if(q->taken.begin(), q->taken.end(),
                        [&](const MSG& m) { return m.message == WM_QUIT || Matches(m, hwnd, lo, hi); });
}

Fetch TakeFrom(Queue* q, std::deque<MSG>::iterator it, MSG* out, bool remove) {
    *out = *it;
    if (remove) {
        if (it == q->taken.begin()) q->taken.pop_front();
        else q->taken.erase(it);
        q->takenCount.store(q->taken.size(), std::memory_order_relaxed);
    }
    return out->message == WM_QUIT ? Fetch::Quit : Fetch::Message;
}

// Whether a timer due at `due` came due before the message was posted, so that it goes first: a
// stream of posted messages holds a due timer back only by those posted before it came due. A
// message's time is the coarse tick count (never ahead of NowMs), so a tie or a stamp a little behind
// keeps the message first. Compared on the 32-bit tick count as the message carries it.
bool DueBefore(std::uint64_t due, const MSG& m) {
    return static_cast<std::int32_t>(static_cast<DWORD>(due) - m.time) < 0;
}

// Under the queue's lock: after any change to q->timers.
void TimersChanged(Queue* q) {
    std::uint64_t earliest = UINT64_MAX;
    for (const auto& t : q->timers) earliest = std::min(earliest, t.due);
    q->earliestDue.store(earliest, std::memory_order_relaxed);
}

// The front of the messages sent to this thread, taken under the lock.
std::shared_ptr<SentMessage> PopSent(Queue* q) {
    auto sm = q->sent.front();
    q->sent.pop_front();
    q->hasSent.store(!q->sent.empty(), std::memory_order_relaxed);
    return sm;
}

// One step of message retrieval: sent messages (handled here), then posted messages and due timers
// merged by time (a timer that came due before the oldest waiting message was posted goes first;
// otherwise, as on Windows, the posted ones go first), the quit request, then the other due timers.
// With `wait` it blocks until one of them is there.
Fetch Retrieve(MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove, bool wait) {
    Queue* q = CurrentQueue().get();
    // Posted messages taken over earlier need no lock while nothing was sent meanwhile and no timer
    // may go first (the owner alone re-arms timers; another thread's KillTimer only makes it later).
    if (!q->hasSent.load(std::memory_order_acquire)) {
        auto it = FindTaken(q, hwnd, lo, hi);
        if (it != q->taken.end()) {
            const std::uint64_t earliest = q->earliestDue.load(std::memory_order_relaxed);
            if (earliest == UINT64_MAX || !DueBefore(earliest, *it)) return TakeFrom(q, it, out, remove);
        }
    }
    std::unique_lock<std::mutex> lock(q->mutex);
    bool yielded = false;
    for (;;) {
        if (!q->sent.empty()) {
            auto sm = PopSent(q);
            lock.unlock();
            DeliverSent(sm);
            lock.lock();
            continue;
        }
        if (!q->posted.empty()) {
            // All of them at once, behind the older ones.
            if (q->taken.empty()) q->taken.swap(q->posted);
            else q->taken.insert(q->taken.end(), q->posted.begin(), q->posted.end());
            q->posted.clear();
            q->takenCount.store(q->taken.size(), std::memory_order_relaxed);
        }
        std::uint64_t now = NowMs();
        std::uint64_t nextDue = UINT64_MAX;
        Timer* due = nullptr;
        for (auto& t : q->timers) {
            if ((hwnd && t.hwnd != hwnd) || (!(lo == 0 && hi == 0) && (WM_TIMER < lo || WM_TIMER > hi))) continue;
            if (t.due <= now && (!due || t.due < due->due)) due = &t;
            nextDue = std::min(nextDue, t.due);
        }
        auto first = FindTaken(q, hwnd, lo, hi);
        if (first != q->taken.end() && !(due && DueBefore(due->due, *first))) return TakeFrom(q, first, out, remove);
        if (first == q->taken.end() && q->quitPosted) {
            *out = MSG{};
            out->message = WM_QUIT;
            out->wParam = static_cast<WPARAM>(q->quitCode);
            if (remove) q->quitPosted = false;
            return Fetch::Quit;
        }
        if (due) {
            *out = MSG{};
            out->hwnd = due->hwnd;
            out->message = WM_TIMER;
            out->wParam = due->id;
            out->lParam = reinterpret_cast<LPARAM>(due->proc);
            out->time = static_cast<DWORD>(now);
            if (remove) {
                // Missed intervals are not made up for: one WM_TIMER, then the next interval.
                std::uint64_t next = due->due + due->interval;
                due->due = next > now ? next : now + due->interval;
                TimersChanged(q);
            }
            return Fetch::Message;
        }
        if (!wait) return Fetch::Nothing;
        if (!yielded && q->lastPosterCpu.load(std::memory_order_relaxed) == sched_getcpu()) {
            // The thread that posted last shares this CPU and may be about to post again: let it go
            // on once before sleeping, so that its next messages come in a batch instead of a
            // wake-up (and a switch between the two threads) each.
            yielded = true;
            lock.unlock();
            sched_yield();
            lock.lock();
            continue;
        }
        yielded = false;
        ++q->waiters;
        if (nextDue == UINT64_MAX || IsManualTime()) {
            q->cv.wait(lock);
        } else {
            auto delay = std::chrono::milliseconds(nextDue - now);
            q->cv.wait_for(lock, delay);
        }
        --q->waiters;
        q->postWoke = false;
    }
}

bool PostTo(Queue* q, const MSG& m) {
    bool notify, signal;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        if (q->dead) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return false;
        }
        if (m.hwnd && !q->windows.count(m.hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        if (q->posted.size() + q->takenCount.load(std::memory_order_relaxed) >= kPostedMessageQuota) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return false;
        }
        q->posted.push_back(m);
        // read under the lock: an owner about to wait has counted itself (or armed its descriptor) already
        notify = q->waiters > 0 && !q->postWoke;
        if (q->waiters > 0) q->postWoke = true;
        signal = q->fdArmed;
        q->fdArmed = false;
    }
    if (notify) q->cv.notify_all();
    if (signal) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(q->wakeFd.load(), &one, sizeof one);
    }
    q->lastPosterCpu.store(sched_getcpu(), std::memory_order_relaxed);
    return true;
}

// The time stamp of a posted message: the tick count at the clock's coarse resolution (a few
// milliseconds, as on Windows), which costs a fraction of a precise reading; the manual clock of tests
// is read as it is.
DWORD MessageTime() {
    if (IsManualTime()) return GetTickCount();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<DWORD>(static_cast<std::uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

// The handlers of dropped messages by message id.
struct DroppedHandlers {
    std::mutex mutex;
    std::unordered_map<UINT, DroppedMessageHandler> byMessage;
};

DroppedHandlers& Dropped() {
    static DroppedHandlers* d = new DroppedHandlers;  // never destroyed: threads may end during process exit
    return *d;
}

// Hands the messages that will never be dispatched to their handlers (no lock held by the caller).
void ReportDropped(const std::vector<MSG>& messages) {
    if (messages.empty()) return;
    std::vector<std::pair<DroppedMessageHandler, MSG>> calls;
    {
        DroppedHandlers& d = Dropped();
        std::lock_guard<std::mutex> lock(d.mutex);
        for (const MSG& m : messages) {
            auto it = d.byMessage.find(m.message);
            if (it != d.byMessage.end()) calls.emplace_back(it->second, m);
        }
    }
    for (const auto& [handler, m] : calls) handler(m);
}

// Under the queue's lock: moves the waiting messages for `hwnd` (every one when null) out of the queue.
void TakeWaiting(Queue* q, HWND hwnd, std::vector<MSG>& out) {
    for (std::deque<MSG>* messages : {&q->taken, &q->posted}) {
        auto kept = std::remove_if(messages->begin(), messages->end(), [&](const MSG& m) {
            if (hwnd && m.hwnd != hwnd) return false;
            out.push_back(m);
            return true;
        });
        messages->erase(kept, messages->end());
    }
    q->takenCount.store(q->taken.size(), std::memory_order_relaxed);
}

void RemoveTimersOf(const std::shared_ptr<Queue>& q, HWND hwnd) {
    std::lock_guard<std::mutex> lock(q->mutex);
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                    q->timers.end());
    TimersChanged(q.get());
}

}  // namespace

void NotifyAllQueues() {
    std::vector<std::shared_ptr<Queue>> all;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (auto& [tid, q] : r.queues) all.push_back(q);
    }
    for (auto& q : all) {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->Wake();
    }
}

int RunMessageLoop() {
    MSG msg;
    BOOL r;
    while ((r = GetMessageW(&msg, nullptr, 0, 0)) != 0 && r != -1) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return r == 0 ? static_cast<int>(msg.wParam) : -1;
}

int PumpPendingMessages() {
    int n = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // keep the quit request for the thread's real loop
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        DispatchMessageW(&msg);
        ++n;
    }
    return n;
}

namespace {
// Under the queue's lock: whether the thread has something to handle now; else the delay to its next
// timer (UINT64_MAX when none counts).
bool PendingLocked(Queue* q, std::uint64_t& delay) {
    delay = UINT64_MAX;
    if (!q->sent.empty() || !q->posted.empty() || !q->taken.empty() || q->quitPosted) return true;
    std::uint64_t now = NowMs();
    std::uint64_t nextDue = UINT64_MAX;
    for (const auto& t : q->timers) nextDue = std::min(nextDue, t.due);
    if (nextDue <= now) return true;
    if (nextDue != UINT64_MAX && !IsManualTime()) delay = nextDue - now;
    return false;
}

int WakeFdLocked(Queue* q) {
    if (q->wakeFd < 0) q->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return q->wakeFd;
}
}  // namespace

bool HasPendingWork(int& waitMs) {
    auto q = CurrentQueue();
    std::lock_guard<std::mutex> lock(q->mutex);
    // the owner is awake: posts need not write until it arms again
    q->fdArmed = false;
    std::uint64_t delay;
    if (PendingLocked(q.get(), delay)) {
        waitMs = 0;
        return true;
    }
    waitMs = delay == UINT64_MAX ? -1 : static_cast<int>(std::min<std::uint64_t>(delay, INT32_MAX));
    return false;
}

bool PrepareToPoll(int& waitMs) {
    auto q = CurrentQueue();
    std::unique_lock<std::mutex> lock(q->mutex);
    for (bool yielded = false;; yielded = true) {
        std::uint64_t delay;
        if (PendingLocked(q.get(), delay)) {
            waitMs = 0;
            return true;
        }
        int cpu = sched_getcpu();
        if (!yielded && q->lastPosterCpu.load(std::memory_order_relaxed) == cpu) {
            // As in a condition-variable wait: the thread that posted last shares this CPU and may be
            // about to post again, so it goes on once before this one sleeps; the turn is used up until
            // the next post.
            q->lastPosterCpu.store(-1, std::memory_order_relaxed);
            lock.unlock();
            sched_yield();
            lock.lock();
            continue;
        }
        waitMs = delay == UINT64_MAX ? -1 : static_cast<int>(std::min<std::uint64_t>(delay, INT32_MAX));
        q->fdArmed = WakeFdLocked(q.get()) >= 0;
        return false;
    }
}

int QueueWakeFd() {
    auto q = CurrentQueue();
    std::lock_guard<std::mutex> lock(q->mutex);
    return WakeFdLocked(q.get());
}

DWORD MsgWaitForFd(int fd, DWORD timeoutMs) {
    auto q = CurrentQueue();
    int wake;
    int waitMs = timeoutMs == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(timeoutMs, INT32_MAX));
    bool timerBounded = false;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        std::uint64_t delay;
        if (PendingLocked(q.get(), delay)) return WAIT_OBJECT_0 + 1;
        if (delay != UINT64_MAX && (waitMs < 0 || delay < static_cast<std::uint64_t>(waitMs))) {
            waitMs = static_cast<int>(std::min<std::uint64_t>(delay, INT32_MAX));
            timerBounded = true;
        }
        wake = WakeFdLocked(q.get());
        if (wake < 0) return WAIT_FAILED;
        q->fdArmed = true;
    }
    // A wake-up written after the checks above stays in the eventfd, so poll() cannot miss it.
    pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
    int n = ::poll(fds, fd >= 0 ? 2 : 1, waitMs);
    if (fds[0].revents & POLLIN) {
        std::uint64_t drained;
        [[maybe_unused]] ssize_t r = ::read(wake, &drained, sizeof drained);
    }
    if (n < 0) return errno == EINTR ? WAIT_OBJECT_0 + 1 : WAIT_FAILED;
    if (fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return WAIT_OBJECT_0;
    if (n == 0 && !timerBounded) return WAIT_TIMEOUT;
    return WAIT_OBJECT_0 + 1;
}

bool WindowClassName(HWND hwnd, std::u16string& name) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.windows.find(hwnd);
    if (it == r.windows.end()) return false;
    name = it->second.className;
    return true;
}

void TearDownCurrentThread() {
    auto q = t_state.queue;
    if (!q) return;
    DWORD tid = q->tid;
    // Windows of an ending thread are destroyed without further messages.
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (auto it = r.windows.begin(); it != r.windows.end();) {
            if (it->second.tid == tid) {
                remote::Withdraw(it->first);
                it = r.windows.erase(it);
            } else {
                ++it;
            }
        }
        auto it = r.queues.find(tid);
        if (it != r.queues.end() && it->second == q) r.queues.erase(it);
        WindowsChanged();
    }
    std::deque<std::shared_ptr<SentMessage>> orphans;
    std::vector<MSG> dropped;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->dead = true;
        orphans.swap(q->sent);
        q->hasSent.store(false, std::memory_order_relaxed);
        TakeWaiting(q.get(), nullptr, dropped);
        q->windows.clear();
        q->timers.clear();
        TimersChanged(q.get());
    }
    for (auto& sm : orphans) FinishSent(sm, 0);
    ReportDropped(dropped);
    t_state.queue.reset();
}

void SetDroppedMessageHandler(UINT msg, DroppedMessageHandler handler) {
    DroppedHandlers& d = Dropped();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (handler) d.byMessage[msg] = handler;
    else d.byMessage.erase(msg);
}

}  // namespace win32

using namespace win32;

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::u16string name(wc->lpszClassName);
    if (r.classes.count(name)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    WNDCLASSW copy = *wc;
    copy.lpszClassName = nullptr;  // the key holds the name
    r.classes.emplace(name, copy);
    return static_cast<ATOM>(0xC000 + r.classes.size());
}

BOOL UnregisterClassW(const char16_t* className, HINSTANCE) {
    if (!className) return FALSE;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.classes.erase(className) ? TRUE : FALSE;
}

HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    auto q = CurrentQueue();
    HWND hwnd;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto cls = className ? r.classes.find(className) : r.classes.end();
        if (cls == r.classes.end()) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        hwnd = reinterpret_cast<HWND>(r.nextHandle);
        r.nextHandle += 4;
        WindowRecord rec;
        rec.proc = cls->second.lpfnWndProc;
        rec.tid = q->tid;
        rec.className = className;
        rec.title = windowName ? windowName : u"";
        rec.parent = parent == kDesktop ? nullptr : parent;  // the desktop's children are top-level
        rec.queue = q;
        r.windows.emplace(hwnd, std::move(rec));
    }
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->windows.insert(hwnd);
    }
    CREATESTRUCTW cs;
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.cx = width;
    cs.cy = height;
    cs.x = x;
    cs.y = y;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = windowName;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    WindowTarget rec;
    if (!FindWindowTarget(hwnd, rec, true)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (rec.tid != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // children first, as Windows does
    std::vector<HWND> children;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (auto& [h, w] : r.windows)
            if (w.parent == hwnd) children.push_back(h);
    }
    for (HWND child : children) DestroyWindow(child);
    RemoveTimersOf(rec.queue, hwnd);
    CallProc(hwnd, WM_DESTROY, 0, 0);
    CallProc(hwnd, WM_NCDESTROY, 0, 0);
    remote::Withdraw(hwnd);
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.windows.erase(hwnd);
        WindowsChanged();
    }
    std::vector<MSG> dropped;
    {
        std::lock_guard<std::mutex> lock(rec.queue->mutex);
        rec.queue->windows.erase(hwnd);
        TakeWaiting(rec.queue.get(), hwnd, dropped);
    }
    ReportDropped(dropped);
    return TRUE;
}

HWND GetParent(HWND hwnd) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.windows.find(hwnd);
    return it == r.windows.end() ? nullptr : it->second.parent;
}

BOOL IsWindow(HWND hwnd) {
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.windows.count(hwnd)) return TRUE;
    }
    return remote::IsProxy(hwnd) ? TRUE : FALSE;
}

HWND GetDesktopWindow() { return kDesktop; }

HWND FindWindowW(const char16_t* className, const char16_t* windowName) {
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        HWND best = nullptr;
        for (auto& [h, w] : r.windows) {
            if (className && w.className != className) continue;
            if (windowName && w.title != windowName) continue;
            if (!best || h < best) best = h;  // the oldest match, for a stable answer
        }
        if (best) return best;
    }
    return remote::Find(className, windowName);
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM data) {
    if (!proc) return FALSE;
    std::vector<HWND> list;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (auto& [h, w] : r.windows)
            if (!w.parent) list.push_back(h);
    }
    std::sort(list.begin(), list.end());
    for (HWND h : list)
        if (!proc(h, data)) return TRUE;
    for (HWND h : remote::Enumerate())
        if (!proc(h, data)) return TRUE;
    return TRUE;
}

BOOL SetWindowTextW(HWND hwnd, const char16_t* text) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.windows.find(hwnd);
    if (it == r.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    it->second.title = text ? text : u"";
    return TRUE;
}

int GetWindowTextW(HWND hwnd, char16_t* text, int size) {
    std::u16string title;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.windows.find(hwnd);
        if (it != r.windows.end()) title = it->second.title;
        else if (!remote::Title(hwnd, title)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            if (text && size > 0) text[0] = 0;
            return 0;
        }
    }
    if (!text || size <= 0) return 0;
    std::size_t n = std::min<std::size_t>(title.size(), static_cast<std::size_t>(size - 1));
    std::copy(title.begin(), title.begin() + static_cast<std::ptrdiff_t>(n), text);
    text[n] = 0;
    return static_cast<int>(n);
}

BOOL ChangeWindowMessageFilterEx(HWND hwnd, UINT message, DWORD action, void* extra) {
    if (message != WM_COPYDATA || extra || action > MSGFLT_DISALLOW) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (action != MSGFLT_ALLOW) {
        remote::Withdraw(hwnd);
        return TRUE;
    }
    if (!remote::Publish(hwnd)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    WindowTarget rec;
    if (!FindWindowTarget(hwnd, rec, false)) return 0;
    if (processId) *processId = GetCurrentProcessId();
    return rec.tid;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.windows.find(hwnd);
    if (it == r.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    if (index == GWLP_USERDATA) {
        old = it->second.userData;
        it->second.userData = value;
        WindowsChanged();
        for (ProcFrame* f = t_frame; f; f = f->outer)
            if (f->hwnd == hwnd) f->userData = value;
    } else if (index == GWLP_WNDPROC) {
        old = reinterpret_cast<LONG_PTR>(it->second.proc);
        it->second.proc = reinterpret_cast<WNDPROC>(value);
        WindowsChanged();
    }
    return old;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    if (index == GWLP_USERDATA) {
        for (ProcFrame* f = t_frame; f; f = f->outer)
            if (f->hwnd == hwnd) return f->userData;
    }
    WindowTarget rec;
    if (!FindWindowTarget(hwnd, rec, false)) return 0;
    if (index == GWLP_USERDATA) return rec.userData;
    if (index == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(rec.proc);
    return 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
        case WM_NCCREATE: return TRUE;
        case WM_CLOSE: DestroyWindow(hwnd); return 0;
        default: return 0;
    }
}

UINT RegisterWindowMessageW(const char16_t* name) {
    if (!name || !*name) return 0;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.registeredMessages.find(name);
    if (it != r.registeredMessages.end()) return it->second;
    if (r.nextRegisteredMessage > 0xFFFF) return 0;
    UINT id = r.nextRegisteredMessage++;
    r.registeredMessages.emplace(name, id);
    return id;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    MSG m;
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = MessageTime();
    if (!hwnd) return PostTo(CurrentQueue().get(), m) ? TRUE : FALSE;
    if (hwnd == HWND_BROADCAST) {
        std::vector<std::pair<HWND, std::shared_ptr<Queue>>> targets;
        {
            Registry& r = Reg();
            std::lock_guard<std::mutex> lock(r.mutex);
            for (auto& [h, w] : r.windows)
                if (!w.parent) targets.emplace_back(h, w.queue);
        }
        for (auto& [h, q] : targets) {
            m.hwnd = h;
            PostTo(q.get(), m);
        }
        return TRUE;
    }
    const WindowTarget* target = LookUp(hwnd);
    if (!target) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return PostTo(target->queue.get(), m) ? TRUE : FALSE;
}

namespace {

// SendMessage to a window of this process; a `timeoutMs` of -1 waits without bound. False (with the last
// error) when the window is gone, its thread ended, or the thread did not take the message in time.
bool SendLocal(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, long timeoutMs, LRESULT& result) {
    WindowTarget rec;
    if (!FindWindowTarget(hwnd, rec, true)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (rec.tid == GetCurrentThreadId()) {
        result = CallTarget(rec, hwnd, msg, wParam, lParam);
        return true;
    }

    auto self = CurrentQueue();
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = hwnd;
    sm->msg = msg;
    sm->wParam = wParam;
    sm->lParam = lParam;
    sm->sender = self;
    {
        std::lock_guard<std::mutex> lock(rec.queue->mutex);
        if (rec.queue->dead) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        rec.queue->sent.push_back(sm);
        rec.queue->hasSent.store(true, std::memory_order_release);
    }
    rec.queue->Wake();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0L, timeoutMs));
    bool bounded = timeoutMs >= 0;
    // While waiting, answer what other threads send to us, so two threads sending to each other do not deadlock.
    std::unique_lock<std::mutex> lock(self->mutex);
    while (!sm->done) {
        if (!self->sent.empty()) {
            auto in = PopSent(self.get());
            lock.unlock();
            DeliverSent(in);
            lock.lock();
            continue;
        }
        ++self->waiters;
        bool late = false;
        if (bounded) late = self->cv.wait_until(lock, deadline) == std::cv_status::timeout;
        else self->cv.wait(lock);
        --self->waiters;
        self->postWoke = false;
        if (!late || sm->done) continue;
        // Not taken yet: it is withdrawn. Taken: the window's thread runs it now, and it is waited for.
        lock.unlock();
        bool withdrawn = false;
        {
            std::lock_guard<std::mutex> target(rec.queue->mutex);
            auto& sent = rec.queue->sent;
            auto it = std::find(sent.begin(), sent.end(), sm);
            if (it != sent.end()) {
                sent.erase(it);
                rec.queue->hasSent.store(!sent.empty(), std::memory_order_relaxed);
                withdrawn = true;
            }
        }
        lock.lock();
        if (withdrawn) {
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
        bounded = false;
    }
    result = sm->result;
    return true;
}

}  // namespace

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (SendLocal(hwnd, msg, wParam, lParam, -1, result)) return result;
    if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE && remote::IsProxy(hwnd))
        return remote::Send(hwnd, msg, wParam, lParam, remote::kHandOverTimeoutMs, nullptr);
    return 0;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT, UINT timeoutMs,
                            DWORD_PTR* result) {
    LRESULT answer = 0;
    bool delivered = SendLocal(hwnd, msg, wParam, lParam, static_cast<long>(timeoutMs), answer);
    if (!delivered && GetLastError() == ERROR_INVALID_WINDOW_HANDLE && remote::IsProxy(hwnd))
        answer = remote::Send(hwnd, msg, wParam, lParam, timeoutMs, &delivered);
    if (delivered && result) *result = static_cast<DWORD_PTR>(answer);
    return delivered ? 1 : 0;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Queue> q;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.queues.find(threadId);
        if (it != r.queues.end()) q = it->second;
    }
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    MSG m;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = MessageTime();
    return PostTo(q.get(), m) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) {
    auto q = CurrentQueue();
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->quitPosted = true;
        q->quitCode = exitCode;
    }
    q->Wake();
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) return -1;
    if (hwnd && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    return Retrieve(msg, hwnd, filterMin, filterMax, true, true) == Fetch::Quit ? FALSE : TRUE;
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) return FALSE;
    return Retrieve(msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false) == Fetch::Nothing ? FALSE
                                                                                                             : TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

BOOL WaitMessage() {
    MSG msg;
    Retrieve(&msg, nullptr, 0, 0, false, true);
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (!msg->hwnd) return 0;
    const WindowTarget* found = LookUp(msg->hwnd);
    if (!found) {
        // Taken from the queue before its window went, dispatched after.
        ReportDropped({*msg});
        return 0;
    }
    WindowTarget target;  // the cache entry may be reused by what the procedure does
    target.proc = found->proc;
    target.userData = found->userData;
    return CallTarget(target, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    std::shared_ptr<Queue> q;
    if (hwnd) {
        WindowTarget rec;
        if (!FindWindowTarget(hwnd, rec, true)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (rec.tid != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        q = rec.queue;
    } else {
        q = CurrentQueue();
    }
    elapseMs = std::clamp<UINT>(elapseMs, 10u, 0x7FFFFFFFu);
    std::uint64_t due = NowMs() + elapseMs;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        if (!hwnd) {
            // a thread timer gets a fresh id unless it replaces one of its own
            bool known = false;
            for (auto& t : q->timers)
                if (!t.hwnd && t.id == id) known = true;
            if (!known) {
                Registry& r = Reg();
                std::lock_guard<std::mutex> rlock(r.mutex);
                id = r.nextThreadTimer++;
            }
        }
        for (auto& t : q->timers) {
            if (t.hwnd == hwnd && t.id == id) {
                t.interval = elapseMs;
                t.due = due;
                t.proc = proc;
                TimersChanged(q.get());
                q->Wake();
                return id;
            }
        }
        q->timers.push_back(Timer{hwnd, id, elapseMs, due, proc});
        TimersChanged(q.get());
    }
    q->Wake();
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::shared_ptr<Queue> q;
    if (hwnd) {
        WindowTarget rec;
        if (!FindWindowTarget(hwnd, rec, true)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        q = rec.queue;
    } else {
        q = CurrentQueue();
    }
    std::lock_guard<std::mutex> lock(q->mutex);
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == q->timers.end()) return FALSE;
    q->timers.erase(it);
    TimersChanged(q.get());
    return TRUE;
}
