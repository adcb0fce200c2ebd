#pragma once
// Runs the UI library's message loop (GLib's on screen) until a condition holds, so that a test sees
// the desktop's events (input, paints) as well as the thread's messages. The wait is bounded by a
// real-time thread timer that looks at the condition every 10 ms; nothing sleeps.
#include <functional>

#include "platform/win32/Win32Types.h"

namespace SOUI {

// True when `done` became true within `timeoutMs` (longer in sanitizer builds: win32::kTestWaitScale).
bool LoopUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000);

// Runs the loop until the thread's timers due now have fired, and the messages posted before them have
// been handled: a 0 ms timer set after them fires after them. How a test sees that what such a timer
// does has not happened, without a pause.
bool LoopUntilDueTimersRan(DWORD timeoutMs = 10000);

// Runs `step` every 10 ms from a thread timer, inside whatever loop of the thread runs then (a menu's, a
// modal dialog's), until it returns true: how a test plays the user of a nested loop. A step that waits
// (LoopUntil) is not entered again meanwhile.
void RepeatUntil(std::function<bool()> step);

}  // namespace SOUI
