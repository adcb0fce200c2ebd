// The dispatcher itself, so its Dispatch is called directly (everything else posts through DispatchTask).
#include "Module/Service/TrdDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/win32/Window.h"
#include "platform/win32/testing/RunLoop.h"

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

// Reply thread gone by the time the work finishes: the completion never runs.
TEST_F(TrdDispatcherTest, CompletionForAnUnregisteredReplyThreadDoesNotRun) {
    struct Gate : StepContext {
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Gate() override { CloseHandle(release); }
    } gate;
    struct Blocker {
        CTrdDispatcher* d;
        void Work(AsyContext* c) {
            auto* g = static_cast<Gate*>(c);
            WaitForSingleObject(g->release, INFINITE);
            g->workTrd = d->GetCurrentTrdId();
        }
        void Done(AsyContext* c) { static_cast<Gate*>(c)->completed = true; }
    } blocker{&dispatcher};
    EXPECT_NE(dispatcher.Dispatch(TaskDelegate(&blocker, &Blocker::Work), LogicalThread::Store, &gate,
                                  TaskDelegate(&blocker, &Blocker::Done), LogicalThread::UI),
              0);
    ASSERT_EQ(dispatcher.UnRegThread(LogicalThread::UI), 1);
    SetEvent(gate.release);
    // the work finishes; then a second task on the same worker shows that the first one is done
    StepContext marker;
    ASSERT_TRUE(dispatcher.RegThread(30, false));
    EXPECT_NE(dispatcher.Dispatch(WorkStep(), LogicalThread::Store, &marker, DoneStep(), 30), 0);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return marker.completed.load(); }));
    EXPECT_EQ(gate.workTrd, LogicalThread::Store);
    win32::PumpPendingMessages();
    EXPECT_FALSE(gate.completed);
    EXPECT_EQ(marker.completionTrd, 30);
    // the user-interface loop itself keeps running after its dispatch window is gone
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
    EXPECT_EQ(win32::PumpPendingMessages(), 1);
}

TEST_F(TrdDispatcherTest, EmptyCompletionEndsAfterTheWork) {
    StepContext a;
    std::atomic<int> deleted{0};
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

}  // namespace
