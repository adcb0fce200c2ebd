#pragma once
// The recent-conversation list as far as the feature controllers touch it: the ids they remove and the
// entries they merge, in order; GetAll answers the entries the test put into `entries`. Everything else
// does nothing.
#include <string>
#include <vector>

#include "Module/Conversation/IConversationCtrl.h"
#include "Module/Service/IModule.h"
#include "base/StringHelper.h"

class RecordingConversations : public IConversationCtrl, public ModuleImpl<RecordingConversations> {
public:
    void GetAll(std::vector<ConversationInfo>& out) override { out.insert(out.end(), entries.begin(), entries.end()); }
    const ConversationInfo* Find(const CString&) override { return nullptr; }
    int IndexOf(const CString&) override { return -1; }
    bool Update(const std::vector<ConversationInfo>& merged, bool) override {
        updated.insert(updated.end(), merged.begin(), merged.end());
        return !merged.empty();
    }
    bool UpdateByMsgs(const std::vector<ImMsg>&, bool) override { return false; }
    bool Remove(const std::vector<CString>& ids) override {
        for (const CString& id : ids) removed.push_back(StringHelper::CStringToUtf8(id));
        return !ids.empty();
    }
    bool RemoveAll() override { return false; }
    bool SetTop(const CString&, bool) override { return false; }
    void SetLocale(ImLocale) override {}
    std::vector<std::string> removed;
    std::vector<ConversationInfo> updated;
    std::vector<ConversationInfo> entries;
};
