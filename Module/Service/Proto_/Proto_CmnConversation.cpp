/*
 * Carries changes and queries of the top contacts and top chat rooms to the private-contact
 * service, and reports the changes the service pushes. A request passes through Send, which leaves
 * the caller's completion in m_replies; OnQueryReply or OnChangeReply then reads the raw result
 * and completes it by request id. Pushes come in through OnMessage, are classified by ReadPush and
 * leave as AddedPush or RemovedPush. Load must come first, since it finds the client and connects
 * OnMessage.
 */
#include "Module/Service/Proto_/Proto_CmnConversation.h"

#include <tinyxml.h>

#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kProtoCmnConversationTag = "CmnConversation";

// The jid attribute of every child `name` of the element, in document order.
std::vector<CString> Jids(const TiXmlElement* element, const char* name) {
    // A null element gives an empty list, which ReadQuery relies on when the answer has no
    // queryTopContact. Duplicates are kept, as each matching child adds one entry.
    std::vector<CString> jids;
    for (const TiXmlElement* e = element ? element->FirstChildElement(name) : nullptr; e;
         e = e->NextSiblingElement(name))
        jids.push_back(XmlHelper::Attribute(e, "jid"));
    return jids;
}

}  // namespace

CProto_CmnConversation::~CProto_CmnConversation() {
    // Disconnects only from the client that Load connected to, and only if it still exists; m_viz
    // itself isn't dereferenced.
    if (IVizClient* viz = GetExistingModule<IVizClient>(); viz && viz == m_viz)
        viz->MessageReceived.Disconnect(this, &CProto_CmnConversation::OnMessage);
}

void CProto_CmnConversation::Load() {
    m_viz = GetModule<IVizClient>();
    if (m_viz) m_viz->MessageReceived.Connect(this, &CProto_CmnConversation::OnMessage);
}

// ---- requests

CString CProto_CmnConversation::ListBody(const CString& op, const std::vector<CString>& contacts,
                                         const std::vector<CString>& chatRooms) {
    // The two kinds are collected separately so that contacts come before rooms. One contact a@d
    // and no rooms, with op "addTopContacts", give <addTopContacts><topContact jid='a@d'/>
    // </addTopContacts>; the separating space stays even when a list is empty.
    CString contactItems, roomItems;
    ProtoHelper::AppendItems(u"topContact", u"jid", contacts, contactItems);
    ProtoHelper::AppendItems(u"topChatRoom", u"jid", chatRooms, roomItems);
    return u"<" + op + u">" + contactItems + u" " + roomItems + u"</" + op + u">";
}

void CProto_CmnConversation::Send(const CString& body, ReplyFn reply, ReplyFn completion, AsyContext* context) {
    // No lock is taken around m_replies here, so requests have to come from the user-interface
    // thread.
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The domain has the same source as in OnMessage, so the service asked and the service whose
    // pushes are accepted belong to the same account.
    MappedIq::Send(m_viz, m_replies, completion, context,
                   VizHelper::FormatIq(u"get", VizDefine::kServicePrivateContact, GetUserFolders().domain,
                                       VizDefine::kNsTopContact, body),
                   reply, kIqTimeoutMs, kIqSends);
}

void CProto_CmnConversation::AddTopContacts(const std::vector<CString>& contacts, const std::vector<CString>& chatRooms,
                                            ReplyFn completion, AsyContext* context) {
    Send(ListBody(u"addTopContacts", contacts, chatRooms), ReplyFn(this, &CProto_CmnConversation::OnChangeReply),
         completion, context);
}

void CProto_CmnConversation::DeleteTopContacts(const std::vector<CString>& contacts,
                                               const std::vector<CString>& chatRooms, ReplyFn completion,
                                               AsyContext* context) {
    Send(ListBody(u"deleteTopContacts", contacts, chatRooms), ReplyFn(this, &CProto_CmnConversation::OnChangeReply),
         completion, context);
}

void CProto_CmnConversation::QueryTopContact(ReplyFn completion, AsyContext* context) {
    Send(u"<queryTopContact/>", ReplyFn(this, &CProto_CmnConversation::OnQueryReply), completion, context);
}

void CProto_CmnConversation::OnQueryReply(AsyContext* context, void* result) {
    // The completion of a query receives a TopContactResult, valid only during the call because it
    // is a local.
    TopContactResult answer = ReadQuery(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &answer);
}

void CProto_CmnConversation::OnChangeReply(AsyContext* context, void* result) {
    // For both changes the completion gets a pointer to int, not to a TopContactResult, and must
    // cast accordingly.
    int code = ReadChange(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &code);
}

// ---- readers

TopContactResult CProto_CmnConversation::ReadQuery(const IqResult& result) {
    TopContactResult answer;
    // Code is what separates a failed query from an account with no top contacts: both leave the
    // two lists empty.
    const TiXmlElement* element = VizHelper::GetIqResult(result, "/queryTopContact", answer.Code);
    answer.Contacts = Jids(element, "topContact");
    answer.ChatRooms = Jids(element, "topChatRoom");
    return answer;
}

int CProto_CmnConversation::ReadChange(const IqResult& result) {
    int code = -1;
    // The returned element is dropped, because a change is judged by its code alone.
    VizHelper::GetIqResult(result, std::string(), code);
    return code;
}

CProto_CmnConversation::Push CProto_CmnConversation::ReadPush(const StanzaHead& head, TiXmlElement* stanza,
                                                              const CString& domain) {
    Push push;
    if (head.eventNs != VizDefine::kNsTopContact) return push;
    CString name;
    const TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    // Other events of this namespace leave here quietly; the sender is examined only for the two
    // names handled, which keeps the warning below meaningful.
    if (!event || (name != u"addTopContacts" && name != u"deleteTopContacts")) return push;
    if (!VizHelper::IsFromService(head, VizDefine::kServicePrivateContact, domain)) {
        KLOG_WARN(kProtoCmnConversationTag, u"%s from %s ignored: not the private-contact service", name,
                  head.fromBare);
        return push;
    }
    // The name is already known to be one of the two, so whatever isn't an addition is a removal.
    push.kind = name == u"addTopContacts" ? Push::kAdded : Push::kRemoved;
    push.contacts = Jids(event, "topContact");
    push.chatRooms = Jids(event, "topChatRoom");
    return push;
}

void CProto_CmnConversation::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!head || !stanza) return;
    const Push push = ReadPush(*head, stanza, GetUserFolders().domain);
    // A push whose lists are both empty is still emitted, while kNone matches neither test and
    // ends here.
    if (push.kind == Push::kAdded) AddedPush.Emit(push.contacts, push.chatRooms);
    if (push.kind == Push::kRemoved) RemovedPush.Emit(push.contacts, push.chatRooms);
}
