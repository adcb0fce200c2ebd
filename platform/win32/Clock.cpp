/*
 * Reads milliseconds from the installed tick source or, without one, from the steady clock, and
 * wakes the message queues when the source or its time changes. Sleep waits in real time whatever
 * the source.
 */
#include "platform/win32/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace win32 {
namespace {
std::atomic<ITickSource*> g_source{nullptr};

std::uint64_t SystemNowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

void NotifyAllQueues();  // Window.cpp

void SetTickSource(ITickSource* source) {
    g_source.store(source);
    NotifyAllQueues();
}

std::uint64_t NowMs() {
    // Loaded once, so the null test and the call see the same pointer even if the source is
    // swapped in between.
    ITickSource* s = g_source.load();
    return s ? s->NowMs() : SystemNowMs();
}

bool IsManualTime() {
    ITickSource* s = g_source.load();
    return s && s->IsManual();
}

void NotifyTimeChanged() { NotifyAllQueues(); }

}  // namespace win32

// Keeps the low 32 bits, so it wraps to 0 after 4294967296 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(win32::NowMs()); }
std::uint64_t GetTickCount64() { return win32::NowMs(); }
void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
