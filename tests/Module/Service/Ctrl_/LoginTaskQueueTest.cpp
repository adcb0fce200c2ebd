/*
 * Checks the order in which a queue calls tasks grouped by level, and what ends, resets, additions
 * and removals do to a run. The fixture registers one shared callback for every task and tells the
 * tasks apart by an index, so the recorded names show the exact call order. A task stays open
 * after its call until End is called with its id, and the queue moves to the next level when the
 * current one has no open task. Most tests add tasks, call Start, then end tasks by name and
 * compare the record.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/LoginTaskQueue.h"

namespace {

// Tasks named by their argument; each call is recorded, and a task may act on the queue inside its call.
class LoginTaskQueueTest : public ::testing::Test {
protected:
    int Add(unsigned level, const std::string& name, std::function<void()> inside = {}) {
        // The position the new entries take in names and actions; both are filled before the queue
        // learns of the task, so Run can look them up.
        const std::intptr_t index = static_cast<std::intptr_t>(names.size());
        names.push_back(name);
        actions.push_back(std::move(inside));
        const int id = queue.Add(level, LoginTaskQueue::TaskFn(this, &LoginTaskQueueTest::Run), index);
        ids[name] = id;
        return id;
    }
    void Run(std::intptr_t index, int* reserved) {
        EXPECT_EQ(*reserved, 0);
        // Recorded before the inner action, so calls nested in that action appear after their
        // cause.
        calls.push_back(names[index]);
        if (actions[index]) actions[index]();
    }
    void End(const std::string& name) { queue.End(ids.at(name)); }

    LoginTaskQueue queue;
    std::vector<std::string> names, calls;
    std::vector<std::function<void()>> actions;
    std::map<std::string, int> ids;
};

// The tasks are added out of order and the levels have gaps: the run goes 0, 2, 7, and keeps the
// order of adding within a level.
TEST_F(LoginTaskQueueTest, LevelsRunInOrderEachAfterThePreviousEndedThenTheRunResets) {
    Add(7, "g");
    Add(0, "a1");
    Add(2, "c");
    Add(0, "a2");
    queue.Start();
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "a2"}));
    End("a1");
    EXPECT_EQ(calls.size(), 2u) << "level 2 waits for every level-0 task";
    End("a2");
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "a2", "c"}));
    EXPECT_EQ(queue.CurrentLevel(), 2u);
    End("c");
    EXPECT_EQ(calls.back(), "g");
    EXPECT_TRUE(queue.IsRunning());
    End("g");
    EXPECT_FALSE(queue.IsRunning());
    EXPECT_EQ(queue.CurrentLevel(), 0u);

    calls.clear();
    queue.Start();  // the next run calls every task again
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "a2"}));
}

// Tasks stay queued between runs, so the second run holds both a and b; the old id closes a alone.
TEST_F(LoginTaskQueueTest, IdsAreNeverReusedSoAnOldIdCannotEndALaterTask) {
    const int first = Add(0, "a");
    queue.Start();
    End("a");  // the run is over: the queue resets
    ASSERT_FALSE(queue.IsRunning());
    const int later = Add(0, "b");
    EXPECT_NE(later, first);

    calls.clear();
    queue.Start();
    queue.End(first);  // a late end of the earlier task
    EXPECT_TRUE(queue.IsRunning()) << "b has not ended";
    End("b");
    EXPECT_FALSE(queue.IsRunning());
}

// The end inside b's call closes level 0, so c is called from within b. Back in the level-0 loop
// nothing may be called twice. Level 1 stays current because c never ends.
TEST_F(LoginTaskQueueTest, ALevelWhoseLastTaskEndsInsideItsCallStartsTheNextThereAndStopsTheOldLoop) {
    Add(0, "a", [&] { End("a"); });
    Add(0, "b", [&] { End("b"); });
    Add(1, "c", [&] { End("a"); });  // an end for a done task changes nothing
    queue.Start();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(queue.CurrentLevel(), 1u);
}

// b is ended while level 0 still runs, so level 1 has nothing open when a ends and the run goes
// from 0 to 2.
TEST_F(LoginTaskQueueTest, ATaskEndedAheadOfItsLevelIsSkippedAndAnAllDoneLevelIsPassedOver) {
    Add(0, "a");
    Add(1, "b");
    Add(2, "c");
    queue.Start();
    End("b");
    End("a");
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(queue.CurrentLevel(), 2u);
}

TEST_F(LoginTaskQueueTest, UnknownIdsAndEndsOutsideARunChangeNothing) {
    Add(0, "a");
    End("a");  // not running: ignored
    queue.Start();
    EXPECT_EQ(calls, std::vector<std::string>{"a"});
    queue.End(12345);
    EXPECT_TRUE(queue.IsRunning());
    EXPECT_EQ(queue.CurrentLevel(), 0u);
}

// The late task misses its call, yet a's end does not close level 0; only its own end lets b
// start.
TEST_F(LoginTaskQueueTest, ATaskAddedAtTheRunningLevelIsNotCalledButHoldsTheLevel) {
    Add(0, "a", [&] { Add(0, "late"); });
    Add(1, "b");
    queue.Start();
    End("a");
    EXPECT_EQ(calls, std::vector<std::string>{"a"});
    End("late");
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
}

// The reset forgets that b had ended, and c's late end falls outside a run, so the second run
// calls both again.
TEST_F(LoginTaskQueueTest, AResetInTheMiddleStartsTheNextRunAtTheLowestLevelWithEveryTaskOpen) {
    Add(0, "a");
    Add(1, "b");
    Add(1, "c");
    queue.Start();
    End("a");
    End("b");
    queue.Reset();  // a disconnection during level 1
    End("c");       // a late reply of the interrupted run
    EXPECT_FALSE(queue.IsRunning());

    calls.clear();
    queue.Start();
    EXPECT_EQ(calls, std::vector<std::string>{"a"});
    End("a");
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(LoginTaskQueueTest, ATaskThatResetsTheQueueStopsTheRestOfItsLevel) {
    Add(0, "a", [&] { queue.Reset(); });
    Add(0, "b");
    queue.Start();
    EXPECT_EQ(calls, std::vector<std::string>{"a"});
    EXPECT_FALSE(queue.IsRunning());
}

// With a ended, b alone holds level 0, and removing it works like its end. The count drops from 3
// to 2: the ended a still belongs to the queue.
TEST_F(LoginTaskQueueTest, RemovingTheLastOpenTaskOfTheRunningLevelMovesOn) {
    Add(0, "a");
    Add(0, "b");
    Add(1, "c");
    queue.Start();
    End("a");
    queue.Remove(ids["b"]);
    EXPECT_EQ(calls.back(), "c");
    EXPECT_EQ(queue.Count(), 2u);
}

}  // namespace
