/*
 * Turns the directory's requests into XMPP IQ stanzas, their replies into typed results, and the
 * organisation service's pushes into signals. A request method builds the XML body and names a
 * ReplyKind; Send hands both on with the caller's callback, and OnReply later picks the reader for
 * that kind. Complete then runs the reader and gives the result back through m_replies under the
 * request's id. Pushes take a separate path: OnMessage filters them by namespace and sender and
 * emits one signal for each event it knows. Load has to run before the first request or push,
 * since it obtains the client and connects to its messages.
 */
#include "Module/Org/OrgProto.h"

#include <tinyxml.h>

#include <algorithm>
#include <climits>

#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kOrgProtoTag = "Org";

using XmlHelper::Attribute;
using XmlHelper::ForEachChild;
using XmlHelper::ChildText;
using XmlHelper::EscapeXml;

// TinyXML returns null for an element that has no leading text, so null becomes an empty string
// here and the readers need no check of their own.
CString Text(const char* utf8) { return utf8 ? StringHelper::Utf8ToCString(utf8) : CString(); }

// Parses as 64 bits and clamps before narrowing, so a count too large for int stays at the limit
// instead of wrapping: 3000000000 becomes 2147483647, not a negative number.
int ToInt(const CString& text) {
    return static_cast<int>(std::clamp<std::int64_t>(StringHelper::CStringToInt64(text.GetString()), INT_MIN, INT_MAX));
}

const char16_t* BoolText(bool value) { return value ? u"true" : u"false"; }

// The vCard of a user element: its vCard child, with the JID and versions of the user element.
VCard ReadUser(const TiXmlElement& user) {
    VCard card;
    card.Id = Attribute(&user, "jid");
    card.Version = Attribute(&user, "version");
    card.MainVersion = Attribute(&user, "mainVersion");
    // The readers in OnReply call ReadUser only after finding a vCard child, so the pointer passed
    // here is not null. A new caller has to make the same check.
    VCardCodec::FromXml(card, user.FirstChildElement("vCard"));
    return card;
}

// An element without text still adds an empty string, so the list has one entry for each matching
// element, in document order. Code that uses the entries as URLs or ids must expect empty ones.
std::vector<CString> ChildTexts(const TiXmlElement* element, const char* name) {
    std::vector<CString> texts;
    ForEachChild(element, name, [&](const TiXmlElement& c) { texts.push_back(Text(c.GetText())); });
    return texts;
}

}  // namespace

// Travels with a request from Send to OnReply: the id finds the caller again in m_replies, and the
// kind tells which reader fits the reply. The caller's own context is not in here; it goes to
// MappedIq::Send beside this one.
class OrgProto::ReplyContext : public AsyContext {
public:
    ReplyContext(int requestId, ReplyKind kind) : m_requestId(requestId), m_kind(kind) { m_user = requestId; }
    int m_requestId;
    ReplyKind m_kind;
};

OrgProto::~OrgProto() {
    // The registry is asked again because the client may have gone before this object. m_viz is
    // only compared, and used only when the registry still holds that same client; otherwise the
    // pointer may dangle and must not be touched.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz) m_viz->MessageReceived.Disconnect(this, &OrgProto::OnMessage);
}

void OrgProto::Load() {
    m_viz = GetModule<IVizClient>();
    if (!m_viz) {
        KLOG_ERROR(kOrgProtoTag, u"no XMPP client: organisation requests cannot be sent");
        return;
    }
    // Replies come through the callback given with each request; this connection serves the pushes
    // alone. The destructor undoes it.
    m_viz->MessageReceived.Connect(this, &OrgProto::OnMessage);
}

// ---- requests

void OrgProto::Send(const char16_t* type, const CString& body, ReplyKind kind, int timeoutMs, ReplyFn done,
                    AsyContext* context) {
    // Nothing here locks m_replies, so requests have to start on the user-interface thread.
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The domain is read at every send and not kept, so a request made after another account has
    // logged in goes to that account's service.
    const CString iq =
        VizHelper::FormatIq(type, VizDefine::kServiceOrganization, CurrentUserOrEmpty().domain, VizDefine::kNsOrg, body);
    // The request id comes from MappedIq::Send, so the reply context is built by a callback that
    // receives it. The kind is captured by value, as this call's arguments may be gone when the
    // callback runs.
    MappedIq::Send(m_viz, m_replies, done, context, iq, IVizClient::ReplyFn(this, &OrgProto::OnReply), timeoutMs,
                   kSends, [kind](int id) { return new ReplyContext(id, kind); });
}

void OrgProto::GetTenements(bool includeDeps, ReplyFn done, AsyContext* context) {
    Send(u"get", FormatW(u"<getTenements includeDeps='%s' />", BoolText(includeDeps)), ReplyKind::Tenements,
         kTimeoutMs, done, context);
}

void OrgProto::GetTenement(const CString& tenementId, bool includeDeps, ReplyFn done, AsyContext* context) {
    Send(u"get", FormatW(u"<getTenement id='%s' includeDeps='%s' />", EscapeXml(tenementId), BoolText(includeDeps)),
         ReplyKind::Tenement, kTimeoutMs, done, context);
}

// The answer holds URLs, not the departments themselves: the Urls reader collects the texts of the
// url elements, and fetching them is left to the caller. LoadDepartmentMembers and LoadMainVCards
// are answered in the same form.
void OrgProto::LoadDepartments(const std::vector<CString>& tenementIds, ReplyFn done, AsyContext* context) {
    CString items;
    ProtoHelper::AppendItems(u"tenement", u"id", tenementIds, items);
    Send(u"get", u"<loadOrg type='departments'>" + items + u"</loadOrg>", ReplyKind::Urls, kTimeoutMs, done, context);
}

// Whole tenements and single departments can be asked for in one request; the tenements are
// written first. Each department carries the version the caller gives, and the request has a time
// limit of its own.
void OrgProto::LoadDepartmentMembers(const std::vector<CString>& tenementIds,
                                     const std::vector<OrgDepartmentRef>& departments, ReplyFn done,
                                     AsyContext* context) {
    CString items;
    ProtoHelper::AppendItems(u"tenement", u"id", tenementIds, items);
    for (const OrgDepartmentRef& d : departments)
        items.AppendFormat(u"<department id='%s' version='%s'/>", EscapeXml(d.Id), EscapeXml(d.Version));
    Send(u"get", u"<loadOrg type='departmentWithMember'>" + items + u"</loadOrg>", ReplyKind::Urls,
         kMembersTimeoutMs, done, context);
}

void OrgProto::LoadMainVCards(const std::vector<CString>& departmentIds, ReplyFn done, AsyContext* context) {
    CString items;
    // The version is sent empty for each department, so unlike LoadDepartmentMembers this request
    // tells the server nothing about what is already held.
    for (const CString& id : departmentIds) items.AppendFormat(u"<department id='%s' version=''/>", EscapeXml(id));
    Send(u"get", u"<loadOrg type='mainVCard'>" + items + u"</loadOrg>", ReplyKind::Urls, kTimeoutMs, done, context);
}

// Asks for one page only; nothing here requests the next. The caller moves startIndex on and can
// compare its progress with the total that the reply's count element gives.
void OrgProto::GetVCards(const Poco::LocalDateTime& startTime, int startIndex, int pageSize, ReplyFn done,
                         AsyContext* context) {
    Send(u"get",
         FormatW(u"<getVCards type='mainVersion' resultType='url'><scope>all</scope><startTime>%s</startTime>"
                 u"<includeVCard>true</includeVCard><withMeta>true</withMeta><startIndex>%d</startIndex>"
                 u"<maxNumber>%d</maxNumber></getVCards>",
                 VizHelper::ServerTimeToString(startTime), startIndex, pageSize),
         ReplyKind::VCardPage, kTimeoutMs, done, context);
}

// The reply sorts the users in two: those with a card go to vcards, those named without one to
// missing. A user the reply does not name at all is in neither list, so the two together may be
// shorter than the request.
void OrgProto::GetVCard(const std::vector<VCardVersionRef>& users, ReplyFn done, AsyContext* context) {
    CString items;
    for (const VCardVersionRef& u : users)
        items.AppendFormat(u"<user jid='%s' localVersion='%s' />", EscapeXml(u.Jid), EscapeXml(u.LocalVersion));
    Send(u"get", u"<getVCard withDn='true' withCategory='true'>" + items + u"</getVCard>", ReplyKind::VCards,
         kTimeoutMs, done, context);
}

void OrgProto::ExitTenement(const CString& tenementId, ReplyFn done, AsyContext* context) {
    Send(u"set", FormatW(u"<exitTenement><tenement id='%s' /></exitTenement>", EscapeXml(tenementId)),
         ReplyKind::Plain, kTimeoutMs, done, context);
}

// Sets one attribute per call. The value is element text typed by a user, so it is escaped like
// the attributes; a bare ampersand would break the stanza. The reply brings a result code only,
// not the changed card.
void OrgProto::UpdateVCard(const CString& key, const CString& tenementId, const CString& value, ReplyFn done,
                           AsyContext* context) {
    Send(u"set",
         FormatW(u"<updateVCard><attr id='%s' tenementId='%s'>%s</attr></updateVCard>", EscapeXml(key),
                 EscapeXml(tenementId), EscapeXml(value)),
         ReplyKind::Plain, kTimeoutMs, done, context);
}

void OrgProto::IsChatAvailable(const CString& jid, ReplyFn done, AsyContext* context) {
    Send(u"get", FormatW(u"<isChatAvailable><withUser jid='%s' /></isChatAvailable>", EscapeXml(jid)),
         ReplyKind::ChatAvailable, kTimeoutMs, done, context);
}

void OrgProto::GetFullDepartment(const CString& jid, const CString& tenementId, ReplyFn done, AsyContext* context) {
    Send(u"get",
         FormatW(u"<getFullDepartment><user jid='%s' /><tenement id='%s' /></getFullDepartment>", EscapeXml(jid),
                 EscapeXml(tenementId)),
         ReplyKind::FullDepartment, kTimeoutMs, done, context);
}

void OrgProto::SubscribeVCard(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) {
    CString items;
    ProtoHelper::AppendItems(u"user", u"jid", jids, items);
    Send(u"set", u"<subscribeVCard>" + items + u"</subscribeVCard>", ReplyKind::Versions, kTimeoutMs, done, context);
}

void OrgProto::SetMainCorp(const CString& tenementId, ReplyFn done, AsyContext* context) {
    Send(u"set", FormatW(u"<setMainCorp><tenement id='%s' /></setMainCorp>", EscapeXml(tenementId)), ReplyKind::Plain,
         kTimeoutMs, done, context);
}

// Looks a user up by key instead of JID. The reply comes under the same getVCard element as
// GetVCard's, so only the ReplyKind separates the two readers and their result types; mixing them
// up would hand the caller the wrong structure.
void OrgProto::GetVCardByKey(const CString& key, ReplyFn done, AsyContext* context) {
    Send(u"get",
         FormatW(u"<getVCard withDn='true' withCategory='true'><user key='%s' localVersion='1' /></getVCard>",
                 EscapeXml(key)),
         ReplyKind::VCardByKey, kTimeoutMs, done, context);
}

void OrgProto::GetVCardMetas(ReplyFn done, AsyContext* context) {
    Send(u"get", u"<getVCardMetas withCorpMetas='true' />", ReplyKind::Metas, kTimeoutMs, done, context);
}

void OrgProto::CheckPrivilege(const CString& jid, const CString& tenementId, int privilege, ReplyFn done,
                              AsyContext* context) {
    // Only kConference has a name on the wire; another privilege value is sent as an empty string.
    // The Privilege reader mirrors this and sets Privilege only when the reply says conference, so
    // a new privilege needs both places changed.
    Send(u"get",
         FormatW(u"<checkPrivilege> <user jid=\"%s\" tenementId=\"%s\" privilege=\"%s\"/> </checkPrivilege>",
                 EscapeXml(jid), EscapeXml(tenementId),
                 privilege == PrivilegeResult::kConference ? u"conference" : u""),
         ReplyKind::Privilege, kTimeoutMs, done, context);
}

// ---- replies

OrgTenementEntry OrgProto::ReadTenement(const TiXmlElement* e) {
    // Must stay static, as the captureless lambdas in OnReply call it. A null element gives a
    // default entry, so a GetTenement reply without a tenement child still completes with the
    // reply's own code, and the caller has to look at the Id.
    OrgTenementEntry entry;
    if (!e) return entry;
    OrgTenementInfo& t = entry.Tenement;
    t.Id = ChildText(e, "id");
    t.Version = Attribute(e, "version");
    t.SipCode = ChildText(e, "sipCode");
    t.Name = ChildText(e, "name");
    t.ShortName = ChildText(e, "shortName");
    t.IsVoiceGatawayEnabled = XmlHelper::GetChildBoolInt(e, "isVoiceGatawayEnabled", 0);
    // An absent or empty date is not passed to the parser; CreationDate then keeps its initial
    // value.
    const CString created = ChildText(e, "creationDate");
    if (!created.IsEmpty()) t.CreationDate = VizHelper::SvrFmtTimeToLocalTime(created);
    t.UserCount = ToInt(ChildText(e, "userCount"));
    t.Status = ChildText(e, "status");
    t.Icon = ChildText(e, "icon");
    // The fallback is 1 here and 0 for the other flags, so a server that does not send this
    // element gets the top department shown.
    t.ShowTopDepartment = XmlHelper::GetChildBoolInt(e, "showTopDepartment", 1);
    t.FetchChild = XmlHelper::GetChildBoolInt(e, "fetchChild", 0);
    t.MainTenement = XmlHelper::GetChildBoolInt(e, "mainCorp", 0);
    ForEachChild(e, "superAdmin", [&](const TiXmlElement& a) { t.SuperAdmins.push_back(Attribute(&a, "jid")); });
    ForEachChild(e, "admin", [&](const TiXmlElement& a) { t.Admins.push_back(Attribute(&a, "jid")); });
    // The departments stay a flat list in document order. The hierarchy lies in ParentId alone,
    // and nothing here checks that a parent is present or comes before its children.
    ForEachChild(e->FirstChildElement("departments"), "department", [&](const TiXmlElement& d) {
        DepartmentInfo department;
        department.Id = Attribute(&d, "id");
        department.Name = Attribute(&d, "name");
        department.ParentId = Attribute(&d, "parentId");
        department.Version = Attribute(&d, "version");
        department.MemberCount = ToInt(Attribute(&d, "memberCount"));
        department.OrderId = ToInt(Attribute(&d, "order"));
        entry.Departments.push_back(std::move(department));
    });
    return entry;
}

// Builds an R, fills it through `read` and hands it to the waiting caller. Result handlers receive
// an untyped pointer, so the compiler cannot check that R is what the caller of that request casts
// to; the two must be changed together.
template <class R, class Read>
void OrgProto::Complete(int id, const IqResult& reply, const char* path, Read&& read) {
    R result;
    // Starts as a failure, so a reply from which no code can be read is not reported as a success.
    int code = -1;
    // An empty path means that only the outcome matters: the code is taken from the reply, and the
    // reader below is skipped even if an element is returned.
    const TiXmlElement* element = *path ? VizHelper::GetIqResult(reply, path, code)
                                        : VizHelper::GetIqResultAt(reply, "", code);
    result.code = code;
    // When the expected element is missing, the result keeps its initial fields and carries only
    // the code. Callers therefore have to look at the code before they take an empty list as the
    // answer.
    if (element && *path) read(*element, result);
    // Reached for failed replies as well, so the caller hears of them too. The result is a local:
    // its address is good only until this method returns, and a caller that needs the data longer
    // must copy or move it out.
    m_replies.Take(id, &result);
}

void OrgProto::OnReply(AsyContext* context, void* argument) {
    // The cast holds because Send creates a ReplyContext for each request that names OnReply as
    // its callback.
    auto* reply = static_cast<ReplyContext*>(context);
    const IqResult& r = *static_cast<IqResult*>(argument);
    const int id = reply->m_requestId;
    // Each kind ends in a Complete call. A new ReplyKind needs its case here; without one the
    // reply would be dropped and its caller left without this answer.
    switch (reply->m_kind) {
        case ReplyKind::Tenements:
            return Complete<OrgTenementsResult>(id, r, "/getTenements", [](const TiXmlElement& e, auto& result) {
                ForEachChild(&e, "tenement", [&](const TiXmlElement& t) { result.tenements.push_back(ReadTenement(&t)); });
            });
        case ReplyKind::Tenement:
            return Complete<OrgTenementResult>(id, r, "/getTenement", [](const TiXmlElement& e, auto& result) {
                result.tenement = ReadTenement(e.FirstChildElement("tenement"));
            });
        case ReplyKind::Urls:
            return Complete<OrgTextsResult>(id, r, "/loadOrg", [](const TiXmlElement& e, auto& result) {
                result.texts = ChildTexts(&e, "url");
            });
        case ReplyKind::FullDepartment:
            return Complete<OrgTextsResult>(id, r, "/getFullDepartment", [](const TiXmlElement& e, auto& result) {
                result.texts = ChildTexts(&e, "department");
            });
        case ReplyKind::VCardPage:
            return Complete<VCardsPageResult>(id, r, "/getVCards", [](const TiXmlElement& e, auto& result) {
                result.total = ToInt(ChildText(&e, "count"));
                result.urls = ChildTexts(&e, "url");
                // The request asks for URLs, but cards written straight into the reply are taken
                // too, so a page may fill urls, vcards or both. Users without a card are skipped
                // here and not listed as missing.
                ForEachChild(&e, "user", [&](const TiXmlElement& u) {
                    if (u.FirstChildElement("vCard")) result.vcards.push_back(ReadUser(u));
                });
            });
        case ReplyKind::VCards:
            return Complete<VCardsResult>(id, r, "/getVCard", [](const TiXmlElement& e, auto& result) {
                ForEachChild(&e, "user", [&](const TiXmlElement& u) {
                    if (u.FirstChildElement("vCard")) {
                        result.vcards.push_back(ReadUser(u));
                    } else {
                        result.missing.push_back(Attribute(&u, "jid"));
                    }
                });
            });
        case ReplyKind::VCardByKey:
            return Complete<VCardByKeyResult>(id, r, "/getVCard", [](const TiXmlElement& e, auto& result) {
                ForEachChild(&e, "user", [&](const TiXmlElement& u) {
                    // A key that matches nobody with a card leaves entries empty while the code
                    // may still report success. The second field of an entry is left empty, as the
                    // reply is not read for it.
                    if (u.FirstChildElement("vCard")) result.entries.push_back({ReadUser(u), CString()});
                });
            });
        case ReplyKind::Plain:  // the reply's type alone
            return Complete<OrgPlainResult>(id, r, "", [](const TiXmlElement&, auto&) {});
        case ReplyKind::ChatAvailable:
            return Complete<ChatAvailableResult>(id, r, "/isChatAvailable", [](const TiXmlElement& e, auto& result) {
                // Only the exact text false makes the chat unavailable. Another value, such as
                // true or 0, counts as available.
                result.available = Attribute(e.FirstChildElement("withUser"), "isAvailable") != u"false";
            });
        case ReplyKind::Versions:
            return Complete<VCardVersionsResult>(id, r, "/subscribeVCard", [](const TiXmlElement& e, auto& result) {
                ForEachChild(&e, "user", [&](const TiXmlElement& u) {
                    // Carries versions and no cards; a subscriber that finds its own copy outdated
                    // has to ask for the card separately.
                    result.versions.push_back(
                        VCardVersion{Attribute(&u, "jid"), Attribute(&u, "version"), Attribute(&u, "mainVersion")});
                });
            });
        case ReplyKind::Metas:
            return Complete<VCardMetasResult>(id, r, "/getVCardMetas", [](const TiXmlElement& e, auto& result) {
                ForEachChild(&e, "item", [&](const TiXmlElement& item) {
                    const CString key = Attribute(&item, "id");
                    const CString tenementId = Attribute(&item, "tenementId");
                    // Flattens the items to one entry per prop, repeating the item's key and
                    // tenement: an item with three props gives three entries, and one without
                    // props gives none.
                    ForEachChild(&item, "prop", [&](const TiXmlElement& prop) {
                        result.metas.push_back(
                            VCardMetaDef{key, tenementId, Attribute(&prop, "name"), Text(prop.GetText())});
                    });
                });
            });
        case ReplyKind::Privilege:
            return Complete<PrivilegeResult>(id, r, "/checkPrivilege", [](const TiXmlElement& e, auto& result) {
                if (const TiXmlElement* user = e.FirstChildElement("user")) {
                    result.Jid = Attribute(user, "jid");
                    result.TenementId = Attribute(user, "tenementId");
                    if (Attribute(user, "privilege") == u"conference") result.Privilege = PrivilegeResult::kConference;
                    // Have becomes true only on the exact text true, so an unexpected value counts
                    // as not having the privilege.
                    result.Have = Attribute(user, "have") == u"true";
                }
            });
    }
}

// ---- pushes

void OrgProto::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    // The client's signal also brings messages that do not concern the directory; those leave here
    // before anything is parsed.
    if (head->eventNs != VizDefine::kNsOrg) return;
    CString name;
    const TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event) return;
    // Only the account's organisation service speaks for the directory: its pushes delete tenements
    // and members.
    if (!VizHelper::IsFromService(*head, VizDefine::kServiceOrganization, CurrentUserOrEmpty().domain)) {
        KLOG_ERROR(kOrgProtoTag, u"%s push from %s ignored: not the organisation service", name, head->fromBare);
        return;
    }
    // Reads an attribute from a child of the event element. The value starts out empty and no
    // event below checks for that, so listeners must expect empty ids.
    auto of = [event](const char* child, const char* attribute) {
        CString value;
        XmlHelper::GetChildAttribute(event, child, attribute, value);
        return value;
    };
    // The payloads below are locals passed by address: a listener that defers its work must copy
    // what it needs before it returns. A name that matches no branch is ignored.
    if (name == u"updateTenement") {
        const CString id = of("tenement", "id");
        TenementUpdated.Emit(&id);
    } else if (name == u"createTenement") {
        const OrgTenementEvent e{of("operator", "jid"), of("tenement", "id")};
        TenementCreated.Emit(&e);
    } else if (name == u"doAcceptInvite") {
        const OrgInviteEvent e{of("operator", "jid"), of("admin", "jid"), of("tenement", "id")};
        InviteAccepted.Emit(&e);
    } else if (name == u"exitTenement" || name == u"doExitTenement") {
        // Both spellings give the same signal. The operator and the user are read separately
        // because the one who acts need not be the one who leaves.
        const OrgExitEvent e{of("operator", "jid"), of("tenement", "id"), of("tenement", "name"), of("user", "jid")};
        TenementExited.Emit(&e);
    } else if (name == u"deleteTenement") {
        const OrgTenementEvent e{of("operator", "jid"), of("tenement", "id")};
        TenementDeleted.Emit(&e);
    } else if (name == u"removeMember") {
        const OrgMemberRemovedEvent e{of("admin", "jid"), of("admin", "name"), of("tenement", "id"),
                                      of("tenement", "name"), of("user", "jid")};
        MemberRemoved.Emit(&e);
    } else if (name == u"asAdmin" || name == u"loseAdmin") {
        // Both events carry only the tenement, so one branch serves them and the name chooses the
        // signal.
        const CString id = of("tenement", "id");
        (name == u"asAdmin" ? AdminGranted : AdminRevoked).Emit(&id);
    } else if (name == u"vCardUpdated") {
        // Here the versions sit in child elements, each in its id attribute, and the card's owner
        // is the user.
        const VCardVersion e{of("user", "jid"), of("version", "id"), of("mainVersion", "id")};
        VCardUpdated.Emit(&e);
    } else if (name == u"doUpdateVCard") {
        // Unlike vCardUpdated, this event has the versions as attributes of its own and names the
        // card's owner as the operator. It goes out as VCardChanged, a different signal from
        // VCardUpdated.
        const VCardVersion e{of("operator", "jid"), Attribute(event, "version"), Attribute(event, "mainVersion")};
        VCardChanged.Emit(&e);
    } else if (name == u"setMainCorp") {
        const OrgTenementEvent e{of("operator", "jid"), of("tenement", "id")};
        MainCorpSet.Emit(&e);
    }
}
