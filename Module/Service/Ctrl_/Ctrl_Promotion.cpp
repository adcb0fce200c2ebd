/*
 * Fetches the promotion list as a login task and keeps the last good one in memory. Load registers
 * GetPromotionInfo with the session; its reply arrives in OnGotPromInfo, which stores the items,
 * hands their icons to the avatar module and ends the task.
 */
#include "Module/Service/Ctrl_/Ctrl_Promotion.h"

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"

namespace {
constexpr unsigned kPromotionLoginTaskLevel = 3;
}  // namespace

void CCtrl_Promotion::Load() {
    m_proto = GetModule<IProto_Promotion>();
    m_session = GetModule<ICtrl_UserSession>();
    m_avatars = GetModule<IAvatarCtrl>();
    if (m_session)
        m_loginTaskId = m_session->RegTask(kPromotionLoginTaskLevel,
                                           ICtrl_UserSession::TaskFn(this, &CCtrl_Promotion::GetPromotionInfo), 0);
}

void CCtrl_Promotion::Clear() {
    // The session is looked up again because it may be gone before this module; an id of 0 means
    // nothing is registered.
    if (m_loginTaskId && m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->UnregTask(m_loginTaskId);
    m_loginTaskId = 0;
}

void CCtrl_Promotion::GetPromotions(std::list<PromotionItem>& out) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (&out != &m_items) out = m_items;
}

void CCtrl_Promotion::GetPromotionInfo(std::intptr_t, int*) {
    if (m_proto) return m_proto->GetPromotionItems(IProto_Promotion::ReplyFn(this, &CCtrl_Promotion::OnGotPromInfo), nullptr);
    PromotionListResult failed;
    // Without a protocol the usual handler still runs, so the login task ends.
    OnGotPromInfo(nullptr, &failed);
}

void CCtrl_Promotion::OnGotPromInfo(AsyContext*, void* argument) {
    auto& result = *static_cast<PromotionListResult*>(argument);
    if (result.Status != 0) {
        KLOG_ERROR(kTag, u"Get promotion info fail.");
    } else {
        m_items = std::move(result.Items);
        for (const PromotionItem& item : m_items)
            if (m_avatars) m_avatars->SetAvatar(item.Id, item.Icon);
    }
    // Reached after a failure too, which leaves the earlier items in place.
    if (m_session) m_session->EndTask(m_loginTaskId);
}
