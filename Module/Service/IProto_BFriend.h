#pragma once
// The requests of the friend service ("xqprivatecontact" of the account's domain, namespace
// "xq:viz:friend") and its pushes.
//
// Requests with a reply take a completion (may be empty) and a caller context (or null; owned from the
// call on): the completion runs exactly once on the user-interface thread with that context and a pointer
// to the reply record named beside the request (valid only during the call), also on time-out and lost
// connection (code -1); the context is deleted right after. The others expect no answer. Values placed in
// a request are XML-escaped. Call on the user-interface thread.
#include <vector>

#include "Module/Service/BFrdRecord.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

struct BFrdApplyResult {
    int code = -1;
    int isDone = 0;  // the last "user" element of the answer decides; 0 when it holds none
};

struct BFrdFriendsResult {
    int code = -1;
    std::vector<CString> jids;
};

// GetApplyList, PullNotification.
struct BFrdRecordsResult {
    int code = -1;
    std::vector<BFrdRecord> records;
};

class IProto_BFriend {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)

    static constexpr int kTimeoutMs = 20000;
    static constexpr int kSends = 3;

    // The records of one pushed friend event (possibly none), unread.
    Signal<const std::vector<BFrdRecord>*> FriendEvents;
    // Another device of the user read the application of this JID.
    Signal<const CString*> CheckFriendApply;

    virtual void Apply(const std::vector<CString>& jids, const std::vector<CString>& mobiles, ReplyFn done,
                       AsyContext* context) = 0;  // BFrdApplyResult
    virtual void DelFriends(const std::vector<CString>& jids) = 0;
    virtual void AcceptApply(const CString& jid) = 0;
    virtual void RefuseApply(const CString& jid) = 0;
    virtual void CancelApply(const CString& jid) = 0;
    virtual void GetFriends(int startIndex, int rows, ReplyFn done, AsyContext* context) = 0;  // BFrdFriendsResult
    // Applications changed since `start`.
    virtual void GetApplyList(const Poco::LocalDateTime& start, ReplyFn done,
                              AsyContext* context) = 0;  // BFrdRecordsResult
    // Friend events kept by the message service since `start` (not used by the friends controller).
    virtual void PullNotification(const Poco::LocalDateTime& start, int startIndex, int maxNumber, ReplyFn done,
                                  AsyContext* context) = 0;  // BFrdRecordsResult
    // Tells the user's other devices that the application of `applicant` was read.
    virtual void SendCheckFriendApply(const CString& applicant, const CString& ownBareJid) = 0;

protected:
    virtual ~IProto_BFriend() = default;
};
