#pragma once
// The recent-conversation list (see IConversationCtrl) in memory on the user-interface thread, written
// through the conversation store and loaded from it by a login task of level 2.
//
// The load answers later than it was asked: changes made meanwhile are kept and applied again to the
// rows read, as if the load had come first, and their results written again, so that an entry pinned
// in the store stays pinned when a message arrives before the list was read.
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Module/Conversation/IConversationCtrl.h"
#include "Module/Conversation/IConversationStorage.h"
#include "Module/Service/IModule.h"

class ICtrl_UserSession;

class ConversationCtrl : public IConversationCtrl, public ModuleImpl<ConversationCtrl> {
public:
    // IModule: finds the store and the session controller and registers the load task (level 2); Clear
    // takes the task out again at shutdown.
    void Load() override;
    void Clear() override;

    // IConversationCtrl
    void GetAll(std::vector<ConversationInfo>& out) override;
    std::shared_ptr<const std::vector<ConversationInfo>> GetShared() override;
    const ConversationInfo* Find(const CString& id) override;
    int IndexOf(const CString& id) override;
    bool Update(const std::vector<ConversationInfo>& entries, bool force) override;
    bool UpdateByMsgs(const std::vector<ImMsg>& msgs, bool force) override;
    bool Remove(const std::vector<CString>& ids) override;
    bool RemoveAll() override;
    bool SetTop(const CString& id, bool top) override;
    void SetLocale(ImLocale locale) override { m_locale = std::move(locale); }

    // Appends one entry per message, in message order, with the preview of its content; logs one line
    // for the whole list (its count, first and last message).
    static void MsgToConversation(const std::vector<ImMsg>& msgs, std::vector<ConversationInfo>& out,
                                  const ImLocale& locale);

private:
    // A change made while the load was on its way.
    struct Change {
        enum Kind { kMerge, kRemove, kRemoveAll, kPin } kind;
        std::vector<ConversationInfo> entries;  // kMerge
        std::vector<CString> ids;               // kRemove; the id of kPin
        bool flag = false;                      // force of kMerge, pinned of kPin
    };

    // The changes to the list alone (no store, no signal); each records what it changed.
    void MergeEntries(const std::vector<ConversationInfo>& entries, bool force, std::set<CString>& changedIds,
                      std::vector<ConversationInfo>& toStore);
    void RemoveEntries(const std::vector<CString>& ids);
    // The entry when its flag changed; null when it is not listed or had that flag already.
    ConversationInfo* Pin(const CString& id, bool top);
    void Sort();
    ConversationInfo* FindEntry(const CString& id);
    // Keeps a change made while the load is on its way.
    void Remember(Change change);
    // The rows read, with the changes kept applied again; writes what those changes left.
    void ApplyLoaded(std::vector<ConversationInfo>& rows);

    void OnLoadTask(std::intptr_t argument, int* reserved);
    void OnLoaded(AsyContext* context, IConversationStorage::GetResult* result);

    IConversationStorage* m_store = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    int m_loadTask = 0;
    std::list<ConversationInfo> m_list;  // display order
    // GetShared's list while m_list has not changed since; every change drops it.
    std::shared_ptr<const std::vector<ConversationInfo>> m_shared;
    ImLocale m_locale;

    // The load asked last, and whether its answer is still awaited.
    std::intptr_t m_loadNumber = 0;
    bool m_loading = false;
    std::vector<Change> m_sinceLoad;
};
