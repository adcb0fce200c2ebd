#include "Module/Service/DispWnd.h"

#include "base/Logger.h"

DispWnd::DispWnd(IDispWndHolder* holder) : m_holder(holder) {
    InitializeCriticalSection(&m_lock);
    Create(GetDesktopWindow(), u"DisapWnd", WS_CHILD);
    KLOG_INFO("Disp", u"disp window created.this:%08x, hwnd:%08x", this, m_hWnd);
}

DispWnd::~DispWnd() { DeleteCriticalSection(&m_lock); }

bool DispWnd::DispTask(int taskId, int runWork, TaskDelegate step, AsyContext* context) {
    EnterCriticalSection(&m_lock);
    bool stored = m_pending.emplace(taskId, Pending{taskId, step, context}).second;
    if (!stored) {
        LeaveCriticalSection(&m_lock);
        return false;
    }
    if (!PostMessageW(m_hWnd, kMsgRunStep, static_cast<WPARAM>(taskId), runWork)) {
        // A step that can never run must not be reported as queued.
        m_pending.erase(taskId);
        LeaveCriticalSection(&m_lock);
        KLOG_ERROR("Disp", u"PostMessage failed, taskid:%d, error:%d", taskId, GetLastError());
        return false;
    }
    LeaveCriticalSection(&m_lock);
    return true;
}

bool DispWnd::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg == kMsgRunStep) {
        int taskId = static_cast<int>(wParam);
        EnterCriticalSection(&m_lock);
        auto it = m_pending.find(taskId);
        if (it == m_pending.end()) {
            LeaveCriticalSection(&m_lock);
            result = 1;
            return true;
        }
        Pending p = it->second;
        LeaveCriticalSection(&m_lock);
        p.step(p.context);
        EnterCriticalSection(&m_lock);
        m_pending.erase(taskId);
        LeaveCriticalSection(&m_lock);
        if (lParam != 0) m_holder->OnTaskDone(taskId);
        result = 1;
        return true;
    }
    if (msg == kMsgDestroy) {
        ::DestroyWindow(hwnd);
        result = 0;
        return true;
    }
    return false;
}
