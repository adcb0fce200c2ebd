/*
 * Drives the thread's message loop from tests through thread timers. A wait runs a loop of its
 * own, which a 10 ms timer quits once the condition holds or the deadline has passed; repeated
 * steps run from a separate timer inside any loop. All state is per thread, so threads do not
 * disturb one another.
 */
#include "platform/soui/testing/LoopUntil.h"

#include <chrono>

#include "platform/soui/MessageLoop.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/TestWaitScale.h"

namespace SOUI {
namespace {

struct Wait {
    const std::function<bool()>* done;
    std::chrono::steady_clock::time_point deadline;
    SMessageLoop loop;
};
thread_local Wait* t_wait = nullptr;

void Check(HWND, UINT, UINT_PTR, DWORD) {
    if (t_wait && ((*t_wait->done)() || std::chrono::steady_clock::now() >= t_wait->deadline)) t_wait->loop.Quit();
}

thread_local std::function<bool()> t_step;
thread_local UINT_PTR t_stepTimer = 0;

void RunStep(HWND, UINT, UINT_PTR, DWORD) {
    static thread_local bool running = false;
    if (running || !t_step) return;
    running = true;
    std::function<bool()> step = t_step;  // the step may start another
    bool done = step();
    running = false;
    if (done && t_stepTimer) {
        KillTimer(nullptr, t_stepTimer);
        t_stepTimer = 0;
        t_step = nullptr;
    }
}

}  // namespace

void RepeatUntil(std::function<bool()> step) {
    if (t_stepTimer) KillTimer(nullptr, t_stepTimer);
    t_step = std::move(step);
    t_stepTimer = SetTimer(nullptr, 0, 10, &RunStep);
}

bool LoopUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    if (done()) return true;
    Wait wait{&done, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * win32::kTestWaitScale, {}};
    // Waits can nest: the timers look at the innermost one only, and the outer wait is put back
    // once it ends.
    Wait* outer = t_wait;
    t_wait = &wait;
    UINT_PTR timer = SetTimer(nullptr, 0, 10, &Check);
    wait.loop.Run();
    KillTimer(nullptr, timer);
    t_wait = outer;
    // Asked once more, so a condition that came true right at the deadline still counts.
    return done();
}

bool LoopUntilDueTimersRan(DWORD timeoutMs) {
    // Static because a timer callback cannot capture; reset on each call.
    static thread_local bool fired;
    fired = false;
    UINT_PTR timer = SetTimer(nullptr, 0, 0, [](HWND, UINT, UINT_PTR, DWORD) { fired = true; });
    const bool ran = LoopUntil([] { return fired; }, timeoutMs);
    KillTimer(nullptr, timer);
    return ran;
}

}  // namespace SOUI
