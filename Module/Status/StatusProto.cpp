/*
 * Translates between presence records and XMPP text. Outgoing calls build a stanza or request body
 * and hand it to the IVizClient module; the replies come back to OnSubscribe and OnUnSubscribe,
 * which parse them and pass the result to the reply function waiting in m_replies under the
 * request id. Presences pushed by the client are filtered, converted to show values and emitted
 * again as PresenceReceived. Load has to run first, since until then there is no client to send
 * through or listen to.
 */
#include "Module/Status/StatusProto.h"

#include <tinyxml.h>

#include "Module/IVizClient.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Status/PresenceHelper.h"
#include "base/Format.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

// The own presence; \t is one tab, and the runs before network, deviceId, deviceName and system are 36
// blanks each. Placeholders: show, client-info namespace, version, tnStatus, network, deviceId,
// deviceName, system.
constexpr const char16_t* kPresence =
    u"<presence>\t\t\t\t\t\t\t\t<priority>0</priority>\t\t\t\t\t\t\t\t<show>%s</show>\t\t\t\t\t\t\t\t"
    u"<xqExtension xmlns='%s'>\t\t\t\t\t\t\t\t\t<tnType>windows</tnType>\t\t\t\t\t\t\t\t\t"
    u"<tnVersion>%s</tnVersion>\t\t\t\t\t\t\t\t\t<tnStatus>%s</tnStatus>"
    u"                                    <network>%s</network>"
    u"                                    <deviceId>%s</deviceId>"
    u"                                    <deviceName>%s</deviceName>"
    u"                                    <system>%s</system>\t\t\t\t\t\t\t\t\t"
    u"<features>\t\t\t\t\t\t\t\t\t\t<feature>urn:xmpp:receipts</feature>\t\t\t\t\t\t\t\t\t</features>"
    u"\t\t\t\t\t\t\t\t</xqExtension>\t\t\t\t\t\t\t</presence>";
constexpr const char16_t* kUnavailable = u"<presence type='unavailable'/>";

using XmlHelper::Attribute;

}  // namespace

StatusProto::~StatusProto() {
    // Disconnects just from the client it connected to, and just while the registry still holds
    // it.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz)
        m_viz->PresenceReceived.Disconnect(this, &StatusProto::OnPresence);
}

void StatusProto::Load() {
    // A second Load would otherwise connect OnPresence twice and emit each presence double.
    if (m_viz) return;
    m_viz = GetModule<IVizClient>();
    if (m_viz) m_viz->PresenceReceived.Connect(this, &StatusProto::OnPresence);
}

// ---- sending

void StatusProto::SendPresence(const DeviceInfo& info) {
    if (m_viz) m_viz->SendPresence(PresenceText(info));
}

void StatusProto::Subscribe(const std::vector<CString>& jids, ReplyFn reply, AsyContext* context) {
    PresenceHelper::SendSubscriptionIq(m_viz, m_replies, SubscribeBody(jids),
                                       IVizClient::ReplyFn(this, &StatusProto::OnSubscribe), reply, context);
}

void StatusProto::UnSubscribe(const std::vector<CString>& jids, ReplyFn reply, AsyContext* context) {
    PresenceHelper::SendSubscriptionIq(m_viz, m_replies, UnSubscribeBody(jids),
                                       IVizClient::ReplyFn(this, &StatusProto::OnUnSubscribe), reply, context);
}

// ---- texts

CString StatusProto::PresenceText(const DeviceInfo& info) {
    // Offline uses the short stanza; the device fields are not looked at.
    if (info.status == PresenceHelper::kShowOffline) return kUnavailable;
    using XmlHelper::EscapeXml;
    // The arguments must stay in the order of the placeholders in kPresence, because the format
    // matches them by position. The first-login flag ends up in tnStatus.
    return FormatW(kPresence, PresenceHelper::ShowValueToText(info.status), EscapeXml(PresenceHelper::ClientInfoNs()),
                   EscapeXml(info.version), info.firstLogin ? u"localFirstLogin" : u"normal",
                   EscapeXml(info.network), EscapeXml(info.deviceId), EscapeXml(info.deviceName),
                   EscapeXml(info.system));
}

CString StatusProto::SubscribeBody(const std::vector<CString>& jids) {
    CString items;
    ProtoHelper::AppendItems(u"user", u"jid", jids, items);
    return u"<subscribe>" + items + u"</subscribe>";
}

CString StatusProto::UnSubscribeBody(const std::vector<CString>& jids) {
    CString items;
    ProtoHelper::AppendItems(u"user", u"jid", jids, items);
    return u"<unSubscribe>" + items + u"</unSubscribe>";
}

// ---- replies

SubscribeReply StatusProto::ReadSubscribeReply(const IqResult& result) {
    SubscribeReply reply;
    // Sets reply.code as well. Without a subscribe element the reply goes back with that code and
    // no items.
    const TiXmlElement* node = VizHelper::GetIqResult(result, "/subscribe", reply.code);
    if (!node) return reply;
    for (const TiXmlElement* user = node->FirstChildElement("user"); user; user = user->NextSiblingElement("user")) {
        PresenceItem item;
        // The controller keys its records by bare JID, so a full JID such as ann@host/kx has to
        // become ann@host and kx. A person with two resources is listed as two items.
        VizHelper::SplitJidResource(Attribute(user, "jid"), item.jid, item.resource);
        if (item.jid.IsEmpty()) continue;  // names nobody
        item.show = PresenceHelper::ShowTextToValue(Attribute(user, "show"));
        reply.items.push_back(item);
    }
    return reply;
}

int StatusProto::ReadUnSubscribeReply(const IqResult& result) {
    // Stays at -1, a failure, unless the helper reads another code from the result.
    int code = -1;
    VizHelper::GetIqResultAt(result, std::string(), code);
    return code;
}

void StatusProto::OnSubscribe(AsyContext* carrier, void* result) {
    SubscribeReply reply = ReadSubscribeReply(*static_cast<IqResult*>(result));
    // The reply is a local passed by address, so the receiver must copy what it wants to keep
    // before it returns.
    m_replies.Take(carrier->RequestId(), &reply);
}

void StatusProto::OnUnSubscribe(AsyContext* carrier, void* result) {
    // Passed on as an int, which is what the unsubscribe handler of the controller casts it back
    // to.
    int code = ReadUnSubscribeReply(*static_cast<IqResult*>(result));
    m_replies.Take(carrier->RequestId(), &code);
}

// ---- presences

void StatusProto::OnPresence(const CString& jid, const CString& resource, int code, const CString&) {
    if (!PresenceHelper::IsWatchedPresence(jid, code)) return;
    PresenceItem item;
    item.jid = jid;
    item.resource = resource;
    // Listeners deal in show values and never see the client library's own codes.
    item.show = PresenceHelper::LibraryCodeToShowValue(code);
    PresenceReceived.Emit(item);
}
