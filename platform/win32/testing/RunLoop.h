#pragma once
// Runs the calling thread's message loop until a condition holds. The wait is bounded by a real-time
// thread timer so that a broken test fails instead of hanging; nothing sleeps.
#include <functional>

#include "platform/win32/Win32Types.h"

namespace win32 {

// True when `done` became true within `timeoutMs` (real clock).
bool RunLoopUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000);

}  // namespace win32
