#pragma once
// The calendar clock: microseconds since 1970-01-01 UTC. It is what "now" means for local dates and the
// server-corrected clock (VizHelper::GetServerTime). Tests replace it with a clock that follows the manual
// tick source, so that the calendar moves with the timers (testing/ManualWallClock.h).
#include <cstdint>

namespace win32 {

class IWallClock {
public:
    virtual ~IWallClock() = default;
    virtual std::int64_t NowMicros() = 0;
};

// nullptr restores the system's clock. Not owned.
void SetWallClock(IWallClock* clock);
// Any thread.
std::int64_t WallClockMicros();

}  // namespace win32
