#pragma once
// Work spread over turns of the user-interface thread: steps queued in order and run at the ticks of a
// timer, as many a tick as fit in the turn's budget (at least one), each after the one before has
// returned. Without the timer service every step runs at once. User-interface thread.
#include <deque>
#include <functional>

struct AsyContext;
struct TimerTick;
class ITimer;

class TimerSlices {
public:
    TimerSlices(int intervalMs, int budgetMs);
    // Drops what waits.
    ~TimerSlices();
    TimerSlices(const TimerSlices&) = delete;
    TimerSlices& operator=(const TimerSlices&) = delete;

    // Queues the step behind the others; it runs at a tick.
    void Add(std::function<void()> step);
    // Runs the step now when nothing waits or runs, else queues it behind the others.
    void Then(std::function<void()> step);
    // Forgets every step that waits.
    void Drop();
    bool Waiting() const { return !m_steps.empty(); }

private:
    void Arm();
    void OnTick(AsyContext* data, TimerTick* tick);
    void Run(bool budgeted);
    void Disarm();

    const int m_intervalMs;
    const int m_budgetMs;
    ITimer* m_timer = nullptr;
    int m_timerId = 0;
    bool m_running = false;
    std::deque<std::function<void()>> m_steps;
};
