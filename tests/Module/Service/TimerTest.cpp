/*
 * Drives a CTimer on a hand-advanced clock and checks which ticks arrive, when a timer goes away
 * and when the data it owns is deleted. Advance moves the clock and then pumps the window
 * messages, so due callbacks have run by the time it returns. Tick, the shared callback, logs the
 * tick and its data pointer and can kill or modify its own timer, steered by two fields that a
 * test sets beforehand.
 */
#include "Module/Service/Timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"

namespace {

// Counts its own deletion through a pointer to a test's local. TearDown runs after those locals
// are gone, so a timer holding one of these must have ended before the test body returns.
struct Data : AsyContext {
    explicit Data(int* deleted) : deleted(deleted) {}
    ~Data() override { ++*deleted; }
    int* deleted;
};

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { timer.Load(); }
    void TearDown() override { timer.Clear(); }

    void Tick(AsyContext* data, TimerTick* tick) {
        ticks.push_back(*tick);
        datas.push_back(data);
        if (killOnTick) timer.KillTimer(tick->timerId);
        // Cleared after one use, since the timer owns the replacement from then on and the next
        // tick must not hand it over again.
        if (replaceOnTick) {
            timer.ModifyTimer(tick->interval, tick->timerId, TimerDelegate(), replaceOnTick);
            replaceOnTick = nullptr;
        }
    }
    TimerDelegate Callback() { return TimerDelegate(this, &TimerTest::Tick); }
    void Advance(int ms) {
        clock.Advance(ms);
        win32::PumpPendingMessages();
    }

    win32::ManualTickSource clock;
    CTimer timer;
    std::vector<TimerTick> ticks;
    // Only compared, never dereferenced: the data may already be deleted.
    std::vector<AsyContext*> datas;
    bool killOnTick = false;
    AsyContext* replaceOnTick = nullptr;
};

TEST_F(TimerTest, IdsStartAt1024AndAreNeverReused) {
    int a = timer.SetTimer(100, Callback(), ITimer::kForever, nullptr);
    EXPECT_EQ(a, CTimer::kFirstTimerId);
    timer.KillTimer(a);
    EXPECT_EQ(timer.SetTimer(100, Callback(), 1, nullptr), a + 1);
}

TEST_F(TimerTest, CountOneFiresOnceAndGoesAtTheNextInterval) {
    int deleted = 0;
    int id = timer.SetTimer(100, Callback(), 1, new Data(&deleted));
    Advance(99);
    EXPECT_TRUE(ticks.empty());
    Advance(1);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0].timerId, id);
    EXPECT_EQ(ticks[0].interval, 100);
    EXPECT_EQ(ticks[0].delivered, 0);
    // The last tick leaves the timer in place; the next interval, at 200 ms, removes it without a
    // call and deletes the data.
    EXPECT_TRUE(timer.Exists(id));
    Advance(100);
    EXPECT_EQ(ticks.size(), 1u);
    EXPECT_FALSE(timer.Exists(id));
    EXPECT_EQ(deleted, 1);
}

TEST_F(TimerTest, ForeverRunsUntilKilledAndAKilledTimerNeverFires) {
    int id = timer.SetTimer(50, Callback(), ITimer::kForever, nullptr);
    for (int i = 0; i < 5; ++i) Advance(50);
    ASSERT_EQ(ticks.size(), 5u);
    EXPECT_EQ(ticks[4].delivered, 4);
    timer.KillTimer(id);
    Advance(500);
    EXPECT_EQ(ticks.size(), 5u);

    int deleted = 0;
    int other = timer.SetTimer(10, Callback(), 3, new Data(&deleted));
    // Killed before its first tick: the data goes within the call, and none of its three ticks
    // arrives in the 100 ms that follow.
    timer.KillTimer(other);
    EXPECT_EQ(deleted, 1);
    Advance(100);
    EXPECT_EQ(ticks.size(), 5u);
}

TEST_F(TimerTest, ZeroCountIsRemovedOnItsFirstTickWithoutACall) {
    int id = timer.SetTimer(10, Callback(), 0, nullptr);
    Advance(10);
    EXPECT_TRUE(ticks.empty());
    EXPECT_FALSE(timer.Exists(id));
}

TEST_F(TimerTest, ResetCountGivesTheFullCountAgain) {
    int id = timer.SetTimer(10, Callback(), 2, nullptr);
    Advance(10);
    Advance(10);
    // Both ticks are used up, but the timer stays until its third interval, so it can still be
    // reset: 2 + 2 ticks, then removal at 50 ms.
    timer.ResetCount(id);
    Advance(10);
    Advance(10);
    EXPECT_EQ(ticks.size(), 4u);
    Advance(10);
    EXPECT_FALSE(timer.Exists(id));
}

TEST_F(TimerTest, ModifyChangesIntervalAndReplacesDataAtOnce) {
    int deletedA = 0, deletedB = 0;
    auto* a = new Data(&deletedA);
    int id = timer.SetTimer(100, Callback(), ITimer::kForever, a);
    EXPECT_EQ(timer.ModifyTimer(30, id, TimerDelegate(), nullptr), id);
    Advance(30);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0].interval, 30);
    EXPECT_EQ(datas[0], a);  // callback and data unchanged
    auto* b = new Data(&deletedB);
    // Same interval, new data: the old data is deleted inside the call.
    timer.ModifyTimer(30, id, TimerDelegate(), b);
    EXPECT_EQ(deletedA, 1);
    Advance(30);
    EXPECT_EQ(datas[1], b);
    EXPECT_EQ(ticks[1].delivered, 1);  // delivered ticks are kept
    EXPECT_EQ(timer.ModifyTimer(30, 999, TimerDelegate(), nullptr), 0);
    timer.KillTimer(id);
    EXPECT_EQ(deletedB, 1);
}

TEST_F(TimerTest, CallbackMayKillOrModifyItsOwnTimer) {
    int deleted = 0;
    killOnTick = true;
    int id = timer.SetTimer(10, Callback(), ITimer::kForever, new Data(&deleted));
    Advance(10);
    EXPECT_EQ(deleted, 1);  // gone by the time the callback returned
    EXPECT_FALSE(timer.Exists(id));
    Advance(50);
    EXPECT_EQ(ticks.size(), 1u);

    // Otherwise the second timer would be killed on its first tick, before the replacement could
    // be seen.
    killOnTick = false;
    int deletedOld = 0, deletedNew = 0;
    auto* replacement = new Data(&deletedNew);
    replaceOnTick = replacement;
    int other = timer.SetTimer(10, Callback(), ITimer::kForever, new Data(&deletedOld));
    // This tick still carries the old data and swaps it during the callback; the next one carries
    // the replacement.
    Advance(10);
    EXPECT_EQ(deletedOld, 1);
    Advance(10);
    EXPECT_EQ(datas.back(), replacement);
    timer.KillTimer(other);
    EXPECT_EQ(deletedNew, 1);
}

// The data of a timer still armed is freed once whichever way the service ends: cleared (the module
// shutdown) or destroyed without a Clear.
TEST_F(TimerTest, AtShutdownArmedTimersStopAndTheirDataIsFreedOnce) {
    int deleted = 0, deletedUncleared = 0;
    {
        CTimer service;
        service.Load();
        const int id = service.SetTimer(10, Callback(), ITimer::kForever, new Data(&deleted));
        service.SetTimer(10, Callback(), 1, nullptr);
        service.Clear();
        EXPECT_EQ(deleted, 1);
        EXPECT_FALSE(service.Exists(id));
        service.KillTimer(id);  // an owner killing it late finds nothing
        Advance(100);
        EXPECT_TRUE(ticks.empty());
        EXPECT_EQ(service.SetTimer(10, Callback(), 1, nullptr), 0);  // no window, no timer
    }
    // The destructor has run after Clear and must not delete the data again.
    EXPECT_EQ(deleted, 1);
    {
        CTimer service;
        service.Load();
        service.SetTimer(10, Callback(), 1, new Data(&deletedUncleared));
        Advance(10);  // its one tick delivered: the record waits for the next interval
        ASSERT_EQ(ticks.size(), 1u);
    }
    EXPECT_EQ(deletedUncleared, 1);
}

}  // namespace
