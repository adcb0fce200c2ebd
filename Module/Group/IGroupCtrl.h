#pragma once
// The chat rooms of the signed-in user, the one source of room data for the rest of the program: a
// cache of every room the user belongs to, read from Group.db at login, brought in line with the
// chat-room service after every login and reconnection, kept current from the service's pushes, and
// announced through the signals below. Also the set of "synced" room ids, and the room search.
//
// User-interface thread only; every signal is emitted there. Pointers handed out (GetGroups, FindGroup,
// SearchGroups and the signals) point into the cache: a change copies into the existing record, so a
// pointer stays valid until its room is removed or the cache is cleared at logout.
#include <vector>

#include "Module/Group/GroupInfo.h"
#include "Module/Group/IGroupProto.h"
#include "Module/Org/OrgRecords.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"
#include "base/Signal.h"

struct GroupSearchMatch {
    const GroupInfo* Group = nullptr;
    CString Text;  // the field that matched
};

struct GroupSearchResult {
    int code = 0;
    std::vector<GroupSearchMatch> matches;  // shortest matched text first
};

class IGroupCtrl {
public:
    using ReplyFn = IGroupProto::ReplyFn;
    using SearchFn = fastdelegate::FastDelegate<void(AsyContext*, GroupSearchResult*)>;

    Signal<> GroupsLoaded;                      // the stored rooms are in the cache (after a login)
    Signal<> GroupsSynced;                      // a synchronisation with the service ended, whatever its outcome
    Signal<const GroupInfo*> GroupCreatedHere;  // a room this client created arrived
    Signal<const GroupInfo*> GroupAdded;
    Signal<const GroupInfo*> GroupUpdated;
    Signal<const CString*> GroupRemoved;                        // the room's id
    Signal<const GroupInfo*, const CString*> GroupIconChanged;  // the room and its new icon

    // Appends a pointer to every cached room, in id order.
    virtual void GetGroups(std::vector<const GroupInfo*>& out) = 0;
    virtual const GroupInfo* FindGroup(const CString& id) = 0;

    // The room operations, passed to the group protocol unchanged (ChatRoomOpResult).
    virtual void CreateChatRoom(const ChatRoomCreateRequest& request, ReplyFn done, AsyContext* context) = 0;
    virtual void UpdateChatRoom(const ChatRoomUpdateRequest& request, ReplyFn done, AsyContext* context) = 0;
    virtual void ExitChatRoom(const CString& roomJid, ReplyFn done, AsyContext* context) = 0;
    virtual void DelChatRoom(const CString& roomJid, ReplyFn done, AsyContext* context) = 0;
    virtual void TransferAdmin(const CString& roomJid, const CString& newAdminJid, ReplyFn done,
                               AsyContext* context) = 0;

    // The cached rooms (all, or those of request.Ids) whose name (Columns bit kName), a full-pinyin
    // spelling (kFullPy) or an initials spelling (kShortPy) contains (IsFuzzy) or equals the text, letter
    // case aside; one match per room, its first matching field; shortest match first (stable), then
    // Offset and Limit (-1: no limit). done(context, result) runs before the call returns, then the
    // context is deleted.
    virtual void SearchGroups(const VCardSearchRequest& request, SearchFn done, AsyContext* context) = 0;

    // The synced set, kept in Group.db.
    virtual bool IsSynced(const CString& id) = 0;
    virtual void AddSynced(const CString& id) = 0;
    virtual void RemoveSynced(const CString& id) = 0;

protected:
    virtual ~IGroupCtrl() = default;
};
