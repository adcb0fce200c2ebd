#pragma once
// The user's frequent contacts and chat rooms as the test lists them; Add and Remove are recorded
// ("add <id>", "remove <id>") and change nothing. User-interface thread.
#include <algorithm>
#include <vector>

#include "Module/Service/Ctrl_/ICtrl_CmnConversation.h"
#include "Module/Service/IModule.h"

class InMemoryCmnConversation : public ICtrl_CmnConversation, public ModuleImpl<InMemoryCmnConversation> {
public:
    void GetAll(std::vector<CmnConvEntry>& out) override { out = entries; }
    bool IsCmn(const CString& chatRoomId) override {
        return std::any_of(entries.begin(), entries.end(), [&](const CmnConvEntry& e) { return e.Id == chatRoomId; });
    }
    void Add(const CString& chatRoomId, ReplyFn, AsyContext* context) override {
        requests.push_back(u"add " + chatRoomId);
        delete context;
    }
    void Remove(const CString& chatRoomId, ReplyFn, AsyContext* context) override {
        requests.push_back(u"remove " + chatRoomId);
        delete context;
    }
    std::vector<CmnConvEntry> entries;
    std::vector<CString> requests;
};
