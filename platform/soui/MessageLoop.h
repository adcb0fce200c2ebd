#pragma once
// The UI thread's message loop with an idle hook: whenever the queue runs dry the loop calls OnIdle
// before it waits. Nested loops (modal windows, menus) are loops of the same kind. The window system
// runs it: GLib's main loop on screen (the thread's posted messages and timers arrive through a GLib
// source beside the desktop's events), a plain wait on the queue when headless.
#include "platform/soui/SouiBase.h"
#include "platform/win32/Win32Types.h"

namespace SOUI {

class SMessageLoop {
public:
    virtual ~SMessageLoop() = default;
    // Runs until Quit() or WM_QUIT (which a nested loop leaves in the queue for the enclosing loops, and
    // the outermost takes). Returns the exit code.
    int Run();
    // From the loop's own thread.
    void Quit(int code = 0);
    bool IsRunning() const { return m_running; }
    bool QuitRequested() const { return m_quit; }
    // The innermost loop running on the calling thread, or null.
    static SMessageLoop* Current();

    // For the window systems. Handles up to `max` ready messages (`handled` says how many); false once
    // the loop has to end.
    bool PumpReady(int max, int& handled);
    // The idle hook, with the count of idle calls in this quiet spell.
    void RunIdle();

protected:
    // Called when the queue has nothing left; `count` counts the idle calls of this quiet spell.
    virtual void OnIdle(int count);
    virtual void OnMsg(MSG* msg);

private:
    bool m_running = false;
    bool m_quit = false;
    int m_code = 0;
    int m_idle = 0;
    SMessageLoop* m_outer = nullptr;
};

class IMsgLoopFactory : public IObjRef {
public:
    virtual SMessageLoop* CreateMsgLoop() = 0;
    virtual void DestroyMsgLoop(SMessageLoop* loop) = 0;
};

}  // namespace SOUI
