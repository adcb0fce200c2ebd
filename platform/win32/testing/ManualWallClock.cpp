/*
 * Computes calendar time from the ticks elapsed since construction: 250 ms later it reads the
 * start plus 250000 microseconds.
 */
#include "platform/win32/testing/ManualWallClock.h"

#include "platform/win32/Clock.h"

namespace win32 {

ManualWallClock::ManualWallClock(std::int64_t startMicros) : m_start(startMicros), m_startTicks(NowMs()) {
    SetWallClock(this);
}

ManualWallClock::~ManualWallClock() { SetWallClock(nullptr); }

std::int64_t ManualWallClock::NowMicros() {
    return m_start + static_cast<std::int64_t>(NowMs() - m_startTicks) * 1000;
}

}  // namespace win32
