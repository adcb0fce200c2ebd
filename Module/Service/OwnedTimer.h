#pragma once
// One timer of the timer service held by the object that owns it: at most one armed at a time, killed
// when disarmed, re-armed or destroyed, and no longer armed once its last tick has been delivered. Safe
// without the timer service and after it ended. User-interface thread.
#include "Module/Service/ITimer.h"

class OwnedTimer {
public:
    OwnedTimer() = default;
    ~OwnedTimer() { Disarm(); }
    OwnedTimer(const OwnedTimer&) = delete;
    OwnedTimer& operator=(const OwnedTimer&) = delete;

    // Kills the armed timer and arms a new one: `callback` runs after `intervalMs`, `repeatCount` times
    // (ITimer::kForever: until disarmed). The timer owns `data`; it is destroyed when nothing could be
    // armed. False when nothing could be armed (no timer service).
    bool Restart(int intervalMs, TimerDelegate callback, AsyContext* data = nullptr, int repeatCount = 1);
    // Restart when nothing is armed; an armed timer keeps its delay (this call rides along) and `data` is
    // destroyed. False when nothing is armed afterwards.
    bool Arm(int intervalMs, TimerDelegate callback, AsyContext* data = nullptr, int repeatCount = 1);
    bool Armed() const;
    void Disarm();

private:
    void OnTick(AsyContext* data, TimerTick* tick);

    ITimer* m_timer = nullptr;
    int m_id = 0;
    int m_repeatCount = 0;
    TimerDelegate m_callback;
};
