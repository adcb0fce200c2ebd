#include "Module/Service/TimerSlices.h"

#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/TurnBudget.h"

TimerSlices::TimerSlices(int intervalMs, int budgetMs) : m_intervalMs(intervalMs), m_budgetMs(budgetMs) {}

TimerSlices::~TimerSlices() { Drop(); }

void TimerSlices::Add(std::function<void()> step) {
    m_steps.push_back(std::move(step));
    if (!m_running) Arm();  // else the running loop, or its end, sees to it
}

void TimerSlices::Then(std::function<void()> step) {
    if (m_steps.empty() && !m_running) step();
    else Add(std::move(step));
}

void TimerSlices::Drop() {
    m_steps.clear();
    Disarm();
}

void TimerSlices::Arm() {
    if (m_timerId || m_steps.empty()) return;
    m_timer = GetModule<ITimer>();
    const TimerDelegate tick(this, &TimerSlices::OnTick);
    if (m_timer) m_timerId = m_timer->SetTimer(m_intervalMs, tick, ITimer::kForever, nullptr);
    if (!m_timerId) Run(false);  // no timer to wait for: all at once
}

void TimerSlices::OnTick(AsyContext*, TimerTick*) {
    Run(true);
    if (m_steps.empty()) Disarm();
    else Arm();
}

// Steps in order, each after the one before has returned; with `budgeted` only while the turn's budget
// lasts (at least one).
void TimerSlices::Run(bool budgeted) {
    TurnBudget budget(m_budgetMs);
    m_running = true;
    while (!m_steps.empty()) {
        std::function<void()> next = std::move(m_steps.front());
        m_steps.pop_front();
        next();  // may add or drop steps
        budget.StepDone();
        if (budgeted && !budget.NextFits()) break;
    }
    m_running = false;
}

void TimerSlices::Disarm() {
    // the timer service may have gone first at the program's end
    if (m_timerId && GetExistingModule<ITimer>() == m_timer) m_timer->KillTimer(m_timerId);
    m_timerId = 0;
}
