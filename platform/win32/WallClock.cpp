/*
 * Answers with the current calendar time from a replaceable clock held in one atomic pointer, or
 * from the system clock while it is null.
 */
#include "platform/win32/WallClock.h"

#include <atomic>
#include <chrono>

namespace win32 {
namespace {
std::atomic<IWallClock*> g_clock{nullptr};
}  // namespace

void SetWallClock(IWallClock* clock) { g_clock.store(clock); }

std::int64_t WallClockMicros() {
    if (IWallClock* clock = g_clock.load()) return clock->NowMicros();
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace win32
