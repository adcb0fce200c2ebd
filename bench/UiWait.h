#pragma once
// A window benchmark's wait on the UI thread: its loop runs until the awaited notification ends it with
// WakeUiWait (at once, not at a polling step), or the time is up.
#include "platform/soui/MessageLoop.h"
#include "platform/win32/Window.h"

namespace kxbench {

inline SOUI::SMessageLoop*& UiWaitLoop() {
    static SOUI::SMessageLoop* loop = nullptr;
    return loop;
}

// Ends the running wait, if any (from the notification's handler on the UI thread).
inline void WakeUiWait() {
    if (UiWaitLoop()) UiWaitLoop()->Quit();
}

// Runs the UI thread's loop until `counter` passes `before` (its handler calls WakeUiWait) or `timeoutMs`
// pass; whether it passed.
inline bool RunUntil(const int& counter, int before, unsigned timeoutMs) {
    if (counter > before) return true;
    SOUI::SMessageLoop loop;
    UiWaitLoop() = &loop;
    UINT_PTR timer = SetTimer(nullptr, 0, timeoutMs, [](HWND, UINT, UINT_PTR, DWORD) { WakeUiWait(); });
    loop.Run();
    KillTimer(nullptr, timer);
    UiWaitLoop() = nullptr;
    return counter > before;
}

}  // namespace kxbench
