#pragma once
// Periodic and delayed callbacks on the user-interface thread.
#include "base/AsyContext.h"
#include "base/FastDelegate.h"

// Passed to a timer callback, valid only during the call.
struct TimerTick {
    void* reserved = nullptr;  // not filled; callbacks must not rely on it
    int interval = 0;          // ms
    int timerId = 0;
    int delivered = 0;         // ticks delivered before this one
};

using TimerDelegate = fastdelegate::FastDelegate<void(AsyContext* data, TimerTick* tick)>;

class ITimer {
public:
    static constexpr int kForever = -1;

    // Calls `callback` every `intervalMs` until `repeatCount` ticks were delivered (kForever: until killed).
    // The timer owns `data` from now on. Returns the timer id, or 0 when no timer could be armed (the
    // data then stays with the caller). Ids start at 1024 and are never reused.
    virtual int SetTimer(int intervalMs, TimerDelegate callback, int repeatCount, AsyContext* data) = 0;
    // New interval; a non-empty callback and non-null data replace the old ones (old data destroyed at once).
    // Returns the id the timer now runs under, 0 when there is no such timer.
    virtual int ModifyTimer(int intervalMs, int id, TimerDelegate callback, AsyContext* data) = 0;
    virtual void ResetCount(int id) = 0;
    // Destroys the data at once; no further calls.
    virtual void KillTimer(int id) = 0;
    virtual bool Exists(int id) = 0;

protected:
    virtual ~ITimer() = default;
};
