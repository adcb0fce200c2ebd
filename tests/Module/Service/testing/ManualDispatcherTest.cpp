// The manual dispatcher keeps the contract of the real one while the test runs its queues.
#include "Module/Service/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Module/Service/DispatchTask.h"

namespace {

class ManualDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override { dispatcher.Load(); }
    // A task that logs "<name> on <thread>" for its work and, with a reply thread, its completion.
    int Post(const std::string& name, int target, int reply = 0) {
        // Here() is called when the step runs, not when it is posted, so the log shows the thread
        // the dispatcher plays at that moment.
        auto work = [this, name](int&) { log.push_back(name + " on " + Here()); };
        // Reply 0 stands for no completion; such a task is a single step and leaves one log line.
        if (!reply) return DispatchTask(&dispatcher, target, std::make_unique<int>(), work);
        return DispatchTask(&dispatcher, target, std::make_unique<int>(), work, reply,
                            [this, name](int&) { log.push_back(name + " done on " + Here()); });
    }
    std::string Here() { return std::to_string(dispatcher.GetCurrentTrdId()); }

    ManualDispatcher dispatcher;
    std::vector<std::string> log;
};

TEST_F(ManualDispatcherTest, StepsWaitInTheirThreadsQueueUntilTheTestRunsThem) {
    EXPECT_EQ(dispatcher.IsLoaded(), 1);
    EXPECT_EQ(dispatcher.GetCurrentTrdId(), LogicalThread::UI) << "the test plays thread 2";
    // Ids count up by one over all target threads, not per queue.
    EXPECT_EQ(Post("a", LogicalThread::Store, LogicalThread::UI), ManualDispatcher::kFirstTaskId);
    EXPECT_EQ(Post("b", LogicalThread::Store), ManualDispatcher::kFirstTaskId + 1);
    EXPECT_EQ(Post("t", LogicalThread::Temporary, LogicalThread::UI), ManualDispatcher::kFirstTaskId + 2);
    EXPECT_EQ(dispatcher.Pending(LogicalThread::Store), 2u);
    EXPECT_TRUE(log.empty());

    EXPECT_TRUE(dispatcher.RunNext(LogicalThread::Store));
    // Running a's work queues its completion on UI. Only b is left in the Store queue, so RunAll
    // returns 1 there.
    EXPECT_EQ(dispatcher.Pending(LogicalThread::UI), 1u) << "the completion waits on the reply thread";
    EXPECT_EQ(dispatcher.RunAll(LogicalThread::Store), 1);
    EXPECT_EQ(dispatcher.RunAll(LogicalThread::Temporary), 1);
    // Both completions, a's and t's, have gathered here; b was posted without one.
    EXPECT_EQ(dispatcher.RunAll(LogicalThread::UI), 2);
    EXPECT_FALSE(dispatcher.RunNext(LogicalThread::UI));
    // a temporary thread is not registered, so it has no logical id
    EXPECT_EQ(log, (std::vector<std::string>{"a on 3", "b on 3", "t on 0", "a done on 2", "t done on 2"}));
}

TEST_F(ManualDispatcherTest, RunUntilIdleRunsEveryQueueInPostingOrder) {
    Post("a", LogicalThread::Store, LogicalThread::UI);
    Post("b", LogicalThread::OrgUpdater);
    Post("c", LogicalThread::Store);
    // Four steps: three works and a's completion. The completion is queued only once a's work has
    // run, which puts it behind b and c in the order below.
    EXPECT_EQ(dispatcher.RunUntilIdle(), 4);
    EXPECT_EQ(log, (std::vector<std::string>{"a on 3", "b on 5", "c on 3", "a done on 2"}));
}

TEST_F(ManualDispatcherTest, RefusesWhatTheRealOneRefusesAndWhatTheTestRefuses) {
    // A refused task is told by id 0, which no accepted task gets, as ids start at kFirstTaskId.
    EXPECT_EQ(dispatcher.Dispatch(TaskDelegate(), LogicalThread::Store, nullptr, TaskDelegate(), 0), 0)
        << "no work step";
    EXPECT_EQ(Post("x", LogicalThread::Xmpp), 0) << "thread 6 is not registered";
    // A refusal set by the test leaves the thread registered, so taking it back is enough for the
    // next post to succeed.
    dispatcher.Refuse(LogicalThread::Store);
    EXPECT_EQ(Post("x", LogicalThread::Store), 0);
    dispatcher.Refuse(LogicalThread::Store, false);
    EXPECT_NE(Post("y", LogicalThread::Store), 0);
    // This drops y, still waiting in the queue. That is why RunUntilIdle finds nothing below and
    // the log stays empty.
    EXPECT_EQ(dispatcher.UnRegThread(LogicalThread::Store), 1);
    EXPECT_EQ(dispatcher.Pending(LogicalThread::Store), 0u) << "its steps are dropped";
    EXPECT_EQ(Post("z", LogicalThread::Store), 0);
    EXPECT_EQ(dispatcher.RunUntilIdle(), 0);
    EXPECT_TRUE(log.empty());
}

TEST_F(ManualDispatcherTest, AThreadThatRegistersItselfIsKnownByItsIdThere) {
    int seen = -1, again = -1, other = -1;
    // Registration binds an id to the calling thread, so this needs a real second thread. The
    // results are read only after join, when that thread can no longer write them.
    std::thread network([&] {
        EXPECT_EQ(dispatcher.RegThread(LogicalThread::Xmpp, true), 1);
        seen = dispatcher.GetCurrentTrdId();
        again = dispatcher.RegThread(LogicalThread::Xmpp, true);
        other = dispatcher.RegThread(LogicalThread::Store, true);
    });
    network.join();
    EXPECT_EQ(seen, LogicalThread::Xmpp);
    EXPECT_EQ(again, 1) << "the same id again from the same thread";
    EXPECT_EQ(other, 0) << "a thread holds one id";
    EXPECT_EQ(dispatcher.RegThread(LogicalThread::Xmpp, false), 0) << "the id belongs to another thread";
    // The id stays registered after its thread has ended. The test thread runs the step itself,
    // and the dispatcher reports 6 while it does.
    EXPECT_NE(Post("send", LogicalThread::Xmpp), 0);
    dispatcher.RunAll(LogicalThread::Xmpp);
    EXPECT_EQ(log, std::vector<std::string>{"send on 6"});
}

}  // namespace
