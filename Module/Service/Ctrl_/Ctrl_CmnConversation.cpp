/*
 * Keeps the frequent chat rooms in memory on the UI thread and passes changes to and from the
 * protocol module. A login task queries the server, and a good answer replaces the whole list;
 * after that, pushes add and remove rooms. Add and Remove only send a request and leave the list
 * alone, so a change shows up when its push arrives. Load must run first, since it fetches the
 * modules the other methods use and connects the pushes.
 */
#include "Module/Service/Ctrl_/Ctrl_CmnConversation.h"

#include <algorithm>

#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/IProto_CmnConversation.h"
#include "Module/Service/ThreadCheck.h"

CCtrl_CmnConversation::~CCtrl_CmnConversation() {
    // The protocol module may already be gone at shutdown, so the stored pointer is used only if
    // the registry still returns the same module.
    if (IProto_CmnConversation* proto = GetExistingModule<IProto_CmnConversation>(); proto && proto == m_proto) {
        proto->AddedPush.Disconnect(this, &CCtrl_CmnConversation::OnAddedPush);
        proto->RemovedPush.Disconnect(this, &CCtrl_CmnConversation::OnRemovedPush);
    }
}

void CCtrl_CmnConversation::Load() {
    m_proto = GetModule<IProto_CmnConversation>();
    if (m_proto) {
        m_proto->AddedPush.Connect(this, &CCtrl_CmnConversation::OnAddedPush);
        m_proto->RemovedPush.Connect(this, &CCtrl_CmnConversation::OnRemovedPush);
    }
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session)
        m_task = m_session->RegTask(kLoadLevel, ICtrl_UserSession::TaskFn(this, &CCtrl_CmnConversation::OnLoadTask), 0);
}

void CCtrl_CmnConversation::Clear() {
    // The same registry test guards the session pointer, and a zero m_task means that there is
    // nothing to take out.
    if (m_session && m_task && GetExistingModule<ICtrl_UserSession>() == m_session) m_session->UnregTask(m_task);
    m_task = 0;
}

void CCtrl_CmnConversation::GetAll(std::vector<CmnConvEntry>& out) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    out = m_list;
}

bool CCtrl_CmnConversation::IsCmn(const CString& chatRoomId) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    return std::any_of(m_list.begin(), m_list.end(), [&](const CmnConvEntry& e) { return e.Id == chatRoomId; });
}

void CCtrl_CmnConversation::Add(const CString& chatRoomId, ReplyFn done, AsyContext* context) {
    // Without the protocol module the caller is answered at once with -1, so it is not left
    // waiting for a reply.
    if (!m_proto) {
        int failed = -1;
        CompleteRequest(done, context, &failed);
        return;
    }
    m_proto->AddTopContacts({}, {chatRoomId}, done, context);
}

void CCtrl_CmnConversation::Remove(const CString& chatRoomId, ReplyFn done, AsyContext* context) {
    if (!m_proto) {
        int failed = -1;
        CompleteRequest(done, context, &failed);
        return;
    }
    m_proto->DeleteTopContacts({}, {chatRoomId}, done, context);
}

void CCtrl_CmnConversation::OnLoadTask(std::intptr_t, int*) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (m_proto) {
        m_proto->QueryTopContact(ReplyFn(this, &CCtrl_CmnConversation::OnQueried), nullptr);
        return;
    }
    // With nobody to ask, an empty result takes the usual path, so the login task still ends and
    // Loaded is raised.
    TopContactResult none;
    OnQueried(nullptr, &none);
}

void CCtrl_CmnConversation::OnQueried(AsyContext*, void* result) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const auto& answer = *static_cast<const TopContactResult*>(result);
    // A failed query keeps the list as it was, but the login task below ends either way.
    if (answer.Code == 0) {
        m_list.clear();
        for (const CString& room : answer.ChatRooms) m_list.push_back({room, CmnConvEntry::kLoaded});
    }
    if (m_session) m_session->EndTask(m_task);
    Loaded.Emit();
}

void CCtrl_CmnConversation::OnAddedPush(const std::vector<CString>& contacts, const std::vector<CString>& chatRooms) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    for (const CString& room : chatRooms) {
        // A room already listed keeps its entry and its kLoaded or kPushed mark, so a repeated
        // push makes no duplicate.
        if (!IsCmn(room)) m_list.push_back({room, CmnConvEntry::kPushed});
    }
    Added.Emit(contacts, chatRooms);
}

void CCtrl_CmnConversation::OnRemovedPush(const std::vector<CString>& contacts, const std::vector<CString>& chatRooms) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The list changes before the signal, so a handler calling IsCmn gets the new state.
    std::erase_if(m_list, [&](const CmnConvEntry& e) {
        return std::find(chatRooms.begin(), chatRooms.end(), e.Id) != chatRooms.end();
    });
    Removed.Emit(contacts, chatRooms);
}
