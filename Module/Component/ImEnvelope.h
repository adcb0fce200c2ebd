#pragma once
// The parts of a chat message stanza outside its content: the head with id and addresses, the receipt
// request, the resend and consultation events when writing; the header, delay stamp, room and relay
// addresses, consultation, receipt request, message state and system-notification mark when reading.
#include "Module/ChatSession/Codec/FileSessionInfo.h"
#include "Module/Component/ImMsg.h"
#include "Module/IVizClient.h"
#include "base/CString.h"

struct CurrentUserInfo;

class TiXmlElement;

namespace ImEnvelope {

inline constexpr char16_t kNsReceipts[] = u"urn:xmpp:receipts";

// head: "<message type='chat' id=… from=… to=…>"; tail: the receipt request, the resend event and the
// consultation event, each when the record asks for it. A stanza is head + content + tail +
// "</message>". Every value is XML-escaped; an empty Id is written as a new GUID (the record keeps its
// empty Id).
void Write(const ImMsg& msg, CString& head, CString& tail);

// Fills the message-level fields of a received stanza from its header and element, relative to the
// signed-in user (own bare JID and domain). 0, leaving the record untouched, when the type is neither
// "chat" nor "headline".
int Parse(const StanzaHead& head, const TiXmlElement* message, ImMsg& msg);
// The same relative to `user` (a copy taken on the UI thread, for reading off it).
int Parse(const StanzaHead& head, const TiXmlElement* message, ImMsg& msg, const CurrentUserInfo& user);

// The message's four addresses: From/FromRs, FromAs, To/ToRs, ToAs.
FileSessionInfo SessionInfoOf(const ImMsg& msg);

}  // namespace ImEnvelope
