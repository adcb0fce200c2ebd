#pragma once
// Runs the UI thread's message loop until a condition holds (looked at every millisecond) or the time is
// up: what the window benchmarks wait with for a window drawn or a list filled.
#include <chrono>
#include <functional>

#include "platform/soui/MessageLoop.h"
#include "platform/win32/Window.h"

namespace kxbench {

struct UiLoopWait {
    static inline SOUI::SMessageLoop* loop = nullptr;
    static inline std::function<bool()>* done = nullptr;
    static void Check(HWND, UINT, UINT_PTR, DWORD) {
        if (loop && done && (*done)()) loop->Quit();
    }
};

// True when `done` came true within `timeoutMs`.
inline bool RunUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::function<bool()> bounded = [&] { return done() || std::chrono::steady_clock::now() >= end; };
    if (bounded()) return done();
    SOUI::SMessageLoop loop;
    UiLoopWait::loop = &loop;
    UiLoopWait::done = &bounded;
    UINT_PTR timer = SetTimer(nullptr, 0, 1, &UiLoopWait::Check);
    loop.Run();
    KillTimer(nullptr, timer);
    UiLoopWait::loop = nullptr;
    UiLoopWait::done = nullptr;
    return done();
}

}  // namespace kxbench
