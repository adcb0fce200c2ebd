/*
 * Covers two containers of callbacks. CallbackMap keeps a context and a completion per request id,
 * owns the context after a successful Add, and on Take calls the completion before deleting the
 * context. DependentTaskList fires a task once the numbers it waits for have been reported through
 * End during a run, and the run ends when no task is left to fire. Small recording structs receive
 * the calls, and the tests compare what they collected.
 */
#include "base/CallbackMap.h"

#include <gtest/gtest.h>

#include "base/DependentTaskList.h"

namespace {

// A context that reports its own destruction.
struct TrackedContext : AsyContext {
    explicit TrackedContext(int* deleted) : deleted(deleted) {}
    ~TrackedContext() override { ++*deleted; }
    int* deleted;
};

struct Receiver {
    int calls = 0;
    AsyContext* lastContext = nullptr;
    void* lastArgument = nullptr;
    // When set, OnReply adds an entry to this map while Take is still running; when null, it just
    // records the call.
    CallbackMap* map = nullptr;
    void OnReply(AsyContext* ctx, void* arg) {
        ++calls;
        lastContext = ctx;
        lastArgument = arg;
        // the entry is already gone: the same id can be used again from inside the completion
        if (map) {
            EXPECT_TRUE(map->Add(7, nullptr, CallbackMap::Callback()));
        }
    }
};

// A request that never got its answer (the program ends, its module goes away) leaves no context behind.
TEST(CallbackMapTest, ContextsStillWaitingAtTheEndAreDeletedWithoutTheirCompletions) {
    int deleted = 0;
    Receiver r;
    {
        CallbackMap map;
        map.Add(1, new TrackedContext(&deleted), CallbackMap::Callback(&r, &Receiver::OnReply));
        map.AddStr(u"a", new TrackedContext(&deleted), CallbackMap::Callback(&r, &Receiver::OnReply));
        map.Add(2, nullptr, CallbackMap::Callback(&r, &Receiver::OnReply));
    }
    // Two contexts for three entries: the last one was added without a context.
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(r.calls, 0);
}

TEST(CallbackMapTest, TakeCallsThenDeletesTheContext) {
    CallbackMap map;
    Receiver r;
    int deleted = 0;
    auto* ctx = new TrackedContext(&deleted);
    ASSERT_TRUE(map.Add(7, ctx, CallbackMap::Callback(&r, &Receiver::OnReply)));
    int deletedSecond = 0;
    auto* second = new TrackedContext(&deletedSecond);
    EXPECT_FALSE(map.Add(7, second, CallbackMap::Callback(&r, &Receiver::OnReply)));  // first entry kept
    delete second;  // not taken by the map

    int reply = 0;
    r.map = &map;
    EXPECT_TRUE(map.Take(7, &reply));
    EXPECT_EQ(r.calls, 1);
    // The context has already been deleted at this point, so its address may be compared but not
    // followed.
    EXPECT_EQ(r.lastContext, ctx);
    EXPECT_EQ(r.lastArgument, &reply);
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(map.Contains(7));  // re-added by the completion
    // The entry added by the completion has neither context nor callback. Taking it succeeds
    // without a call, so the count stays at 1, and the next Take finds nothing.
    EXPECT_TRUE(map.Take(7, nullptr));
    EXPECT_FALSE(map.Take(7, nullptr));
    EXPECT_EQ(r.calls, 1);
}

TEST(CallbackMapTest, EmptyCompletionStillDeletesAndTextIdsAreCaseSensitive) {
    CallbackMap map;
    int deleted = 0;
    ASSERT_TRUE(map.AddStr(u"abc", new TrackedContext(&deleted), CallbackMap::Callback()));
    EXPECT_TRUE(map.AddStr(u"ABC", nullptr, CallbackMap::Callback()));
    // "Abc" differs in case from both stored ids, so it finds neither of them.
    EXPECT_FALSE(map.TakeStr(u"Abc", nullptr));
    EXPECT_TRUE(map.TakeStr(u"abc", nullptr));
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(map.ContainsStr(u"ABC"));
}

struct TaskLog {
    std::vector<int> fired;
    int started = 0, allFired = 0;
    std::vector<int> ended;
    void Fire(int arg, int* result) {
        // The result slot is expected to hold zero when the callback is entered.
        EXPECT_EQ(*result, 0);
        fired.push_back(arg);
    }
    void OnStarted() { ++started; }
    void OnAllFired() { ++allFired; }
    void OnEnded(int n) { ended.push_back(n); }
};

class DependentTaskListTest : public ::testing::Test {
protected:
    // The signals are connected before any test adds tasks or starts a run, so the log misses no
    // event.
    void SetUp() override {
        list.Started.Connect(&log, &TaskLog::OnStarted);
        list.AllFired.Connect(&log, &TaskLog::OnAllFired);
        list.TaskEnded.Connect(&log, &TaskLog::OnEnded);
    }
    DependentTaskList::Callback Fire() { return DependentTaskList::Callback(&log, &TaskLog::Fire); }
    DependentTaskList list;
    TaskLog log;
};

TEST_F(DependentTaskListTest, TaskFiresOnceAllItsNumbersEndedInAnyOrder) {
    EXPECT_EQ(list.Add({10, 11}, Fire(), 100), 1);
    // Ids count up from 1. This task waits for no number, so it has fired by the time
    // RunUnconditioned returns, without any End.
    EXPECT_EQ(list.Add({}, Fire(), 200), 2);
    list.Start();
    list.RunUnconditioned();
    EXPECT_EQ(log.fired, (std::vector<int>{200}));
    list.End(11);
    // Reporting 11 twice counts once and does not stand in for the missing 10.
    list.End(11);
    EXPECT_EQ(log.fired, (std::vector<int>{200}));
    list.End(10);
    EXPECT_EQ(log.fired, (std::vector<int>{200, 100}));
    EXPECT_EQ(log.allFired, 1);
    EXPECT_FALSE(list.IsRunning());
    list.End(10);  // idle: only TaskEnded
    EXPECT_EQ(log.fired.size(), 2u);
    // TaskEnded is raised for each End call, including the repeated one and the one made while
    // idle.
    EXPECT_EQ(log.ended, (std::vector<int>{11, 11, 10, 10}));
}

TEST_F(DependentTaskListTest, NumbersReportedWhileIdleAreForgotten) {
    list.Add({10, 11}, Fire(), 1);
    list.End(10);
    list.Start();
    // 10 was reported before the run started, so 11 alone does not complete the pair.
    list.End(11);
    EXPECT_TRUE(log.fired.empty());
    list.Start();  // already running: no restart
    EXPECT_EQ(log.started, 1);
    // This completes the pair only because the second Start kept the 11 that was already reported.
    list.End(10);
    EXPECT_EQ(log.fired, (std::vector<int>{1}));
    // a new run re-arms the task
    list.Start();
    list.End(10);
    list.End(11);
    EXPECT_EQ(log.fired, (std::vector<int>{1, 1}));
}

TEST_F(DependentTaskListTest, EmptyListEndsAtOnceAndRemovedTasksNeverFire) {
    list.Start();
    list.RunUnconditioned();
    // With no task to wait for, the run is over at once and still reports AllFired.
    EXPECT_EQ(log.allFired, 1);
    int id = list.Add({5}, Fire(), 9);
    list.Add({6}, DependentTaskList::Callback(), 0);  // an empty callback is not called but counts
    list.Remove(id);
    list.Start();
    list.End(6);
    EXPECT_TRUE(log.fired.empty());
    // The second run ends after 6 alone, so a removed task is not waited for either.
    EXPECT_EQ(log.allFired, 2);
}

}  // namespace
