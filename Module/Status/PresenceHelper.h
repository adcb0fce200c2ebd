#pragma once
// The vocabulary of presence shared by the presence controller and the subscriptions module: the
// client's show values and their texts, the XMPP library's presence codes, and which received presences
// the client takes into its caches at all.
#include <cstddef>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"

class IVizClient;

namespace PresenceHelper {

// The client's show values (stored as int).
constexpr int kShowOffline = 0;    // "unavailable"
constexpr int kShowAvailable = 1;  // "available"
constexpr int kShowChat = 2;       // "chat"
constexpr int kShowAway = 3;       // "away"
constexpr int kShowDnd = 4;        // "dnd"
constexpr int kShowXa = 5;         // "xa"

// The resource names of a person's presence records that one person may fill; presences of further
// resources are not kept (a server cannot grow a record without end).
constexpr std::size_t kMaxResources = 16;

// The show element's text of a show value; other values write "available".
CString ShowValueToText(int value);
// The show value of a show text; other texts read 1.
int ShowTextToValue(const CString& text);
// The library's presence code (parvim::kPresence*) as a show value: 2 → 3, 3 → 2, 4 → 4, 5 → 0, 6 → 5,
// others → 1.
int LibraryCodeToShowValue(int code);
// The same as a show text: 1 "available", 2 "away", 3 "chat", 4 "dnd", 5 "unavailable", 6 "xa"; others "".
CString LibraryCodeToShowText(int code);

// Whether a presence the library reported may change what the client knows of a person: its code is a
// presence state (available in some show, or unavailable; not a subscription request, probe or error),
// and it comes from a user of the signed-in user's own server (a bare JID "user@<the session's domain>"):
// the people the client watches all live there, so presences of other servers' users or of service
// addresses are noise a server could flood the caches with.
bool IsWatchedPresence(const CString& bareJid, int libraryCode);

// The namespace of the client information in presences: the common namespace base + "/viz/client-info".
const CString& ClientInfoNs();

// Sends `body` in an IQ of type "set" to the subscription service of the signed-in user's domain (20000 ms,
// 3 sends). {context, completion} wait in `replies` under a new request number, which the carrier that
// `reply` receives holds (AsyContext::RequestId); without an XMPP door `reply` runs at once with the result of a
// lost connection.
void SendSubscriptionIq(IVizClient* viz, CallbackMap& replies, const CString& body, CallbackMap::Callback reply,
                        CallbackMap::Callback completion, AsyContext* context);

}  // namespace PresenceHelper
