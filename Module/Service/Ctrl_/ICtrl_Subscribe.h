#pragma once
// Presence through the subscription service, beside the presence controller: each user is subscribed
// once per run, long lists go out in batches, and the last known presence of every resource of every
// user the client hears of (from its own requests and from pushed presences) is cached and announced.
//
// User-interface thread only. A completion runs exactly once with its caller context and a
// ClientPresenceReply that lives during the call; the context is deleted right after. Nothing here is
// cleared at logout.
#include <vector>

#include "Module/Service/Proto_/SubscribeRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class ICtrl_Subscribe {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, ClientPresenceReply*)

    // JID, resource, show: a resource's show changed (pushes), or a reply listed it.
    Signal<const CString&, const CString&, const CString&> PresenceChanged;

    // Subscribes the user unless done before in this run; copies the cached presence into `out` and
    // returns whether the cache knows the user.
    virtual bool SubscribeUser(const CString& jid, SubscribedPresence& out) = 0;
    // Sends the own presence with the show word ("localFirstLogin" as the status of the first of a run).
    virtual void SendInitialPresence(const CString& show) = 0;
    // The rooms' presences, cached before they reach the caller.
    virtual void GetRoomPresences(const std::vector<CString>& rooms, ReplyFn completion, AsyContext* context) = 0;
    // Subscribes the users in batches of at most 151; replies are cached only as pushes follow. False
    // (nothing sent) when the non-empty key was used before in this run.
    virtual bool SubscribeUsers(const std::vector<CString>& users, const CString& key) = 0;
    // The same with a reply: each batch's presences are cached as they come, and once every batch has
    // answered the completion runs once with all their presences (code -1 when any batch failed). False
    // when the key was used before: the completion does not run, and the context is deleted at once.
    virtual bool SubscribeUsersWithReply(const CString& key, const std::vector<CString>& users, ReplyFn completion,
                                         AsyContext* context) = 0;
    // Unsubscribes the users in batches of at most 151; the key is not used. True.
    virtual bool UnSubscribeUsers(const std::vector<CString>& users, const CString& key) = 0;
    // The user's top contacts subscribed, cached before they reach the caller.
    virtual void SubscribeTopContacts(ReplyFn completion, AsyContext* context) = 0;
    // Straight to the caller; the cache is not touched.
    virtual void GetRoomPresencesRaw(const std::vector<CString>& rooms, ReplyFn completion, AsyContext* context) = 0;
    virtual void GetUserPresences(const std::vector<CString>& users, ReplyFn completion, AsyContext* context) = 0;
    virtual void GetTopContactPresences(ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~ICtrl_Subscribe() = default;
};
