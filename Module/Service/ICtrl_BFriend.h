#pragma once
// The signed-in account's friends and friend applications: loaded after every sign-in and reconnection,
// merged with the friend service's pushes, marked read and kept in BFrd.db. The friend operations go to
// the server unchanged; the server's resulting events update the lists.
//
// User-interface thread only; every signal is emitted there. Pointers handed out stay valid until the
// application list next changes.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "Module/Service/BFrdRecord.h"
#include "Module/Service/IProto_BFriend.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/Signal.h"

class ICtrl_BFriend {
public:
    using ReplyFn = IProto_BFriend::ReplyFn;

    static constexpr int kFromSync = 0;
    static constexpr int kFromPush = 1;

    // Records were merged: kFromSync after the application list arrived, kFromPush for pushed events.
    Signal<int, const std::vector<BFrdRecord>*> RecordsChanged;
    // The ids of applications that became read.
    Signal<const std::vector<CString>*> RecordsRead;
    Signal<> FriendsLoaded;
    Signal<> EnabledChanged;

    // Empties `out`, then the friends in ascending order.
    virtual void GetFriends(std::vector<CString>& out) = 0;
    virtual bool IsFriend(const CString& jid) = 0;
    // A page of applications, newest first: skips `start` newest, appends up to `count` (out not emptied).
    virtual void GetApplyRecords(int start, int count, std::vector<BFrdRecord>& out) = 0;
    // The oldest application of that id, or null.
    virtual const BFrdRecord* FindApplyRecord(const CString& jid) = 0;
    // Empties the applications and the store; emits nothing.
    virtual void ClearApplyRecords() = 0;
    virtual int GetUnreadCount() = 0;
    // Some unread application in state 2 (pending).
    virtual bool HasPendingApply() = 0;
    virtual void Apply(const std::vector<CString>& jids, const std::vector<CString>& mobiles, ReplyFn done,
                       AsyContext* context) = 0;  // BFrdApplyResult
    virtual void DelFriends(const std::vector<CString>& jids) = 0;
    virtual void AcceptApply(const CString& jid) = 0;
    virtual void RefuseApply(const CString& jid) = 0;
    virtual void CancelApply(const CString& jid) = 0;
    // Marks the application read and tells the user's other devices.
    virtual void MarkRead(const CString& jid) = 0;
    virtual void MarkAllRead() = 0;
    // The server property "friend.enabled" was exactly "true".
    virtual bool IsFriendEnabled() = 0;
    // Moves the newest change time forward (never back) and saves it.
    virtual void UpdateIncTimestamp(const Poco::LocalDateTime& time) = 0;

protected:
    virtual ~ICtrl_BFriend() = default;
};
