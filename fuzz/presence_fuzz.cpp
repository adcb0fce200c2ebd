// libFuzzer target: any byte string as what reaches the presence modules from outside: the reply to the
// subscription requests (read by the presence protocol and by the subscription protocol at each path),
// a pushed presence stanza (its client information), and a received message (the receipt it may be
// owed). Each only when it passes the stanza limits, as the XMPP door passes it on. Beyond the
// sanitizers it checks what the controllers rely on: a failed reply lists nobody, every listed presence
// names a person, show values stay in their table, and a receipt is one well-formed message addressed
// to the received stanza's own sender and nobody else.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Module/Service/Proto_/Proto_Others.h"
#include "Module/Service/Proto_/Proto_Subscribe.h"
#include "Module/Status/StatusProto.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

void Reply(const std::string& stanza) {
    TiXmlDocument doc;
    IqResult result;
    result.text = stanza;
    VizHelper::ReadIqReply(doc, result);
    const SubscribeReply status = StatusProto::ReadSubscribeReply(result);
    if (status.code != 0 && !status.items.empty()) std::abort();
    for (const PresenceItem& item : status.items) {
        if (item.jid.IsEmpty() || item.show < 0 || item.show > 5) std::abort();
    }
    StatusProto::ReadUnSubscribeReply(result);
    for (const char* path : {"/subscribe", "/getPresences", "/unSubscribe"}) {
        const ClientPresenceReply reply = CProto_Subscribe::ReadReply(result, path, true);
        if (reply.code != 0 && !reply.items.empty()) std::abort();
        for (const ClientPresenceItem& item : reply.items) {
            if (item.jid.IsEmpty() || item.show.IsEmpty()) std::abort();
        }
    }
}

void Message(const std::string& stanza) {
    TiXmlDocument doc;
    StanzaHead head;
    TiXmlElement* message = VizHelper::ReadStanza(doc, stanza, head);
    if (!message) return;
    CString receipt;
    if (!CProto_Others::ReceiptFor(head, message, u"00000000-0000-0000-0000-000000000000", receipt)) return;
    const std::string text = StringHelper::CStringToUtf8(receipt);
    TiXmlDocument answer;
    StanzaHead sent;
    TiXmlElement* root = VizHelper::ReadStanza(answer, text, sent);
    if (!XmlHelper::WithinLimits(text) || !root || sent.firstChild != u"received") std::abort();
    CString to, from;
    XmlHelper::GetAttribute(root, "to", to);
    XmlHelper::GetAttribute(message, "from", from);
    if (to != from || from.IsEmpty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!XmlHelper::WithinLimits(text)) return 0;
    Reply(text);
    Message(text);
    CString clientType, clientVersion;
    CProto_Subscribe::ReadClientInfo(text, clientType, clientVersion);
    return 0;
}
