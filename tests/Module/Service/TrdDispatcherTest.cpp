// The dispatcher itself, so its Dispatch is called directly (everything else posts through DispatchTask).
#include "Module/Service/TrdDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Module/Service/DispatchTask.h"
#include "base/text/Encoding.h"
#include "base/Logger.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/TempDir.h"

namespace {

// Records where each step of a task ran.
struct StepContext : AsyContext {
    std::atomic<int> workTrd{-1};
    std::atomic<DWORD> workOsThread{0};
    std::atomic<int> completionTrd{-1};
    std::atomic<bool> completed{false};
    std::atomic<int>* deleted = nullptr;
    ~StepContext() override {
        if (deleted) ++*deleted;
    }
};

class TrdDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override { dispatcher.Load(); }
    void TearDown() override { dispatcher.Clear(); }

    void Work(AsyContext* c) {
        auto* ctx = static_cast<StepContext*>(c);
        ctx->workOsThread = GetCurrentThreadId();
        ctx->workTrd = dispatcher.GetCurrentTrdId();  // last: tests wait for it
    }
    void Done(AsyContext* c) {
        auto* ctx = static_cast<StepContext*>(c);
        ctx->completionTrd = dispatcher.GetCurrentTrdId();
        ctx->completed = true;
    }
    TaskDelegate WorkStep() { return TaskDelegate(this, &TrdDispatcherTest::Work); }
    TaskDelegate DoneStep() { return TaskDelegate(this, &TrdDispatcherTest::Done); }

    CTrdDispatcher dispatcher;
};

TEST_F(TrdDispatcherTest, WorkRunsOnItsThreadAndCompletionOnTheUiThread) {
    EXPECT_EQ(dispatcher.IsLoaded(), 1);
    EXPECT_EQ(dispatcher.GetCurrentTrdId(), LogicalThread::UI);
    StepContext a, b;
    int first = dispatcher.Dispatch(WorkStep(), LogicalThread::Store, &a, DoneStep(), LogicalThread::UI);
    int second = dispatcher.Dispatch(WorkStep(), LogicalThread::AvatarDb, &b, DoneStep(), LogicalThread::UI);
    EXPECT_EQ(first, CTrdDispatcher::kFirstTaskId);
    EXPECT_EQ(second, CTrdDispatcher::kFirstTaskId + 1);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return a.completed && b.completed; }));
    EXPECT_EQ(a.workTrd, LogicalThread::Store);
    EXPECT_EQ(b.workTrd, LogicalThread::AvatarDb);
    EXPECT_NE(a.workOsThread.load(), GetCurrentThreadId());
    EXPECT_NE(a.workOsThread.load(), b.workOsThread.load());
    EXPECT_EQ(a.completionTrd, LogicalThread::UI);
    EXPECT_EQ(b.completionTrd, LogicalThread::UI);
}

TEST_F(TrdDispatcherTest, TemporaryThreadRunsOneTaskAndCountsTaskIds) {
    StepContext a;
    int id = dispatcher.Dispatch(WorkStep(), LogicalThread::Temporary, &a, DoneStep(), LogicalThread::UI);
    EXPECT_GE(id, CTrdDispatcher::kFirstTaskId);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return a.completed.load(); }));
    EXPECT_EQ(a.workTrd, 0);  // a temporary thread has no logical id
    EXPECT_NE(a.workOsThread.load(), GetCurrentThreadId());
    EXPECT_EQ(a.completionTrd, LogicalThread::UI);
    StepContext b;
    EXPECT_EQ(dispatcher.Dispatch(WorkStep(), LogicalThread::Store, &b, TaskDelegate(), 0), id + 1);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return b.workTrd.load() == LogicalThread::Store; }));
}

// A temporary thread whose task ended takes the next temporary task; a task never waits behind a busy
// one; Clear ends the idle threads.
TEST_F(TrdDispatcherTest, AnIdleTemporaryThreadTakesTheNextTaskAndABusyOneNever) {
    struct Blocked : AsyContext {
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<DWORD> os{0};
        bool done = false;
        ~Blocked() override { CloseHandle(release); }
        void Work(AsyContext*) {
            os = GetCurrentThreadId();
            WaitForSingleObject(release, INFINITE);
        }
        void Done(AsyContext*) { done = true; }
    };
    StepContext a, b;
    ASSERT_NE(dispatcher.Dispatch(WorkStep(), LogicalThread::Temporary, &a, DoneStep(), LogicalThread::UI), 0);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return a.completed && dispatcher.IdleTemporaries() == 1; }));
    ASSERT_NE(dispatcher.Dispatch(WorkStep(), LogicalThread::Temporary, &b, DoneStep(), LogicalThread::UI), 0);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return b.completed && dispatcher.IdleTemporaries() == 1; }));
    EXPECT_EQ(b.workOsThread.load(), a.workOsThread.load()) << "the idle thread ran the next task";
    EXPECT_EQ(b.workTrd, 0) << "still a temporary thread, with no logical id";

    Blocked first, second;
    ASSERT_NE(dispatcher.Dispatch(TaskDelegate(&first, &Blocked::Work), LogicalThread::Temporary, &first,
                                  TaskDelegate(&first, &Blocked::Done), LogicalThread::UI),
              0);
    ASSERT_NE(dispatcher.Dispatch(TaskDelegate(&second, &Blocked::Work), LogicalThread::Temporary, &second,
                                  TaskDelegate(&second, &Blocked::Done), LogicalThread::UI),
              0);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return first.os && second.os; })) << "both run while the first is busy";
    EXPECT_NE(first.os.load(), second.os.load());
    SetEvent(first.release);
    SetEvent(second.release);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return first.done && second.done && dispatcher.IdleTemporaries() == 2; }));
    dispatcher.Clear();
    EXPECT_EQ(dispatcher.IdleTemporaries(), 0) << "Clear ended the idle threads";
    dispatcher.Load();  // TearDown clears again
}

// Holds every thread started from now on (the starter first) in the start hook until Release, 10 s at most.
class HeldThreadStarts {
public:
    HeldThreadStarts() {
        s_released = false;
        SetThreadStartHook([] {
            std::unique_lock<std::mutex> lock(s_mutex);
            s_cv.wait_for(lock, std::chrono::seconds(10), [] { return s_released; });
        });
    }
    ~HeldThreadStarts() {
        Release();
        SetThreadStartHook(nullptr);
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_released = true;
        }
        s_cv.notify_all();
    }

private:
    static inline std::mutex s_mutex;
    static inline std::condition_variable s_cv;
    static inline bool s_released = false;
};

// A temporary task that finds no idle thread is accepted at once: the dispatcher's starter makes its
// thread. While the starter is held the tasks wait in its queue; Clear lets them get their thread and run.
TEST_F(TrdDispatcherTest, ATemporaryTaskIsAcceptedBeforeItsThreadIsMade) {
    // not loaded: its starter is made at the first temporary task, and held there
    CTrdDispatcher fresh;
    ASSERT_EQ(fresh.RegThread(LogicalThread::UI, false), 1);
    HeldThreadStarts held;
    std::atomic<int> done{0};
    // Each work waits until both have begun (bounded): a thread that came idle after one task could take
    // the other, so only two busy at once tell that each had a thread of its own.
    struct Started {
        std::mutex mutex;
        std::condition_variable cv;
        int count = 0;
    } started;
    struct Recorded : AsyContext {
        std::atomic<DWORD> os{0};
        std::atomic<int>* done = nullptr;
        Started* started = nullptr;
        void Work(AsyContext*) {
            os = GetCurrentThreadId();
            std::unique_lock<std::mutex> lock(started->mutex);
            ++started->count;
            started->cv.notify_all();
            started->cv.wait_for(lock, std::chrono::seconds(10), [this] { return started->count == 2; });
        }
        void Done(AsyContext*) { ++*done; }
    } a, b;
    a.done = b.done = &done;
    a.started = b.started = &started;
    for (Recorded* r : {&a, &b})
        ASSERT_NE(fresh.Dispatch(TaskDelegate(r, &Recorded::Work), LogicalThread::Temporary, r,
                                 TaskDelegate(r, &Recorded::Done), LogicalThread::UI),
                  0);
    EXPECT_EQ(fresh.TemporariesToStart(), 2) << "both wait for the held starter";
    held.Release();
    ASSERT_TRUE(win32::RunLoopUntil([&] { return done.load() == 2; }));
    EXPECT_NE(a.os.load(), b.os.load()) << "each on a thread of its own";
    EXPECT_EQ(fresh.TemporariesToStart(), 0);
    fresh.Clear();
}

TEST_F(TrdDispatcherTest, ClearStartsTheTemporaryTasksStillWaitingForAThread) {
    CTrdDispatcher fresh;  // its starter is made at the first temporary task, and held
    ASSERT_EQ(fresh.RegThread(LogicalThread::UI, false), 1);
    HeldThreadStarts held;
    std::atomic<int> ran{0};
    struct Counted : AsyContext {
        std::atomic<int>* ran = nullptr;
        void Work(AsyContext*) { ++*ran; }
    } task;
    task.ran = &ran;
    ASSERT_NE(fresh.Dispatch(TaskDelegate(&task, &Counted::Work), LogicalThread::Temporary, &task, TaskDelegate(),
                                  LogicalThread::UI),
              0);
    std::atomic<bool> cleared{false};
    std::thread clearing([&] {
        fresh.Clear();
        cleared = true;
    });
    // Clear closes this thread's window through its queue: pump it, and let the starter go once the
    // thread is gone
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !fresh.IsRegistered(LogicalThread::UI); }));
    EXPECT_EQ(ran.load(), 0);
    held.Release();
    ASSERT_TRUE(win32::RunLoopUntil([&] { return cleared.load(); }));
    clearing.join();
    EXPECT_EQ(ran.load(), 1) << "an accepted task ran before Clear returned";
}

TEST_F(TrdDispatcherTest, RefusedTasksDoNotRun) {
    StepContext a;
    EXPECT_EQ(dispatcher.Dispatch(TaskDelegate(), LogicalThread::Store, &a, DoneStep(), LogicalThread::UI), 0);
    EXPECT_EQ(dispatcher.Dispatch(WorkStep(), 42, &a, DoneStep(), LogicalThread::UI), 0);
    // refused tasks use up no id
    StepContext b;
    EXPECT_EQ(dispatcher.Dispatch(WorkStep(), LogicalThread::Store, &b, DoneStep(), LogicalThread::UI),
              CTrdDispatcher::kFirstTaskId);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return b.completed.load(); }));
    EXPECT_EQ(a.workTrd, -1);
}

// A registered thread whose window can no longer take messages: its steps cannot be posted.
TEST_F(TrdDispatcherTest, TaskThatCannotBePostedIsReportedAsFailed) {
    struct Args {
        CTrdDispatcher* d;
    } args{&dispatcher};
    HANDLE th = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            static_cast<Args*>(p)->d->RegThread(20, false);
            return 0;  // ends without unregistering: its window goes with it
        },
        &args, 0, nullptr);
    WaitForSingleObject(th, INFINITE);
    CloseHandle(th);
    StepContext a;
    EXPECT_EQ(dispatcher.Dispatch(WorkStep(), 20, &a, DoneStep(), LogicalThread::UI), 0);
    EXPECT_EQ(dispatcher.UnRegThread(20), 1);
}

// Reply thread gone by the time the work finishes: the completion never runs and the dispatcher
// deletes the context that the completion would have deleted.
TEST_F(TrdDispatcherTest, CompletionForAnUnregisteredReplyThreadDoesNotRun) {
    struct Gate : StepContext {
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Gate() override { CloseHandle(release); }
    };
    std::atomic<int> deleted{0};
    std::atomic<int> workTrd{-1};
    auto* gate = new Gate;
    gate->deleted = &deleted;
    HANDLE release = gate->release;
    struct Blocker {
        CTrdDispatcher* d;
        std::atomic<int>* workTrd;
        std::atomic<bool> completed{false};
        void Work(AsyContext* c) {
            WaitForSingleObject(static_cast<Gate*>(c)->release, INFINITE);
            *workTrd = d->GetCurrentTrdId();
        }
        void Done(AsyContext*) { completed = true; }
    } blocker{&dispatcher, &workTrd};
    EXPECT_NE(dispatcher.Dispatch(TaskDelegate(&blocker, &Blocker::Work), LogicalThread::Store, gate,
                                  TaskDelegate(&blocker, &Blocker::Done), LogicalThread::UI),
              0);
    ASSERT_EQ(dispatcher.UnRegThread(LogicalThread::UI), 1);
    SetEvent(release);
    // the work finishes; then a second task on the same worker shows that the first one is done
    StepContext marker;
    ASSERT_TRUE(dispatcher.RegThread(30, false));
    EXPECT_NE(dispatcher.Dispatch(WorkStep(), LogicalThread::Store, &marker, DoneStep(), 30), 0);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return marker.completed.load(); }));
    EXPECT_EQ(workTrd, LogicalThread::Store);
    win32::PumpPendingMessages();
    EXPECT_FALSE(blocker.completed);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(marker.completionTrd, 30);
    // the user-interface loop itself keeps running after its dispatch window is gone
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
    EXPECT_EQ(win32::PumpPendingMessages(), 1);
}

// A thread of the test's own that registers, runs nothing until told, then unregisters itself.
class IdleThread {
public:
    IdleThread(CTrdDispatcher& d, int id) : m_d(d), m_id(id) {
        m_thread = CreateThread(nullptr, 0, &IdleThread::Body, this, 0, nullptr);
        WaitForSingleObject(m_registered, INFINITE);
    }
    ~IdleThread() {
        Unregister();
        CloseHandle(m_registered);
        CloseHandle(m_unregister);
    }
    void Unregister() {
        if (!m_thread) return;
        SetEvent(m_unregister);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }

private:
    static DWORD Body(LPVOID p) {
        auto* self = static_cast<IdleThread*>(p);
        self->m_d.RegThread(self->m_id, false);
        SetEvent(self->m_registered);
        WaitForSingleObject(self->m_unregister, INFINITE);
        self->m_d.UnRegThread(self->m_id);
        return 0;
    }
    CTrdDispatcher& m_d;
    int m_id;
    HANDLE m_registered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE m_unregister = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE m_thread = nullptr;
};

// Steps still queued when their thread unregisters never run; their contexts are deleted once, by
// the dispatcher, in place of the step that would have deleted them.
TEST_F(TrdDispatcherTest, StepsQueuedForAnUnregisteredThreadAreFreed) {
    std::atomic<int> deleted{0};
    auto counted = [&] {
        auto* c = new StepContext;
        c->deleted = &deleted;
        return c;
    };
    IdleThread idle(dispatcher, 40);
    // work steps queued on 40, with and without a completion
    std::vector<StepContext*> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(counted());
        EXPECT_NE(dispatcher.Dispatch(WorkStep(), 40, queued.back(), DoneStep(), LogicalThread::UI), 0);
    }
    EXPECT_NE(dispatcher.Dispatch(WorkStep(), 40, counted(), TaskDelegate(), 0), 0);
    // completions queued on 40: their work runs on the store thread
    std::vector<StepContext*> replies;
    for (int i = 0; i < 2; ++i) {
        replies.push_back(counted());
        EXPECT_NE(dispatcher.Dispatch(WorkStep(), LogicalThread::Store, replies.back(), DoneStep(), 40), 0);
    }
    // a task that completes normally on the UI thread is not deleted by the dispatcher
    StepContext normal;
    normal.deleted = &deleted;
    EXPECT_NE(dispatcher.Dispatch(WorkStep(), LogicalThread::Store, &normal, DoneStep(), LogicalThread::UI), 0);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return normal.completed.load(); }));
    for (auto* r : replies) EXPECT_EQ(r->workTrd, LogicalThread::Store);  // same worker, earlier tasks
    EXPECT_EQ(deleted, 0);

    idle.Unregister();
    EXPECT_EQ(deleted, 6);
    win32::PumpPendingMessages();
    EXPECT_EQ(deleted, 6);
    normal.deleted = nullptr;
}

// A completion that runs a loop of its own (a modal dialog) while many tasks complete through the same
// window: the tasks dispatched and completed inside it all run, each once.
TEST_F(TrdDispatcherTest, FinishedTasksDoNotPileUpBehindALongStep) {
    struct Modal {
        CTrdDispatcher* dispatcher;
        int inside = -1;
        bool done = false;
        void Work(AsyContext*) {}
        void Count(AsyContext*) { ++inside; }
        void Done(AsyContext*) {
            inside = 0;
            for (int i = 1; i <= 1000; ++i) {  // one at a time, each waited for in the modal loop
                dispatcher->Dispatch(TaskDelegate(this, &Modal::Work), LogicalThread::Store, nullptr,
                                     TaskDelegate(this, &Modal::Count), LogicalThread::UI);
                if (!win32::RunLoopUntil([&] { return inside == i; })) break;
            }
            done = true;
        }
    } modal{&dispatcher};
    EXPECT_NE(dispatcher.Dispatch(TaskDelegate(&modal, &Modal::Work), LogicalThread::Store, nullptr,
                                  TaskDelegate(&modal, &Modal::Done), LogicalThread::UI),
              0);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return modal.done; }));
    EXPECT_EQ(modal.inside, 1000);
}

// A worker's queue at shutdown (a store's last writes behind a long one) is run, not dropped.
TEST_F(TrdDispatcherTest, ClearRunsWhatTheWorkersAlreadyTook) {
    std::atomic<bool> open{false};
    std::atomic<int> ran{0};
    EXPECT_NE(DispatchTask(&dispatcher, LogicalThread::Store, [&] {
                  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                  while (!open && std::chrono::steady_clock::now() < end) std::this_thread::yield();
              }),
              0);
    for (int i = 0; i < 2000; ++i) EXPECT_NE(DispatchTask(&dispatcher, LogicalThread::Store, [&] { ++ran; }), 0);
    open = true;
    dispatcher.Clear();
    EXPECT_EQ(ran, 2000);
    dispatcher.Load();  // TearDown clears again
}

TEST_F(TrdDispatcherTest, ClearFreesWhatIsStillQueued) {
    std::atomic<int> deleted{0};
    for (int i = 0; i < 5; ++i) {
        auto* c = new StepContext;
        c->deleted = &deleted;
        // completions for the UI thread, which does not pump before the shutdown
        EXPECT_NE(dispatcher.Dispatch(WorkStep(), LogicalThread::Store, c, DoneStep(), LogicalThread::UI), 0);
    }
    dispatcher.Clear();  // the UI thread goes first; the store thread may still be working
    EXPECT_EQ(deleted, 5);
    dispatcher.Load();  // TearDown clears again
}

// A step that throws is logged and ends as if it had returned: the completion of a work step still
// runs (it learns the outcome from what the work step set in the context first), on workers and on
// temporary threads alike, and the threads go on with their next tasks.
TEST_F(TrdDispatcherTest, StepsThatThrowAreLoggedAndTheTaskGoesOn) {
    TempDir dir;
    Logger::Destroy();
    Logger::Instance()->SetLogFile(dir / "log/", "test.log");
    struct Outcome : AsyContext {
        int code = 0;
    };
    struct Thrower {
        std::atomic<int> completions{0};
        std::vector<int> codes;
        void Work(AsyContext* c) {
            static_cast<Outcome*>(c)->code = -1;  // the failure first, then what may throw
            throw std::runtime_error("reply too deep");
        }
        void WorkUnknown(AsyContext* c) {
            static_cast<Outcome*>(c)->code = -1;
            throw 42;
        }
        void WorkFine(AsyContext* c) { static_cast<Outcome*>(c)->code = 0; }
        void Done(AsyContext* c) {
            codes.push_back(static_cast<Outcome*>(c)->code);
            delete c;
            ++completions;
        }
        void DoneThrows(AsyContext* c) {
            delete c;
            ++completions;
            throw std::logic_error("completion failed");
        }
    } thrower;
    EXPECT_NE(dispatcher.Dispatch(TaskDelegate(&thrower, &Thrower::Work), LogicalThread::Store, new Outcome,
                                  TaskDelegate(&thrower, &Thrower::Done), LogicalThread::UI),
              0);
    EXPECT_NE(dispatcher.Dispatch(TaskDelegate(&thrower, &Thrower::WorkUnknown), LogicalThread::Temporary,
                                  new Outcome, TaskDelegate(&thrower, &Thrower::Done), LogicalThread::UI),
              0);
    EXPECT_NE(dispatcher.Dispatch(TaskDelegate(&thrower, &Thrower::WorkFine), LogicalThread::Store, new Outcome,
                                  TaskDelegate(&thrower, &Thrower::DoneThrows), LogicalThread::UI),
              0);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return thrower.completions.load() == 3; }));
    EXPECT_EQ(thrower.codes, (std::vector<int>{-1, -1}));
    // both threads still serve tasks
    StepContext after;
    EXPECT_NE(dispatcher.Dispatch(WorkStep(), LogicalThread::Store, &after, DoneStep(), LogicalThread::UI), 0);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return after.completed.load(); }));

    std::u16string path = Logger::Instance()->GetLogFilePath();
    Logger::Destroy();
    std::string log = TempDir::Read(encoding::Utf16ToUtf8(path));
    EXPECT_NE(log.find("the work step threw: reply too deep"), std::string::npos) << log;
    EXPECT_NE(log.find("the work step threw\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("the completion step threw: completion failed"), std::string::npos) << log;
}

TEST_F(TrdDispatcherTest, EmptyCompletionEndsAfterTheWork) {
    std::atomic<int> deleted{0};  // outlives the context, whose destructor counts
    StepContext a;
    a.deleted = &deleted;
    EXPECT_NE(dispatcher.Dispatch(WorkStep(), LogicalThread::Store, &a, TaskDelegate(), LogicalThread::UI), 0);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return a.workTrd.load() == LogicalThread::Store; }));
    EXPECT_EQ(win32::PumpPendingMessages(), 0);  // nothing comes back
    EXPECT_EQ(deleted, 0);                       // the dispatcher never deletes contexts
}

TEST_F(TrdDispatcherTest, RegistrationRules) {
    EXPECT_EQ(dispatcher.RegThread(LogicalThread::UI, false), 1);  // again, same thread
    EXPECT_EQ(dispatcher.RegThread(40, false), 0);                 // a second id for this thread
    EXPECT_EQ(dispatcher.CreateTrd(LogicalThread::Store), 0);     // taken
    struct Args {
        CTrdDispatcher* d;
        int result = -1;
    } args{&dispatcher};
    HANDLE th = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* a = static_cast<Args*>(p);
            a->result = a->d->RegThread(LogicalThread::UI, false);  // someone else's id
            return 0;
        },
        &args, 0, nullptr);
    WaitForSingleObject(th, INFINITE);
    CloseHandle(th);
    EXPECT_EQ(args.result, 0);
    EXPECT_EQ(dispatcher.UnRegThread(77), 0);
}

TEST_F(TrdDispatcherTest, ClearEndsTheWorkersAndForgetsEveryThread) {
    dispatcher.Clear();
    EXPECT_EQ(dispatcher.GetCurrentTrdId(), 0);
    StepContext a;
    EXPECT_EQ(dispatcher.Dispatch(WorkStep(), LogicalThread::Store, &a, DoneStep(), LogicalThread::UI), 0);
    dispatcher.Load();  // TearDown clears again
}

// A temporary thread still in its work step at shutdown touches the dispatcher when it ends: Clear
// waits for it, so the dispatcher never goes away under it.
struct HeldWork : AsyContext {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool>* finished = nullptr;  // the test's: this context is freed when its completion drops
    ~HeldWork() override { CloseHandle(release); }
    void Work(AsyContext*) {
        WaitForSingleObject(release, INFINITE);
        *finished = true;
    }
    void Done(AsyContext*) {}
};

TEST_F(TrdDispatcherTest, ClearWaitsForTemporaryThreadsStillAtWork) {
    std::atomic<bool> finished{false}, finishedWhenClearReturned{false};
    auto* held = new HeldWork;
    held->finished = &finished;
    const HANDLE release = held->release;
    ASSERT_NE(dispatcher.Dispatch(TaskDelegate(held, &HeldWork::Work), LogicalThread::Temporary, held,
                                  TaskDelegate(held, &HeldWork::Done), LogicalThread::Store),
              0);
    std::thread clearing([&] {
        dispatcher.Clear();
        finishedWhenClearReturned = finished.load();
    });
    // Clear unregisters every thread first (closing this thread's window through its queue), then waits:
    // release the work once the threads are gone.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !dispatcher.IsRegistered(LogicalThread::Store); }));
    SetEvent(release);
    clearing.join();
    EXPECT_TRUE(finishedWhenClearReturned) << "Clear returned while a temporary thread was still at work";
    dispatcher.Load();  // TearDown clears again
}

}  // namespace
