// The message controller's part in recycling old messages: it owns the recycler, hands it the unread
// cache, the read states and the conversation refresh, and asks for the server's recycling settings a
// while after each login and reconnection (the level-3 login task).
#include "Module/Service/Ctrl_/Ctrl_Im.h"

#include "Module/Im/Component/ImRecycleHandler.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"

void CCtrl_Im::LoadRecycling() {
    m_recycler = std::make_unique<ImRecycleHandler>(ImRecycleHandler::UnreadCachesFn(this, &CCtrl_Im::GetUnreadCaches),
                                                    ImRecycleHandler::ReadStatesFn(this, &CCtrl_Im::ApplyReadStates),
                                                    ImRecycleHandler::RefreshFn(this, &CCtrl_Im::RefreshConversations));
    m_recycler->SetUnreadKnown(false);  // until the login's unread load
    if (m_session)
        m_taskRecycle = m_session->RegTask(3, ICtrl_UserSession::TaskFn(this, &CCtrl_Im::ScheduleRecycle), 0);
}

void CCtrl_Im::ClearRecycling() {
    m_recycleTimer.Disarm();
    if (m_taskRecycle && m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->UnregTask(m_taskRecycle);
    m_taskRecycle = 0;
    m_recycler.reset();
}

void CCtrl_Im::ScheduleRecycle(std::intptr_t, int*) {
    m_recycleTimer.Disarm();
    if (m_recycler) m_recycleTimer.Restart(kRecycleDelayMs, TimerDelegate(this, &CCtrl_Im::OnRecycleTimer));
    EndTask(m_taskRecycle);
}

void CCtrl_Im::OnRecycleTimer(AsyContext*, TimerTick*) {
    if (m_recycler) m_recycler->RequestConfig();
}

