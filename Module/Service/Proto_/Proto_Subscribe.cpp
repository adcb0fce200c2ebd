/*
 * Publishes the user's own presence and asks the subscription service for the presences of users,
 * rooms and top contacts. A list request builds its body with ListBody and reaches SendIq, which
 * passes on the pending completions in m_replies together with one of the reply handlers. That
 * handler parses the reply with ReadReply and hands the result to m_replies under the carrier's
 * request number, which ends the request. Pushed presences take another path: Load connects
 * OnPresence, which filters them, adds the client type and version and raises PresenceReceived.
 */
#include "Module/Service/Proto_/Proto_Subscribe.h"

#include <tinyxml.h>

#include "Module/IVizClient.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Status/PresenceHelper.h"
#include "base/IniSettings.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Constants.h"
#include "common/Utility/VizHelper.h"

namespace {

// Each line of the own presence starts with six tabs, and inside the presence element three blanks.
constexpr const char16_t* kLine = u"\t\t\t\t\t\t";
constexpr const char16_t* kInner = u"\t\t\t\t\t\t   ";
constexpr const char16_t* kUnavailable = u"<presence type='unavailable'/>";

using XmlHelper::Attribute;

// tnType and tnVersion of the element's first xqExtension child; both empty without one.
void ClientInfoOf(const TiXmlElement* element, CString& clientType, CString& clientVersion) {
    // Both outputs are cleared before the search, so a caller that reuses its strings does not see
    // an earlier element's values when this one has no extension.
    clientType.Empty();
    clientVersion.Empty();
    const TiXmlElement* extension = element ? element->FirstChildElement("xqExtension") : nullptr;
    if (!extension) return;
    XmlHelper::GetChildText(extension, "tnType", clientType);
    XmlHelper::GetChildText(extension, "tnVersion", clientVersion);
}

}  // namespace

CProto_Subscribe::~CProto_Subscribe() {
    // Disconnects only while the registry still holds the client that Load connected to; if that
    // object is gone, m_viz must not be dereferenced.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz)
        m_viz->PresenceReceived.Disconnect(this, &CProto_Subscribe::OnPresence);
}

void CProto_Subscribe::Load() {
    // A repeated Load must not connect OnPresence again, or one stanza could raise
    // PresenceReceived twice. If no client was found, m_viz is still null and a later Load tries
    // again.
    if (m_viz) return;
    m_viz = GetModule<IVizClient>();
    if (m_viz) m_viz->PresenceReceived.Connect(this, &CProto_Subscribe::OnPresence);
}

// ---- the own presence

void CProto_Subscribe::SendPresence(const CString& show, const std::vector<CString>& features, const CString& status) {
    IConfig* config = GetModule<IConfig>();
    // Without IConfig the version is empty; the presence is still sent, with an empty tnVersion.
    const CString version = config ? config->GetStringResource()->GetString(u"Version", CString()) : CString();
    if (m_viz) m_viz->SendPresence(PresenceText(show, features, status, version));
}

CString CProto_Subscribe::PresenceText(const CString& show, const std::vector<CString>& features,
                                       const CString& status, const CString& version) {
    // Going offline uses a fixed stanza, and features, status and version are ignored.
    if (show == PresenceShow::kUnavailable) return kUnavailable;
    using XmlHelper::EscapeXml;
    CString featureText;
    // Each feature is escaped before it is wrapped, because featureText is later inserted as
    // finished markup. Escaping the joined text instead would turn the feature tags themselves
    // into plain text.
    for (const CString& feature : features) featureText += u"<feature>" + EscapeXml(feature) + u"</feature>";
    CString text = CString(kLine) + u"<presence>";
    text += CString(kInner) + u"<priority>0</priority>";
    text += CString(kInner) + u"<show>" + EscapeXml(show) + u"</show>";
    text += CString(kInner) + u"<xqExtension xmlns='" + EscapeXml(PresenceHelper::ClientInfoNs()) + u"'>";
    text += CString(kInner) + u"<tnType>windows</tnType>";
    text += CString(kInner) + u"<tnVersion>" + EscapeXml(version) + u"</tnVersion>";
    text += CString(kInner) + u"<tnStatus>" + EscapeXml(status) + u"</tnStatus>";
    text += CString(kInner) + u"<features>" + featureText + u"</features>";
    text += CString(kInner) + u"</xqExtension>";
    text += CString(kLine) + u"</presence>";
    return text;
}

// ---- requests

CString CProto_Subscribe::ListBody(const CString& open, const CString& close, const CString& element,
                                   const CString& attribute, const std::vector<CString>& texts) {
    CString items;
    ProtoHelper::AppendItems(element, attribute, texts, items);
    // open and close are joined in as they are, so they have to be a matching pair of fixed tags.
    // With user, jid and the texts a@b and c@d, two user elements stand between them.
    return open + items + close;
}

void CProto_Subscribe::SendIq(const CString& body, Handler handler, ReplyFn completion, AsyContext* context) {
    // Two callbacks are involved: handler belongs to this module and receives the raw iq result,
    // while completion belongs to the caller and receives the parsed ClientPresenceReply.
    PresenceHelper::SendSubscriptionIq(m_viz, m_replies, body, IVizClient::ReplyFn(this, handler), completion, context);
}

void CProto_Subscribe::SendList(const std::vector<CString>& list, const CString& body, Handler handler,
                                ReplyFn completion, AsyContext* context) {
    // With nothing to ask for, the completion runs before this call returns, so callers must be
    // ready for it inside their own request. done lives on the stack and is valid only during that
    // call.
    if (list.empty()) {
        ClientPresenceReply done;
        done.code = 0;
        CompleteRequest(completion, context, &done);
        return;
    }
    SendIq(body, handler, completion, context);
}

void CProto_Subscribe::SubscribeRoom(const std::vector<CString>& rooms, ReplyFn completion, AsyContext* context) {
    SendList(rooms, ListBody(u"<subscribe>", u"</subscribe>", u"chatRoom", u"jid", rooms),
             &CProto_Subscribe::OnSubscribe, completion, context);
}

void CProto_Subscribe::SubscribeUsers(const std::vector<CString>& users, ReplyFn completion, AsyContext* context) {
    SendList(users, ListBody(u"<subscribe withClientInfo='true'>", u"</subscribe>", u"user", u"jid", users),
             &CProto_Subscribe::OnSubscribe, completion, context);
}

void CProto_Subscribe::SubscribeTopContacts(ReplyFn completion, AsyContext* context) {
    SendIq(u"<subscribe><topContacts/></subscribe>", &CProto_Subscribe::OnSubscribe, completion, context);
}

void CProto_Subscribe::UnSubscribeUsers(const std::vector<CString>& users, ReplyFn completion, AsyContext* context) {
    SendList(users, ListBody(u"<unSubscribe>", u"</unSubscribe>", u"user", u"jid", users),
             &CProto_Subscribe::OnUnSubscribe, completion, context);
}

void CProto_Subscribe::GetRoomPresences(const std::vector<CString>& rooms, ReplyFn completion, AsyContext* context) {
    // Presence queries bypass SendList, so an empty list is still sent as a request. Their items
    // carry the name in the attribute username, where the subscribe bodies use jid.
    SendIq(ListBody(u"<getPresences>", u"</getPresences>", u"chatRoom", u"username", rooms),
           &CProto_Subscribe::OnGetPresences, completion, context);
}

void CProto_Subscribe::GetUserPresences(const std::vector<CString>& users, ReplyFn completion, AsyContext* context) {
    SendIq(ListBody(u"<getPresences>", u"</getPresences>", u"user", u"username", users),
           &CProto_Subscribe::OnGetPresences, completion, context);
}

void CProto_Subscribe::GetTopContactPresences(ReplyFn completion, AsyContext* context) {
    SendIq(u"<getPresences><topContacts/></getPresences>", &CProto_Subscribe::OnGetPresences, completion, context);
}

// ---- replies

ClientPresenceReply CProto_Subscribe::ReadReply(const IqResult& result, const char* path, bool withItems) {
    ClientPresenceReply reply;
    const TiXmlElement* node = VizHelper::GetIqResult(result, path, reply.code);
    // The reply then holds just the code and no items. The unSubscribe handler asks for this on
    // purpose by passing false, so user elements in its reply are not read.
    if (!node || !withItems) return reply;
    for (const TiXmlElement* user = node->FirstChildElement("user"); user; user = user->NextSiblingElement("user")) {
        ClientPresenceItem item;
        // A user with jid a@b/kx and no show yields jid a@b, resource kx and the show kAvailable:
        // a missing show counts as available, not as unknown.
        VizHelper::SplitJidResource(Attribute(user, "jid"), item.jid, item.resource);
        if (item.jid.IsEmpty()) continue;  // names nobody
        item.show = Attribute(user, "show");
        if (item.show.IsEmpty()) item.show = PresenceShow::kAvailable;
        ClientInfoOf(user, item.clientType, item.clientVersion);
        reply.items.push_back(item);
    }
    return reply;
}

void CProto_Subscribe::OnSubscribe(AsyContext* carrier, void* result) {
    // The carrier's request number selects the waiting completion. reply is a local variable, so a
    // completion that needs the data later has to copy it.
    ClientPresenceReply reply = ReadReply(*static_cast<IqResult*>(result), "/subscribe", true);
    m_replies.Take(carrier->RequestId(), &reply);
}

void CProto_Subscribe::OnGetPresences(AsyContext* carrier, void* result) {
    ClientPresenceReply reply = ReadReply(*static_cast<IqResult*>(result), "/getPresences", true);
    m_replies.Take(carrier->RequestId(), &reply);
}

void CProto_Subscribe::OnUnSubscribe(AsyContext* carrier, void* result) {
    ClientPresenceReply reply = ReadReply(*static_cast<IqResult*>(result), "/unSubscribe", false);
    m_replies.Take(carrier->RequestId(), &reply);
}

// ---- pushed presences

void CProto_Subscribe::ReadClientInfo(const std::string& stanza, CString& clientType, CString& clientVersion) {
    // doc must outlive the element that ReadStanza returns, because TinyXML nodes belong to their
    // document. The two strings are filled before doc is destroyed.
    TiXmlDocument doc;
    StanzaHead head;
    ClientInfoOf(VizHelper::ReadStanza(doc, stanza, head), clientType, clientVersion);
}

void CProto_Subscribe::OnPresence(const CString& jid, const CString& resource, int code, const CString& stanza) {
    // The filter comes before the parsing, so a presence that is not watched costs no XML work.
    if (!PresenceHelper::IsWatchedPresence(jid, code)) return;
    CString clientType, clientVersion;
    ReadClientInfo(StringHelper::CStringToUtf8(stanza), clientType, clientVersion);
    // The show text is derived from the numeric code passed in, not from the stanza; the stanza
    // supplies just the client type and version.
    PresenceReceived.Emit(jid, resource, PresenceHelper::LibraryCodeToShowText(code), clientType, clientVersion);
}
