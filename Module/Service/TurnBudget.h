#pragma once
// The time one turn of the user-interface thread may give to sliced work. Another step is started only
// while the time used so far and as long again as the turn's longest step stay within the budget: the turn
// ends near its budget instead of a whole step past it. A budget of none leaves room for no second step.
#include <algorithm>
#include <chrono>

class TurnBudget {
public:
    using Clock = std::chrono::steady_clock;
    using Now = Clock::time_point (*)();

    explicit TurnBudget(int budgetMs, Now now = &Clock::now)
        : m_budget(std::chrono::milliseconds(budgetMs)), m_now(now), m_start(now()), m_mark(m_start) {}

    // Ends the step that began at the turn's start or at the previous StepDone.
    void StepDone() {
        const Clock::time_point now = m_now();
        m_longest = std::max(m_longest, now - m_mark);
        m_mark = now;
    }
    bool NextFits() const {
        return m_budget > Clock::duration::zero() && (m_now() - m_start) + m_longest <= m_budget;
    }

private:
    const Clock::duration m_budget;
    const Now m_now;
    const Clock::time_point m_start;
    Clock::time_point m_mark;
    Clock::duration m_longest{};
};
