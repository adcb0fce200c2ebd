#pragma once
// The presence of the signed-in user and of the people the client watches, as the user interface reads
// it: the own status, one record per watched person, and the subscriptions behind them. Single lookups
// of people are subscribed together, 10 s after the first one; the own status and every subscription are
// renewed after each login and reconnection; a lost connection forgets all presences.
//
// User-interface thread only. A reply function runs exactly once with its context and a reply record
// that lives during the call; the context is deleted right after.
#include <vector>

#include "Module/Status/StatusRecords.h"
#include "Module/Status/UserPresence.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class IStatusCtrl {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)

    // The bare JIDs whose presence changed, in order.
    Signal<const std::vector<CString>&> StatusChanged;

    // Sets and broadcasts the own status (a show value); 0 disconnects instead. Signed in but not
    // connected: asks the session to reconnect, and the status is announced once connected.
    virtual void SetPersonalStatus(int status) = 0;
    // The person's record, null when nothing is known. With `subscribe`, a person not yet subscribed is
    // subscribed in the next batch. The record stays valid until the next presence change or disconnection.
    virtual const UserPresence* GetStatus(const CString& jid, bool subscribe) = 0;
    // Subscribes at once those not yet subscribed; the reply: SubscribeReply (code 0 and no items when all
    // were subscribed already).
    virtual void SubscribeUsers(const std::vector<CString>& jids, ReplyFn reply, AsyContext* context) = 0;
    // Ends the subscriptions; the people's records stay. The reply: the code (int).
    virtual void UnSubscribeUsers(const std::vector<CString>& jids, ReplyFn reply, AsyContext* context) = 0;
    // Subscribes the list at once without marking anyone subscribed; the reply updates the records.
    virtual void SubscribeUsersNow(const std::vector<CString>& jids) = 0;

protected:
    virtual ~IStatusCtrl() = default;
};
