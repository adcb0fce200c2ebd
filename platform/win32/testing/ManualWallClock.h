#pragma once
// A calendar clock that follows the tick clock: it reads `start` when installed and moves on by every
// millisecond the tick source moves (with ManualTickSource: only when the test advances it). Installs
// itself for its lifetime.
#include <cstdint>

#include "platform/win32/WallClock.h"

namespace win32 {

class ManualWallClock : public IWallClock {
public:
    // `startMicros`: microseconds since 1970-01-01 UTC.
    explicit ManualWallClock(std::int64_t startMicros);
    ~ManualWallClock() override;

    std::int64_t NowMicros() override;
    // Moves the calendar alone (the ticks stay), as when the system's clock is set.
    void Shift(std::int64_t micros) { m_start += micros; }

private:
    std::int64_t m_start;
    std::uint64_t m_startTicks;
};

}  // namespace win32
