#include "platform/soui/testing/LoopUntil.h"

#include <chrono>

#include "platform/soui/MessageLoop.h"
#include "platform/win32/Window.h"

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

}  // namespace

bool LoopUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    if (done()) return true;
    Wait wait{&done, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), {}};
    Wait* outer = t_wait;
    t_wait = &wait;
    UINT_PTR timer = SetTimer(nullptr, 0, 10, &Check);
    wait.loop.Run();
    KillTimer(nullptr, timer);
    t_wait = outer;
    return done();
}

}  // namespace SOUI
