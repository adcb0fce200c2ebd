/*
 * Sends the user's friend requests and turns what the server says about friends into BFrdRecord
 * lists. Applying and the three queries go through Send, whose carrier brings the request's number
 * and kind back to OnReply for the caller's completion; deleting, accepting, refusing and
 * cancelling go through SendNoReply and report nothing to the caller. Live pushes arrive in
 * OnMessage, which checks the sender before it emits a signal. Pulled notifications and live
 * pushes share ParseFriendEvent, so both give records of the same form, while the apply list has a
 * parser of its own.
 */
#include "Module/Service/Proto_/Proto_BFriend.h"

#include <tinyxml.h>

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

constexpr const char* kProtoBFriendTag = "friend";

using XmlHelper::Attribute;
using XmlHelper::EscapeXml;
using XmlHelper::ForEachChild;

// <user NAME='value'/> per value, escaped.
CString UserItems(const char16_t* attribute, const std::vector<CString>& values) {
    CString items;
    // Escaping keeps a quote or an angle bracket in a value from ending the attribute early and
    // breaking the stanza.
    for (const CString& v : values) items += FormatW(u"<%s %s='%s'/>", u"user", attribute, EscapeXml(v));
    return items;
}

// The operation becomes the element's name and is not escaped, so it must be a plain valid tag
// name; the callers here pass literals. Only the jid is escaped.
CString OneUser(const char16_t* operation, const CString& jid) {
    return FormatW(u"<%s><user jid='%s' /></%s>", operation, EscapeXml(jid), operation);
}

// A missing time becomes time zero and does not reach the server-format parser, so an event
// without a stamp still gives a record.
Poco::LocalDateTime ServerTimeOrEpoch(const CString& text) {
    return text.IsEmpty() ? TimeHelper::ToTime(0) : VizHelper::SvrFmtTimeToLocalTime(text);
}

}  // namespace

// The state is the name's place in the table plus one: "doApply" gives 1, "apply" gives 2 and
// "delFriend" gives 10. The order of the table is therefore part of the meaning of BFrdRecord's
// State. Reordering it, or inserting a name in the middle, would renumber the states that follow.
int BFrdStateOfEvent(const CString& name) {
    static const char16_t* const kNames[] = {u"doApply", u"apply", u"doAcceptApply", u"acceptApply",
                                             u"doCancelApply", u"cancelApply", u"doRefuseApply", u"refuseApply",
                                             u"doDelFriends", u"delFriend"};
    // The bound is the table's length written out, so it has to change along with the table.
    for (int i = 0; i < 10; ++i)
        if (name == kNames[i]) return i + 1;
    return BFrdRecord::kUnknown;
}

// The apply list names a status, not an event, so its words are mapped onto the same state numbers
// the events use. Another word, or none, gives kUnknown, and ParseApplyList still keeps the
// record.
int BFrdStateOfStatus(const CString& status) {
    if (status == u"applying") return BFrdRecord::kApply;
    if (status == u"refuse") return BFrdRecord::kDoRefuseApply;
    if (status == u"accept") return BFrdRecord::kDoAcceptApply;
    return BFrdRecord::kUnknown;
}

// Brings the request's number and kind back to OnReply. The number sits in the base's m_user; the
// kind selects the parser and the result type.
class CProto_BFriend::ReplyContext : public AsyContext {
public:
    ReplyContext(int requestId, Reply kind) : m_kind(kind) { m_user = requestId; }
    Reply m_kind;
};

CProto_BFriend::~CProto_BFriend() {
    // Disconnects only if the registry still holds the very client that Load connected to;
    // otherwise the kept pointer may refer to a destroyed object and must not be used.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz)
        m_viz->MessageReceived.Disconnect(this, &CProto_BFriend::OnMessage);
}

void CProto_BFriend::Load() {
    m_viz = GetModule<IVizClient>();
    if (!m_viz) {
        KLOG_ERROR(kProtoBFriendTag, u"no XMPP client: friend requests cannot be sent");
        return;
    }
    m_viz->MessageReceived.Connect(this, &CProto_BFriend::OnMessage);
}

// ---- requests

void CProto_BFriend::Send(Reply kind, const CString& service, const CString& ns, const CString& body, ReplyFn done,
                          AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The service and the namespace are parameters because notifications are pulled from the
    // message service, while the other requests go to the private contact service.
    const CString iq = VizHelper::FormatIq(u"get", service, CurrentUserOrEmpty().domain, ns, body);
    MappedIq::Send(m_viz, m_replies, done, context, iq, IVizClient::ReplyFn(this, &CProto_BFriend::OnReply),
                   kTimeoutMs, kSends, [kind](int id) { return new ReplyContext(id, kind); });
}

void CProto_BFriend::SendNoReply(const CString& body) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Without a client the request is dropped silently. The 0 passed below stands where a request
    // number would go: no completion is stored, so no reply has to be matched.
    if (!m_viz) return;
    m_viz->SendIqNoReply(VizHelper::FormatIq(u"get", VizDefine::kServicePrivateContact, CurrentUserOrEmpty().domain,
                                             VizDefine::kNsFriend, body),
                         0);
}

void CProto_BFriend::Apply(const std::vector<CString>& jids, const std::vector<CString>& mobiles, ReplyFn done,
                           AsyContext* context) {
    Send(Reply::Apply, VizDefine::kServicePrivateContact, VizDefine::kNsFriend,
         FormatW(u"<apply isReturnDetail='true'>%s%s</apply>", UserItems(u"jid", jids), UserItems(u"mobile", mobiles)),
         done, context);
}

void CProto_BFriend::DelFriends(const std::vector<CString>& jids) {
    SendNoReply(FormatW(u"<delFriends isReturnDetail='true'>%s</delFriends>", UserItems(u"jid", jids)));
}

void CProto_BFriend::AcceptApply(const CString& jid) { SendNoReply(OneUser(u"acceptApply", jid)); }
void CProto_BFriend::RefuseApply(const CString& jid) { SendNoReply(OneUser(u"refuseApply", jid)); }
void CProto_BFriend::CancelApply(const CString& jid) { SendNoReply(OneUser(u"cancelApply", jid)); }

void CProto_BFriend::GetFriends(int startIndex, int rows, ReplyFn done, AsyContext* context) {
    Send(Reply::Friends, VizDefine::kServicePrivateContact, VizDefine::kNsFriend,
         FormatW(u"<getFriends startIndex='%d' resultRows='%d' />", startIndex, rows), done, context);
}

void CProto_BFriend::GetApplyList(const Poco::LocalDateTime& start, ReplyFn done, AsyContext* context) {
    // Asks for applications in all statuses, so answered ones come back as well as open ones;
    // BFrdStateOfStatus tells them apart.
    Send(Reply::ApplyList, VizDefine::kServicePrivateContact, VizDefine::kNsFriend,
         FormatW(u"<getApplyList><startTime>%s</startTime><applyStatus>all</applyStatus></getApplyList>",
                 VizHelper::ServerTimeToString(start)),
         done, context);
}

void CProto_BFriend::PullNotification(const Poco::LocalDateTime& start, int startIndex, int maxNumber, ReplyFn done,
                                      AsyContext* context) {
    // Addressed to the message service but limited to the friend namespace, because the stored
    // messages in the reply are read by ParseFriendEvent, which understands friend events only.
    Send(Reply::Notifications, VizDefine::kServiceMessage, VizDefine::kNsMessage,
         FormatW(u"<pullNotification><startTime>%s</startTime><withProtocol><namespace>%s</namespace>"
                 u"</withProtocol><isASC>true</isASC><startIndex>%d</startIndex><maxNumber>%d</maxNumber>"
                 u"</pullNotification>",
                 VizHelper::ServerTimeToString(start), VizDefine::kNsFriend, startIndex, maxNumber),
         done, context);
}

void CProto_BFriend::SendCheckFriendApply(const CString& applicant, const CString& ownBareJid) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_viz) return;
    const CurrentUserInfo user = CurrentUserOrEmpty();
    // Sent as a message, not an iq, so there is no reply to wait for. The applicant goes into the
    // from attribute of friendApply, the same attribute OnMessage reads when such a mark arrives
    // from another device.
    m_viz->SendXml(FormatW(u"<message from='%s' type='normal' to='%s.%s'><xqEvent xmlns='%s'><checkFriendApply>"
                           u"<friendApply from='%s' to='%s'/></checkFriendApply></xqEvent></message>",
                           EscapeXml(user.jid.ToString()), VizDefine::kServicePrivateContact, EscapeXml(user.domain),
                           VizDefine::kNsFriend, EscapeXml(applicant), EscapeXml(ownBareJid)));
}

// ---- replies

void CProto_BFriend::ParseFriendEvent(const TiXmlElement* message, int isRead, std::vector<BFrdRecord>& out) {
    if (!message) return;
    const TiXmlElement* wrapper = message->FirstChildElement("xqEvent");
    // The event is the first child element whatever its name, since the name itself decides the
    // state. If any level of message, xqEvent and event is missing, nothing is appended.
    const TiXmlElement* event = wrapper ? wrapper->FirstChildElement() : nullptr;
    if (!event) return;
    // Holds what the users of one event share. An event naming three users appends three records
    // with the same MsgId, State, Time and Op but different Id and Peer; an event without users
    // appends none.
    BFrdRecord common;
    common.MsgId = Attribute(message, "id");
    common.State = BFrdStateOfEvent(StringHelper::Utf8ToCString(event->Value()));
    common.IsRead = isRead;
    common.Time = ServerTimeOrEpoch(Attribute(message->FirstChildElement("delay"), "stamp"));
    common.Op = FullJid::Parse(Attribute(event->FirstChildElement("operator"), "jid"));
    ForEachChild(event, "user", [&](const TiXmlElement& user) {
        BFrdRecord r = common;
        r.Id = Attribute(&user, "jid");
        r.Peer = r.Id;
        out.push_back(std::move(r));
    });
}

void CProto_BFriend::ParseApplyList(const TiXmlElement* list, std::vector<BFrdRecord>& out) {
    ForEachChild(list, "friendApply", [&](const TiXmlElement& e) {
        BFrdRecord r;
        r.Id = Attribute(&e, "from");
        // The applicant is the only person read from an entry, so Id, Peer and Op all come from
        // the from attribute. MsgId keeps its default, as no message belongs to the entry.
        r.Peer = r.Id;
        r.Op = FullJid::Parse(r.Id);
        // Only the literal "false" means unread; a missing attribute counts as read.
        r.IsRead = Attribute(&e, "isChecked") == u"false" ? 0 : 1;
        r.Time = ServerTimeOrEpoch(Attribute(&e, "modificationTime"));
        r.State = BFrdStateOfStatus(Attribute(&e, "applyStatus"));
        out.push_back(std::move(r));
    });
}

void CProto_BFriend::ParseNotifications(const TiXmlElement* notifications, std::vector<BFrdRecord>& out) {
    ForEachChild(notifications, "notification", [&](const TiXmlElement& n) {
        // The same rule as in the apply list: only "false" leaves the event unread. The flag is
        // passed on because it stands on the notification, outside the message that
        // ParseFriendEvent sees.
        const int isRead = XmlHelper::ChildText(&n, "isProcessed") == u"false" ? 0 : 1;
        const TiXmlElement* content = n.FirstChildElement("content");
        if (content) ParseFriendEvent(content->FirstChildElement("message"), isRead, out);
    });
}

void CProto_BFriend::OnReply(AsyContext* context, void* argument) {
    // Valid because Send creates a ReplyContext for each request. The results below are locals
    // handed over by pointer, so a completion must copy what it wants to keep.
    const auto* carrier = static_cast<ReplyContext*>(context);
    const IqResult& reply = *static_cast<IqResult*>(argument);
    const int id = MappedIq::RequestId(carrier);
    switch (carrier->m_kind) {
        case Reply::Apply: {
            BFrdApplyResult result;
            const TiXmlElement* answer = VizHelper::GetIqResult(reply, "/apply", result.code);
            ForEachChild(answer, "user", [&](const TiXmlElement& user) {
                result.isDone = Attribute(&user, "isDone") == u"false" ? 0 : 1;
            });
            m_replies.Take(id, &result);
            break;
        }
        case Reply::Friends: {
            BFrdFriendsResult result;
            const TiXmlElement* items = VizHelper::GetIqResult(reply, "/getFriends/items", result.code);
            ForEachChild(items, "friend", [&](const TiXmlElement& f) { result.jids.push_back(Attribute(&f, "jid")); });
            m_replies.Take(id, &result);
            break;
        }
        case Reply::ApplyList: {
            BFrdRecordsResult result;
            // The inner call is evaluated first, so result.code is set before the records are
            // parsed, and both are ready when Take runs.
            ParseApplyList(VizHelper::GetIqResult(reply, "/getApplyList", result.code), result.records);
            m_replies.Take(id, &result);
            break;
        }
        case Reply::Notifications: {
            BFrdRecordsResult result;
            ParseNotifications(VizHelper::GetIqResult(reply, "/pullNotification/notifications", result.code),
                               result.records);
            m_replies.Take(id, &result);
            break;
        }
    }
}

// ---- pushes

void CProto_BFriend::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    if (head->eventNs != VizDefine::kNsFriend) return;
    CString name;
    const TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event) return;
    const CurrentUserInfo user = CurrentUserOrEmpty();
    // Friend events speak for the user's contacts: only the friend service may send them. A read mark
    // comes from the service or from another device of the user.
    const bool fromService = VizHelper::IsFromService(*head, VizDefine::kServicePrivateContact, user.domain);
    // Handled before the general sender check, because this is the one event that the user's own
    // JID may send as well as the service.
    if (name == u"checkFriendApply") {
        // The test for an empty own JID matters when there is no current user: an empty sender
        // would otherwise compare equal to it and be accepted.
        if (!fromService && (user.bareJid.IsEmpty() || head->fromBare.CompareNoCase(user.bareJid) != 0)) {
            KLOG_WARN(kProtoBFriendTag, u"checkFriendApply from %s ignored", head->fromBare);
            return;
        }
        CString from;
        XmlHelper::GetChildAttribute(event, "friendApply", "from", from);
        CheckFriendApply.Emit(&from);
        return;
    }
    if (!fromService) {
        KLOG_WARN(kProtoBFriendTag, u"%s push from %s ignored: not the friend service", name, head->fromBare);
        return;
    }
    std::vector<BFrdRecord> records;
    // A live push counts as unread, hence the 0. The signal is emitted even if the event named no
    // user, so receivers must cope with an empty list, and must copy records they keep because the
    // list is a local.
    ParseFriendEvent(stanza, 0, records);
    FriendEvents.Emit(&records);
}
