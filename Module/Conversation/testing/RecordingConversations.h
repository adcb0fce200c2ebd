#pragma once
// The recent-conversation list as far as the feature controllers touch it: the ids they remove and the
// entries they merge, in order; GetAll, Find and IndexOf answer from the entries the test put into
// `entries`, and pin requests are recorded ("top <id> 0|1"). Everything else does nothing.
#include <memory>
#include <string>
#include <vector>

#include "Module/Conversation/IConversationCtrl.h"
#include "Module/Service/IModule.h"
#include "base/StringHelper.h"

class RecordingConversations : public IConversationCtrl, public ModuleImpl<RecordingConversations> {
public:
    void GetAll(std::vector<ConversationInfo>& out) override { out.insert(out.end(), entries.begin(), entries.end()); }
    std::shared_ptr<const std::vector<ConversationInfo>> GetShared() override {
        return std::make_shared<const std::vector<ConversationInfo>>(entries);
    }
    const ConversationInfo* Find(const CString& id) override {
        const int i = IndexOf(id);
        return i < 0 ? nullptr : &entries[static_cast<size_t>(i)];
    }
    int IndexOf(const CString& id) override {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].Id == id) return static_cast<int>(i);
        return -1;
    }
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
    bool SetTop(const CString& id, bool top) override {
        pins.push_back("top " + StringHelper::CStringToUtf8(id) + (top ? " 1" : " 0"));
        return false;
    }
    void SetLocale(ImLocale) override {}
    std::vector<std::string> removed;
    std::vector<std::string> pins;
    std::vector<ConversationInfo> updated;
    std::vector<ConversationInfo> entries;
};
