#pragma once
// Friends and friend applications the test lists, handed out as the controller pages them; asked pages
// are recorded ({start, count}). The other operations do nothing. User-interface thread.
#include <algorithm>
#include <utility>
#include <vector>

#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/IModule.h"

class ListedFriends : public ICtrl_BFriend, public ModuleImpl<ListedFriends> {
public:
    void GetFriends(std::vector<CString>& out) override { out = friends; }
    bool IsFriend(const CString& jid) override { return std::find(friends.begin(), friends.end(), jid) != friends.end(); }
    void GetApplyRecords(int start, int count, std::vector<BFrdRecord>& out) override {
        asked.push_back({start, count});
        for (int i = start; i < static_cast<int>(records.size()) && i < start + count; ++i) out.push_back(records[i]);
    }
    const BFrdRecord* FindApplyRecord(const CString&) override { return nullptr; }
    void ClearApplyRecords() override {}
    int GetUnreadCount() override { return 0; }
    bool HasPendingApply() override { return pendingApply; }
    void Apply(const std::vector<CString>&, const std::vector<CString>&, ReplyFn, AsyContext* context) override {
        delete context;
    }
    void DelFriends(const std::vector<CString>& jids) override { deleted.insert(deleted.end(), jids.begin(), jids.end()); }
    void AcceptApply(const CString&) override {}
    void RefuseApply(const CString&) override {}
    void CancelApply(const CString&) override {}
    void MarkRead(const CString&) override {}
    void MarkAllRead() override { ++allRead; }
    bool IsFriendEnabled() override { return true; }
    void UpdateIncTimestamp(const Poco::LocalDateTime&) override {}

    std::vector<CString> friends;
    std::vector<BFrdRecord> records;
    std::vector<std::pair<int, int>> asked;
    bool pendingApply = false;
    std::vector<CString> deleted;  // every DelFriends, in order
    int allRead = 0;               // MarkAllRead calls
};
