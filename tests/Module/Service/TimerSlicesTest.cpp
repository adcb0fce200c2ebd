// Steps spread over the ticks of the timer service: in order, one a tick with no budget and all with a large
// one; a step handed over while others wait queues behind them, else runs at once; dropping forgets what
// waits; without the timer service everything runs at once.
#include "Module/Service/TimerSlices.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/support/AppEnvironment.h"

namespace {

class TimerSlicesTest : public ::testing::Test {
protected:
    std::function<void()> Step(const std::string& name) {
        return [this, name] { ran += name; };
    }
    void Tick() {
        clock.Advance(10);
        win32::PumpPendingMessages();
    }

    win32::ManualTickSource clock;
    AppEnvironment env;
    std::string ran;
};

TEST_F(TimerSlicesTest, StepsRunInOrderAtTheTicksWithinTheBudgetAndLaterOnesWaitBehind) {
    env.LoadModules<AppEnvironment::Threads::Manual>();
    TimerSlices one(10, 0);  // no budget: one step a tick
    one.Add(Step("a"));
    one.Add(Step("b"));
    one.Then(Step("c"));
    EXPECT_EQ(ran, "");
    const char* const expected[] = {"a", "ab", "abc", "abc"};
    for (const char* after : expected) {
        Tick();
        EXPECT_EQ(ran, after);
    }
    EXPECT_FALSE(one.Waiting());
    one.Then(Step("d"));
    EXPECT_EQ(ran, "abcd") << "nothing waits: at once";

    TimerSlices all(10, 60000);
    all.Add(Step("e"));
    all.Add([&] {
        all.Add(Step("g"));
        ran += "f";
    });
    Tick();
    EXPECT_EQ(ran, "abcdefg");

    one.Add(Step("x"));
    one.Add(Step("y"));
    one.Drop();
    Tick();
    Tick();
    EXPECT_EQ(ran, "abcdefg");
    EXPECT_FALSE(one.Waiting());
}

TEST_F(TimerSlicesTest, WithoutTheTimerServiceEveryStepRunsAtOnce) {
    env.LoadModules<AppEnvironment::Threads::None>();
    TimerSlices slices(10, 0);
    slices.Add(Step("a"));
    slices.Add([&] {
        slices.Add(Step("c"));  // after this step, not inside it
        ran += "b";
    });
    slices.Then(Step("d"));
    EXPECT_EQ(ran, "abcd");
    EXPECT_FALSE(slices.Waiting());
}

}  // namespace
