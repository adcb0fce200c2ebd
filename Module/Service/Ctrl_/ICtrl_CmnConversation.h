#pragma once
// The chat rooms the user pinned as frequent ("top") conversations on the server: loaded after each
// login and reconnection, followed through the server's pushes; adding and removing ask the server, and
// the list changes when its push comes. Nothing is kept on disk.
// User-interface thread only: every operation is called there and every signal is emitted there.
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

struct CmnConvEntry {
    static constexpr int kLoaded = 0;  // from the server's list at login
    static constexpr int kPushed = 1;  // added by a push since

    CString Id;  // the chat room's JID
    int Flag = kLoaded;
};

class ICtrl_CmnConversation {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller's context, int* code); the context is deleted after it

    // The server added or removed frequent entries: contact jids, chat-room jids, as pushed.
    Signal<const std::vector<CString>&, const std::vector<CString>&> Added;
    Signal<const std::vector<CString>&, const std::vector<CString>&> Removed;
    // The login's query was answered (or failed).
    Signal<> Loaded;

    // Replaces `out` by a copy of the list, in load and arrival order.
    virtual void GetAll(std::vector<CmnConvEntry>& out) = 0;
    // Whether the chat room is listed (exact, case-sensitive).
    virtual bool IsCmn(const CString& chatRoomId) = 0;
    // Replaces `out` by the chat rooms' ids, in the order of GetAll.
    void GetTopChatRooms(std::vector<CString>& out) {
        std::vector<CmnConvEntry> entries;
        GetAll(entries);
        out.clear();
        for (const CmnConvEntry& e : entries) out.push_back(e.Id);
    }
    // Asks the server to add or remove the chat room; the completion gets the answer's code (0 success).
    virtual void Add(const CString& chatRoomId, ReplyFn done, AsyContext* context) = 0;
    virtual void Remove(const CString& chatRoomId, ReplyFn done, AsyContext* context) = 0;

protected:
    virtual ~ICtrl_CmnConversation() = default;
};
