/*
 * Answers room requests within the call itself, from public containers that a test fills before
 * and inspects after. Room operations change no room: they leave at most a record behind and then
 * go through Fail, which reports `opStatus`, so a test sets that field before it makes the call.
 * Lookups hand out pointers into `groups`, so a room must stay in the map while somebody still
 * holds its pointer.
 */
#pragma once
// Chat rooms the test fills, by id. The room operations are recorded and complete at once with the
// status `opStatus` (failed unless the test says); the search finds nothing; the synced set is a plain
// set. User-interface thread.
#include <map>
#include <set>
#include <vector>

#include "Module/Group/IGroupCtrl.h"
#include "Module/Service/IModule.h"

class InMemoryGroupCtrl : public IGroupCtrl, public ModuleImpl<InMemoryGroupCtrl> {
public:
    // The key is read before the move empties `group`. Adding an id a second time overwrites the
    // room in place, so pointers handed out earlier then show the new values.
    GroupInfo& AddGroup(GroupInfo group) {
        GroupInfo& slot = groups[group.Id];
        slot = std::move(group);
        return slot;
    }

    // Appends in the map's key order and leaves what `out` already holds.
    void GetGroups(std::vector<const GroupInfo*>& out) override {
        for (const auto& [id, group] : groups) out.push_back(&group);
    }
    const GroupInfo* FindGroup(const CString& id) override {
        auto it = groups.find(id);
        return it == groups.end() ? nullptr : &it->second;
    }
    // Leaves nothing in `updates` or `operations`; a test sees a creation through its reply alone.
    void CreateChatRoom(const ChatRoomCreateRequest&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void UpdateChatRoom(const ChatRoomUpdateRequest& request, ReplyFn done, AsyContext* context) override {
        updates.push_back(request);
        Fail(done, context);
    }
    void ExitChatRoom(const CString& id, ReplyFn done, AsyContext* context) override {
        operations.push_back(u"exit " + id);
        Fail(done, context);
    }
    void DelChatRoom(const CString& id, ReplyFn done, AsyContext* context) override {
        operations.push_back(u"delete " + id);
        Fail(done, context);
    }
    void TransferAdmin(const CString& id, const CString& admin, ReplyFn done, AsyContext* context) override {
        operations.push_back(u"transfer " + id + u" " + admin);
        Fail(done, context);
    }
    void SearchGroups(const VCardSearchRequest&, SearchFn done, AsyContext* context) override {
        GroupSearchResult result;
        CompleteRequest(done, context, &result);
    }
    bool IsSynced(const CString& id) override { return synced.count(id) != 0; }
    void AddSynced(const CString& id) override { synced.insert(id); }
    void RemoveSynced(const CString& id) override { synced.erase(id); }

    std::map<CString, GroupInfo> groups;
    std::set<CString> synced;
    std::vector<ChatRoomUpdateRequest> updates;
    std::vector<CString> operations;  // "exit <id>", "delete <id>", "transfer <id> <new owner>"
    int opStatus = ChatRoomOpResult::kFailed;

private:
    // Reports whatever `opStatus` holds, success included. The result lives on this stack frame,
    // so the callback must not keep its pointer.
    void Fail(ReplyFn done, AsyContext* context) const {
        ChatRoomOpResult result;
        result.Status = opStatus;
        CompleteRequest(done, context, &result);
    }
};
