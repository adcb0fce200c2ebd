#pragma once
// The recent-conversation list of the signed-in user: one entry per conversation partner with a preview
// of the last message, its time and a pinned flag, in display order (ConversationInfo::Before). Every
// change is written to the conversation store without waiting for it and announced by Changed; the list
// is read from the store after each login (Loaded).
//
// User-interface thread only: every operation completes before it returns, and the signals are emitted
// inside the operation that changes the list.
#include <memory>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/Component/ImXqRichParser.h"
#include "Module/Conversation/ConversationInfo.h"
#include "base/CString.h"
#include "base/Signal.h"

class IConversationCtrl {
public:
    // The list was read from the store after a login; build the whole view from GetAll.
    Signal<> Loaded;
    // Entries added or updated, removed, or pinned or unpinned (in the change's Kind). Handlers may call
    // Find, IndexOf and GetAll.
    Signal<const ConversationChange&> Changed;

    // Appends a copy of every entry, in list order (`out` is not emptied first).
    virtual void GetAll(std::vector<ConversationInfo>& out) = 0;
    // Every entry in list order, as one list that is shared and never changes: the same list until the
    // list next changes (the first call after a change makes a new one). For a reader of the whole list,
    // which may keep it as long as it likes without copying its entries.
    virtual std::shared_ptr<const std::vector<ConversationInfo>> GetShared() = 0;
    // The entry of that id (exact comparison), valid until the list next changes; null when none.
    virtual const ConversationInfo* Find(const CString& id) = 0;
    // Its 0-based position; -1 when absent.
    virtual int IndexOf(const CString& id) = 0;
    // Merges the entries in order: a new id is appended; a known one takes the entry's preview and time
    // (keeping its pinned flag) unless, without `force`, the entry is older by at least a millisecond.
    // Sorts, then emits kind 0 with the ids changed, in ascending order. True when an entry changed.
    virtual bool Update(const std::vector<ConversationInfo>& entries, bool force) = 0;
    // Update with one entry per message (MsgToConversation).
    virtual bool UpdateByMsgs(const std::vector<ImMsg>& msgs, bool force) = 0;
    // Removes the entries of the ids (the store deletes them whether or not they were listed) and emits
    // kind 1 with the ids. True when `ids` is not empty.
    virtual bool Remove(const std::vector<CString>& ids) = 0;
    // Empties the list and the store, emits kind 1 with the ids removed. True when there were entries.
    virtual bool RemoveAll() = 0;
    // Pins or unpins a listed entry, sorts, emits kind 2. True when its flag changed.
    virtual bool SetTop(const CString& id, bool top) = 0;

    // How the preview texts are translated (the user interface's translator, in the context
    // "ModuleCtx"); without it the previews hold the translation keys.
    virtual void SetLocale(ImLocale locale) = 0;

protected:
    virtual ~IConversationCtrl() = default;
};
