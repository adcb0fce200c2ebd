/*
 * Keeps the list of tenement invitations in step with the server and tells listeners what arrived
 * or was dealt with. On connecting, OnConnected pulls what came since the loaded time; records
 * pushed meanwhile wait in m_recordTime.Pending while Syncing is set. Merge applies pulled and
 * pushed records alike, and EndSyncing replays the waiting ones after the pull. m_dirty notes that
 * something changed, and OnDisconnected saves the two times when it is set.
 */
#include "Module/Service/Ctrl_/Ctrl_Tene.h"

#include <algorithm>

#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "common/Utility/VizHelper.h"

namespace {
constexpr const char* kCtrlTeneTag = "TeneCtrl";
}

CCtrl_Tene::~CCtrl_Tene() {
    // Both modules may be gone already, so each is touched only while the registry still returns
    // the same object. The list mirrors Load: a connection added there needs its counterpart here,
    // including those made directly for the two time members, which die with this object.
    if (m_proto && GetExistingModule<IProto_Org>() == m_proto) {
        m_proto->TenementRecordReceived.Disconnect(this, &CCtrl_Tene::OnTenementRecord);
        m_proto->NotificationsProcessed.Disconnect(this, &CCtrl_Tene::OnProcessed);
        m_proto->TenementCreated.Disconnect(this, &CCtrl_Tene::OnTenementChange);
        m_proto->TenementUpdated.Disconnect(this, &CCtrl_Tene::OnTenementChange);
        m_proto->TenementDeleted.Disconnect(this, &CCtrl_Tene::OnTenementChange);
        m_proto->SelfExitedTenement.Disconnect(this, &CCtrl_Tene::OnSelfExit);
        m_proto->MemberExitedTenement.Disconnect(this, &CCtrl_Tene::OnMemberExit);
    }
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->Disconnected.Disconnect(this, &CCtrl_Tene::OnDisconnected);
        m_session->ConnectSignal.Disconnect(&m_recordTime, &IncTimestamp<TeneRecord>::Load);
        m_session->Disconnected.Disconnect(&m_recordTime, &IncTimestamp<TeneRecord>::OnDisconnected);
        m_session->ConnectSignal.Disconnect(&m_changeTime, &IncTimestamp<TeneRecord2>::Load);
        m_session->Disconnected.Disconnect(&m_changeTime, &IncTimestamp<TeneRecord2>::OnDisconnected);
        m_session->ConnectSignal.Disconnect(this, &CCtrl_Tene::OnConnected);
    }
}

void CCtrl_Tene::Load() {
    m_session = GetModule<ICtrl_UserSession>();
    m_proto = GetModule<IProto_Org>();
    if (m_proto) {
        m_proto->TenementRecordReceived.Connect(this, &CCtrl_Tene::OnTenementRecord);
        m_proto->NotificationsProcessed.Connect(this, &CCtrl_Tene::OnProcessed);
        m_proto->TenementCreated.Connect(this, &CCtrl_Tene::OnTenementChange);
        m_proto->TenementUpdated.Connect(this, &CCtrl_Tene::OnTenementChange);
        m_proto->TenementDeleted.Connect(this, &CCtrl_Tene::OnTenementChange);
        m_proto->SelfExitedTenement.Connect(this, &CCtrl_Tene::OnSelfExit);
        m_proto->MemberExitedTenement.Connect(this, &CCtrl_Tene::OnMemberExit);
    }
    if (m_session) {
        // Connected ahead of the times' own disconnect handlers, so that OnDisconnected can still
        // merge the waiting records and save before they run.
        m_session->Disconnected.Connect(this, &CCtrl_Tene::OnDisconnected);
        m_session->ConnectSignal.Connect(&m_recordTime, &IncTimestamp<TeneRecord>::Load);
        m_session->Disconnected.Connect(&m_recordTime, &IncTimestamp<TeneRecord>::OnDisconnected);
        m_session->ConnectSignal.Connect(&m_changeTime, &IncTimestamp<TeneRecord2>::Load);
        m_session->Disconnected.Connect(&m_changeTime, &IncTimestamp<TeneRecord2>::OnDisconnected);
        m_session->ConnectSignal.Connect(this, &CCtrl_Tene::OnConnected);  // after the times are loaded
    }
}

// ---- records

void CCtrl_Tene::GetRecords(int start, int count, std::vector<const TeneRecord*>& out) {
    const int size = static_cast<int>(m_records.size());
    if (start < 0 || start >= size) return;
    // A page past the end is cut short: with 10 records, start 8 and count 5 give n = 2, the
    // records 8 and 9. They are appended to out, which is not cleared. The pointers stay owned by
    // m_records and end when Merge replaces that invitation.
    const int n = std::min(count, size - start);
    for (int i = 0; i < n; ++i) out.push_back(m_records[start + i].get());
}

const TeneRecord* CCtrl_Tene::FindRecord(const CString& id) {
    for (const auto& r : m_records)
        if (r->Id == id) return r.get();
    return nullptr;
}

int CCtrl_Tene::CountUnprocessed() {
    return static_cast<int>(
        std::count_if(m_records.begin(), m_records.end(), [](const auto& r) { return r->Processed == 0; }));
}

void CCtrl_Tene::Merge(std::vector<TeneRecord>& batch) {
    if (batch.empty()) return;
    m_dirty = true;
    // The time is taken from the last record alone, so a batch must be ordered with its newest
    // record at the end. It advances even when the states below change nothing.
    m_recordTime.Update(batch.back().Time);
    std::vector<CString> acknowledge;
    for (TeneRecord& b : batch) {
        switch (b.State) {
            case 2: {  // invite: the newer one replaces, at the end
                const auto it = std::find_if(m_records.begin(), m_records.end(), [&](const auto& r) { return r->Id == b.Id; });
                if (it != m_records.end()) m_records.erase(it);
                m_records.push_back(std::make_unique<TeneRecord>(b));
                break;
            }
            case 3:  // doAcceptInvite, doRefuseInvite: dealt with on another client
            case 7:
                // The batch itself is changed, so callers that emit it afterwards pass on the
                // processed mark. The message is acknowledged even if no record has this Id.
                if (b.Processed == 0) {
                    acknowledge.push_back(b.MessageId);
                    b.Processed = 1;
                }
                [[fallthrough]];
            case 6: {  // cancelInvite
                const auto it = std::find_if(m_records.begin(), m_records.end(), [&](const auto& r) { return r->Id == b.Id; });
                // These states only update an invitation already in the list; an unknown Id adds
                // nothing.
                if (it == m_records.end()) break;
                (*it)->MessageId = b.MessageId;
                (*it)->Operator = b.Operator;
                (*it)->State = b.State;
                (*it)->Processed = b.Processed;
                break;
            }
            default:
                break;
        }
    }
    if (acknowledge.empty()) return;
    if (m_proto) m_proto->SendProcessed(acknowledge);
    RecordsProcessed.Emit(acknowledge);
}

void CCtrl_Tene::OnTenementRecord(const TeneRecord& record) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // While the pull is running, a push waits, so that older pulled records cannot overwrite it.
    if (m_recordTime.Syncing) {
        m_recordTime.Pending.push_back(record);
        return;
    }
    std::vector<TeneRecord> batch{record};
    Merge(batch);
    RecordsReceived.Emit(1, batch);
}

void CCtrl_Tene::OnProcessed(const std::vector<CString>& messageIds) {
    std::vector<CString> done;
    // The server names messages while listeners know records by Id, so each match is translated
    // before the signal. Unknown message ids are passed over.
    for (const auto& r : m_records)
        for (const CString& id : messageIds)
            if (r->MessageId == id) {
                r->Processed = 1;
                done.push_back(r->Id);
            }
    if (!done.empty()) RecordsProcessed.Emit(done);
}

void CCtrl_Tene::Touch() { m_recordTime.Update(VizHelper::GetServerTime()); }

void CCtrl_Tene::MarkProcessed(const CString& id) {
    const TeneRecord* found = FindRecord(id);
    if (!found) return;
    // FindRecord hands out a const view, but the object in m_records is not const, so changing it
    // through the cast is allowed.
    auto* record = const_cast<TeneRecord*>(found);
    if (m_proto) m_proto->SendProcessed({record->MessageId});
    record->Processed = 1;
    m_dirty = true;
    RecordsProcessed.Emit(std::vector<CString>{id});
}

void CCtrl_Tene::MarkAllProcessed() {
    // Two parallel lists: message ids for the server, record Ids for the listeners. Everything
    // goes out as one request and one signal, and nothing is sent when no record was waiting.
    std::vector<CString> messageIds, ids;
    for (const auto& r : m_records) {
        if (r->Processed != 0) continue;
        r->Processed = 1;
        messageIds.push_back(r->MessageId);
        ids.push_back(r->Id);
    }
    if (ids.empty()) return;
    if (m_proto) m_proto->SendProcessed(messageIds);
    m_dirty = true;
    RecordsProcessed.Emit(ids);
}

// ---- requests

void CCtrl_Tene::Invite(const CString& tenementId, const std::vector<CString>& userJids) {
    if (m_proto) m_proto->Invite(tenementId, userJids);
}
void CCtrl_Tene::CancelInvite(const CString& tenementId, const CString& userJid) {
    if (m_proto) m_proto->CancelInvite(tenementId, userJid);
}
void CCtrl_Tene::AcceptInvite(const CString& tenementId, const CString& adminJid) {
    if (m_proto) m_proto->AcceptInvite(tenementId, adminJid);
}
void CCtrl_Tene::RefuseInvite(const CString& tenementId, const CString& adminJid) {
    if (m_proto) m_proto->RefuseInvite(tenementId, adminJid);
}

// ---- the connection

void CCtrl_Tene::OnConnected() {
    // Without a protocol no reply would ever end the syncing, and pushed records would wait in the
    // queue, so it ends at once.
    if (!m_proto) return EndSyncing();
    m_proto->PullNotification(m_recordTime.LoadedTime, IProto_Org::ReplyFn(this, &CCtrl_Tene::OnPulled), nullptr);
}

void CCtrl_Tene::OnPulled(AsyContext*, void* result) {
    auto& r = *static_cast<ORG::NotificationPullResult*>(result);
    // Syncing is already off when a disconnect ended it before this reply came; the late result is
    // dropped.
    if (!m_recordTime.Syncing) return;  // a pull of an earlier connection
    if (r.Code == 0) {
        // Pulled invitations go in before EndSyncing replays the queue, so for the same Id a
        // pushed record has the last word.
        Merge(r.Invitations);
        if (!r.Changes.empty()) m_changeTime.Update(r.Changes.back().Time);
    } else {
        KLOG_WARN(kCtrlTeneTag, u"tenement notifications could not be pulled; pushed records merged as they are");
    }
    // Runs after a failed pull as well, otherwise the pushed records would stay queued.
    EndSyncing();
}

void CCtrl_Tene::EndSyncing() {
    // Cleared before the replay, so a record pushed while a listener is handling the signal below
    // is merged directly instead of queued again.
    m_recordTime.Syncing = false;
    m_changeTime.Syncing = false;
    // The queue is moved to a local first, so the loop walks a list no handler can change.
    std::vector<TeneRecord> pending = std::move(m_recordTime.Pending);
    m_recordTime.Pending.clear();
    m_changeTime.Pending.clear();
    for (TeneRecord& record : pending) {
        // Each waiting record becomes its own batch with its own signal, just as if it had arrived
        // now. Three queued records give three RecordsReceived signals.
        std::vector<TeneRecord> batch{record};
        Merge(batch);
        RecordsReceived.Emit(1, batch);
    }
}

void CCtrl_Tene::OnDisconnected(int) {
    // Records pushed while the pull was under way are kept, not dropped with the queue.
    if (m_recordTime.Syncing) EndSyncing();
    if (!m_dirty) return;
    m_dirty = false;
    m_recordTime.Save();
    m_changeTime.Save();
}
