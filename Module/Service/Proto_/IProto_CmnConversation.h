#pragma once
// The frequent ("top") contacts and chat rooms kept by the server's private-contact service: the query,
// add and delete requests and the service's pushes. User-interface thread only.
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

// The answer to the query.
struct TopContactResult {
    int Code = -1;                   // 0 success, -1 failure
    std::vector<CString> Contacts;   // the jids of "topContact", in answer order
    std::vector<CString> ChatRooms;  // the jids of "topChatRoom", in answer order
};

class IProto_CmnConversation {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller's context, reply*); the context is deleted after it

    // The service added or removed frequent entries: contact jids, chat-room jids.
    Signal<const std::vector<CString>&, const std::vector<CString>&> AddedPush;
    Signal<const std::vector<CString>&, const std::vector<CString>&> RemovedPush;

    // Add and delete: the completion gets an int* code (0 success, -1 failure).
    virtual void AddTopContacts(const std::vector<CString>& contacts, const std::vector<CString>& chatRooms,
                                ReplyFn completion, AsyContext* context) = 0;
    virtual void DeleteTopContacts(const std::vector<CString>& contacts, const std::vector<CString>& chatRooms,
                                   ReplyFn completion, AsyContext* context) = 0;
    // The completion gets a TopContactResult*.
    virtual void QueryTopContact(ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~IProto_CmnConversation() = default;
};
