/*
 * Asks the version service about the local version and reads the offers it returns or pushes. A
 * reply passes through OnQueryVersion, which ends the pending completion in m_replies; a push
 * passes through OnMessage, connected by Load, and is raised as Announced once ReadAnnouncement
 * accepts it. Both paths fill a VersionAnnouncement through ReadOffer, so they read the same
 * fields.
 */
#include "Module/Service/Proto_/Proto_Update.h"

#include <tinyxml.h>

#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kProtoUpdateTag = "ProtoUpdate";
constexpr const char* kPlatform = "windows";  // the server's name for this client's packages

}  // namespace

CProto_Update::~CProto_Update() {
    // The registry is asked again because the client may already be gone; m_viz is just compared
    // here, not dereferenced.
    if (IVizClient* viz = GetExistingModule<IVizClient>(); viz && viz == m_viz)
        viz->MessageReceived.Disconnect(this, &CProto_Update::OnMessage);
}

void CProto_Update::Load() {
    m_viz = GetModule<IVizClient>();
    if (m_viz) m_viz->MessageReceived.Connect(this, &CProto_Update::OnMessage);
}

CString CProto_Update::QueryVersionBody(const CString& localVersion) {
    // The platform is written out here and also held in kPlatform, which filters the pushes; the
    // two have to stay equal.
    return u"<queryVersion type='windows' localVersion='" + XmlHelper::EscapeXml(localVersion) + u"'/>";
}

void CProto_Update::QueryVersion(const CString& localVersion, ReplyFn completion, AsyContext* context) {
    const CString iq =
        VizHelper::FormatIq(u"get", VizDefine::kServiceVersion, CurrentUserOrEmpty().domain, VizDefine::kNsVersion, QueryVersionBody(localVersion));
    MappedIq::Send(m_viz, m_replies, completion, context, iq, IVizClient::ReplyFn(this, &CProto_Update::OnQueryVersion),
                   kIqTimeoutMs, kIqSends);
}

void CProto_Update::ReadOffer(const TiXmlElement* element, VersionAnnouncement& offer) {
    XmlHelper::GetChildText(element, "version", offer.version);
    XmlHelper::GetChildText(element, "downloadURL", offer.downloadUrl);
    XmlHelper::GetChildText(element, "downloadSHA256", offer.digest);
    XmlHelper::GetChildText(element, "extControl", offer.extControl);
    // The list is appended to below, so an offer that is reused would otherwise keep the log of
    // the previous one.
    offer.versionLog.clear();
    const TiXmlElement* log = element ? element->FirstChildElement("versionLog") : nullptr;
    for (const TiXmlElement* item = log ? log->FirstChildElement("item") : nullptr; item;
         item = item->NextSiblingElement("item")) {
        const char* text = item->GetText();
        // GetText returns null for an empty item. An empty string is stored for it, so the log
        // keeps its number of entries and their order.
        offer.versionLog.push_back(text ? StringHelper::Utf8ToCString(text) : CString());
    }
}

VersionQueryResult CProto_Update::ReadQueryVersion(const IqResult& result) {
    VersionQueryResult reply;
    const TiXmlElement* element = VizHelper::GetIqResult(result, "/queryVersion", reply.code);
    // With any other code the offer stays as constructed, so callers must check code before using
    // it.
    if (reply.code == 0) ReadOffer(element, reply.offer);
    return reply;
}

void CProto_Update::OnQueryVersion(AsyContext* context, void* result) {
    VersionQueryResult reply = ReadQueryVersion(*static_cast<IqResult*>(result));
    m_replies.Take(context->RequestId(), &reply);
}

bool CProto_Update::ReadAnnouncement(const StanzaHead& head, TiXmlElement* stanza, const CString& domain,
                                     VersionAnnouncement& offer) {
    if (head.eventNs != VizDefine::kNsVersion) return false;
    CString name;
    const TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event || name != u"clientVersionUpdate") return false;
    const char* type = event->Attribute("type");
    // The comparison is exact: a push of type Windows or one without a type is ignored. The
    // std::string makes it compare characters rather than pointers.
    if (!type || std::string(type) != kPlatform) return false;
    // The offer names a package to install: only the account's own version service speaks for it.
    if (!VizHelper::IsFromService(head, VizDefine::kServiceVersion, domain)) {
        KLOG_ERROR(kProtoUpdateTag, u"clientVersionUpdate from %s ignored: not the version service", head.fromBare);
        return false;
    }
    ReadOffer(event, offer);
    return true;
}

void CProto_Update::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    if (!head) return;
    VersionAnnouncement offer;
    // Listeners get a pointer to a local offer, valid only while Emit runs; one that needs it
    // later has to copy it.
    if (ReadAnnouncement(*head, stanza, CurrentUserOrEmpty().domain, offer)) Announced.Emit(&offer);
}
