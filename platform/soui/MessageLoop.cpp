/*
 * Runs a thread's message loop and links nested loops through a per-thread pointer to the
 * innermost one. Run hands control to the window system, which calls back into PumpReady for
 * messages and RunIdle when the queue is dry. Quit or WM_QUIT sets the flag that makes PumpReady
 * return false.
 */
#include "platform/soui/MessageLoop.h"

#include "platform/soui/NativeWindow.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {
thread_local SMessageLoop* t_current = nullptr;
}

SMessageLoop* SMessageLoop::Current() { return t_current; }

int SMessageLoop::Run() {
    m_running = true;
    m_quit = false;
    m_idle = 0;
    m_outer = t_current;
    t_current = this;
    WindowSystem().RunLoop(*this);
    t_current = m_outer;
    m_running = false;
    return m_code;
}

void SMessageLoop::Quit(int code) {
    m_quit = true;
    m_code = code;
    if (m_running) WindowSystem().QuitLoop(*this);
}

bool SMessageLoop::PumpReady(int max, int& handled) {
    handled = 0;
    MSG msg;
    while (!m_quit && handled < max && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // the enclosing loops end too; the outermost takes the request, so that no later loop of
            // the thread finds it
            if (m_outer) PostQuitMessage(static_cast<int>(msg.wParam));
            m_code = static_cast<int>(msg.wParam);
            m_quit = true;
            break;
        }
        ++handled;
        // A message ends the quiet spell, so the next OnIdle counts from 0 again.
        m_idle = 0;
        OnMsg(&msg);
    }
    return !m_quit;
}

void SMessageLoop::RunIdle() { OnIdle(m_idle++); }

void SMessageLoop::OnIdle(int) {}

void SMessageLoop::OnMsg(MSG* msg) {
    TranslateMessage(msg);
    DispatchMessageW(msg);
}

}  // namespace SOUI
