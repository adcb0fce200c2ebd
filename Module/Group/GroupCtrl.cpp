/*
 * Keeps the signed-in user's chat rooms in memory and carries changes on to the store, the
 * conversations and the listeners. Rooms come from the rows stored earlier, the service's
 * synchronisation replies and its pushes, and all of them enter through UpdateCache and leave
 * through DelCache. Replies and pushes then go through ApplyChanges, which reads the cache again,
 * before rooms are announced as added, updated or removed. Asynchronous answers carry the
 * generation they were asked in, which OnLogout advances, so late ones can be told apart. Requests
 * of the windows are handed to the protocol, while searches are answered from the cache.
 */
#include "Module/Group/GroupCtrl.h"

#include <algorithm>

#include "Module/Conversation/IConversationCtrl.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ICtrl_ImHistory.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kGroupCtrlTag = "group";
constexpr unsigned kLoadLevel = 2;
constexpr unsigned kSyncLevel = 3;

// Ignores case and the resource of `jid`. An empty `bare` matches nothing, so an unknown own
// account is not mistaken for the operator of a push.
bool SameBareJid(const CString& jid, const CString& bare) {
    return !bare.IsEmpty() && FullJid::Parse(jid).bare.CompareNoCase(bare.GetString()) == 0;
}

}  // namespace

// Each store write gets a context of its own, but all writes of one synchronisation share a single
// SyncWrite, which lives as long as one of the contexts holds it.
class GroupCtrl::WriteContext : public AsyContext {
public:
    explicit WriteContext(std::shared_ptr<SyncWrite> write) : m_write(std::move(write)) {}
    std::shared_ptr<SyncWrite> m_write;
};

GroupCtrl::~GroupCtrl() {
    // The pointer kept since Load is used only if the registry still returns the same module;
    // otherwise the object behind it may be gone and must not be touched.
    if (m_proto && GetExistingModule<IGroupProto>() == m_proto) {
        m_proto->ChatRoomCreated.Disconnect(this, &GroupCtrl::OnCreated);
        m_proto->ChatRoomUpdated.Disconnect(this, &GroupCtrl::OnUpdated);
        m_proto->ChatRoomRemoved.Disconnect(this, &GroupCtrl::OnRemoved);
        m_proto->ChatRoomExited.Disconnect(this, &GroupCtrl::OnExited);
        m_proto->ChatRoomDeleted.Disconnect(this, &GroupCtrl::OnDeleted);
        m_proto->ChatRoomAdminTransferred.Disconnect(this, &GroupCtrl::OnAdminTransferred);
    }
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &GroupCtrl::OnLogout);
    ClearCache();
}

void GroupCtrl::Load() {
    m_proto = GetModule<IGroupProto>();
    if (m_proto) {
        m_proto->ChatRoomCreated.Connect(this, &GroupCtrl::OnCreated);
        m_proto->ChatRoomUpdated.Connect(this, &GroupCtrl::OnUpdated);
        m_proto->ChatRoomRemoved.Connect(this, &GroupCtrl::OnRemoved);
        m_proto->ChatRoomExited.Connect(this, &GroupCtrl::OnExited);
        m_proto->ChatRoomDeleted.Connect(this, &GroupCtrl::OnDeleted);
        m_proto->ChatRoomAdminTransferred.Connect(this, &GroupCtrl::OnAdminTransferred);
    }
    m_store = GetModule<IGroupStorage>();
    m_dispatcher = GetModule<ITrdDispatch>();
    m_session = GetModule<ICtrl_UserSession>();
    m_im = GetModule<ICtrl_ImHistory>();
    m_conversations = GetModule<IConversationCtrl>();
    // Without a session there is no login to follow: pushes still reach the cache, but the stored
    // rooms are not read and nothing is synchronised.
    if (!m_session) return;
    m_session->LogoutSignal.Connect(this, &GroupCtrl::OnLogout);
    using Task = ICtrl_UserSession::TaskFn;
    m_loadRoomsTask = m_session->RegTask(kLoadLevel, Task(this, &GroupCtrl::OnLoadRoomsTask), 0);
    m_syncTask = m_session->RegTask(kSyncLevel, Task(this, &GroupCtrl::OnSyncTask), 0);
    m_loadSyncedTask = m_session->RegTask(kLoadLevel, Task(this, &GroupCtrl::OnLoadSyncedTask), 0);
}

void GroupCtrl::Clear() {
    if (!m_session || GetExistingModule<ICtrl_UserSession>() != m_session) return;
    // An id of 0 stands for "not registered", so calling this twice unregisters each task once.
    for (int* task : {&m_loadRoomsTask, &m_syncTask, &m_loadSyncedTask}) {
        if (*task) m_session->UnregTask(*task);
        *task = 0;
    }
}

// ---- the cache

std::pair<const GroupInfo*, bool> GroupCtrl::UpdateCache(const GroupInfo& room) {
    KLOG_INFO(kGroupCtrlTag, u"update group cache : id = %s", room.Id);
    // The row being read for this room may be older than this change; OnRoomsLoaded skips the ids
    // noted here.
    if (m_loadingRooms) m_changedWhileLoading.insert(room.Id);
    auto it = m_cache.find(room.Id);
    if (it == m_cache.end()) {
        GroupInfo* cached = m_cache.emplace(room.Id, std::make_unique<GroupInfo>(room)).first->second.get();
        // A new room announces its icon even if it is empty; a known one does so only when the
        // icon differs.
        GroupIconChanged.Emit(cached, &cached->Icon);
        return {cached, false};
    }
    GroupInfo* cached = it->second.get();
    // Copied before the assignment below overwrites it. The record is changed in place, so
    // pointers given out by FindGroup and GetGroups stay valid and show the new values.
    const CString icon = cached->Icon;
    *cached = room;
    if (cached->Icon != icon) GroupIconChanged.Emit(cached, &cached->Icon);
    return {cached, true};
}

bool GroupCtrl::DelCache(const CString& id) {
    KLOG_INFO(kGroupCtrlTag, u"delete group cache : id = %s", id);
    // Noted even if the room is not cached yet, or its row, still on the way, would bring the
    // deleted room back.
    if (m_loadingRooms) m_changedWhileLoading.insert(id);
    return m_cache.erase(id) != 0;
}

void GroupCtrl::ClearCache() {
    KLOG_INFO(kGroupCtrlTag, u"clear group cache");
    m_cache.clear();
}

void GroupCtrl::GetGroups(std::vector<const GroupInfo*>& out) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Appends without clearing `out`. The records still belong to the cache, so the pointers hold
    // until the room is deleted or the user signs out.
    for (const auto& [id, room] : m_cache) out.push_back(room.get());
}

const GroupInfo* GroupCtrl::FindGroup(const CString& id) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    auto it = m_cache.find(id);
    return it == m_cache.end() ? nullptr : it->second.get();
}

// ---- writes and clean-up

void GroupCtrl::ApplyChanges(const std::vector<CString>& added, const std::vector<CString>& updated,
                             const std::vector<Removal>& removals, const Poco::LocalDateTime* syncTime) {
    // The cache must have been changed already: rooms to write are looked up in it, and a removal
    // only tells whether its id had been there.
    std::vector<CString> ids;
    for (const Removal& removal : removals) {
        // Collected before the check of `Had`, so the stored rows are deleted even for a room that
        // was not cached.
        ids.push_back(removal.Id);
        m_synced.erase(removal.Id);
        // Keeps OnSyncedLoaded from putting the id back from a row read earlier.
        if (m_loadingSynced) m_unsyncedWhileLoading.insert(removal.Id);
        if (!removal.Had) continue;  // nothing of a room the client never had is touched
        if (m_im) {
            m_im->ReadSessionMsgs(removal.Id, false);
            if (removal.DeleteHistory) m_im->DelMsg(removal.Id, CString(), {}, 0);
        }
        if (m_conversations) m_conversations->Remove({removal.Id});
    }
    // The store gets copies, so later changes to the cache do not reach a write under way. An id
    // that is no longer cached is skipped.
    std::vector<GroupInfo> rooms;
    for (const std::vector<CString>* list : {&added, &updated}) {
        for (const CString& id : *list)
            if (const GroupInfo* room = FindGroup(id)) rooms.push_back(*room);
    }

    std::shared_ptr<SyncWrite> write;
    if (syncTime) write = std::make_shared<SyncWrite>(SyncWrite{m_generation, *syncTime});
    IGroupStorage::Done done;
    if (write) {
        // SetGroups gives one answer and the two deletions give two, so rooms to write and rooms
        // to delete make 3. The count is complete before the first write goes out; otherwise an
        // early answer could bring it to 0 too soon.
        write->pending = (rooms.empty() ? 0 : 1) + (ids.empty() ? 0 : 2);
        // Nothing to store, as after an incremental reply without changes, so the time can move on
        // at once.
        if (write->pending == 0) {
            SaveSyncTime(write->generation, write->time);
            return;
        }
        // If the time were saved although the changes were not, the next incremental request would
        // start after them and miss them.
        if (!m_store) {
            KLOG_ERROR(kGroupCtrlTag, u"no group store: the synchronisation time stays");
            return;
        }
        done = IGroupStorage::Done(this, &GroupCtrl::OnSyncWritten);
    }
    if (!m_store) return;
    // Each answer brings a context back, so each write needs a new one. Writes for a push have no
    // SyncWrite and pass neither a context nor a callback.
    auto context = [&write]() -> AsyContext* { return write ? new WriteContext(write) : nullptr; };
    if (!rooms.empty()) m_store->SetGroups(std::move(rooms), done, context());
    if (!ids.empty()) {
        // The last call gives `ids` away, so it has to stay last: in the other order this one
        // could get an emptied list.
        m_store->DelSyncedGroups(ids, done, context());
        m_store->DelGroups(std::move(ids), done, context());
    }
}

void GroupCtrl::OnSyncWritten(AsyContext* context, IGroupStorage::Result* result) {
    SyncWrite& write = *static_cast<WriteContext*>(context)->m_write;
    // A failure is only noted here, and the last answer decides. With three writes of which the
    // second fails, `pending` goes 3, 2, 1, 0; at 0 the old time is kept, and the next
    // synchronisation asks for the same changes again.
    if (result->code != 0) write.failed = true;
    if (--write.pending > 0) return;
    if (write.failed) {
        KLOG_ERROR(kGroupCtrlTag, u"the rooms were not all stored: the synchronisation time stays");
        return;
    }
    SaveSyncTime(write.generation, write.time);
}

void GroupCtrl::SaveSyncTime(std::intptr_t generation, const Poco::LocalDateTime& time) {
    if (generation != m_generation) return;  // the user signed out meanwhile
    // A clock that jumped back since the request must not move the mark into the future.
    if (time > VizHelper::GetServerTime()) return;
    IniSettings* config = GetUserConfig();
    if (!config) return;
    // The task gets this number and its own copy of the settings object instead of the pointer,
    // since it may run after the user has signed out.
    const std::int64_t stamp = TimeHelper::ToTimestamp(time);
    // A write of the settings file waits for the disk: on the store's thread, after the rooms it follows
    // (the profile functions serialise the file's writers); without a dispatcher, here.
    DispatchTaskOrRunHere(m_dispatcher, LogicalThread::Store,
                          [file = *config, stamp]() mutable { file.SetInt64(kLastSyncKey, stamp); });
}

const GroupInfo* GroupCtrl::Apply(const GroupInfo& room) {
    const CString id = room.Id;
    // The cache comes first, because ApplyChanges takes the room from there, and the signal comes
    // last, so listeners find the new state. The result is null if a listener removed the room;
    // callers have to check it.
    const bool known = UpdateCache(room).second;
    ApplyChanges(known ? std::vector<CString>() : std::vector<CString>{id},
                 known ? std::vector<CString>{id} : std::vector<CString>(), {}, nullptr);
    // Listeners may take the room out: look it up again before each use.
    if (const GroupInfo* cached = FindGroup(id)) (known ? GroupUpdated : GroupAdded).Emit(cached);
    return FindGroup(id);
}

void GroupCtrl::Remove(const CString& id, bool deleteHistory) {
    if (id.IsEmpty()) return;
    // Has to run before ApplyChanges, which needs to know whether the room was there. An unknown
    // room still loses its stored rows and is still announced as removed.
    const bool had = DelCache(id);
    if (!had) KLOG_WARN(kGroupCtrlTag, u"removed room %s was not in the list: its conversation stays", id);
    ApplyChanges({}, {}, {Removal{id, had, deleteHistory}}, nullptr);
    GroupRemoved.Emit(&id);
}

// ---- login tasks

void GroupCtrl::OnLoadRoomsTask(std::intptr_t, int*) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_session->IsLoginTaskRun() || !m_store) {  // a reconnection keeps the cache
        m_session->EndTask(m_loadRoomsTask);
        return;
    }
    // Set before the request goes out, so changes are recorded from the first moment a row could
    // be stale. From here on OnRoomsLoaded ends the task.
    m_loadingRooms = true;
    m_changedWhileLoading.clear();
    m_store->GetGroups(IGroupStorage::Callback<IGroupStorage::GroupsResult>(this, &GroupCtrl::OnRoomsLoaded),
                       new AsyContext(reinterpret_cast<void*>(m_generation)));
}

void GroupCtrl::OnRoomsLoaded(AsyContext* context, IGroupStorage::GroupsResult* result) {
    // OnLogout has already reset the loading state, and the next login may be loading again, so a
    // late answer must leave the flag, the recorded ids and the task alone.
    if (context->m_user != m_generation) return;
    // Cleared before the loop, because UpdateCache would otherwise record the loaded rows
    // themselves as changes.
    m_loadingRooms = false;
    // An error does not discard the answer: the rows that were read are still used.
    if (result->code != 0) KLOG_ERROR(kGroupCtrlTag, u"the stored rooms could not all be read");
    for (const GroupInfo& room : result->groups) {
        if (room.Id.IsEmpty() || m_changedWhileLoading.count(room.Id)) continue;
        UpdateCache(room);
    }
    m_changedWhileLoading.clear();
    GroupsLoaded.Emit();
    m_session->EndTask(m_loadRoomsTask);
}

void GroupCtrl::OnLoadSyncedTask(std::intptr_t, int*) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Only a sign-out empties the whole set, so after a reconnection it need not be read again.
    if (!m_session->IsLoginTaskRun() || !m_store) {
        m_session->EndTask(m_loadSyncedTask);
        return;
    }
    m_loadingSynced = true;
    m_unsyncedWhileLoading.clear();
    m_store->GetSyncedGroups(IGroupStorage::Callback<IGroupStorage::IdsResult>(this, &GroupCtrl::OnSyncedLoaded),
                             new AsyContext(reinterpret_cast<void*>(m_generation)));
}

void GroupCtrl::OnSyncedLoaded(AsyContext* context, IGroupStorage::IdsResult* result) {
    if (context->m_user != m_generation) return;
    m_loadingSynced = false;
    // Merged into the set instead of replacing it, so ids that AddSynced put in during the read
    // stay, while those removed meanwhile are left out.
    for (const CString& id : result->ids)
        if (!m_unsyncedWhileLoading.count(id)) m_synced.insert(id);
    m_unsyncedWhileLoading.clear();
    m_session->EndTask(m_loadSyncedTask);
}

void GroupCtrl::OnSyncTask(std::intptr_t, int*) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_proto) {
        GroupsSynced.Emit();
        m_session->EndTask(m_syncTask);
        return;
    }
    IniSettings* config = GetUserConfig();
    // Without settings the time is 0, which GroupProto::GetChatRooms turns into a request for all
    // rooms.
    const Poco::LocalDateTime last = TimeHelper::ToTime(config ? config->GetInt64(kLastSyncKey) : 0);
    // The time to save later is taken at the request, not at the reply. Asked at 10:00:00 and
    // answered at 10:00:05, a change made on the service at 10:00:03 is covered by the next
    // request instead of being lost between the two.
    m_proto->GetChatRooms(last, ReplyFn(this, &GroupCtrl::OnRoomsSynced),
                          new TimeContext(reinterpret_cast<void*>(m_generation), VizHelper::GetServerTime()));
}

void GroupCtrl::OnRoomsSynced(AsyContext* context, void* argument) {
    const auto* request = static_cast<TimeContext*>(context);
    if (request->m_user != m_generation) return;
    ChatRoomSyncResult& result = *static_cast<ChatRoomSyncResult*>(argument);
    // Must come before the lists are looked at: a failed reply has an empty type and no rooms, and
    // the branch for complete lists below would take each cached room for gone.
    if (result.Status != 0) {
        KLOG_WARN(kGroupCtrlTag, u"chat rooms not synchronised: the rooms and the time stay");
        GroupsSynced.Emit();
        m_session->EndTask(m_syncTask);
        return;
    }
    std::vector<CString> added, updated;
    std::vector<Removal> removals;
    // Changes the cache at once and sorts the ids by whether the room was known; the store and the
    // listeners follow further down.
    auto merge = [&](const std::vector<GroupInfo>& rooms) {
        for (const GroupInfo& room : rooms) {
            if (room.Id.IsEmpty()) continue;
            (UpdateCache(room).second ? updated : added).push_back(room.Id);
        }
    };
    if (result.Type == u"incremental") {
        merge(result.UpdatedRooms);
        // Deletions come after the updates, so an id in both lists ends up removed: ApplyChanges
        // and the signals below no longer find it in the cache.
        for (const CString& id : result.DeletedIds) {
            if (id.IsEmpty()) continue;
            removals.push_back(Removal{id, DelCache(id), true});
        }
    } else {
        // The reply lists every room ("refresh" the unchanged ones by id): the others are gone.
        std::set<CString> gone;
        // Starts with the ids cached before the merge and strikes off what the reply names. With
        // A, B and C cached, a refresh that brings B and lists A as unchanged leaves C to be
        // removed.
        for (const auto& entry : m_cache) gone.insert(entry.first);
        // A type other than "incremental" and "refresh" counts as a complete list.
        const bool refresh = result.Type == u"refresh";
        const std::vector<GroupInfo>& rooms = refresh ? result.RefreshRooms : result.Rooms;
        merge(rooms);
        for (const GroupInfo& room : rooms) gone.erase(room.Id);
        if (refresh)
            for (const CString& id : result.UnchangedIds) gone.erase(id);
        for (const CString& id : gone) removals.push_back(Removal{id, DelCache(id), false});
    }
    // Runs before the signals, so the writes are built from the merged rooms and not from what
    // listeners make of them.
    ApplyChanges(added, updated, removals, &request->m_time);

    // Each id is looked up again, since a listener called for an earlier room may have removed
    // this one.
    for (const std::vector<CString>* list : {&added, &updated}) {
        for (const CString& id : *list)
            if (const GroupInfo* room = FindGroup(id)) (list == &added ? GroupAdded : GroupUpdated).Emit(room);
    }
    for (const Removal& removal : removals) GroupRemoved.Emit(&removal.Id);
    // Also sent when the synchronisation failed or could not start, so it tells that the attempt
    // is over, not that it succeeded.
    GroupsSynced.Emit();
    m_session->EndTask(m_syncTask);
}

void GroupCtrl::OnLogout(int) {
    // Disowns the answers still under way, including store writes that would otherwise save their
    // synchronisation time for the next user.
    ++m_generation;
    // Late answers return before they reset these flags, so it has to happen here; left set, the
    // cache would go on recording changed ids.
    m_loadingRooms = m_loadingSynced = false;
    m_changedWhileLoading.clear();
    m_unsyncedWhileLoading.clear();
    ClearCache();
    m_synced.clear();  // the stored set stays
}

// ---- pushes

void GroupCtrl::OnCreated(const ChatRoomEvent* event) {
    if (event->Room.Id.IsEmpty()) return;
    const GroupInfo* room = Apply(event->Room);
    // Compared with the user's whole JID, unlike in OnExited, where the bare one counts: a room
    // created from another client of the same user is only added.
    if (room && event->Operator == GetUserFolders().jid.ToString()) GroupCreatedHere.Emit(room);
}

void GroupCtrl::OnUpdated(const ChatRoomUpdateEvent* event) {
    // The push has no administrator, creation date or complete member list, so no record can be
    // built from it for an unknown room.
    const GroupInfo* cached = FindGroup(event->Jid);
    if (!cached) return;
    // Works on a copy, because UpdateCache finds a new icon by comparing with the cached record;
    // changing that record directly would hide the difference.
    GroupInfo room = *cached;
    room.Subject = event->Subject;
    room.FullPy = event->FullPy;
    room.ShortPy = event->ShortPy;
    room.Icon = event->Icon;
    room.Description = event->Description;
    room.ModificationDate = event->ModificationDate;
    room.IsMemberInviteEnabled = event->IsMemberInviteEnabled;
    room.IsMemberExitEnabled = event->IsMemberExitEnabled;
    room.IsCreateConfEnabled = event->IsCreateConfEnabled;
    room.TenementId = event->TenementId;
    room.IsCertified = event->IsCertified;
    room.AgentId = event->AgentId;
    room.AgentUrl = event->AgentUrl;
    // Members come as differences, additions first: users a and b with c invited and a removed
    // give b and c.
    room.Users.insert(room.Users.end(), event->InviteUsers.begin(), event->InviteUsers.end());
    for (const CString& jid : event->RemoveUsers) {
        auto it = std::find(room.Users.begin(), room.Users.end(), jid);
        if (it != room.Users.end()) room.Users.erase(it);
    }
    Apply(room);
}

// Remove ignores an empty id itself, so the pushes that lead there need no check.
void GroupCtrl::OnRemoved(const ChatRoomRemoveEvent* event) { Remove(event->Jid, true); }

void GroupCtrl::OnExited(const ChatRoomEvent* event) {
    if (SameBareJid(event->Operator, GetUserFolders().bareJid)) {
        Remove(event->Room.Id, true);  // the user left, from this client or another
    } else if (!event->Room.Id.IsEmpty()) {
        // This push brings the whole room, members included, which replaces the cached record.
        Apply(event->Room);  // another member left
    }
}

void GroupCtrl::OnDeleted(const ChatRoomEvent* event) { Remove(event->Room.Id, true); }

void GroupCtrl::OnAdminTransferred(const ChatRoomTransferEvent* event) {
    const GroupInfo* cached = FindGroup(event->Jid);
    if (!cached) return;
    // Like an update, a transfer tells only what changed and needs the cached room as its base.
    GroupInfo room = *cached;
    room.Admin = event->NewAdmin;
    room.ModificationDate = event->ModificationDate;
    Apply(room);
}

// ---- operations of the windows

template <class Call>
void GroupCtrl::Forward(ReplyFn done, AsyContext* context, Call&& call) {
    // Either the protocol takes over `done` and `context`, or the request is completed below, not
    // both. The callers' lambdas capture by reference, which works because `call` runs before this
    // returns.
    if (m_proto) return call(*m_proto);
    ChatRoomOpResult failed;
    CompleteRequest(done, context, &failed);
}

void GroupCtrl::CreateChatRoom(const ChatRoomCreateRequest& request, ReplyFn done, AsyContext* context) {
    Forward(done, context, [&](IGroupProto& p) { p.CreateChatRoom(request, done, context); });
}

void GroupCtrl::UpdateChatRoom(const ChatRoomUpdateRequest& request, ReplyFn done, AsyContext* context) {
    Forward(done, context, [&](IGroupProto& p) { p.UpdateChatRoom(request, done, context); });
}

void GroupCtrl::ExitChatRoom(const CString& roomJid, ReplyFn done, AsyContext* context) {
    Forward(done, context, [&](IGroupProto& p) { p.ExitChatRoom(roomJid, done, context); });
}

void GroupCtrl::DelChatRoom(const CString& roomJid, ReplyFn done, AsyContext* context) {
    Forward(done, context, [&](IGroupProto& p) { p.DelChatRoom(roomJid, done, context); });
}

void GroupCtrl::TransferAdmin(const CString& roomJid, const CString& newAdminJid, ReplyFn done, AsyContext* context) {
    Forward(done, context, [&](IGroupProto& p) { p.TransferAdmin(roomJid, newAdminJid, done, context); });
}

void GroupCtrl::SearchGroups(const VCardSearchRequest& request, SearchFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    CString text = request.Text;
    text.MakeLower();
    std::vector<const GroupInfo*> candidates;
    // No ids means that all cached rooms are searched; ids without a cached room are skipped.
    if (request.Ids.empty()) {
        GetGroups(candidates);
    } else {
        for (const CString& id : request.Ids)
            if (const GroupInfo* room = FindGroup(id)) candidates.push_back(room);
    }
    // Both sides are lower-cased, so case does not count. For the text "plan", a fuzzy search
    // finds "Sales Plan", while an exact one needs the whole field to be "plan".
    auto matches = [&](const CString& field) {
        CString lower = field;
        lower.MakeLower();
        return request.IsFuzzy ? lower.Find(text.GetString()) >= 0 : lower == text;
    };
    GroupSearchResult result;
    for (const GroupInfo* room : candidates) {
        // The first matching column wins, in the order name, full spelling, initials. The text
        // found, not necessarily the name, becomes the sort key below.
        const CString* hit = nullptr;
        if ((request.Columns & VCardSearchRequest::kName) && matches(room->Subject)) hit = &room->Subject;
        for (const auto& [bit, spellings] : {std::pair{VCardSearchRequest::kFullPy, &room->FullPy},
                                             std::pair{VCardSearchRequest::kShortPy, &room->ShortPy}}) {
            if (hit || !(request.Columns & bit)) continue;
            for (const CString& spelling : *spellings) {
                if (matches(spelling)) {
                    hit = &spelling;
                    break;
                }
            }
        }
        if (hit) result.matches.push_back(GroupSearchMatch{room, *hit});
    }
    // Short hits come first, since less of them lies outside the text: for "dev", "Dev" precedes
    // "Dev Team". Equal lengths keep the order of the candidates.
    std::stable_sort(
        result.matches.begin(), result.matches.end(),
        [](const GroupSearchMatch& a, const GroupSearchMatch& b) { return a.Text.GetLength() < b.Text.GetLength(); });
    // A negative offset counts as 0, one past the end gives an empty page, and a negative limit
    // means no limit. With 10 matches, offset 8 and limit 5, `first` is 8 and `end` is min(10, 13)
    // = 10, so two remain.
    const std::size_t first = std::min<std::size_t>(std::max(request.Offset, 0), result.matches.size());
    const std::size_t end = request.Limit < 0
                                ? result.matches.size()
                                : std::min(result.matches.size(), first + static_cast<std::size_t>(request.Limit));
    // The tail has to go first: erasing the front would shift the matches and make `end` point to
    // the wrong place.
    result.matches.erase(result.matches.begin() + static_cast<std::ptrdiff_t>(end), result.matches.end());
    result.matches.erase(result.matches.begin(), result.matches.begin() + static_cast<std::ptrdiff_t>(first));
    // The matches point to cached records, which last only until the room is removed or the user
    // signs out.
    CompleteRequest(done, context, &result);
}

// ---- the synced set

bool GroupCtrl::IsSynced(const CString& id) { return m_synced.count(id) != 0; }

void GroupCtrl::AddSynced(const CString& id) {
    m_synced.insert(id);
    // The latest call wins over the rows being read: a removal recorded earlier is withdrawn.
    if (m_loadingSynced) m_unsyncedWhileLoading.erase(id);
    if (m_store) m_store->SetSyncedGroups({id}, {}, nullptr);
}

void GroupCtrl::RemoveSynced(const CString& id) {
    m_synced.erase(id);
    // Recorded even if the id is not in the set, since its row may still be on the way.
    if (m_loadingSynced) m_unsyncedWhileLoading.insert(id);
    if (m_store) m_store->DelSyncedGroups({id}, {}, nullptr);
}
