#pragma once
// The UI thread's message loop with an idle hook: whenever the queue runs dry the loop calls OnIdle
// before it waits. Nested loops (modal windows) are loops of the same kind.
#include "platform/soui/SouiBase.h"
#include "platform/win32/Win32Types.h"

namespace SOUI {

class SMessageLoop {
public:
    virtual ~SMessageLoop() = default;
    // Runs until Quit() or WM_QUIT (which is left in the queue for the enclosing loops). Returns the exit code.
    int Run();
    void Quit(int code = 0);
    bool IsRunning() const { return m_running; }

protected:
    // Called when the queue has nothing left; `count` counts the idle calls of this quiet spell.
    virtual void OnIdle(int count);
    virtual void OnMsg(MSG* msg);

private:
    bool m_running = false;
    bool m_quit = false;
    int m_code = 0;
};

class IMsgLoopFactory : public IObjRef {
public:
    virtual SMessageLoop* CreateMsgLoop() = 0;
    virtual void DestroyMsgLoop(SMessageLoop* loop) = 0;
};

}  // namespace SOUI
