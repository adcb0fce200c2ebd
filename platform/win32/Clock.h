#pragma once
// The millisecond clock behind GetTickCount and window timers. Tests replace it with a manual clock
// so that timers fire when the test says, not when the machine gets round to it.
#include <cstdint>

#include "platform/win32/Win32Types.h"

namespace win32 {

class ITickSource {
public:
    virtual ~ITickSource() = default;
    virtual std::uint64_t NowMs() = 0;
    // true when time only moves by explicit calls (message loops then wait for NotifyTimeChanged)
    virtual bool IsManual() const = 0;
};

// nullptr restores the system's monotonic clock. Not owned.
void SetTickSource(ITickSource* source);
std::uint64_t NowMs();
bool IsManualTime();
// Wakes every message loop so that it looks at its timers again.
void NotifyTimeChanged();

}  // namespace win32

DWORD GetTickCount();
std::uint64_t GetTickCount64();
void Sleep(DWORD ms);

namespace win32 {
// Milliseconds since `start`, a reading of GetTickCount64.
inline int ElapsedMs(std::uint64_t start) { return static_cast<int>(GetTickCount64() - start); }
}  // namespace win32
