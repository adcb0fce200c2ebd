#pragma once
// The hidden window of one logical thread: a step travels to it as message 11110 and runs on the
// window's thread with no lock held.
#include <map>

#include "Module/Service/ITrdDispatch.h"
#include "platform/win32/Thread.h"
#include "platform/win32/WindowImpl.h"

class DispWnd : public win32::WindowImpl {
public:
    static constexpr UINT kMsgRunStep = 11110;
    static constexpr UINT kMsgDestroy = 11111;

    // Creates the window on the calling thread.
    explicit DispWnd(IDispWndHolder* holder);
    ~DispWnd() override;

    // Queues one step (runWork 1: work step, 0: completion step). False when the id is already pending
    // or the message could not be posted (the step is then forgotten).
    bool DispTask(int taskId, int runWork, TaskDelegate step, AsyContext* context);

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    struct Pending {
        int taskId;
        TaskDelegate step;
        AsyContext* context;
    };

    IDispWndHolder* m_holder;
    CRITICAL_SECTION m_lock;
    std::map<int, Pending> m_pending;
};
