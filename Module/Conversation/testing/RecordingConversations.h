#pragma once
// The recent-conversation list as far as the feature controllers touch it: the ids they remove, in
// order. Everything else does nothing.
#include <string>
#include <vector>

#include "Module/Conversation/IConversationCtrl.h"
#include "Module/Service/IModule.h"
#include "base/StringHelper.h"

class RecordingConversations : public IConversationCtrl, public ModuleImpl<RecordingConversations> {
public:
    void GetAll(std::vector<ConversationInfo>&) override {}
    const ConversationInfo* Find(const CString&) override { return nullptr; }
    int IndexOf(const CString&) override { return -1; }
    bool Update(const std::vector<ConversationInfo>&, bool) override { return false; }
    bool UpdateByMsgs(const std::vector<ImMsg>&, bool) override { return false; }
    bool Remove(const std::vector<CString>& ids) override {
        for (const CString& id : ids) removed.push_back(StringHelper::CStringToUtf8(id));
        return !ids.empty();
    }
    bool RemoveAll() override { return false; }
    bool SetTop(const CString&, bool) override { return false; }
    void SetLocale(ImLocale) override {}
    std::vector<std::string> removed;
};
