/*
 * Writes requests about tenements, departments and vCards as XML, sends them through the XMPP
 * client and turns the answers and the service's pushes into records. Send hands the completion to
 * MappedIq with m_replies and gives the IQ a ReplyContext naming the kind of request; OnReply
 * switches on that kind, fills a result and takes the completion out by its number. Requests
 * without a completion go through SendUnanswered or, as a plain message, SendProcessed. Pushes
 * arrive in OnMessage, which checks the namespace and the sender before it emits a signal.
 * ParseTeneRecord serves both live pushes and pulled notifications. Load has to find the client
 * first, and sending and receiving belong to the UI thread.
 */
#include "Module/Service/Proto_/Proto_Org.h"

#include <tinyxml.h>

#include <algorithm>
#include <climits>

#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/ProtoText.h"
#include "Module/Service/Proto_/PushFields.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

using proto_text::Text;
using proto_text::ToInt;

constexpr const char* kProtoOrgTag = "OrgProto";

using XmlHelper::Attribute;
using PushFields::ChildAttribute;
using PushFields::UnlessFalse;
using XmlHelper::ChildText;
using XmlHelper::EscapeXml;
using XmlHelper::ForEachChild;


// Gives one entry per child of that name, in document order. A child without text still gets its
// entry, so the number of entries equals the number of elements.
std::vector<CString> ChildTexts(const TiXmlElement* e, const char* name) {
    std::vector<CString> texts;
    ForEachChild(e, name, [&](const TiXmlElement& c) { texts.push_back(Text(c.GetText())); });
    return texts;
}


// AppendItems writes into an output parameter; this wrapper returns the string instead, so that a
// list can stand inside the concatenated request bodies below.
CString Items(const char16_t* element, const char16_t* attribute, const std::vector<CString>& values) {
    CString out;
    ProtoHelper::AppendItems(element, attribute, values, out);
    return out;
}

// The first child element of the message's xqEvent, or null.
const TiXmlElement* EventOf(const TiXmlElement* message) {
    // A null message is allowed: a pulled notification without content or message reaches this
    // point as null, and the parsers then report that they did not take it.
    const TiXmlElement* event = message ? message->FirstChildElement("xqEvent") : nullptr;
    return event ? event->FirstChildElement() : nullptr;
}

}  // namespace

// Goes out with the IQ and comes back to OnReply as its context. It holds what the answer is not
// asked for: which request it belongs to, and the values of the call that the result has to
// repeat.
class CProto_Org::ReplyContext : public AsyContext {
public:
    ReplyContext(int requestId, Reply kind, CString extra) : m_kind(kind), m_extra(std::move(extra)) {
        // The base's user word holds the request number here, which is why the caller's own user
        // word needs a separate field, m_tag.
        m_user = requestId;
    }
    // Selects the case in OnReply, and with it the element that is looked for and the result type
    // the completion receives.
    Reply m_kind;
    CString m_extra;             // GetFullDepartment: the tenement id
    std::intptr_t m_tag = 0;     // GetVCard, GetVCardWithVersions: the caller context's user word
};

CProto_Org::~CProto_Org() {
    // m_viz is a plain pointer and the client may be gone by the time this module is destroyed. It
    // is used only while the registry still holds that same client; otherwise its signal went with
    // it and there is nothing to disconnect.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz) m_viz->MessageReceived.Disconnect(this, &CProto_Org::OnMessage);
}

void CProto_Org::Load() {
    // Without a client m_viz stays null and no push is received; SendUnanswered and SendProcessed
    // test for it and return without sending.
    m_viz = GetModule<IVizClient>();
    if (!m_viz) {
        KLOG_ERROR(kProtoOrgTag, u"no XMPP client: older organisation requests cannot be sent");
        return;
    }
    m_viz->MessageReceived.Connect(this, &CProto_Org::OnMessage);
}

// ---- requests

void CProto_Org::Send(Reply kind, const CString& type, const CString& service, const CString& ns, const CString& body,
                      int timeoutMs, ReplyFn done, AsyContext* context, const CString& extra) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The caller's user word is copied now, because the context itself goes along with the
    // completion. A call without a context gets tag 0. Of the answers, only those to the two
    // requests for vCards by jid pass the tag on.
    const std::intptr_t tag = context ? context->m_user : 0;
    // The service is addressed in the domain of the user who is signed in at the time of the call,
    // the same domain OnMessage expects pushes from.
    const CString iq = VizHelper::FormatIq(type, service, CurrentUserOrEmpty().domain, ns, body);
    // The carrier is made by a callback because its number is known only inside MappedIq::Send.
    // OnReply depends on the carrier holding the number its completion is filed under; with
    // another number Take would not find it.
    MappedIq::Send(m_viz, m_replies, done, context, iq, IVizClient::ReplyFn(this, &CProto_Org::OnReply), timeoutMs,
                   kSends, [kind, extra, tag](int id) {
                       auto* carrier = new ReplyContext(id, kind, extra);
                       carrier->m_tag = tag;
                       return carrier;
                   });
}

// For requests whose outcome nobody waits for. The reply goes to OnIgnoredReply, so the caller
// learns neither of success nor of failure, and nothing is filed in m_replies.
void CProto_Org::SendUnanswered(const CString& body) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_viz) return;
    const CString iq = VizHelper::FormatIq(u"get", VizDefine::kServiceOrganization, CurrentUserOrEmpty().domain,
                                           VizDefine::kNsOrg, body);
    // The carrier needs a request number even though no completion is registered under it.
    const int id = RequestCounter::Next();
    m_viz->SendIq(iq, IVizClient::ReplyFn(this, &CProto_Org::OnIgnoredReply), MappedIq::Carrier(id), kTimeoutMs,
                  kSends);
}

// Short form for the organisation service with the usual timeout. Requests that need another
// service, a longer timeout or an extra value call Send directly. The macro is undefined after the
// last request.
#define ORG_SEND(kind, type, body, done, context) \
    Send(kind, type, VizDefine::kServiceOrganization, VizDefine::kNsOrg, body, kTimeoutMs, done, context)

// Only 1 asks for the departments; 0, 2 or -1 all give "false".
static const char16_t* IncludeDeps(int includeDeps) { return includeDeps == 1 ? u"true" : u"false"; }

// The name becomes element text and has to be escaped: an unescaped "R&D" would make the whole IQ
// malformed. The answer is read like that of GetTenement, as a single tenement.
void CProto_Org::CreateTenement(const CString& name, ReplyFn done, AsyContext* context) {
    ORG_SEND(Reply::CreateTenement, u"set", FormatW(u"<createTenement><name>%s</name></createTenement>", EscapeXml(name)),
             done, context);
}

// The completion receives a CodeResult: nothing but the code is read from the answer.
void CProto_Org::ExitTenement(const CString& tenementId, ReplyFn done, AsyContext* context) {
    ORG_SEND(Reply::ExitTenement, u"set",
             FormatW(u"<exitTenement><tenement id=\"%s\" /></exitTenement>", EscapeXml(tenementId)), done, context);
}

// The answer is read in the single form of ReadTenement, where administrators are element texts;
// GetTenements uses the list form, where they are jid attributes.
void CProto_Org::GetTenement(int includeDeps, ReplyFn done, AsyContext* context) {
    ORG_SEND(Reply::GetTenement, u"get", FormatW(u"<getTenement includeDeps='%s' />", IncludeDeps(includeDeps)), done,
             context);
}

void CProto_Org::GetTenements(int includeDeps, ReplyFn done, AsyContext* context) {
    ORG_SEND(Reply::GetTenements, u"get", FormatW(u"<getTenements includeDeps='%s' />", IncludeDeps(includeDeps)),
             done, context);
}

// The answer brings the address of the download, not the organisation data, so the completion
// still has to fetch it. This is the one request here with kDownloadTimeoutMs.
void CProto_Org::DownloadOrg2(ReplyFn done, AsyContext* context) {
    Send(Reply::DownloadUrl, u"get", VizDefine::kServiceOrganization, VizDefine::kNsOrg,
         u"<downloadOrg2 type='all' isGzip='true' />", kDownloadTimeoutMs, done, context);
}

// Shares its result type with DownloadOrg2; only the element the address is read from differs.
void CProto_Org::DownloadOrgDigestCsv(ReplyFn done, AsyContext* context) {
    ORG_SEND(Reply::DigestUrl, u"get", u"<downloadOrgDigestCsv type='default' />", done, context);
}

// All departments go into one request. Unlike GetVCard, an empty list is not answered locally but
// sent as an empty element.
void CProto_Org::GetUsersByDepartment(const std::vector<CString>& departmentIds, ReplyFn done, AsyContext* context) {
    ORG_SEND(Reply::UsersByDepartment, u"get",
             u"<getUsersByDepartment>" + Items(u"department", u"id", departmentIds) + u"</getUsersByDepartment>", done,
             context);
}

void CProto_Org::GetVCard(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) {
    // With nothing to ask for, the completion gets an empty result with code 0 and no IQ is sent.
    // A caller therefore has to be ready for an answer without any network round trip. The result
    // is a local variable, so its address must not be kept.
    if (jids.empty()) {
        ORG::VCardsResult empty;
        empty.Code = 0;
        CompleteRequest(done, context, &empty);
        return;
    }
    ORG_SEND(Reply::VCards, u"get",
             u"<getVCard withDn='true' withCategory='true'>" + Items(u"user", u"jid", jids) + u"</getVCard>", done,
             context);
}

// The attributes differ from user to user, so the items are written here rather than with Items.
// The answer is handled as for GetVCard, including the list of jids without a card.
void CProto_Org::GetVCardWithVersions(const std::vector<ORG::VCardVersionItem>& items, ReplyFn done,
                                      AsyContext* context) {
    if (items.empty()) {
        ORG::VCardsResult empty;
        empty.Code = 0;
        CompleteRequest(done, context, &empty);
        return;
    }
    CString users;
    for (const ORG::VCardVersionItem& i : items) {
        // LocalVersion alone decides the form. An item with an empty LocalVersion but a set
        // MainVersion is asked for by jid only, and its MainVersion is not sent.
        if (i.LocalVersion.IsEmpty()) {
            users.AppendFormat(u"<user jid='%s' />", EscapeXml(i.Jid));
        } else {
            users.AppendFormat(u"<user jid='%s' localVersion='%s' mainVersion ='%s'/>", EscapeXml(i.Jid),
                               EscapeXml(i.LocalVersion), EscapeXml(i.MainVersion));
        }
    }
    ORG_SEND(Reply::VCards, u"get", u"<getVCard withDn='true' withCategory='true'>" + users + u"</getVCard>", done,
             context);
}

// Changes one attribute in one tenement, named by its key. The answer brings the new version
// numbers, not the card, so the caller has to apply the value to its own copy.
void CProto_Org::UpdateVCard(const CString& key, const CString& tenementId, const CString& value, ReplyFn done,
                             AsyContext* context) {
    ORG_SEND(Reply::UpdateVCard, u"set",
             FormatW(u"<updateVCard><attr id='%s' tenementId='%s'>%s</attr></updateVCard>", EscapeXml(key),
                     EscapeXml(tenementId), EscapeXml(value)),
             done, context);
}

// OnReply turns each item of the answer into one record with its list of name and text pairs;
// several tenements can be asked for at once.
void CProto_Org::GetVCardMetasByTenement(const std::vector<CString>& tenementIds, ReplyFn done, AsyContext* context) {
    ORG_SEND(Reply::Metas, u"set",
             u"<getVCardMetasByTenement>" + Items(u"tenement", u"id", tenementIds) + u"</getVCardMetasByTenement>",
             done, context);
}

// Users and rooms travel in one body, users first. As the result puts all answers into both of its
// lists, a caller has to look entries up by jid and cannot tell a user from a room by the list it
// is in.
void CProto_Org::IsChatAvailable(const std::vector<CString>& userJids, const std::vector<CString>& roomJids,
                                 ReplyFn done, AsyContext* context) {
    Send(Reply::ChatAvailable, u"get", VizDefine::kServicePrivacy, VizDefine::kNsPrivileges,
         u"<isChatAvailable>" + Items(u"withUser", u"jid", userJids) + Items(u"withChatRoom", u"jid", roomJids) +
             u"</isChatAvailable>",
         kTimeoutMs, done, context);
}

// The path read from the answer ends in a single user, so the result describes one account, with
// possibly several tenement ids.
void CProto_Org::GetUsersWithAuthKey(const CString& key, ReplyFn done, AsyContext* context) {
    Send(Reply::AuthKey, u"get", VizDefine::kServiceUtils, VizDefine::kNsUtils,
         FormatW(u"<getUsersWithAuthKey><user key='%s' /></getUsersWithAuthKey>", EscapeXml(key)), kTimeoutMs, done,
         context);
}

// Sends the same kind of key as GetUsersWithAuthKey, but the result is a list and can hold several
// users.
void CProto_Org::QueryUserBaseInfo(const CString& key, ReplyFn done, AsyContext* context) {
    Send(Reply::BaseInfo, u"get", VizDefine::kServiceUtils, VizDefine::kNsUtils,
         FormatW(u"<queryUserBaseInfo><user key='%s' /></queryUserBaseInfo>", EscapeXml(key)), kTimeoutMs, done,
         context);
}

// Both passwords are element text and are escaped, as a "<" or "&" in one would otherwise break
// the request. The result differs from the others: code 0 or -1, plus the server's reason.
void CProto_Org::ModifyPwd(const CString& oldPwd, const CString& newPwd, ReplyFn done, AsyContext* context) {
    Send(Reply::ModifyPwd, u"get", VizDefine::kServicePrivacy, VizDefine::kNsPrivacy,
         FormatW(u"<modifyPwd><oldPwd>%s</oldPwd><newPwd>%s</newPwd></modifyPwd>", EscapeXml(oldPwd),
                 EscapeXml(newPwd)),
         kTimeoutMs, done, context);
}

// Several users can be invited at once, with one tenement element before them. The tabs are only
// white space between the elements.
void CProto_Org::Invite(const CString& tenementId, const std::vector<CString>& userJids) {
    SendUnanswered(FormatW(u"<invite>\t\t<tenement id='%s' />%s\t\t</invite>", EscapeXml(tenementId),
                           Items(u"user", u"jid", userJids)));
}

// Withdraws the invitation of one user per call, where Invite takes a list.
void CProto_Org::CancelInvite(const CString& tenementId, const CString& userJid) {
    SendUnanswered(FormatW(u"<cancelInvite>\t\t\t\t\t  <tenement id='%s' />\t\t\t\t\t  <user jid='%s'/>\t\t\t\t\t  "
                           u"</cancelInvite>",
                           EscapeXml(tenementId), EscapeXml(userJid)));
}

// The invitation is identified by the tenement together with the administrator's jid, not by a
// message id. RefuseInvite takes the same pair.
void CProto_Org::AcceptInvite(const CString& tenementId, const CString& adminJid) {
    SendUnanswered(FormatW(u"<acceptInvite>\t\t\t\t\t  <tenement id='%s' />\t\t\t\t\t  <admin jid='%s'/>\t\t\t\t\t  "
                           u"</acceptInvite>",
                           EscapeXml(tenementId), EscapeXml(adminJid)));
}

void CProto_Org::RefuseInvite(const CString& tenementId, const CString& adminJid) {
    SendUnanswered(FormatW(u"<refuseInvite>\t\t\t\t\t  <tenement id='%s' />\t\t\t\t\t  <admin jid='%s'/>\t\t\t\t\t  "
                           u"</refuseInvite>",
                           EscapeXml(tenementId), EscapeXml(adminJid)));
}

// Reports notifications as handled. This is a message, not an IQ, so there is no reply, no request
// number and no completion.
void CProto_Org::SendProcessed(const std::vector<CString>& messageIds) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_viz) return;
    const CurrentUserInfo me = CurrentUserOrEmpty();
    // The first id is written as an attribute and all ids again as children. For the ids a and b
    // that gives messageId='a' and the children a and b. An empty list leaves both out, but the
    // message is still sent.
    const CString attribute =
        messageIds.empty() ? CString() : FormatW(u" messageId='%s'", EscapeXml(messageIds.front()));
    CString items;
    ProtoHelper::AppendTextElements(u"messageId", messageIds, items);
    m_viz->SendXml(FormatW(u"\t\t\t\t  <message to='%s.%s' type='normal' id='%s' from='%s'>\t\t\t\t  <xqEvent "
                           u"xmlns='%s'>\t\t\t\t  <processed %s >%s</processed>\t\t\t\t  </xqEvent>\t\t\t\t  "
                           u"</message>",
                           VizDefine::kServiceMessage, EscapeXml(me.domain), Utility::NewGuidString(),
                           EscapeXml(me.fullJid), VizDefine::kNsMessageState, attribute, items));
}

// Asks for organisation notifications only, oldest first from the start time, up to 10000 in one
// answer. OnReply sorts them into invitations and changes.
void CProto_Org::PullNotification(const Poco::LocalDateTime& startTime, ReplyFn done, AsyContext* context) {
    Send(Reply::Pull, u"get", VizDefine::kServiceMessage, VizDefine::kNsMessage,
         FormatW(u"\t\t\t\t\t<pullNotification>\t\t\t\t\t<startTime>%s</startTime>\t\t\t\t\t<withProtocol>\t\t\t\t\t"
                 u"<namespace>xq:viz:org</namespace>\t\t\t\t\t</withProtocol>\t\t\t\t\t<isASC>true</isASC>\t\t\t\t\t"
                 u"<maxNumber>10000</maxNumber>\t\t\t\t\t</pullNotification>",
                 VizHelper::ServerTimeToString(startTime)),
         kTimeoutMs, done, context);
}

// Selects cards by a time window instead of by jid. The start index is fixed at 0 and the number
// at 30, so one call asks for at most 30 cards; a caller that expects more has to narrow the
// window.
void CProto_Org::GetVCards(const CString& tenementId, const Poco::LocalDateTime& startTime,
                           const Poco::LocalDateTime& endTime, ReplyFn done, AsyContext* context) {
    ORG_SEND(Reply::VCardWindow, u"get",
             FormatW(u"<getVCards type='mainVersion'>\t\t\t\t\t  <scope>'all'</scope>\t\t\t\t\t  "
                     u"<tenementId>%s</tenementId>\t\t\t\t\t  <startTime>%s</startTime>\t\t\t\t\t  "
                     u"<endTime>'%s'</endTime>\t\t\t\t\t  <includeVCard>true</includeVCard>\t\t\t\t\t  "
                     u"<withDn>true</withDn>\t\t\t\t\t  <startIndex>0</startIndex>\t\t\t\t\t  "
                     u"<maxNumber>30</maxNumber>\t\t\t\t\t  </getVCards>",
                     EscapeXml(tenementId), VizHelper::ServerTimeToString(startTime),
                     VizHelper::ServerTimeToString(endTime)),
             done, context);
}

// An empty list completes with code 0 without a request. Otherwise the answer gives the current
// versions of the cards, which lets the caller see which of its copies are out of date.
void CProto_Org::SubscribeVCard(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) {
    if (jids.empty()) {
        ORG::VCardVersionsResult empty;
        empty.Code = 0;
        CompleteRequest(done, context, &empty);
        return;
    }
    Send(Reply::Subscribe, u"set", VizDefine::kServiceSubscribe, VizDefine::kNsSubscribe,
         u"<subscribeVCard>" + Items(u"user", u"jid", jids) + u"</subscribeVCard>", kTimeoutMs, done, context);
}

// Goes to the organisation service, while SubscribeVCard goes to the subscription service. The
// result has the same type, but its list of versions stays empty.
void CProto_Org::UnSubscribeVCard(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) {
    if (jids.empty()) {
        ORG::VCardVersionsResult empty;
        empty.Code = 0;
        CompleteRequest(done, context, &empty);
        return;
    }
    ORG_SEND(Reply::UnSubscribe, u"set", u"<unSubscribeVCard>" + Items(u"user", u"jid", jids) + u"</unSubscribeVCard>",
             done, context);
}

// The tenement id goes along as the extra value, because the result takes it from the request and
// not from the answer.
void CProto_Org::GetFullDepartment(const CString& userJid, const CString& tenementId, ReplyFn done,
                                   AsyContext* context) {
    Send(Reply::FullDepartment, u"get", VizDefine::kServiceOrganization, VizDefine::kNsOrg,
         FormatW(u"<getFullDepartment>\t\t                <user jid='%s' />\t\t\t\t\t\t<tenement id='%s' />\t\t     "
                 u"          </getFullDepartment>",
                 EscapeXml(userJid), EscapeXml(tenementId)),
         kTimeoutMs, done, context, tenementId);
}

#undef ORG_SEND

// ---- replies

ORG::TenementEntry CProto_Org::ReadTenement(const TiXmlElement* e, bool list) {
    // Reads two forms of a tenement: the entries of getTenements (list true) and the single one of
    // createTenement and getTenement. They differ in the icon, in how administrators are written
    // and in the name of the department's version attribute.
    ORG::TenementEntry entry;
    TenementInfo& t = entry.Tenement;
    // The presence of the id element decides validity. Without it the entry comes back with Valid
    // not set to 1, so callers have to test Valid before using it; an id element that is there but
    // empty still passes.
    if (!e || !e->FirstChildElement("id")) return entry;
    t.Valid = 1;
    t.Id = ChildText(e, "id");
    t.SipCode = ChildText(e, "sipCode");
    t.Name = ChildText(e, "name");
    t.ShortName = ChildText(e, "shortName");
    if (list) t.Icon = ChildText(e, "icon");
    t.IsVoiceGatawayEnabled = UnlessFalse(e, "isVoiceGatawayEnabled");
    t.ShowTopDepartment = UnlessFalse(e, "showTopDepartment");
    t.FetchChild = UnlessFalse(e, "fetchChild");
    // In a list an administrator is a jid attribute, in a single tenement the text of the element;
    // reading the wrong form would give entries without a jid.
    auto person = [list](const TiXmlElement& a) { return list ? Attribute(&a, "jid") : Text(a.GetText()); };
    ForEachChild(e, "superAdmin", [&](const TiXmlElement& a) { t.SuperAdmins.push_back(person(a)); });
    ForEachChild(e, "admin", [&](const TiXmlElement& a) { t.Admins.push_back(person(a)); });
    ForEachChild(e->FirstChildElement("departments"), "department", [&](const TiXmlElement& d) {
        DepartmentInfo department;
        department.Id = Attribute(&d, "id");
        department.Name = Attribute(&d, "name");
        department.ParentId = Attribute(&d, "parentId");
        // The same department version is called "version" in a list and "orgVersion" in a single
        // tenement.
        department.Version = Attribute(&d, list ? "version" : "orgVersion");
        department.OrderId = ToInt(Attribute(&d, "order"));
        department.MemberCount = ToInt(Attribute(&d, "memberCount"));
        entry.Departments.push_back(std::move(department));
    });
    return entry;
}

// Keeps the latest cards alive after the completion has returned. Cards leave by age, not by jid,
// so the same person read twice takes two places. A card that drops out stays valid for whoever
// holds the returned pointer, as ownership is shared, and nobody can change it for the others
// because it is const.
std::shared_ptr<const VCard> CProto_Org::Retain(VCard card) {
    auto shared = std::make_shared<const VCard>(std::move(card));
    m_vcards.push_back(shared);
    if (m_vcards.size() > kMaxRetainedVCards) m_vcards.pop_front();
    return shared;
}

void CProto_Org::OnReply(AsyContext* context, void* argument) {
    // The cast holds because Send is the only place that pairs this handler with a context, and it
    // makes a ReplyContext; SendUnanswered uses another handler for its different carrier.
    const auto* carrier = static_cast<ReplyContext*>(context);
    const IqResult& reply = *static_cast<IqResult*>(argument);
    // Each case below fills a local result and ends with Take and a return. A new case has to do
    // the same, or its completion stays in m_replies uncalled. The result lives only as long as
    // the Take call, so a completion must copy what it wants to keep.
    const int id = MappedIq::RequestId(carrier);
    // Looks up the operation's element and stores the code of the reply. The element can be null;
    // the result then goes out with its code and its other fields as they were constructed.
    auto check = [&reply](const char* path, int& code) { return VizHelper::GetIqResult(reply, path, code); };
    switch (carrier->m_kind) {
        case Reply::CreateTenement:
        case Reply::GetTenement: {
            ORG::TenementResult r;
            const TiXmlElement* e =
                check(carrier->m_kind == Reply::CreateTenement ? "/createTenement" : "/getTenement", r.Code);
            if (e) r.Entry = ReadTenement(e, false);
            m_replies.Take(id, &r);
            return;
        }
        case Reply::ExitTenement: {
            ORG::CodeResult r;
            VizHelper::GetIqResultAt(reply, "", r.Code);
            m_replies.Take(id, &r);
            return;
        }
        case Reply::GetTenements: {
            ORG::TenementListResult r;
            // An entry without an id is added too, so the list can hold tenements whose Valid is
            // not 1.
            ForEachChild(check("/getTenements", r.Code), "tenement",
                         [&](const TiXmlElement& t) { r.Tenements->push_back(ReadTenement(&t, true)); });
            m_replies.Take(id, &r);
            return;
        }
        case Reply::DownloadUrl:
        case Reply::DigestUrl: {
            ORG::DownloadUrlResult r;
            const TiXmlElement* e =
                check(carrier->m_kind == Reply::DownloadUrl ? "/downloadOrg2" : "/downloadOrgDigestCsv", r.Code);
            if (e) r.Url = ChildText(e, "downloadURL");
            m_replies.Take(id, &r);
            return;
        }
        case Reply::UsersByDepartment: {
            ORG::DepartmentUsersResult r;
            ForEachChild(check("/getUsersByDepartment", r.Code), "department", [&](const TiXmlElement& d) {
                ORG::DepartmentUsers users{Attribute(&d, "id"), {}};
                // A department without users still gets its entry, with an empty list, so the
                // caller can tell it from a department the answer does not mention.
                ForEachChild(&d, "user", [&](const TiXmlElement& u) {
                    users.Users.push_back({Attribute(&u, "jid"), Attribute(&u, "modificationDate")});
                });
                r.Departments.push_back(std::move(users));
            });
            m_replies.Take(id, &r);
            return;
        }
        case Reply::VCards:
        case Reply::VCardWindow: {
            // A time window names no jids, so there is nothing that could be missing and no tag to
            // return; both belong to the requests by jid.
            const bool window = carrier->m_kind == Reply::VCardWindow;
            ORG::VCardsResult r;
            ForEachChild(check(window ? "/getVCards" : "/getVCard", r.Code), "user", [&](const TiXmlElement& u) {
                const CString jid = Attribute(&u, "jid");
                if (const TiXmlElement* vcard = u.FirstChildElement("vCard")) {
                    VCard card;
                    // The jid and the versions are attributes of the user element around the card,
                    // so they are set here and not left to the codec.
                    card.Id = jid;
                    card.Version = Attribute(&u, "version");
                    card.MainVersion = Attribute(&u, "mainVersion");
                    VCardCodec::FromXml(card, vcard);
                    r.VCards.push_back(Retain(std::move(card)));
                } else if (!window) {
                    // If a and b are asked for and b comes back without a vCard element, VCards
                    // holds a's card and MissingJids holds b. A jid the answer leaves out
                    // altogether appears in neither list.
                    r.MissingJids.push_back(jid);
                }
            });
            if (!window) r.Tag = carrier->m_tag;
            m_replies.Take(id, &r);
            return;
        }
        case Reply::UpdateVCard: {
            ORG::VCardVersionResult r;
            if (const TiXmlElement* e = check("/updateVCard", r.Code)) {
                r.Version = Attribute(e, "version");
                r.MainVersion = Attribute(e, "mainVersion");
            }
            m_replies.Take(id, &r);
            return;
        }
        case Reply::Metas: {
            ORG::VCardMetasResult r;
            ForEachChild(check("/getVCardMetasByTenement", r.Code), "item", [&](const TiXmlElement& item) {
                ORG::TenementMetas metas{Attribute(&item, "id"), Attribute(&item, "tenementId"), {}};
                ForEachChild(&item, "prop", [&](const TiXmlElement& p) {
                    metas.Props.push_back({Attribute(&p, "name"), Text(p.GetText())});
                });
                r.Metas.push_back(std::move(metas));
            });
            m_replies.Take(id, &r);
            return;
        }
        case Reply::ChatAvailable: {
            // The answers for users and rooms are not told apart by the service: both lists get every
            // answer, from the first withUser element on.
            ORG::ChatAvailabilityResult r;
            const TiXmlElement* e = check("/isChatAvailable", r.Code);
            for (const TiXmlElement* u = e ? e->FirstChildElement("withUser") : nullptr; u;
                 u = u->NextSiblingElement("user")) {
                // Only the text "false" means unavailable; a missing or different value counts as
                // available.
                const ORG::Availability a{Attribute(u, "jid"), Attribute(u, "isAvailable") == u"false" ? 0 : 1};
                r.Users.push_back(a);
                r.Rooms.push_back(a);
            }
            m_replies.Take(id, &r);
            return;
        }
        case Reply::AuthKey: {
            ORG::AuthKeyUserResult r;
            if (const TiXmlElement* e = check("/getUsersWithAuthKey/user", r.Code)) {
                r.Key = Attribute(e, "key");
                r.UserJid = ChildText(e, "userId");
                r.Name = ChildText(e, "name");
                r.UserStatus = ChildText(e, "userStatus");
                if (!r.UserJid.IsEmpty()) r.UserJid += u"@" + CurrentUserOrEmpty().domain;
                r.TenementIds = ChildTexts(e, "tenementId");
            }
            m_replies.Take(id, &r);
            return;
        }
        case Reply::BaseInfo: {
            ORG::UserBaseInfoResult r;
            ForEachChild(check("/queryUserBaseInfo/users", r.Code), "user", [&](const TiXmlElement& u) {
                r.Users.push_back({Attribute(&u, "jid"), ChildText(&u, "name"), ChildText(&u, "desc")});
            });
            m_replies.Take(id, &r);
            return;
        }
        case Reply::ModifyPwd: {
            ORG::PwdChangeResult r;
            // Reads the reply directly, since the reason for a failure lies in its error element
            // and not under the operation. Whatever the server's code was, a failure is reported
            // as -1.
            r.Code = reply.code == 0 ? 0 : -1;
            // A failed reply can come without an element or without an error in it; then ErrorType
            // and ErrorText stay empty beside code -1.
            const TiXmlElement* error = r.Code != 0 && reply.element ? reply.element->FirstChildElement("error") : nullptr;
            if (error) {
                r.ErrorType = Attribute(error, "type");
                // For "modify" the server's own text is passed on. For other types the name of the
                // first child stands in for it: type "auth" with a not-authorized child gives the
                // text "not-authorized".
                if (r.ErrorType == u"modify") {
                    r.ErrorText = ChildText(error, "text");
                } else if (const TiXmlElement* condition = error->FirstChildElement()) {
                    r.ErrorText = Text(condition->Value());
                }
            }
            m_replies.Take(id, &r);
            return;
        }
        case Reply::Pull: {
            ORG::NotificationPullResult r;
            ForEachChild(check("/pullNotification/notifications", r.Code), "notification",
                         [&](const TiXmlElement& n) {
                             TeneRecord invitation;
                             TeneRecord2 change;
                             // The flag belongs to the notification around the message, so it is
                             // set before parsing, which does not touch it. Only "false" marks an
                             // invitation as open; a missing element counts as processed.
                             invitation.Processed = ChildText(&n, "isProcessed") == u"false" ? 0 : 1;
                             const TiXmlElement* content = n.FirstChildElement("content");
                             const TiXmlElement* message = content ? content->FirstChildElement("message") : nullptr;
                             // The two parsers know different event names, so at most one takes a
                             // message, and one that neither knows is skipped. A failed first
                             // attempt leaves invitation half filled, which does no harm as it is
                             // then dropped. It also logs a line for each change.
                             if (ParseTeneRecord(message, invitation)) {
                                 r.Invitations.push_back(std::move(invitation));
                             } else if (ParseTeneRecord2(message, change)) {
                                 r.Changes.push_back(std::move(change));
                             }
                         });
            m_replies.Take(id, &r);
            return;
        }
        case Reply::Subscribe: {
            ORG::VCardVersionsResult r;
            ForEachChild(check("/subscribeVCard", r.Code), "user", [&](const TiXmlElement& u) {
                r.Versions.push_back({Attribute(&u, "jid"), Attribute(&u, "version"), Attribute(&u, "mainVersion")});
            });
            m_replies.Take(id, &r);
            return;
        }
        case Reply::UnSubscribe: {  // the reply's type alone
            ORG::VCardVersionsResult r;
            VizHelper::GetIqResultAt(reply, "", r.Code);
            m_replies.Take(id, &r);
            return;
        }
        case Reply::FullDepartment: {
            ORG::FullDepartmentResult r;
            if (const TiXmlElement* e = check("/getFullDepartment", r.Code)) {
                // Set only when the answer was found, so a failed request returns an empty
                // tenement id with its code.
                r.TenementId = carrier->m_extra;
                r.Departments = ChildTexts(e, "department");
            }
            m_replies.Take(id, &r);
            return;
        }
    }
}

// ---- notifications and pushes

int CProto_Org::StrToState(const CString& name) {
    // The position in this table plus one is the state: "doInvite" is 1 and "acceptInvite" 4.
    // Reordering or inserting names would change the numbers users of TeneRecord see.
    static const char16_t* const kNames[] = {u"doInvite",     u"invite",          u"doAcceptInvite", u"acceptInvite",
                                             u"doCancelInvite", u"cancelInvite", u"doRefuseInvite", u"refuseInvite"};
    // The bound repeats the length of the table and has to change with it.
    for (int i = 0; i < 8; ++i)
        if (name == kNames[i]) return i + 1;
    // This is also reached by ordinary pushes such as vCardUpdated, because OnMessage tries
    // ParseTeneRecord on them first; the line in the log is no sign of an error.
    KLOG_INFO(kProtoOrgTag, u"Tenement record type parse : %s", name);
    return 0;
}

// Numbers the changes separately from the invitations, again by position plus one.
// ParseTeneRecord2 depends on doExitTenement being 4 and exitTenement 5.
int CProto_Org::StrToState2(const CString& name) {
    static const char16_t* const kNames[] = {u"createTenement", u"updateTenement", u"deleteTenement",
                                             u"doExitTenement", u"exitTenement"};
    for (int i = 0; i < 5; ++i)
        if (name == kNames[i]) return i + 1;
    KLOG_INFO(kProtoOrgTag, u"Tenement Change Info type parse %s", name);
    return 0;
}

// Returns false when the message has no event or its name is not one of the invitation states. By
// then the ids, the name and the state have already been written, so a caller must discard the
// record on false.
bool CProto_Org::ParseTeneRecord(const TiXmlElement* message, TeneRecord& r) {
    const TiXmlElement* e = EventOf(message);
    if (!e) return false;
    r.MessageId = Attribute(message, "id");
    r.TenementId = ChildAttribute(e, "tenement", "id");
    r.TenementName = ChildAttribute(e, "tenement", "name");
    r.State = StrToState(Text(e->Value()));
    if (r.State == 0) return false;
    r.UserCount = ToInt(ChildAttribute(e, "tenement", "userCount"));
    r.CreationDate = PushFields::ServerTimeOrNow(ChildAttribute(e, "tenement", "creationDate"));
    r.Time = PushFields::ServerTimeOrNow(ChildAttribute(message, "delay", "stamp"));
    if (e->FirstChildElement("operator")) r.Operator = FullJid::Parse(ChildAttribute(e, "operator", "jid"));
    // The person named decides the identity of the record. With an administrator it is the
    // tenement id alone, one record per tenement. With a user the jid is appended, so tenement T1
    // and user u@d give "T1u@d", and several users invited to one tenement keep separate records.
    r.Jid = ChildAttribute(e, "admin", "jid");
    if (!r.Jid.IsEmpty()) {
        r.AdminName = ChildAttribute(e, "admin", "name");
        r.Id = r.TenementId;
    } else {
        r.Jid = ChildAttribute(e, "user", "jid");
        r.Id = r.TenementId + r.Jid;
    }
    return true;
}

// Used for pulled notifications; live pushes with the same names go through the signals in
// OnMessage instead. As with ParseTeneRecord, false can leave the record partly written.
bool CProto_Org::ParseTeneRecord2(const TiXmlElement* message, TeneRecord2& c) {
    const TiXmlElement* e = EventOf(message);
    if (!e) return false;
    c.TenementId = ChildAttribute(e, "tenement", "id");
    c.Time = PushFields::ServerTimeOrNow(ChildAttribute(message, "delay", "stamp"));
    c.State = StrToState2(Text(e->Value()));
    if (c.State == 0) return false;
    // State 4 is doExitTenement, which names its operator with a full jid; state 5 is
    // exitTenement, which names the user who left. The other changes concern the tenement alone
    // and leave both fields as they were.
    if (c.State == 4) c.Operator = FullJid::Parse(ChildAttribute(e, "operator", "jid"));
    if (c.State == 5) c.UserJid = ChildAttribute(e, "user", "jid");
    return true;
}

void CProto_Org::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!head || !stanza) return;
    // The signal brings all kinds of messages, so those outside these three namespaces are dropped
    // before any further work. Two of them belong to the organisation service but carry
    // differently built events and are handled apart.
    const bool organisation = head->eventNs == VizDefine::kNsOrganization;
    const bool org = head->eventNs == VizDefine::kNsOrg;
    const bool state = head->eventNs == VizDefine::kNsMessageState;
    if (!organisation && !org && !state) return;
    CString name;
    const TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event) return;

    // Only the account's own services speak for the directory and its notifications.
    const CurrentUserInfo me = CurrentUserOrEmpty();
    // Receipts are accepted from the message service, from the user's own account, or without a
    // sender, which in XMPP stands for the own account. Organisation events must come from the
    // organisation service of the user's own domain; without this check any contact could send a
    // message that looks like a directory change.
    const bool trusted =
        state ? (head->fromBare.IsEmpty() || head->fromBare.CompareNoCase(me.bareJid) == 0 ||
                 VizHelper::IsFromService(*head, VizDefine::kServiceMessage, me.domain))
              : VizHelper::IsFromService(*head, VizDefine::kServiceOrganization, me.domain);
    if (!trusted) {
        KLOG_WARN(kProtoOrgTag, u"%s push from %s ignored: not the account's service", name, head->fromBare);
        return;
    }

    // Events of this namespace keep their values in child elements, not in attributes. Names other
    // than these three are ignored.
    if (organisation) {
        if (name == u"inviteUser" || name == u"removeUser") {
            const ORG::UserTenementEvent e{ChildText(event, "tenementId"), ChildText(event, "tenementName"),
                                           ChildText(event, "adminName")};
            (name == u"inviteUser" ? UserInvited : UserRemoved).Emit(e);
        } else if (name == u"userRoleChanged") {
            UserRoleChanged.Emit(ORG::RoleChange{ChildText(event, "oldRole"), ChildText(event, "newRole")});
        }
        return;
    }
    if (state) {
        if (name != u"processed") return;
        std::vector<CString> ids;
        // Takes both forms, the attribute first and then the children, without removing
        // duplicates. The form SendProcessed writes for a and b is therefore read as a, a, b, and
        // receivers have to cope with repeated ids or an empty list.
        if (event->Attribute("messageId")) ids.push_back(Attribute(event, "messageId"));
        for (CString& id : ChildTexts(event, "messageId")) ids.push_back(std::move(id));
        NotificationsProcessed.Emit(ids);
        return;
    }

    TeneRecord record;
    // The whole stanza is passed, not just the event, because the record also needs the message id
    // and the delay stamp. The invitation names do not occur in the chain below, so trying them
    // first hides none of those events.
    if (ParseTeneRecord(stanza, record)) {
        TenementRecordReceived.Emit(record);
        return;
    }
    // Shortens the chain below, where most values are attributes of a child of the event;
    // doUpdateVCard has them on the event itself and reads them directly.
    auto of = [event](const char* child, const char* attribute) { return ChildAttribute(event, child, attribute); };
    if (name == u"removeMember") {
        MemberRemoved.Emit(ORG::MemberRemovedInfo{of("tenement", "id"), of("tenement", "name"), of("user", "jid"),
                                                  of("admin", "jid"), of("admin", "name")});
    } else if (name == u"createTenement") {
        // The signals for created, updated and deleted tenements carry only the id, so a receiver
        // that needs the details has to ask for them, for instance with GetTenement.
        TenementCreated.Emit(of("tenement", "id"));
    } else if (name == u"updateTenement") {
        TenementUpdated.Emit(of("tenement", "id"));
    } else if (name == u"deleteTenement") {
        TenementDeleted.Emit(of("tenement", "id"));
    } else if (name == u"doExitTenement") {
        // The exit of the own account gives the operator as a parsed full jid; the exit of another
        // member below gives a plain user jid.
        SelfExitedTenement.Emit(ORG::SelfExitInfo{of("tenement", "id"), FullJid::Parse(of("operator", "jid"))});
    } else if (name == u"exitTenement") {
        MemberExitedTenement.Emit(ORG::MemberExitInfo{of("tenement", "id"), of("user", "jid")});
    } else if (name == u"vCardUpdated") {
        const ORG::VCardVersionEntry e{of("user", "jid"), of("user", "version"), of("user", "mainVersion")};
        KLOG_INFO(kProtoOrgTag, u"VCardUpdated,jid:%s,mainVersion:%s,version:%s", e.Jid, e.MainVersion, e.Version);
        VCardChanged.Emit(e);
    } else if (name == u"asAdmin") {
        AdminGranted.Emit(of("tenement", "id"));
    } else if (name == u"loseAdmin") {
        AdminRevoked.Emit(of("tenement", "id"));
    } else if (name == u"doUpdateVCard") {
        // A change of the user's own card may come without a jid; the account's bare jid is filled
        // in, so receivers of VCardChanged can treat it like the change of any other card.
        ORG::VCardVersionEntry e{Attribute(event, "jid"), Attribute(event, "version"), Attribute(event, "mainVersion")};
        if (e.Jid.IsEmpty()) e.Jid = me.bareJid;
        KLOG_INFO(kProtoOrgTag, u"Own VCardUpdated,jid:%s,mainVersion:%s,version:%s", e.Jid, e.MainVersion, e.Version);
        VCardChanged.Emit(e);
    }
}
