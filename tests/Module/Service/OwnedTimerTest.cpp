// One timer held by its owner: a one-shot is spent after its tick (armed no more, so the next Arm arms anew,
// also from inside the tick); Restart restarts the delay, Arm rides along; disarming or destroying the owner
// kills the timer with its data; a periodic one ticks until disarmed; without the timer service, or after it
// ended, nothing is armed and nothing is touched.
#include "Module/Service/OwnedTimer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Module/Service/ModuleRegistry.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/support/AppEnvironment.h"

namespace {

// Counts its own deletion, which shows the moment a timer lets go of the data it was given.
struct Data : AsyContext {
    explicit Data(int* deleted) : deleted(deleted) {}
    ~Data() override { ++*deleted; }
    int* deleted;
};

class OwnedTimerTest : public ::testing::Test {
protected:
    void Tick(AsyContext* data, TimerTick*) {
        // Counted before the hook runs, so inside onTick the first tick already reads as 1.
        ++ticks;
        if (data) ticksWithData += 1;
        if (onTick) onTick();
    }
    TimerDelegate Callback() { return TimerDelegate(this, &OwnedTimerTest::Tick); }
    void Advance(int ms) {
        clock.Advance(ms);
        win32::PumpPendingMessages();
    }

    // Declared before the environment, so it is in place before any test loads the timer service
    // and is destroyed after the environment.
    win32::ManualTickSource clock;
    AppEnvironment env;
    int ticks = 0;
    int ticksWithData = 0;
    int deleted = 0;
    std::function<void()> onTick;
};

TEST_F(OwnedTimerTest, AOneShotIsSpentAtItsTickSoTheNextArmArmsAnewAlsoFromInsideTheTick) {
    env.LoadModules<AppEnvironment::Threads::Manual>();
    OwnedTimer timer;
    EXPECT_FALSE(timer.Armed());
    // Starts as true, so only a hook that really ran can turn it false.
    bool armedInTick = true;
    onTick = [&] {
        armedInTick = timer.Armed();
        // Only the first tick arms again; without this condition each tick would start another
        // one.
        if (ticks == 1) {
            EXPECT_TRUE(timer.Arm(50, Callback()));
        }
    };
    ASSERT_TRUE(timer.Arm(100, Callback(), new Data(&deleted)));
    EXPECT_TRUE(timer.Armed());
    Advance(99);
    EXPECT_EQ(ticks, 0);
    Advance(1);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(ticksWithData, 1);
    EXPECT_FALSE(armedInTick);
    EXPECT_EQ(deleted, 1) << "the spent timer goes with its data right after the tick";
    EXPECT_TRUE(timer.Armed()) << "armed again from inside the tick";
    // The new delay counts from the tick at 100 ms, so it ends at 150.
    Advance(50);
    EXPECT_EQ(ticks, 2);
    EXPECT_FALSE(timer.Armed());
    Advance(500);
    EXPECT_EQ(ticks, 2);
}

TEST_F(OwnedTimerTest, RestartRestartsTheDelayArmRidesAlongAndDisarmOrTheOwnersEndKillsWithTheData) {
    env.LoadModules<AppEnvironment::Threads::Manual>();
    OwnedTimer timer;
    timer.Restart(100, Callback(), new Data(&deleted));
    Advance(60);
    // A timer is already running, so the 10 ms are ignored and the call still reports success. The
    // tick comes at 60 + 40 = 100 ms, not at 70, and the second data is deleted at once because no
    // timer will carry it.
    EXPECT_TRUE(timer.Arm(10, Callback(), new Data(&deleted)));
    EXPECT_EQ(deleted, 1) << "the data of a call that rides along";
    Advance(40);
    EXPECT_EQ(ticks, 1) << "at the first delay";
    EXPECT_EQ(deleted, 2);

    timer.Restart(100, Callback(), new Data(&deleted));
    Advance(60);
    // Kills the timer due at 100 ms and starts one due at 60 + 100 = 160: nothing happens at 100,
    // the tick comes at 160. This one has no data, so the count of deletions stays at 3.
    timer.Restart(100, Callback());
    EXPECT_EQ(deleted, 3) << "the killed timer's data";
    Advance(40);
    EXPECT_EQ(ticks, 1);
    Advance(60);
    EXPECT_EQ(ticks, 2) << "the delay restarted";

    timer.Restart(100, Callback(), new Data(&deleted));
    timer.Disarm();
    EXPECT_FALSE(timer.Armed());
    EXPECT_EQ(deleted, 4);
    {
        // Lives only in this block, so its destructor has to kill the running timer.
        OwnedTimer gone;
        gone.Restart(100, Callback(), new Data(&deleted));
    }
    EXPECT_EQ(deleted, 5);
    Advance(1000);
    EXPECT_EQ(ticks, 2);
}

TEST_F(OwnedTimerTest, APeriodicTimerTicksUntilDisarmedFromInsideItsTick) {
    env.LoadModules<AppEnvironment::Threads::Manual>();
    OwnedTimer timer;
    onTick = [&] {
        // Unlike a one-shot, a periodic timer still counts as armed during its tick, so Disarm can
        // end it from there.
        EXPECT_TRUE(timer.Armed());
        if (ticks == 3) timer.Disarm();
    };
    timer.Restart(10, Callback(), new Data(&deleted), ITimer::kForever);
    for (int i = 0; i < 5; ++i) Advance(10);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(ticksWithData, 3);
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(timer.Armed());
}

TEST_F(OwnedTimerTest, WithoutTheTimerServiceOrAfterItEndedNothingIsArmedAndTheDataIsNotLost) {
    env.LoadModules<AppEnvironment::Threads::None>();
    OwnedTimer none;
    // Both calls take over the data even when they fail, so the caller must not delete it: two
    // refused calls, two deletions.
    EXPECT_FALSE(none.Restart(10, Callback(), new Data(&deleted)));
    EXPECT_FALSE(none.Arm(10, Callback(), new Data(&deleted)));
    EXPECT_EQ(deleted, 2);
    EXPECT_FALSE(none.Armed());
    none.Disarm();

    AppEnvironment again;  // a fresh registry, this time with the service
    again.LoadModules<AppEnvironment::Threads::Manual>();
    // Held by pointer so that the test can end the owner after the service has gone.
    auto ended = std::make_unique<OwnedTimer>();
    ASSERT_TRUE(ended->Restart(10, Callback(), new Data(&deleted)));
    ModuleRegistry::Instance().ShutdownAll();
    EXPECT_EQ(deleted, 3) << "the service destroyed the data of the timers it had";
    EXPECT_FALSE(ended->Armed());
    ended.reset();  // touches no service that is gone
    // Still 3: the owner does not delete the data a second time.
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(ticks, 0);
}

}  // namespace
