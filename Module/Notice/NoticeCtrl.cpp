/*
 * Holds the newest urgent notice and keeps it current from three sources: the list read by the
 * login task, the pushes of new notices, and the confirmations. Load connects the signals and
 * registers the task, which the session runs through LoadNotices; the answer arrives in
 * OnNoticesLoaded, which also ends the task. Both the list and the pushes store through Keep.
 */
#include "Module/Notice/NoticeCtrl.h"

#include "Module/Notice/INoticeProto.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"

NoticeCtrl::~NoticeCtrl() {
    if (INoticeProto* proto = GetExistingModule<INoticeProto>(); proto && proto == m_proto) {
        proto->NoticePushed.Disconnect(this, &NoticeCtrl::OnNoticePushed);
        proto->NoticeConfirmed.Disconnect(this, &NoticeCtrl::OnNoticeConfirmed);
    }
    if (ICtrl_UserSession* session = GetExistingModule<ICtrl_UserSession>(); session && session == m_session)
        session->LogoutSignal.Disconnect(this, &NoticeCtrl::OnLogout);
}

void NoticeCtrl::Load() {
    m_proto = GetModule<INoticeProto>();
    if (m_proto) {
        m_proto->NoticePushed.Connect(this, &NoticeCtrl::OnNoticePushed);
        m_proto->NoticeConfirmed.Connect(this, &NoticeCtrl::OnNoticeConfirmed);
    }
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) {
        m_session->LogoutSignal.Connect(this, &NoticeCtrl::OnLogout);
        m_task = m_session->RegTask(kLoadLevel, ICtrl_UserSession::TaskFn(this, &NoticeCtrl::LoadNotices), 0);
    }
}

void NoticeCtrl::Clear() {
    // The task is taken out only if the session that issued its number is still the registered
    // one.
    if (m_session && m_task && GetExistingModule<ICtrl_UserSession>() == m_session) m_session->UnregTask(m_task);
    m_task = 0;
}

bool NoticeCtrl::GetUrgentNotice(UrgentNotice& out) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Starting from an empty notice makes out well defined even when nothing is stored.
    out = UrgentNotice();
    for (const auto& [id, notice] : m_notices) {
        if (notice.IsNewerThan(out)) out = notice;
    }
    return out.HasTime();
}

void NoticeCtrl::RemoveUrgentNotice(const CString& noticeId) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    m_notices.erase(noticeId);
}

void NoticeCtrl::CheckUrgentNotice(const CString& noticeId, ReplyFn completion, AsyContext* context) {
    if (m_proto) {
        m_proto->CheckUrgentNotice(noticeId, completion, context);
        return;
    }
    // Without the protocol module the caller still gets its completion, with the failure code -1.
    int failed = -1;
    CompleteRequest(completion, context, &failed);
}

void NoticeCtrl::LoadNotices(std::intptr_t, int*) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (m_proto) {
        m_proto->GetUrgentNotices(ReplyFn(this, &NoticeCtrl::OnNoticesLoaded), nullptr);
        return;
    }
    // An empty list goes through the normal handler, so that the login task is ended on this path
    // too.
    UrgentNoticeList none;
    OnNoticesLoaded(nullptr, &none);
}

void NoticeCtrl::OnNoticesLoaded(AsyContext*, void* reply) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const auto& list = *static_cast<const UrgentNoticeList*>(reply);
    // A failed query leaves the stored notice alone and emits nothing.
    if (list.Code == 0) {
        m_notices.clear();
        // The newest one; of two equally new the first listed. Notices without a time are never kept.
        const UrgentNotice* latest = nullptr;
        for (const UrgentNotice& notice : list.Notices) {
            // With A at 10:00 and B and C both at 10:05, B replaces A, and C does not replace B
            // because it is not newer.
            if (notice.HasTime() && (!latest || notice.IsNewerThan(*latest))) latest = &notice;
        }
        if (latest) Keep(*latest);
        NoticesLoaded.Emit();
    }
    // Runs after a failure as well; otherwise the session would be left waiting for this task.
    if (m_session) m_session->EndTask(m_task);
}

void NoticeCtrl::OnNoticePushed(const UrgentNotice& notice) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    UrgentNotice stored;
    // With nothing usable stored, the push is accepted without a comparison.
    if (GetUrgentNotice(stored) && !notice.IsNewerThan(stored)) return;  // older or as old
    Keep(notice);
    NoticeArrived.Emit(notice);
}

void NoticeCtrl::OnNoticeConfirmed(const CString& noticeId) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Erased before the signal, so a listener that asks for the stored notice no longer gets this
    // one.
    m_notices.erase(noticeId);
    NoticeConfirmed.Emit(noticeId);
}

void NoticeCtrl::OnLogout(int) { m_notices.clear(); }

void NoticeCtrl::Keep(const UrgentNotice& notice) {
    // Clearing keeps the map at one entry, and also lets a notice with a known id be updated,
    // since emplace would not overwrite it. The argument must not refer into m_notices, as clear
    // would destroy it.
    m_notices.clear();
    m_notices.emplace(notice.NoticeId, notice);
}
