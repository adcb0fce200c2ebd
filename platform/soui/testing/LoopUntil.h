#pragma once
// Runs the UI library's message loop (GLib's on screen) until a condition holds, so that a test sees
// the desktop's events (input, paints) as well as the thread's messages. The wait is bounded by a
// real-time thread timer that looks at the condition every 10 ms; nothing sleeps.
#include <functional>

#include "platform/win32/Win32Types.h"

namespace SOUI {

// True when `done` became true within `timeoutMs`.
bool LoopUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000);

}  // namespace SOUI
