#pragma once
// The chat-room controller (see IGroupCtrl) over the group protocol and Group.db. Three login tasks: the
// stored rooms and the stored synced set at level 2 (after a login only), the synchronisation with the
// service at level 3 (after every login and reconnection) from the time of the last one that was fully
// stored ("User_Profile.LastUpdateGroupTime" of the user's settings; "all" without one).
//
// Rooms that go: a room the service removes, deletes or the user leaves takes its stored messages, its
// unread state and its recent-conversation entry with it, but only when the client had the room; a room
// that a full or refresh synchronisation no longer lists leaves the list and the recent conversations and
// keeps its messages. Pushes that arrive while the stored rooms are read win over the rows read.
// Answers that belong to an earlier login (the user signed out meanwhile) are dropped.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Module/Group/IGroupCtrl.h"
#include "Module/Group/IGroupStorage.h"
#include "Module/Service/IModule.h"

class ICtrl_ImHistory;
class ICtrl_UserSession;
class IConversationCtrl;
class ITrdDispatch;

class GroupCtrl : public IGroupCtrl, public ModuleImpl<GroupCtrl> {
public:
    static constexpr const char16_t* kLastSyncKey = u"User_Profile.LastUpdateGroupTime";

    GroupCtrl() = default;
    ~GroupCtrl() override;

    // IModule: finds the protocol, the store, the session, the message controller and the conversation
    // list, follows the protocol's pushes and the logout, and registers the three login tasks; Clear takes
    // the tasks out again at shutdown.
    void Load() override;
    void Clear() override;

    // IGroupCtrl
    void GetGroups(std::vector<const GroupInfo*>& out) override;
    const GroupInfo* FindGroup(const CString& id) override;
    void CreateChatRoom(const ChatRoomCreateRequest& request, ReplyFn done, AsyContext* context) override;
    void UpdateChatRoom(const ChatRoomUpdateRequest& request, ReplyFn done, AsyContext* context) override;
    void ExitChatRoom(const CString& roomJid, ReplyFn done, AsyContext* context) override;
    void DelChatRoom(const CString& roomJid, ReplyFn done, AsyContext* context) override;
    void TransferAdmin(const CString& roomJid, const CString& newAdminJid, ReplyFn done, AsyContext* context) override;
    void SearchGroups(const VCardSearchRequest& request, SearchFn done, AsyContext* context) override;
    bool IsSynced(const CString& id) override;
    void AddSynced(const CString& id) override;
    void RemoveSynced(const CString& id) override;

private:
    // A room that goes.
    struct Removal {
        CString Id;
        bool Had = false;            // it was cached: its conversation is cleaned up
        bool DeleteHistory = false;  // and its stored messages deleted
    };
    // The store writes of one synchronisation; its time is saved once all of them succeeded.
    struct SyncWrite {
        std::intptr_t generation = 0;
        Poco::LocalDateTime time;
        int pending = 0;
        bool failed = false;
    };
    class WriteContext;

    // The cache alone. UpdateCache copies the room in (a new record or over the cached one) and
    // announces a new icon; the cached record and whether the room was known.
    std::pair<const GroupInfo*, bool> UpdateCache(const GroupInfo& room);
    bool DelCache(const CString& id);
    void ClearCache();

    // Writes the rooms of `added` and `updated` (ids of cached rooms) and deletes the removed ones, and
    // cleans up after the removals. With `syncTime` the time is saved once every write succeeded.
    void ApplyChanges(const std::vector<CString>& added, const std::vector<CString>& updated,
                      const std::vector<Removal>& removals, const Poco::LocalDateTime* syncTime);
    // A room of a push: cached, stored and announced as added or updated; the cached record.
    const GroupInfo* Apply(const GroupInfo& room);
    // A room a push removes.
    void Remove(const CString& id, bool deleteHistory);
    void SaveSyncTime(std::intptr_t generation, const Poco::LocalDateTime& time);
    // call(protocol), or without one the failure right away.
    template <class Call>
    void Forward(ReplyFn done, AsyContext* context, Call&& call);

    // Login tasks and their answers.
    void OnLoadRoomsTask(std::intptr_t argument, int* reserved);
    void OnRoomsLoaded(AsyContext* context, IGroupStorage::GroupsResult* result);
    void OnLoadSyncedTask(std::intptr_t argument, int* reserved);
    void OnSyncedLoaded(AsyContext* context, IGroupStorage::IdsResult* result);
    void OnSyncTask(std::intptr_t argument, int* reserved);
    void OnRoomsSynced(AsyContext* context, void* argument);
    void OnSyncWritten(AsyContext* context, IGroupStorage::Result* result);
    void OnLogout(int reason);

    // Pushes.
    void OnCreated(const ChatRoomEvent* event);
    void OnUpdated(const ChatRoomUpdateEvent* event);
    void OnRemoved(const ChatRoomRemoveEvent* event);
    void OnExited(const ChatRoomEvent* event);
    void OnDeleted(const ChatRoomEvent* event);
    void OnAdminTransferred(const ChatRoomTransferEvent* event);

    IGroupProto* m_proto = nullptr;
    IGroupStorage* m_store = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ICtrl_ImHistory* m_im = nullptr;
    IConversationCtrl* m_conversations = nullptr;
    int m_loadRoomsTask = 0;
    int m_syncTask = 0;
    int m_loadSyncedTask = 0;

    std::map<CString, std::unique_ptr<GroupInfo>> m_cache;  // by id, ordinal order
    std::set<CString> m_synced;
    // One per login: answers carrying another belong to an earlier one.
    std::intptr_t m_generation = 1;
    // While the stored rooms (synced ids) are read: the ids changed meanwhile, whose rows are stale.
    bool m_loadingRooms = false;
    std::set<CString> m_changedWhileLoading;
    bool m_loadingSynced = false;
    std::set<CString> m_unsyncedWhileLoading;
};
