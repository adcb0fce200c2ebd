#pragma once
// The presence protocol: the own presence with this computer's device information, subscriptions of
// people's presences at the subscription service, and the presences the XMPP door reports.
//
// User-interface thread only: requests are sent there, and replies and presences arrive there. A reply
// function runs exactly once with its context and a reply record that lives during the call; the context
// is deleted right after.
#include <vector>

#include "Module/Status/StatusRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class IStatusProto {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)

    // A presence of a watched person (see PresenceHelper::IsWatchedPresence).
    Signal<const PresenceItem&> PresenceReceived;

    // Broadcasts the own presence: "unavailable" for status 0, else the show, the client information
    // and the device information.
    virtual void SendPresence(const DeviceInfo& info) = 0;
    // Subscribes the people's presences (bare JIDs, in order); the reply: SubscribeReply.
    virtual void Subscribe(const std::vector<CString>& jids, ReplyFn reply, AsyContext* context) = 0;
    // Ends the subscriptions; the reply: the code (int).
    virtual void UnSubscribe(const std::vector<CString>& jids, ReplyFn reply, AsyContext* context) = 0;

protected:
    virtual ~IStatusProto() = default;
};
