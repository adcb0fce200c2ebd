/*
 * Dispatches the thread's messages until the condition holds, the scaled deadline passes or a quit
 * message arrives.
 */
#include "platform/win32/testing/RunLoop.h"

#include <chrono>

#include "platform/win32/Window.h"
#include "platform/win32/testing/TestWaitScale.h"

namespace win32 {

bool RunLoopUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs) * kTestWaitScale;
    // GetMessageW blocks on an empty queue; this 20 ms timer wakes it so the condition and
    // deadline are checked again.
    UINT_PTR wake = SetTimer(nullptr, 0, 20, nullptr);
    MSG msg;
    while (!done() && Clock::now() < deadline) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // leave it for the real loop
            break;
        }
        DispatchMessageW(&msg);
    }
    KillTimer(nullptr, wake);
    return done();
}

}  // namespace win32
