/*
 * Fixes the ownership contract of the dispatch helpers: a context handed over is freed exactly
 * once, whether its steps run, are refused or are dropped. Most tests queue work on a hand-run
 * dispatcher and then run chosen threads, so the order of steps is fixed. A shared log collects
 * what ran and on which logical thread, and the context's destructor writes to it as well, which
 * makes the moment of freeing visible. The last test repeats the main case on real threads.
 */
#include "Module/Service/DispatchTask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Module/Service/TrdDispatcher.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "platform/win32/testing/RunLoop.h"

namespace {

// Counts its destructions and says on which logical thread it went.
struct Tracked {
    Tracked(ITrdDispatch* dispatcher, std::vector<std::string>* log) : dispatcher(dispatcher), log(log) {}
    // Logs the thread that runs the destructor, or -1 without a dispatcher. Both pointers are
    // borrowed, so the dispatcher and the log must outlive the context.
    ~Tracked() { log->push_back("deleted on " + std::to_string(dispatcher ? dispatcher->GetCurrentTrdId() : -1)); }
    ITrdDispatch* dispatcher;
    std::vector<std::string>* log;
    int value = 0;
};

class DispatchTaskTest : public ::testing::Test {
protected:
    void SetUp() override { manual.Load(); }
    // The context always points at the fixture's dispatcher, even when a test passes a null one to
    // DispatchTask, so its destructor can still report a thread id.
    std::unique_ptr<Tracked> NewContext() { return std::make_unique<Tracked>(&manual, &log); }
    std::string Here() { return std::to_string(manual.GetCurrentTrdId()); }

    ManualDispatcher manual;
    std::vector<std::string> log;
};

TEST_F(DispatchTaskTest, WorkThenCompletionOnTheirThreadsThenTheContextGoesOnTheReplyThread) {
    int task = DispatchTask(
        &manual, LogicalThread::Store, NewContext(),
        [&](Tracked& c) {
            // The completion reads this 7 back, which shows that both steps get the same context
            // object.
            c.value = 7;
            log.push_back("work on " + Here());
        },
        LogicalThread::UI, [&](Tracked& c) { log.push_back("completion on " + Here() + " sees " + std::to_string(c.value)); });
    EXPECT_EQ(task, ManualDispatcher::kFirstTaskId);
    EXPECT_TRUE(log.empty());
    // The completion is queued only once the work has run, so Store has to be run before UI. Each
    // call returns the number of steps it ran.
    EXPECT_EQ(manual.RunAll(LogicalThread::Store), 1);
    EXPECT_EQ(manual.RunAll(LogicalThread::UI), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"work on 3", "completion on 2 sees 7", "deleted on 2"}));
}

TEST_F(DispatchTaskTest, WorkOnlyTaskEndsWithItsWorkStep) {
    EXPECT_NE(DispatchTask(&manual, LogicalThread::Settings, NewContext(),
                           [&](Tracked&) { log.push_back("work on " + Here()); }),
              0);
    manual.RunUntilIdle();
    // With no reply step the context is freed where the work ran, here thread 4, and nothing is
    // left queued.
    EXPECT_EQ(log, (std::vector<std::string>{"work on 4", "deleted on 4"}));
    EXPECT_EQ(manual.PendingTotal(), 0u);
}

// The one rule: a refused task returns 0 at once, nothing runs, and context and steps are gone before
// DispatchTask returns.
TEST_F(DispatchTaskTest, RefusedTaskFreesContextAndStepsAtOnceAndRunsNothing) {
    manual.Refuse(LogicalThread::AvatarDb);
    const struct {
        const char* what;
        ITrdDispatch* dispatcher;
        int target;
    } cases[] = {
        {"no dispatcher", nullptr, LogicalThread::Store},
        {"unknown thread", &manual, 42},
        {"refused thread", &manual, LogicalThread::AvatarDb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        // Both steps hold a copy of this pointer, so a count back at 1 after the call proves that
        // neither step object survives the refusal.
        auto captured = std::make_shared<int>(0);
        int task = DispatchTask(
            c.dispatcher, c.target, NewContext(), [&, captured](Tracked&) { log.push_back("work"); },
            LogicalThread::UI, [&, captured](Tracked&) { log.push_back("completion"); });
        EXPECT_EQ(task, 0);
        // The context is freed inside the call, on the test's own thread, which counts as logical
        // thread 2.
        EXPECT_EQ(log, std::vector<std::string>{"deleted on 2"});
        EXPECT_EQ(captured.use_count(), 1) << "the steps are destroyed too";
        EXPECT_EQ(manual.RunUntilIdle(), 0);
    }
    EXPECT_EQ(DispatchTask(&manual, LogicalThread::Store, std::unique_ptr<Tracked>(), [](Tracked&) {}), 0)
        << "no context to run on";
}

TEST_F(DispatchTaskTest, CompletionForAGoneReplyThreadIsDroppedAndItsContextFreedOnce) {
    DispatchTask(&manual, LogicalThread::Store, NewContext(), [](Tracked&) {}, LogicalThread::FileDb,
                 [&](Tracked&) { log.push_back("completion"); });
    // The reply thread goes away after the task was accepted but before its work runs. The work
    // step still runs; only its completion has nowhere to go.
    manual.UnRegThread(LogicalThread::FileDb);
    manual.RunUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"deleted on 2"}) << "not run, but freed by the test's own thread";
    EXPECT_EQ(manual.DroppedCompletions(), 1);
}

TEST_F(DispatchTaskTest, StepsQueuedForAnUnregisteredThreadAreFreedWithoutRunning) {
    DispatchTask(&manual, LogicalThread::Store, NewContext(), [&](Tracked&) { log.push_back("work"); });
    DispatchTask(&manual, LogicalThread::Settings, NewContext(), [&](Tracked&) { log.push_back("work"); },
                 LogicalThread::UI, [&](Tracked&) { log.push_back("completion"); });
    manual.UnRegThread(LogicalThread::Store);
    manual.Clear();
    // One context is freed while the test's thread still has the id 2, the other when that id
    // already reads 0 during Clear.
    EXPECT_EQ(log, (std::vector<std::string>{"deleted on 2", "deleted on 0"})) << "freed once each, not run";
    EXPECT_EQ(manual.RunUntilIdle(), 0);
}

// A request's caller hands its context over: it goes once, after the answer when there is one, and also
// when the dispatcher drops the request unrun (a module shut down under it).
TEST_F(DispatchTaskTest, ARequestsContextGoesOnceWhetherTheRequestIsAnsweredRefusedOrDropped) {
    struct Context : AsyContext {
        explicit Context(std::vector<std::string>* log) : log(log) {}
        // Overriding the destructor needs a virtual one in AsyContext, so deleting through the
        // base pointer still writes this line.
        ~Context() override { log->push_back("context freed"); }
        std::vector<std::string>* log;
    };
    struct Answer {
        // A caller sees this -1 when the request's work never ran, since only the work sets the
        // code to 0.
        int code = -1;
    };
    struct Caller {
        // The context is only borrowed here. It is freed after this handler returns, so deleting
        // it here would free it twice. The cast checks that the caller's own object came back.
        void On(AsyContext* context, Answer* a) {
            log->push_back("answered " + std::to_string(a->code) + (dynamic_cast<Context*>(context) ? " with it" : ""));
        }
        std::vector<std::string>* log;
    } caller{&log};
    // Ownership of the new context passes with the call, whatever the result; the return value is
    // 0 when the request is refused.
    auto ask = [&](int target) {
        return DispatchRequest<Answer>(&manual, target, fastdelegate::FastDelegate<void(AsyContext*, Answer*)>(&caller, &Caller::On),
                                       new Context(&log), [](Answer& a) { a.code = 0; });
    };

    EXPECT_NE(ask(LogicalThread::Store), 0);
    manual.RunUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"answered 0 with it", "context freed"}));

    log.clear();
    manual.Refuse(LogicalThread::AvatarDb);
    // Unlike a refused DispatchTask, which runs no step, a refused request still answers its
    // caller, before the call returns and with the default code.
    EXPECT_EQ(ask(LogicalThread::AvatarDb), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"answered -1 with it", "context freed"}));

    log.clear();
    EXPECT_NE(ask(LogicalThread::Store), 0);
    // Clearing drops the accepted request before its work runs: the caller gets no answer, but the
    // context is still freed.
    manual.Clear();
    EXPECT_EQ(log, std::vector<std::string>{"context freed"});
}

TEST_F(DispatchTaskTest, StepWithoutContext) {
    int runs = 0;
    EXPECT_NE(DispatchTask(&manual, LogicalThread::UI, [&] { ++runs; }), 0);
    manual.RunAll(LogicalThread::UI);
    EXPECT_EQ(runs, 1);
}

// Work that must be done somewhere: on its thread when taken, here at once when refused; once either way.
TEST_F(DispatchTaskTest, WorkRefusedForItsThreadRunsHereOnce) {
    manual.Refuse(LogicalThread::AvatarDb);
    const struct {
        ITrdDispatch* dispatcher;
        int target;
        // The expected log right after the call, then after the Store queue has run. Equal lists
        // mean that the work ran at once and was not queued as well.
        std::vector<std::string> now, afterRun;
    } cases[] = {
        {&manual, LogicalThread::Store, {}, {"ran on 3"}},
        {nullptr, LogicalThread::Store, {"ran on -1"}, {"ran on -1"}},
        {&manual, LogicalThread::AvatarDb, {"ran on 2"}, {"ran on 2"}},
    };
    for (const auto& c : cases) {
        log.clear();
        ITrdDispatch* dispatcher = c.dispatcher;
        // The dispatcher is captured by value so the step can ask for its thread; with none there
        // is nothing to ask, hence -1.
        DispatchTaskOrRunHere(dispatcher, c.target, [&, dispatcher] {
            log.push_back("ran on " + std::to_string(dispatcher ? dispatcher->GetCurrentTrdId() : -1));
        });
        EXPECT_EQ(log, c.now) << c.target;
        manual.RunAll(LogicalThread::Store);
        EXPECT_EQ(log, c.afterRun) << c.target;
    }
}

// On the real dispatcher the context goes on the thread of the last step.
TEST(DispatchTaskRealThreadsTest, ContextIsDeletedOnTheReplyThreadAfterTheCompletion) {
    CTrdDispatcher dispatcher;
    dispatcher.Load();
    std::vector<std::string> log;
    int workThread = -1;
    bool done = false;
    DispatchTask(
        &dispatcher, LogicalThread::Store, std::make_unique<Tracked>(&dispatcher, &log),
        [&](Tracked&) { workThread = dispatcher.GetCurrentTrdId(); }, LogicalThread::UI,
        [&](Tracked&) { done = true; });
    // The completion is bound for this thread, so the test has to run its loop for it to arrive.
    // Waiting for the log as well as the flag matters because the context is deleted only after
    // the completion has set the flag.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return done && !log.empty(); }));
    EXPECT_EQ(workThread, LogicalThread::Store);
    EXPECT_EQ(log, std::vector<std::string>{"deleted on 2"});
    // The steps refer to locals declared after the dispatcher, which are destroyed before it, so
    // it is cleared while they still exist.
    dispatcher.Clear();
}

}  // namespace
