/*
 * Provides handles, threads, events, waits and critical sections on top of the standard library
 * and pthreads. A handle is a number in one table that maps to a shared KernelObject; functions
 * take their own reference from the table and then work without its lock. Threads and events share
 * the waiting code of Signalable. A new thread publishes its id, waits at a gate until released,
 * runs its routine, tears down and only then signals its end.
 */
#include "platform/win32/Thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <unordered_map>

#include "platform/win32/HandleTable.h"
#include "platform/win32/Window.h"

namespace win32 {
namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    std::uintptr_t next = 0x100;
};

Table& Handles() {
    static Table* t = new Table;  // never destroyed: threads may close handles during exit
    return *t;
}

// A signalled state with waiters; base of threads and events.
class Signalable : public KernelObject {
public:
    bool Waitable() const override { return true; }
    // The predicate is checked under the lock, so a signal given before the wait counts and a
    // spurious wake-up does not end it.
    bool Wait(DWORD ms) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto ready = [&] { return m_signalled; };
        // A look without a wait: the condition variable's wait would still put the thread to sleep on a
        // timer that has already run out (a switch away and back, costly on a busy machine).
        if (ms == 0 && !ready()) return false;
        if (ms == INFINITE) m_cv.wait(lock, ready);
        else if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), ready)) return false;
        // Cleared under the same lock that saw it set: Signal wakes all waiters, but the first one
        // through takes an auto-reset signal and the others go on waiting.
        if (m_autoReset) m_signalled = false;
        return true;
    }
    void Signal(bool on) {
        {
            // Changing the flag under the lock keeps a waiter from missing the signal between its
            // check and its sleep.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_signalled = on;
        }
        if (on) m_cv.notify_all();
    }

protected:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
    bool m_autoReset = false;
};

// Two locks divide the state: gateMutex guards released, tid and tidKnown, while the base's
// m_mutex guards exitCode and the signal. m_autoReset stays false, so a finished thread satisfies
// every later wait.
class ThreadObject : public Signalable {
public:
    std::mutex gateMutex;
    std::condition_variable gateCv;
    bool released = false;
    DWORD tid = 0;
    bool tidKnown = false;
    DWORD exitCode = STILL_ACTIVE;

    void Finish(DWORD code) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Stored before the signal, so whoever returns from a wait on the thread reads the
            // final code and not STILL_ACTIVE.
            exitCode = code;
        }
        Signal(true);
    }
    DWORD ExitCode() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return exitCode;
    }
};

class EventObject : public Signalable {
public:
    EventObject(bool manual, bool initial) {
        // A manual event stays signalled until ResetEvent; an automatic one is consumed by a
        // successful Wait.
        m_autoReset = !manual;
        m_signalled = initial;
    }
};

thread_local DWORD t_lastError = 0;
std::atomic<void (*)()> g_startHook{nullptr};

}  // namespace

HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
    Table& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Handles run 0x100, 0x104, 0x108 and so on. A closed number is not handed out again, so a
    // stale handle fails the lookup instead of reaching a newer object.
    std::uintptr_t h = t.next;
    t.next += 4;
    t.objects.emplace(h, std::move(object));
    return reinterpret_cast<HANDLE>(h);
}

// The returned reference keeps the object alive even if another thread closes the handle
// meanwhile.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    Table& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool ReleaseHandle(HANDLE handle) {
    // Locals are destroyed in reverse order, so declaring this before the guard drops the
    // reference after the unlock. An object whose destructor closes a handle would otherwise lock
    // the table's mutex twice.
    std::shared_ptr<KernelObject> keep;  // destroyed outside the lock
    Table& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) return false;
    keep = std::move(it->second);
    t.objects.erase(it);
    return true;
}

}  // namespace win32

using namespace win32;

namespace {
// The calling thread's id, read from the kernel once per thread (and again in a forked child, whose
// one thread has a new id).
thread_local DWORD t_threadId = 0;
void ForgetThreadIdInChild() { t_threadId = 0; }
}  // namespace

DWORD GetCurrentThreadId() {
    if (t_threadId == 0) {
        // The static registers the handler once per process. It runs in the child on the thread
        // that forked, so the thread-local it clears is the one that matters there.
        static const int registered = ::pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild);
        (void)registered;
        t_threadId = static_cast<DWORD>(::syscall(SYS_gettid));
    }
    return t_threadId;
}
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

// The security attributes and stack size are ignored. The thread's lambda holds its own reference
// to the object, so closing the handle neither stops the thread nor frees its state.
HANDLE CreateThread(void*, std::size_t, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags, DWORD* threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto obj = std::make_shared<ThreadObject>();
    obj->released = (flags & CREATE_SUSPENDED) == 0;
    try {
        StartThread([obj, start, param] {
            {
                std::unique_lock<std::mutex> lock(obj->gateMutex);
                // The id is published before the gate, so a caller that asks for the id of a
                // suspended thread does not wait for ResumeThread.
                obj->tid = GetCurrentThreadId();
                obj->tidKnown = true;
                obj->gateCv.notify_all();
                // One condition variable serves both directions, the id going out and the release
                // coming in, so each side waits on its own predicate.
                obj->gateCv.wait(lock, [&] { return obj->released; });
            }
            DWORD code = start(param);
            // Teardown comes before Finish, so a successful wait on the handle means that it has
            // completed too.
            TearDownCurrentThread();
            obj->Finish(code);
        }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Only an asked-for id waits for the thread to start: the new thread may not run for a while on a
    // busy machine, and the caller (often the UI thread) need not wait for it.
    if (threadId) {
        std::unique_lock<std::mutex> lock(obj->gateMutex);
        obj->gateCv.wait(lock, [&] { return obj->tidKnown; });
        *threadId = obj->tid;
    }
    return NewHandle(obj);
}

void SetThreadStartHook(void (*hook)()) { g_startHook.store(hook); }

void RunThreadStartHook() {
    // The pointer is loaded once, so a hook cleared by another thread between the test and the
    // call cannot lead to a null call.
    if (auto hook = g_startHook.load()) hook();
}

DWORD ResumeThread(HANDLE thread) {
    auto obj = LookupHandleAs<ThreadObject>(thread);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    std::lock_guard<std::mutex> lock(obj->gateMutex);
    // Suspension is a flag, not a count: the first call on a suspended thread returns 1, later
    // ones return 0 and change nothing.
    DWORD previous = obj->released ? 0 : 1;
    obj->released = true;
    obj->gateCv.notify_all();
    return previous;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    auto obj = LookupHandleAs<ThreadObject>(thread);
    if (!obj || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = obj->ExitCode();
    return TRUE;
}

// The name is ignored, so two calls with the same name create two unrelated events.
HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, const char16_t*) {
    return NewHandle(std::make_shared<EventObject>(manualReset != 0, initialState != 0));
}

BOOL SetEvent(HANDLE event) {
    auto obj = LookupHandleAs<EventObject>(event);
    if (!obj) return FALSE;
    obj->Signal(true);
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto obj = LookupHandleAs<EventObject>(event);
    if (!obj) return FALSE;
    obj->Signal(false);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto obj = LookupHandle(handle);
    if (!obj || !obj->Waitable()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return obj->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE handle) {
    if (ReleaseHandle(handle)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// Nothing to set up or free here: the lock is the structure's own mutex member, which lives as
// long as the structure.
void InitializeCriticalSection(CRITICAL_SECTION*) {}
void DeleteCriticalSection(CRITICAL_SECTION*) {}
void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.unlock(); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return cs->mutex.try_lock() ? TRUE : FALSE; }
