/*
 * Holds the friend set and the friend applications in memory and merges fetched lists and pushed
 * events into them. Load connects the signals and registers two login tasks, each of which has to
 * reach EndTask on success and on failure. While m_stamp.Syncing is set, pushes wait in
 * m_stamp.Pending, and OnApplyList merges them behind the fetched list. Merges and read marks set
 * m_dirty, and SaveIfDirty then writes the list and the stamp. The order of m_applications, newest
 * last, carries meaning for merging and paging.
 */
#include "Module/Service/Ctrl_/Ctrl_BFriend.h"

#include <algorithm>

#include "Module/Conversation/IConversationCtrl.h"
#include "Module/Service/ICtrl_ImHistory.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IProto_BFriend.h"
#include "Module/Service/IStorage_BFriend.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "Module/Service/UserSessionRecords.h"
#include "base/Logger.h"

namespace {

constexpr const char* kCtrlBFriendTag = "friend";
constexpr unsigned kFriendsLevel = 2;
constexpr unsigned kApplyListLevel = 3;
// Each new application is shown under this one conversation id, so they share an entry.
constexpr const char16_t* kNoticeId = u"NtyId";
constexpr int kNoticeType = 10;

}  // namespace

CCtrl_BFriend::~CCtrl_BFriend() {
    // The stored pointer is used only if the registry still returns the same module, since modules
    // may be gone before this object.
    if (m_proto && GetExistingModule<IProto_BFriend>() == m_proto) {
        m_proto->FriendEvents.Disconnect(this, &CCtrl_BFriend::OnFriendEvents);
        m_proto->CheckFriendApply.Disconnect(this, &CCtrl_BFriend::OnCheckFriendApply);
    }
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->Disconnected.Disconnect(this, &CCtrl_BFriend::OnDisconnected);
        m_session->ConnectSignal.Disconnect(this, &CCtrl_BFriend::OnConnected);
        m_session->Disconnected.Disconnect(this, &CCtrl_BFriend::OnStampDisconnected);
    }
}

void CCtrl_BFriend::Load() {
    m_proto = GetModule<IProto_BFriend>();
    m_store = GetModule<IStorage_BFriend>();
    m_session = GetModule<ICtrl_UserSession>();
    m_conversations = GetModule<IConversationCtrl>();
    m_im = GetModule<ICtrl_ImHistory>();
    if (m_proto) {
        m_proto->FriendEvents.Connect(this, &CCtrl_BFriend::OnFriendEvents);
        m_proto->CheckFriendApply.Connect(this, &CCtrl_BFriend::OnCheckFriendApply);
    }
    if (m_session) {
        m_session->Disconnected.Connect(this, &CCtrl_BFriend::OnDisconnected);
        m_friendsTask = m_session->RegTask(kFriendsLevel, ICtrl_UserSession::TaskFn(this, &CCtrl_BFriend::OnFriendsTask), 0);
        m_applyListTask =
            m_session->RegTask(kApplyListLevel, ICtrl_UserSession::TaskFn(this, &CCtrl_BFriend::OnApplyListTask), 0);
        // Loads the stamp on connection; OnApplyListTask later asks for changes since its
        // LoadedTime.
        m_session->ConnectSignal.Connect(this, &CCtrl_BFriend::OnConnected);
        // After OnDisconnected, which saves the list first.
        m_session->Disconnected.Connect(this, &CCtrl_BFriend::OnStampDisconnected);
    }
}

// Only the login tasks end here; the signals stay connected until the destructor. Zeroed ids make
// a second call do nothing.
void CCtrl_BFriend::Clear() {
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        if (m_friendsTask) m_session->UnregTask(m_friendsTask);
        if (m_applyListTask) m_session->UnregTask(m_applyListTask);
    }
    m_friendsTask = m_applyListTask = 0;
}

void CCtrl_BFriend::OnConnected() { m_stamp.Load(); }
void CCtrl_BFriend::OnStampDisconnected(int reason) { m_stamp.OnDisconnected(reason); }

CString CCtrl_BFriend::OwnBareJid() const { return CurrentUserOrEmpty().bareJid; }

// The pointer goes into the vector, so it is valid only until m_applications next changes. Null
// when the id is unknown.
BFrdRecord* CCtrl_BFriend::Find(const CString& id) {
    auto it = std::find_if(m_applications.begin(), m_applications.end(), [&](const BFrdRecord& r) { return r.Id == id; });
    return it == m_applications.end() ? nullptr : &*it;
}

// ---- reads

void CCtrl_BFriend::GetFriends(std::vector<CString>& out) {
    out.assign(m_friends.begin(), m_friends.end());
}

bool CCtrl_BFriend::IsFriend(const CString& jid) { return m_friends.count(jid) != 0; }

// Pages from the newest record backwards and appends to out without clearing it. With 5 records,
// start 1 and count 10, n is 4 and the indexes are 3, 2, 1, 0. A start outside the list or a count
// below 1 adds nothing.
void CCtrl_BFriend::GetApplyRecords(int start, int count, std::vector<BFrdRecord>& out) {
    const int size = static_cast<int>(m_applications.size());
    if (start < 0 || start >= size || count < 1) return;
    const int n = std::min(count, size - start);
    for (int i = 0; i < n; ++i) out.push_back(m_applications[size - 1 - start - i]);
}

// The argument is compared with the record's Id, not with its Peer.
const BFrdRecord* CCtrl_BFriend::FindApplyRecord(const CString& jid) { return Find(jid); }

void CCtrl_BFriend::ClearApplyRecords() {
    m_applications.clear();
    if (m_store) m_store->DeleteAll();
}

int CCtrl_BFriend::GetUnreadCount() {
    return static_cast<int>(
        std::count_if(m_applications.begin(), m_applications.end(), [](const BFrdRecord& r) { return r.IsRead == 0; }));
}

// Narrower than GetUnreadCount, which counts unread records in any state.
bool CCtrl_BFriend::HasPendingApply() {
    return std::any_of(m_applications.begin(), m_applications.end(),
                       [](const BFrdRecord& r) { return r.IsRead == 0 && r.State == BFrdRecord::kApply; });
}

// ---- operations

void CCtrl_BFriend::Apply(const std::vector<CString>& jids, const std::vector<CString>& mobiles, ReplyFn done,
                          AsyContext* context) {
    if (m_proto) return m_proto->Apply(jids, mobiles, done, context);
    // Without the protocol module the caller still gets a reply, a default result, and the context
    // is freed here after the callback.
    BFrdApplyResult failed;
    if (done) done(context, &failed);
    delete context;
}

void CCtrl_BFriend::DelFriends(const std::vector<CString>& jids) {
    if (m_proto) m_proto->DelFriends(jids);
}
void CCtrl_BFriend::AcceptApply(const CString& jid) {
    if (m_proto) m_proto->AcceptApply(jid);
}
void CCtrl_BFriend::RefuseApply(const CString& jid) {
    if (m_proto) m_proto->RefuseApply(jid);
}
void CCtrl_BFriend::CancelApply(const CString& jid) {
    if (m_proto) m_proto->CancelApply(jid);
}

void CCtrl_BFriend::MarkRead(const CString& jid) {
    BFrdRecord* record = Find(jid);
    // An unknown or already read record ends here, so the notice is not sent twice and no signal
    // follows.
    if (!record || record->IsRead != 0) return;
    record->IsRead = 1;
    m_dirty = true;
    if (m_proto) m_proto->SendCheckFriendApply(record->Id, OwnBareJid());
    const std::vector<CString> ids{jid};
    RecordsRead.Emit(&ids);
}

void CCtrl_BFriend::MarkAllRead() {
    std::vector<CString> ids;
    for (BFrdRecord& r : m_applications) {
        if (r.IsRead != 0) continue;
        if (m_proto) m_proto->SendCheckFriendApply(r.Id, OwnBareJid());
        r.IsRead = 1;
        ids.push_back(r.Id);
    }
    // One signal carries all ids; when nothing was unread there is neither a signal nor a save.
    if (ids.empty()) return;
    m_dirty = true;
    RecordsRead.Emit(&ids);
}

void CCtrl_BFriend::UpdateIncTimestamp(const Poco::LocalDateTime& time) {
    m_stamp.Update(time);
    // Saved at once, without waiting for the timer or for m_dirty.
    m_stamp.Save();
}

// ---- login tasks

void CCtrl_BFriend::OnFriendsTask(std::intptr_t, int*) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (m_session)
        m_session->GetSystemProperty({kEnabledKey}, CString(), CString(), CString(),
                                     ReplyFn(this, &CCtrl_BFriend::OnFriendEnabled), nullptr);
    // OnGetFriends ends the task when the reply comes. Without the protocol module no reply comes,
    // so the task ends here.
    if (m_proto) {
        m_proto->GetFriends(0, kFriendRows, ReplyFn(this, &CCtrl_BFriend::OnGetFriends), nullptr);
    } else if (m_session) {
        m_session->EndTask(m_friendsTask);
    }
    // Each login starts again from the stored list; OnDisconnected has saved earlier changes
    // before that.
    m_applications.clear();
    if (m_store) m_store->GetAll(m_applications);
    m_saveTimer.Restart(kSaveIntervalMs, TimerDelegate(this, &CCtrl_BFriend::OnSaveTimer), nullptr, ITimer::kForever);
}

void CCtrl_BFriend::OnFriendEnabled(AsyContext*, void* argument) {
    const auto& reply = *static_cast<SystemPropertyReply*>(argument);
    // A failed or empty reply keeps the last known value.
    if (reply.code != 0 || reply.properties.empty()) return;
    const bool enabled = reply.properties.front().second == u"true";
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    EnabledChanged.Emit();
}

void CCtrl_BFriend::OnGetFriends(AsyContext*, void* argument) {
    const auto& reply = *static_cast<BFrdFriendsResult*>(argument);
    // A failed request keeps the old set, yet the signal and the end of the task below still
    // follow, so that the login goes on.
    if (reply.code == 0) m_friends = std::set<CString>(reply.jids.begin(), reply.jids.end());
    FriendsLoaded.Emit();
    if (m_session) m_session->EndTask(m_friendsTask);
}

void CCtrl_BFriend::OnApplyListTask(std::intptr_t, int*) {
    if (!m_proto) {
        if (m_session) m_session->EndTask(m_applyListTask);
        return;
    }
    m_proto->GetApplyList(m_stamp.LoadedTime, ReplyFn(this, &CCtrl_BFriend::OnApplyList), nullptr);
}

void CCtrl_BFriend::OnApplyList(AsyContext*, void* argument) {
    auto& reply = *static_cast<BFrdRecordsResult*>(argument);
    if (reply.code == 0) {
        std::vector<BFrdRecord> merged = std::move(reply.records);
        if (!merged.empty()) m_stamp.Update(merged.back().Time);
        // Queued pushes go behind the list because MergeEvents applies events in order and the
        // later one wins. If the list brings an application and the queue its acceptance, the
        // record ends up accepted.
        merged.insert(merged.end(), m_stamp.Pending.begin(), m_stamp.Pending.end());
        m_stamp.Pending.clear();
        MergeEvents(merged);
        NotifyNewApply(merged);
        // Cleared before the signal, so a push arriving from now on is merged directly.
        m_stamp.Syncing = 0;
        RecordsChanged.Emit(kFromSync, &merged);
    } else {
        // The list did not come: the synchronisation ends here, so that pushes are no longer queued
        // for a list that will not arrive; what was queued is merged as pushed.
        KLOG_WARN(kCtrlBFriendTag, u"friend application list failed: code %d", reply.code);
        m_stamp.Syncing = 0;
        std::vector<BFrdRecord> queued = std::move(m_stamp.Pending);
        // A vector that was moved from has no specified content, so it is emptied explicitly.
        m_stamp.Pending.clear();
        if (!queued.empty()) TakePushed(queued);
    }
    if (m_session) m_session->EndTask(m_applyListTask);
}

// ---- pushes

void CCtrl_BFriend::OnFriendEvents(const std::vector<BFrdRecord>* events) {
    if (m_stamp.Syncing) {
        // Queued behind the list; batches keep their arrival order.
        m_stamp.Pending.insert(m_stamp.Pending.end(), events->begin(), events->end());
        return;
    }
    // Copied because MergeEvents sets IsRead in the batch, and the signal's own events are const.
    std::vector<BFrdRecord> batch = *events;
    TakePushed(batch);
}

// The list and the friend set are updated before RecordsChanged, so its slots read the new state.
void CCtrl_BFriend::TakePushed(std::vector<BFrdRecord>& events) {
    MergeEvents(events);
    NotifyNewApply(events);
    UpdateFriendSet(events);
    RecordsChanged.Emit(kFromPush, &events);
}

void CCtrl_BFriend::MergeEvents(std::vector<BFrdRecord>& events) {
    if (!events.empty()) {
        m_dirty = true;
        // Takes the last event's time as the newest, so the batch has to come in time order.
        m_stamp.Update(events.back().Time);
    }
    std::vector<CString> read, messages;
    for (BFrdRecord& e : events) {
        if (e.State == BFrdRecord::kApply) {
            auto it = std::find_if(m_applications.begin(), m_applications.end(),
                                   [&](const BFrdRecord& r) { return r.Id == e.Id; });
            // A repeated application replaces the old record and moves to the end: [A, B] with a
            // new A becomes [B, A]. This keeps the newest last.
            if (it != m_applications.end()) m_applications.erase(it);
            m_applications.push_back(e);
        } else if (e.State == BFrdRecord::kDoAcceptApply || e.State == BFrdRecord::kDoRefuseApply) {
            // An accepted or refused application counts as read. The change is made in the event
            // too, so the slots of RecordsChanged see it.
            if (e.IsRead == 0) {
                read.push_back(e.Id);
                messages.push_back(e.MsgId);
                e.IsRead = 1;
            }
            // The record is changed in place and keeps its position; an answer to an application
            // not in the list adds none.
            if (BFrdRecord* r = Find(e.Id)) {
                r->MsgId = e.MsgId;
                r->Op = e.Op;
                r->State = e.State;
                r->IsRead = e.IsRead;
            }
        }
    }
    if (read.empty()) return;
    m_dirty = true;
    // The receipts go by message id, while the signal below goes by record id.
    if (m_im) m_im->SendReadReceipt(messages);
    RecordsRead.Emit(&read);
}

void CCtrl_BFriend::NotifyNewApply(const std::vector<BFrdRecord>& events) {
    // Searched from the end, so a batch with several applications shows only the last one; a batch
    // without any leaves the conversation alone.
    auto last = std::find_if(events.rbegin(), events.rend(), [](const BFrdRecord& r) { return r.State == BFrdRecord::kApply; });
    if (last == events.rend() || !m_conversations) return;
    ConversationInfo entry;
    entry.Id = kNoticeId;
    entry.InnerId = last->Peer;
    entry.Type = kNoticeType;
    entry.Content = m_translate ? m_translate(u"applyFrdPreview", u"ModuleCtx") : CString(u"applyFrdPreview");
    entry.Time = last->Time;
    m_conversations->Update({entry}, false);
}

// Applied in event order: an acceptance followed by a deletion of the same peer leaves no friend.
void CCtrl_BFriend::UpdateFriendSet(const std::vector<BFrdRecord>& events) {
    for (const BFrdRecord& e : events) {
        if (e.State == BFrdRecord::kDoAcceptApply || e.State == BFrdRecord::kAcceptApply) m_friends.insert(e.Peer);
        if (e.State == BFrdRecord::kDoDelFriends || e.State == BFrdRecord::kDelFriend) m_friends.erase(e.Peer);
    }
}

// Matches by Peer and may mark several records. Unlike MarkRead it sends nothing back, since the
// notice came from the server side.
void CCtrl_BFriend::OnCheckFriendApply(const CString* jid) {
    std::vector<CString> read;
    for (BFrdRecord& r : m_applications) {
        if (r.Peer == *jid && r.IsRead == 0) {
            r.IsRead = 1;
            read.push_back(r.Id);
        }
    }
    if (read.empty()) return;
    m_dirty = true;
    RecordsRead.Emit(&read);
}

// ---- saving

void CCtrl_BFriend::SaveIfDirty() {
    if (!m_dirty) return;
    m_dirty = false;
    // The list is written before the stamp. A stamp ahead of the stored list would make the next
    // request skip applications that were not saved.
    if (m_store) m_store->Save(m_applications);
    m_stamp.Save();
}

void CCtrl_BFriend::OnSaveTimer(AsyContext*, TimerTick*) { SaveIfDirty(); }

void CCtrl_BFriend::OnDisconnected(int) {
    // OnFriendsTask starts the timer again at the next login.
    m_saveTimer.Disarm();
    SaveIfDirty();
}
