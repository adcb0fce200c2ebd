/*
 * Tracks the worst delay between timer ticks and logs it about once a second. Start() sets the
 * reference times and then arms the timer; each OnTick() compares the present with the tick
 * before, and Line() logs the maxima and clears them. The state is one static object without a
 * lock, so Start, Stop and the ticks belong on one thread.
 */
#include "Presenter/Main/UiGapLog.h"

#include <time.h>

#include <algorithm>
#include <chrono>

#include "Module/Service/ITimer.h"
#include "base/Logger.h"

namespace {

constexpr const char* kUiGapLogTag = "UiGapLog";
constexpr int kTickMs = 10;
constexpr auto kLinePeriod = std::chrono::seconds(1);
using Clock = std::chrono::steady_clock;

// Counts the calling thread alone and stands still while it waits: a 50 ms gap with 3 ms of CPU
// was mostly waiting.
double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct GapState {
    ITimer* timer = nullptr;
    int id = 0;
    Clock::time_point last, lineStart;
    double lastCpu = 0, longest = 0, longestCpu = 0;
    int ticks = 0;

    // Milliseconds times 1000 give microseconds, so a longest gap of 12.5 is logged as 12500.
    // Clearing the maxima here confines each line to its own period.
    void Line() {
        KLOG_INFO(kUiGapLogTag, u"ui gaps: longest %d us, cpu %d us, ticks %d", static_cast<int>(longest * 1000),
                  static_cast<int>(longestCpu * 1000), ticks);
        longest = longestCpu = 0;
        ticks = 0;
    }
    void OnTick(AsyContext*, TimerTick*) {
        const Clock::time_point now = Clock::now();
        const double cpu = ThreadCpuMs();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
        ++ticks;
        // Tested on ticks only, so a stall of 3 s gives one late line, not three.
        if (now - lineStart >= kLinePeriod) {
            Line();
            lineStart = now;
        }
    }
};

GapState g_gaps;

}  // namespace

void UiGapLog::Start(ITimer* timer) {
    if (g_gaps.id || !timer) return;
    g_gaps.timer = timer;
    g_gaps.last = g_gaps.lineStart = Clock::now();
    g_gaps.lastCpu = ThreadCpuMs();
    g_gaps.id = timer->SetTimer(kTickMs, TimerDelegate(&g_gaps, &GapState::OnTick), ITimer::kForever, nullptr);
}

void UiGapLog::Stop() {
    if (!g_gaps.id) return;
    g_gaps.timer->KillTimer(g_gaps.id);
    // A zero id lets Start() run again, and the last Line() leaves the maxima at zero for it.
    g_gaps.id = 0;
    g_gaps.Line();
}
