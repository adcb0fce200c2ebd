#pragma once
// Friends and friend applications the test lists, handed out as the controller pages them; asked pages
// are recorded ({start, count}); so are accepted applications and friend requests, whose answers wait
// until the test gives them (AnswerApply). The other operations do nothing. User-interface thread.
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
    const BFrdRecord* FindApplyRecord(const CString& jid) override {
        for (const BFrdRecord& record : records)
            if (record.Id == jid) return &record;
        return nullptr;
    }
    void ClearApplyRecords() override {}
    int GetUnreadCount() override { return 0; }
    bool HasPendingApply() override { return pendingApply; }
    void Apply(const std::vector<CString>& jids, const std::vector<CString>&, ReplyFn done, AsyContext* context) override {
        applied.push_back(jids);
        pendingApplies.push_back({done, context});
    }
    void AnswerApply(int code) {
        auto [done, context] = pendingApplies.front();
        pendingApplies.erase(pendingApplies.begin());
        BFrdApplyResult result;
        result.code = code;
        CompleteRequest(done, context, &result);
    }
    ~ListedFriends() {
        for (auto& pending : pendingApplies) delete pending.second;
    }
    void DelFriends(const std::vector<CString>& jids) override { deleted.insert(deleted.end(), jids.begin(), jids.end()); }
    void AcceptApply(const CString& jid) override { accepted.push_back(jid); }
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
    std::vector<CString> accepted;              // AcceptApply, in order
    std::vector<std::vector<CString>> applied;  // Apply's JIDs, in order
    std::vector<std::pair<ReplyFn, AsyContext*>> pendingApplies;
};
