/*
 * Watches incoming messages and answers those that ask for a delivery receipt. Load connects
 * OnMessage to the client's message signal; OnMessage lets ReceiptFor decide and build the answer,
 * then sends it. ReceiptFor is static and reads only its arguments.
 */
#include "Module/Service/Proto_/Proto_Others.h"

#include <tinyxml.h>

#include "Module/IVizClient.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Format.h"
#include "base/Utility.h"
#include "base/xml/XmlHelper.h"

namespace {

constexpr const char16_t* kReceiptNs = u"urn:xmpp:receipts";
constexpr const char16_t* kReceipt =
    u"<message from='%s' id='%s' to='%s'><received xmlns='urn:xmpp:receipts' id='%s'/></message>";

}  // namespace

CProto_Others::~CProto_Others() {
    // The stored pointer may outlive its client, so it is used only while the registry still
    // returns that same client.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz)
        m_viz->MessageReceived.Disconnect(this, &CProto_Others::OnMessage);
}

void CProto_Others::Load() {
    // Keeps a repeated Load from connecting OnMessage a second time.
    if (m_viz) return;
    m_viz = GetModule<IVizClient>();
    if (m_viz) m_viz->MessageReceived.Connect(this, &CProto_Others::OnMessage);
}

bool CProto_Others::ReceiptFor(const StanzaHead& head, const TiXmlElement* message, const CString& id, CString& out) {
    if (head.firstChild != u"request") return false;
    CString ns;
    XmlHelper::GetChildAttribute(message, "request", "xmlns", ns);
    if (ns != kReceiptNs) return false;
    if (head.fromBare.IsEmpty() || head.id.IsEmpty() || head.type == u"error" || head.type == u"groupchat")
        return false;
    // Back to the stanza's own sender, exactly as it names itself; from the address it was sent to.
    CString from, to;
    XmlHelper::GetAttribute(message, "from", from);
    XmlHelper::GetAttribute(message, "to", to);
    using XmlHelper::EscapeXml;
    // A message from a@x/r to b@y with id 7 is answered from b@y to a@x/r, naming 7 inside the
    // received element.
    out = FormatW(kReceipt, EscapeXml(to), EscapeXml(id), EscapeXml(from), EscapeXml(head.id));
    return true;
}

void CProto_Others::OnMessage(StanzaHead* head, TiXmlElement* message, const CString&) {
    CString receipt;
    if (m_viz && head && ReceiptFor(*head, message, Utility::NewGuidString(), receipt)) m_viz->SendXml(receipt);
}
