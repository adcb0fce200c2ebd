#include "platform/soui/MessageLoop.h"

#include "platform/win32/Window.h"

namespace SOUI {

int SMessageLoop::Run() {
    m_running = true;
    m_quit = false;
    MSG msg;
    int idle = 0;
    while (!m_quit) {
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            OnIdle(idle++);
            if (m_quit) break;
            if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) WaitMessage();
            continue;
        }
        idle = 0;
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // the enclosing loops end too
            m_code = static_cast<int>(msg.wParam);
            break;
        }
        OnMsg(&msg);
    }
    m_running = false;
    return m_code;
}

void SMessageLoop::Quit(int code) {
    m_quit = true;
    m_code = code;
    PostMessageW(nullptr, WM_NULL, 0, 0);  // wake the loop if it is waiting
}

void SMessageLoop::OnIdle(int) {}

void SMessageLoop::OnMsg(MSG* msg) {
    TranslateMessage(msg);
    DispatchMessageW(msg);
}

}  // namespace SOUI
