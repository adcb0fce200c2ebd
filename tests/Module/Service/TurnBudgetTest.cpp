// A turn's budget for sliced work, on a clock the test moves: how many steps of a given length a turn
// takes, and that it ends within its budget rather than a step past it.
#include "Module/Service/TurnBudget.h"

#include <gtest/gtest.h>

namespace {

TurnBudget::Clock::time_point g_now;
TurnBudget::Clock::time_point Now() { return g_now; }

TEST(TurnBudgetTest, ATurnTakesTheStepsThatFitAndEndsWithinItsBudget) {
    struct Case {
        int budgetMs;
        std::vector<int> stepsMs;  // the lengths of the steps that wait, in order
        int expectedSteps;
    };
    const Case cases[] = {
        {6, {2, 2, 2, 2, 2}, 3},  // 2 + 2 + 2 ends at the budget
        {6, {4, 4, 4}, 1},        // a second 4 ms step would end at 8 ms
        {6, {1, 4, 1, 1}, 2},     // after the 4 ms step no room for as long again
        {6, {9, 1}, 1},           // a step longer than the budget still runs alone
        {0, {0, 0, 0}, 1},        // no budget: one step a turn
        {60000, {5, 5, 5, 5}, 4},
    };
    for (const Case& c : cases) {
        g_now = TurnBudget::Clock::time_point{};
        TurnBudget budget(c.budgetMs, &Now);
        int taken = 0;
        for (int ms : c.stepsMs) {
            g_now += std::chrono::milliseconds(ms);
            budget.StepDone();
            ++taken;
            if (!budget.NextFits()) break;
        }
        EXPECT_EQ(taken, c.expectedSteps) << "budget " << c.budgetMs << " ms, first step " << c.stepsMs[0] << " ms";
        if (c.expectedSteps > 1)
            EXPECT_LE(g_now - TurnBudget::Clock::time_point{}, std::chrono::milliseconds(c.budgetMs));
    }
}

}  // namespace
