/*
 * Sends public-account requests, parses their replies and turns server pushes into signals. The
 * request methods with a completion go through Send, which tags each request with its Reply kind;
 * OnReply switches on that kind, fills the matching result type and hands it to the completion
 * waiting in m_replies. Subscribe and UnSubscribe bypass this path and expect no answer. Pushes
 * arrive separately through OnMessage, which Load connects, and are accepted only from the service
 * that owns the event's namespace.
 */
#include "Module/Service/Proto_/Proto_PublicAccount.h"

#include <tinyxml.h>

#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/PushFields.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/Clock.h"

namespace {

constexpr const char* kProtoPublicAccountTag = "publicAccount";

using XmlHelper::Attribute;
using XmlHelper::ForEachChild;
using XmlHelper::ChildText;
using XmlHelper::EscapeXml;

using PushFields::UnlessFalse;

// An element without text still adds an empty string, so the result has one entry for each
// matching child, in document order.
std::vector<CString> Texts(const TiXmlElement* element, const char* name) {
    std::vector<CString> texts;
    ForEachChild(element, name, [&](const TiXmlElement& e) { const char* text = e.GetText();
        texts.push_back(StringHelper::Utf8ToCString(text ? text : "")); });
    return texts;
}

// Every field but jid, modificationDate and callNum, in the order the service lists them.
void ReadFields(const TiXmlElement* e, PublicAccountInfo& a) {
    a.name = ChildText(e, "name");
    a.icon = ChildText(e, "icon");
    a.description = ChildText(e, "description");
    a.creationDate = VizHelper::ServerTimeChild(e, "creationDate");
    a.type = ChildText(e, "type");
    a.tenementId = ChildText(e, "tenementId");
    a.isInteractive = UnlessFalse(e, "isInteractive");
    a.isPresenceEnabled = UnlessFalse(e, "isPresenceEnabled");
    a.subscribeEnabled = XmlHelper::GetChildBoolInt(e, "subscribeEnabled", 0);
    a.admins = Texts(e, "admin");
    a.supportAssociates = Texts(e, "supportAssociate");
}

// The jid sits inside a quoted attribute, so it is escaped here, once for all the requests that
// use this element.
CString AccountElement(const CString& jid) { return FormatW(u"<publicAccount jid='%s'/>", EscapeXml(jid)); }

}  // namespace

class CProto_PublicAccount::ReplyContext : public AsyContext {
public:
    // Carries the kind alongside the request id, because all the replies arrive at the same
    // handler and the kind tells it how to read them.
    ReplyContext(int requestId, Reply kind) : m_kind(kind) { m_user = requestId; }
    Reply m_kind;
};

CProto_PublicAccount::~CProto_PublicAccount() {
    // Disconnects only if the registry still holds the client that Load connected to; otherwise
    // m_viz may point to an object already destroyed.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz)
        m_viz->MessageReceived.Disconnect(this, &CProto_PublicAccount::OnMessage);
}

void CProto_PublicAccount::Load() {
    m_viz = GetModule<IVizClient>();
    if (!m_viz) {
        KLOG_ERROR(kProtoPublicAccountTag, u"no XMPP client: public-account requests cannot be sent");
        return;
    }
    m_viz->MessageReceived.Connect(this, &CProto_PublicAccount::OnMessage);
}

// ---- requests

void CProto_PublicAccount::Send(Reply kind, const CString& body, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const CString iq = VizHelper::FormatIq(u"get", VizDefine::kServicePublic, CurrentUserOrEmpty().domain, VizDefine::kNsPublic, body);
    // The factory makes a ReplyContext for each request. OnReply casts its context to that type
    // without a check, so a request routed to OnReply must be created with this factory.
    MappedIq::Send(m_viz, m_replies, done, context, iq, IVizClient::ReplyFn(this, &CProto_PublicAccount::OnReply),
                   kTimeoutMs, kSends, [kind](int id) { return new ReplyContext(id, kind); });
}

void CProto_PublicAccount::GetPublicAccounts(const CString& returnType, ReplyFn done, AsyContext* context) {
    Send(Reply::Visible,
         FormatW(u"<getPublicAccounts returnType='%s' subscribeEnaled='both'/>", EscapeXml(returnType)), done, context);
}

void CProto_PublicAccount::GetPublicAccount(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) {
    CString items;
    ProtoHelper::AppendTextElements(u"Jid", jids, items);
    // The request element is singular, but OnReply looks for the answer under the plural
    // getPublicAccounts.
    Send(Reply::Account, FormatW(u"<getPublicAccount>%s</getPublicAccount>", items), done, context);
}

void CProto_PublicAccount::SearchSubscribers(const CString& jid, const CString& key, int maxNumber, ReplyFn done,
                                             AsyContext* context) {
    // The start index is fixed at 0, so a caller gets the first maxNumber matches and can only
    // reach more by raising that number.
    Send(Reply::SearchSubscribers,
         FormatW(u"<searchSubscribers><publicAccount jid=\"%s\"/><key>%s</key> <startIndex>0</startIndex>"
                 u"<maxNumber>%d</maxNumber></searchSubscribers>",
                 EscapeXml(jid), EscapeXml(key), maxNumber),
         done, context);
}

void CProto_PublicAccount::GetSubscribers(const CString& jid, ReplyFn done, AsyContext* context) {
    Send(Reply::Subscribers, FormatW(u"<getSubscribers>%s</getSubscribers>", AccountElement(jid)), done, context);
}

void CProto_PublicAccount::SearchPublicAccount(ReplyFn done, AsyContext* context) {
    Send(Reply::Search,
         u"<searchPublicAccount>\t\t\t\t\t<subscribeEnabled>enabled</subscribeEnabled>\t\t\t\t\t"
         u"<filterSubscribed>true</filterSubscribed>\t\t\t\t</searchPublicAccount>",
         done, context);
}

void CProto_PublicAccount::Subscribe(const CString& jid) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Without a client the call does nothing, and the caller is not told. No completion exists
    // either, so success cannot be learned from this method.
    if (!m_viz) return;
    m_viz->SendIqNoReply(VizHelper::FormatIq(u"get", VizDefine::kServicePublic, CurrentUserOrEmpty().domain, VizDefine::kNsPublic,
                                             FormatW(u"<subscribe>%s</subscribe>", AccountElement(jid))),
                         0);
}

void CProto_PublicAccount::UnSubscribe(const CString& jid) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_viz) return;
    m_viz->SendIqNoReply(VizHelper::FormatIq(u"get", VizDefine::kServicePublic, CurrentUserOrEmpty().domain, VizDefine::kNsPublic,
                                             FormatW(u"<unSubscribe>%s</unSubscribe>", AccountElement(jid))),
                         0);
}

// ---- replies

PublicAccountInfo CProto_PublicAccount::ReadAccount(const TiXmlElement* e) {
    PublicAccountInfo a;
    // OnMessage passes null when a push has no publicAccount child; the caller then gets a default
    // account rather than a crash.
    if (!e) return a;
    a.jid = Attribute(e, "jid");
    ReadFields(e, a);
    a.modificationDate = VizHelper::ServerTimeChild(e, "modificationDate");
    a.callNum = ChildText(e, "callNum");
    return a;
}

// Each case builds its result on the stack and ends in one Take, also when the reply is an error,
// so the completion must look at the code first. It gets a pointer to that local and has to copy
// what it wants to keep.
void CProto_PublicAccount::OnReply(AsyContext* context, void* argument) {
    const auto* carrier = static_cast<ReplyContext*>(context);
    const IqResult& reply = *static_cast<IqResult*>(argument);
    const int id = MappedIq::RequestId(carrier);
    switch (carrier->m_kind) {
        case Reply::Visible: {
            const std::uint64_t start = GetTickCount64();
            PublicAccountsResult result;
            const TiXmlElement* list = VizHelper::GetIqResult(reply, "/getPublicAccounts", result.code);
            // The reply's own returnType decides, not the one requested. Without "full" only jid
            // and modificationDate are filled, and the other fields keep their defaults; such a
            // record must not overwrite a complete one.
            const bool full = Attribute(list, "returnType") == u"full";
            ForEachChild(list, "publicAccount", [&](const TiXmlElement& e) {
                PublicAccountInfo a;
                a.jid = Attribute(&e, "jid");
                a.modificationDate = VizHelper::ServerTimeChild(&e, "modificationDate");
                if (full) {
                    ReadFields(&e, a);
                    a.callNum = ChildText(&e, "callNum");
                }
                result.accounts.push_back(std::move(a));
            });
            KLOG_INFO(kProtoPublicAccountTag, u"parse get public accounts info : time = %d",
                      static_cast<int>(GetTickCount64() - start));
            m_replies.Take(id, &result);
            break;
        }
        case Reply::Account:
        case Reply::Search: {
            // Both replies hold full publicAccount elements and share the reading; they differ in
            // the enclosing element and in callNum.
            const bool search = carrier->m_kind == Reply::Search;
            PublicAccountsResult result;
            const TiXmlElement* list =
                VizHelper::GetIqResult(reply, search ? "/searchPublicAccount" : "/getPublicAccounts", result.code);
            ForEachChild(list, "publicAccount", [&](const TiXmlElement& e) {
                PublicAccountInfo a = ReadAccount(&e);
                // A search hit is handed on without a callNum, even if the reply has one.
                if (search) a.callNum.Empty();
                result.accounts.push_back(std::move(a));
            });
            m_replies.Take(id, &result);
            break;
        }
        case Reply::SearchSubscribers: {
            SubscriberMarks result;
            const TiXmlElement* list = VizHelper::GetIqResult(reply, "/searchSubscribers/subscribers", result.code);
            ForEachChild(list, "subscriber", [&](const TiXmlElement& e) {
                // The modification mark is kept as the text the server sent, with no conversion to
                // a date.
                result.marks.emplace(Attribute(&e, "jid"), Attribute(&e, "modification"));
            });
            m_replies.Take(id, &result);
            break;
        }
        case Reply::Subscribers: {
            SubscriberList result;
            const TiXmlElement* list = VizHelper::GetIqResult(reply, "/getSubscribers", result.code);
            ForEachChild(list, "subscriber", [&](const TiXmlElement& e) {
                SubscriberInfo s{Attribute(&e, "jid"), Attribute(&e, "id"), Attribute(&e, "name"),
                                 Attribute(&e, "type")};
                // The key is a copy made before s is moved from, so it stays valid in the next
                // line. A subscriber with jid "" and id "42" is filed under "42"; one with a jid
                // is filed under the jid.
                const CString key = s.jid.IsEmpty() ? s.id : s.jid;
                result.subscribers.emplace(key, std::move(s));
            });
            m_replies.Take(id, &result);
            break;
        }
    }
}

// ---- pushes

void CProto_PublicAccount::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    // The sender checks below compare against the service addresses of the signed-in user's own
    // domain.
    const CString domain = CurrentUserOrEmpty().domain;
    if (head->eventNs == VizDefine::kNsPublic) {
        CString name;
        const TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
        if (!event) return;
        // Only the account's public-account service speaks for the accounts: a delete clears history.
        if (!VizHelper::IsFromService(*head, VizDefine::kServicePublic, domain)) {
            KLOG_ERROR(kProtoPublicAccountTag, u"%s push from %s ignored: not the public-account service", name,
                       head->fromBare);
            return;
        }
        const TiXmlElement* account = event->FirstChildElement("publicAccount");
        // Created and updated pushes hand on the whole account; the remaining events hand on only
        // its jid.
        if (name == u"createPublicAccount") {
            AccountCreated.Emit(ReadAccount(account));
        } else if (name == u"updatePublicAccount") {
            AccountUpdated.Emit(ReadAccount(account));
        } else {
            // These five events differ only in the signal they raise, so the name picks the signal
            // and one shared path reads the jid. An unknown name gives null and is dropped without
            // a log line.
            const Signal<const CString&>* signal = name == u"asAdmin"                ? &AdminGranted
                                                   : name == u"loseAdmin"            ? &AdminRevoked
                                                   : name == u"asSupportAssociate"   ? &SupportAssociateGranted
                                                   : name == u"loseSupportAssociate" ? &SupportAssociateRevoked
                                                   : name == u"delPublicAccount"     ? &AccountDeleted
                                                                                     : nullptr;
            if (!signal) return;
            const CString jid = Attribute(account, "jid");
            // An empty jid would tell listeners that something was granted, revoked or deleted
            // without saying for which account, so nothing is emitted.
            if (jid.IsEmpty()) {
                KLOG_WARN(kProtoPublicAccountTag, u"%s push without an account ignored", name);
                return;
            }
            signal->Emit(jid);
        }
        return;
    }
    // The customer-service switch is a system property, pushed by the privacy service.
    if (head->eventNs != VizDefine::kNsPrivacy) return;
    CString name;
    const TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event || name != u"updateProperty") return;
    // Same sender rule as above, but for the privacy service, and a foreign push is dropped
    // silently.
    if (!VizHelper::IsFromService(*head, VizDefine::kServicePrivacy, domain)) return;
    for (const TiXmlElement* p = event->FirstChildElement("property"); p; p = p->NextSiblingElement("property")) {
        // One push may list several properties. The first with this key raises the signal and ends
        // the search, so a push raises it at most once. The signal carries no value, only the news
        // that the property was pushed.
        if (Attribute(p, "key") == kCustomerServiceKey) {
            CustomerServicePropertyChanged.Emit();
            return;
        }
    }
}
