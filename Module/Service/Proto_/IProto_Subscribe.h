#pragma once
// The subscription service's protocol: the own presence with the client information, subscriptions of
// users, chat rooms and the user's top contacts, queries of current presences, and the presences the
// XMPP door reports.
//
// User-interface thread only. Each request ends with a completion and a caller context: the completion
// runs exactly once with the context and a ClientPresenceReply that lives during the call, and the
// context is deleted right after.
#include <vector>

#include "Module/Service/Proto_/SubscribeRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class IProto_Subscribe {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, ClientPresenceReply*)

    // A presence of a watched user (see PresenceHelper::IsWatchedPresence): JID, resource, show, client
    // type, client version.
    Signal<const CString&, const CString&, const CString&, const CString&, const CString&> PresenceReceived;

    // The own presence: "unavailable" as such, any other show with the client information, the features
    // and the status word.
    virtual void SendPresence(const CString& show, const std::vector<CString>& features, const CString& status) = 0;
    // An empty list sends nothing and completes at once with code 0.
    virtual void SubscribeRoom(const std::vector<CString>& rooms, ReplyFn completion, AsyContext* context) = 0;
    // An empty list sends nothing and completes at once with code 0.
    virtual void SubscribeUsers(const std::vector<CString>& users, ReplyFn completion, AsyContext* context) = 0;
    virtual void SubscribeTopContacts(ReplyFn completion, AsyContext* context) = 0;
    // An empty list sends nothing and completes at once with code 0. The reply carries the code only.
    virtual void UnSubscribeUsers(const std::vector<CString>& users, ReplyFn completion, AsyContext* context) = 0;
    virtual void GetRoomPresences(const std::vector<CString>& rooms, ReplyFn completion, AsyContext* context) = 0;
    virtual void GetUserPresences(const std::vector<CString>& users, ReplyFn completion, AsyContext* context) = 0;
    virtual void GetTopContactPresences(ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~IProto_Subscribe() = default;
};
