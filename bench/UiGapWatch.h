#pragma once
// Records the longest gap between the ticks of a 1 ms thread timer of the UI thread while it lives: how
// long the thread was held at most. One at a time.
#include <algorithm>
#include <chrono>

#include "platform/win32/Window.h"

namespace kxbench {

struct GapWatch {
    static inline GapWatch* current = nullptr;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    double lastCpuMs = ThreadCpuMs();
    double longestMs = 0;
    double longestCpuMs = 0;  // the thread's processor time in the longest gap
    UINT_PTR timer = 0;
    GapWatch() {
        current = this;
        timer = SetTimer(nullptr, 0, 1, &Tick);
    }
    ~GapWatch() {
        KillTimer(nullptr, timer);
        current = nullptr;
    }
    GapWatch(const GapWatch&) = delete;
    GapWatch& operator=(const GapWatch&) = delete;
    static void Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (!current) return;
        const auto now = std::chrono::steady_clock::now();
        const double cpuMs = ThreadCpuMs();
        const double gapMs = std::chrono::duration<double, std::milli>(now - current->last).count();
        if (gapMs > current->longestMs) {
            current->longestMs = gapMs;
            current->longestCpuMs = cpuMs - current->lastCpuMs;
        }
        current->last = now;
        current->lastCpuMs = cpuMs;
    }
    static double ThreadCpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    }
};

}  // namespace kxbench
