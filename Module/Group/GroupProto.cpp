/*
 * Turns chat-room requests into XMPP IQ stanzas, and the service's replies and pushes into plain
 * structures. The request methods build their XML and share Send, which attaches a context that
 * tells a synchronisation from a simple operation. OnReply chooses the parser by that mark, and
 * the parsed result goes back to the caller through m_replies under the request's id. Pushes take
 * a path of their own: OnMessage checks the namespace and the sender, then parses the event and
 * emits the signal that fits its name. Both paths add the pinyin spellings of the room's name
 * while reading.
 */
#include "Module/Group/GroupProto.h"

#include <tinyxml.h>

#include "Module/IHz2Py.h"
#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/Clock.h"

namespace {

constexpr const char* kGroupProtoTag = "group";

using XmlHelper::Attribute;
using XmlHelper::ForEachChild;
using XmlHelper::ChildText;
using XmlHelper::EscapeXml;

const char16_t* BoolText(bool value) { return value ? u"true" : u"false"; }

// The attribute `jid` of each `user` child of the element.
std::vector<CString> UserJids(const TiXmlElement* element) {
    std::vector<CString> jids;
    ForEachChild(element, "user", [&](const TiXmlElement& user) { jids.push_back(Attribute(&user, "jid")); });
    return jids;
}

// Both lists are cleared first, so without a pinyin module they end up empty instead of keeping
// the spellings of an earlier name.
void Spell(IHz2Py* pinyin, const CString& text, std::vector<CString>& full, std::vector<CString>& initials) {
    full.clear();
    initials.clear();
    if (pinyin) pinyin->GetStringSpellings(text.GetString(), full, initials, IHz2Py::kDefaultOption);
}

// The three flags of a privileges element, each true unless it says "false".
struct Privileges {
    bool invite, exit, conf;
};
Privileges ReadPrivileges(const TiXmlElement* room) {
    const TiXmlElement* p = room ? room->FirstChildElement("privileges") : nullptr;
    // The values follow the member order invite, exit, conf. All three are bool, so swapping two
    // would still compile.
    return {XmlHelper::GetChildBool(p, "isMemberInviteEnabled", true),
            XmlHelper::GetChildBool(p, "isMemberExitEnabled", true),
            XmlHelper::GetChildBool(p, "isCreateConfEnabled", true)};
}

// Appends <user jid='...'/> per JID.
CString UserItems(const std::vector<CString>& jids) {
    CString items;
    ProtoHelper::AppendItems(u"user", u"jid", jids, items);
    return items;
}

}  // namespace

// Comes back with the reply: the request id, under which m_replies keeps the caller's callback,
// and whether a room list or a plain outcome is expected.
class GroupProto::ReplyContext : public AsyContext {
public:
    ReplyContext(int requestId, bool sync) : m_sync(sync) { m_user = requestId; }
    bool m_sync;
};

GroupProto::~GroupProto() {
    // Disconnects only from the client that Load connected to, and only while it is still the
    // registered one.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz)
        m_viz->MessageReceived.Disconnect(this, &GroupProto::OnMessage);
}

void GroupProto::Load() {
    // Optional: Spell accepts a null module, and rooms then have no spellings to search by.
    m_pinyin = GetModule<IHz2Py>();
    m_viz = GetModule<IVizClient>();
    if (!m_viz) {
        KLOG_ERROR(kGroupProtoTag, u"no XMPP client: chat-room requests cannot be sent");
        return;
    }
    m_viz->MessageReceived.Connect(this, &GroupProto::OnMessage);
}

// ---- requests

void GroupProto::Send(const char16_t* type, const CString& body, bool sync, int timeoutMs, int sends, ReplyFn done,
                      AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // `body` is finished XML by now: texts such as names and descriptions were escaped when it was
    // built.
    const CString iq = VizHelper::FormatIq(type, VizDefine::kServiceChatRoom, CurrentUserOrEmpty().domain, VizDefine::kNsChatRoom,
                                           body);
    // The request id becomes known only during the send, so the reply's context is made by a
    // function that receives it. The caller's `done` and `context` are not part of it; a Complete
    // method reaches them through m_replies.
    MappedIq::Send(m_viz, m_replies, done, context, iq, IVizClient::ReplyFn(this, &GroupProto::OnReply), timeoutMs,
                   sends, [sync](int id) { return new ReplyContext(id, sync); });
}

void GroupProto::GetChatRooms(const Poco::LocalDateTime& lastSync, ReplyFn done, AsyContext* context) {
    // A time of 0 or less means that no synchronisation was stored yet. The type asked for does
    // not bind the service: CompleteSync goes by the type stated in the reply.
    const bool first = TimeHelper::ToTimestamp(lastSync) <= 0;
    Send(u"get",
         FormatW(u"<getChatRooms type='%s'><lastLocalTimestamp>%s</lastLocalTimestamp></getChatRooms>",
                 first ? u"all" : u"incremental", VizHelper::ServerTimeToString(lastSync)),
         true, kSyncTimeoutMs, kSyncSends, done, context);
}

void GroupProto::CreateChatRoom(const ChatRoomCreateRequest& request, ReplyFn done, AsyContext* context) {
    // Subject and description are free text, and without escaping, the ampersand of a name such as
    // "R&D" would make the stanza ill-formed. The reply only tells the outcome; the room itself
    // reaches GroupCtrl with the createChatRoom push or a synchronisation.
    Send(u"set",
         FormatW(u"<createChatRoom><subject>%s</subject><description>%s</description><inviteUsers>%s</inviteUsers>"
                 u"<applyAdmin>%s</applyAdmin></createChatRoom>",
                 EscapeXml(request.Subject), EscapeXml(request.Description), UserItems(request.InviteUsers),
                 BoolText(request.ApplyAdmin)),
         false, kChangeTimeoutMs, kSends, done, context);
}

void GroupProto::UpdateChatRoom(const ChatRoomUpdateRequest& request, ReplyFn done, AsyContext* context) {
    // Without WithTenement the element is left out altogether, which is not the same as sending it
    // with an empty id.
    const CString tenement = request.WithTenement ? FormatW(u"<tenement id='%s'/>", EscapeXml(request.TenementId))
                                                  : CString();
    // Members are sent as differences, those to invite and those to remove, while the other fields
    // go out with their complete values. The ten arguments must keep the order of the ten places
    // in the text; all are strings, so a swap would go unnoticed.
    Send(u"set",
         FormatW(u"<updateChatRoom><chatRoom jid='%s'><subject>%s</subject><description>%s</description>%s"
                 u"<certified>%s</certified><inviteUsers>%s</inviteUsers><removeUsers>%s</removeUsers>"
                 u"<privileges><isMemberInviteEnabled>%s</isMemberInviteEnabled>"
                 u"<isMemberExitEnabled>%s</isMemberExitEnabled><isCreateConfEnabled>%s</isCreateConfEnabled>"
                 u"</privileges></chatRoom></updateChatRoom>",
                 EscapeXml(request.Jid), EscapeXml(request.Subject), EscapeXml(request.Description), tenement,
                 BoolText(request.IsCertified), UserItems(request.InviteUsers), UserItems(request.RemoveUsers),
                 BoolText(request.IsMemberInviteEnabled), BoolText(request.IsMemberExitEnabled),
                 BoolText(request.IsCreateConfEnabled)),
         false, kChangeTimeoutMs, kSends, done, context);
}

void GroupProto::ExitChatRoom(const CString& roomJid, ReplyFn done, AsyContext* context) {
    // Success is only reported to the caller here. GroupCtrl takes the room out when the
    // exitChatRoom push arrives, which also covers leaving from another client.
    Send(u"set", FormatW(u"<exitChatRoom><chatRoom jid='%s' /></exitChatRoom>", EscapeXml(roomJid)), false, kTimeoutMs,
         kSends, done, context);
}

void GroupProto::DelChatRoom(const CString& roomJid, ReplyFn done, AsyContext* context) {
    Send(u"set", FormatW(u"<delChatRoom><chatRoom jid='%s' /></delChatRoom>", EscapeXml(roomJid)), false, kTimeoutMs,
         kSends, done, context);
}

void GroupProto::TransferAdmin(const CString& roomJid, const CString& newAdminJid, ReplyFn done, AsyContext* context) {
    // The room and its next administrator are sent side by side. GroupCtrl changes the cached
    // owner on the transferAdmin push, not on this request's reply.
    Send(u"set",
         FormatW(u"<transferAdmin><chatRoom jid='%s' /><user jid='%s' /></transferAdmin>", EscapeXml(roomJid),
                 EscapeXml(newAdminJid)),
         false, kTimeoutMs, kSends, done, context);
}

// ---- replies

GroupInfo GroupProto::ReadRoom(const TiXmlElement* e, IHz2Py* pinyin) {
    GroupInfo room;
    // A record with an empty Id stands for "no room"; GroupCtrl skips such records.
    if (!e) return room;
    room.Id = Attribute(e, "jid");
    room.Subject = ChildText(e, "subject");
    // The spellings derive from the subject, so it must have been read before.
    Spell(pinyin, room.Subject, room.FullPy, room.ShortPy);
    room.Icon = ChildText(e, "icon");
    room.Description = ChildText(e, "description");
    room.CreationDate = VizHelper::ServerTimeChild(e, "creationDate");
    room.ModificationDate = VizHelper::ServerTimeChild(e, "modificationDate");
    const Privileges privileges = ReadPrivileges(e);
    room.IsMemberInviteEnabled = privileges.invite;
    room.IsMemberExitEnabled = privileges.exit;
    room.IsCreateConfEnabled = privileges.conf;
    ForEachChild(e->FirstChildElement("users"), "user", [&](const TiXmlElement& user) {
        room.Users.push_back(Attribute(&user, "jid"));
        // The administrator is known only by the role of a user entry. If several entries have
        // that role, the last one counts; without one, Admin stays empty.
        if (Attribute(&user, "role") == u"admin") room.Admin = room.Users.back();
    });
    XmlHelper::GetChildAttribute(e, "tenement", "id", room.TenementId);
    // A missing element counts as not certified, whereas missing privileges count as granted.
    room.IsCertified = XmlHelper::GetChildBool(e, "certified", false);
    room.AgentId = ChildText(e, "agentId");
    room.AgentUrl = ChildText(e, "url");
    return room;
}

void GroupProto::OnReply(AsyContext* context, void* argument) {
    // The cast holds because Send registers this method together with a ReplyContext.
    const auto* carrier = static_cast<ReplyContext*>(context);
    const IqResult& reply = *static_cast<IqResult*>(argument);
    if (carrier->m_sync) {
        CompleteSync(MappedIq::RequestId(carrier), reply);
    } else {
        CompleteOperation(MappedIq::RequestId(carrier), reply);
    }
}

void GroupProto::CompleteSync(int id, const IqResult& reply) {
    // Measures the reading of the reply in milliseconds, pinyin spellings included, but not the
    // wait for the service.
    const std::uint64_t start = GetTickCount64();
    ChatRoomSyncResult result;
    const TiXmlElement* rooms = VizHelper::GetIqResult(reply, "/getChatRooms", result.Status);
    // Without the element the type and the lists stay empty, and the caller has to go by Status.
    if (rooms) {
        result.Type = Attribute(rooms, "type");
        // An incremental reply keeps its rooms under `update` and `deletion`; in the other types
        // they are direct children of the element.
        if (result.Type == u"incremental") {
            ForEachChild(rooms->FirstChildElement("update"), "chatRoom",
                         [&](const TiXmlElement& room) { result.UpdatedRooms.push_back(ReadRoom(&room, m_pinyin)); });
            ForEachChild(rooms->FirstChildElement("deletion"), "chatRoom",
                         [&](const TiXmlElement& room) { result.DeletedIds.push_back(Attribute(&room, "jid")); });
        } else if (result.Type == u"refresh") {
            ForEachChild(rooms, "chatRoom", [&](const TiXmlElement& room) {
                // Only an explicit "false" marks a room as unchanged; without the attribute it is
                // read in full. The unchanged ids must be passed on too, because GroupCtrl removes
                // the cached rooms that a refresh does not name.
                if (Attribute(&room, "isNeedUpdate") == u"false") {
                    result.UnchangedIds.push_back(Attribute(&room, "jid"));
                } else {
                    result.RefreshRooms.push_back(ReadRoom(&room, m_pinyin));
                }
            });
        } else {
            // Any other type, or none, is read as the complete list, just as
            // GroupCtrl::OnRoomsSynced treats it.
            ForEachChild(rooms, "chatRoom",
                         [&](const TiXmlElement& room) { result.Rooms.push_back(ReadRoom(&room, m_pinyin)); });
        }
    }
    KLOG_INFO(kGroupProtoTag, u"parse get chat rooms info : time = %d", static_cast<int>(GetTickCount64() - start));
    // Reached after a failure as well, since this is what answers the caller; without it GroupCtrl
    // would not end its synchronisation task.
    m_replies.Take(id, &result);
}

void GroupProto::CompleteOperation(int id, const IqResult& reply) {
    ChatRoomOpResult result;
    // A code of -1 marks a failure, whose kind is in `reason`; any other code counts as success. A
    // reason not listed below leaves Status at its default.
    if (reply.code != -1) {
        result.Status = ChatRoomOpResult::kOk;
    } else if (reply.reason == IqResult::kReasonTimeOut) {
        result.Status = ChatRoomOpResult::kTimeOut;
    } else if (reply.reason == IqResult::kReasonDisconnected) {
        result.Status = ChatRoomOpResult::kNotConnected;
    } else if (reply.reason == IqResult::kReasonErrorReply) {
        result.Status = ChatRoomOpResult::kErrorReply;
        // Only an error reply has an error element to read; after a timeout or a lost connection
        // Code and Text keep their defaults.
        const TiXmlElement* error = VizHelper::GetIqError(reply);
        result.Code = XmlHelper::GetChildInt(error, "code");
        result.Text = ChildText(error, "text");
    }
    m_replies.Take(id, &result);
}

// ---- pushes

void GroupProto::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    // The signal also delivers messages of other namespaces, which are passed over without a log
    // entry.
    if (head->eventNs != VizDefine::kNsChatRoom) return;
    CString name;
    const TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event) return;
    // Only the account's chat-room service speaks for the rooms: its pushes remove rooms and their
    // history.
    if (!VizHelper::IsFromService(*head, VizDefine::kServiceChatRoom, CurrentUserOrEmpty().domain)) {
        KLOG_ERROR(kGroupProtoTag, u"%s push from %s ignored: not the chat-room service", name, head->fromBare);
        return;
    }
    auto of = [event](const char* child, const char* attribute) {
        CString value;
        XmlHelper::GetChildAttribute(event, child, attribute, value);
        return value;
    };
    // Null if the push has no such element. ReadRoom then returns a record with an empty Id, which
    // GroupCtrl ignores.
    const TiXmlElement* room = event->FirstChildElement("chatRoom");
    // These three events bring a whole room, so they share one structure and differ only in the
    // signal.
    if (name == u"createChatRoom" || name == u"exitChatRoom" || name == u"delChatRoom") {
        // The event lives only in this block, so a listener has to copy what it wants to keep.
        const ChatRoomEvent e{of("operator", "jid"), ReadRoom(room, m_pinyin)};
        (name == u"createChatRoom" ? ChatRoomCreated
         : name == u"exitChatRoom" ? ChatRoomExited
                                   : ChatRoomDeleted)
            .Emit(&e);
    } else if (name == u"updateChatRoom") {
        // Not read with ReadRoom, because this push tells who came and who went instead of listing
        // all members under `users`.
        ChatRoomUpdateEvent e;
        e.Operator = of("operator", "jid");
        e.Jid = Attribute(room, "jid");
        e.Subject = ChildText(room, "subject");
        // Spelled anew along with the subject, since GroupCtrl replaces the cached spellings by
        // these.
        Spell(m_pinyin, e.Subject, e.FullPy, e.ShortPy);
        e.Icon = ChildText(room, "icon");
        e.Description = ChildText(room, "description");
        e.ModificationDate = VizHelper::ServerTimeChild(room, "modificationDate");
        const Privileges privileges = ReadPrivileges(room);
        e.IsMemberInviteEnabled = privileges.invite;
        e.IsMemberExitEnabled = privileges.exit;
        e.IsCreateConfEnabled = privileges.conf;
        e.InviteUsers = UserJids(room ? room->FirstChildElement("inviteUsers") : nullptr);
        XmlHelper::GetChildAttribute(room, "tenement", "id", e.TenementId);
        e.AgentId = ChildText(room, "agentId");
        e.AgentUrl = ChildText(room, "url");
        e.IsCertified = XmlHelper::GetChildBool(room, "certified", false);
        e.RemoveUsers = UserJids(room ? room->FirstChildElement("removeUsers") : nullptr);
        ChatRoomUpdated.Emit(&e);
    } else if (name == u"removeChatRoom") {
        // The room's id is enough here, as GroupCtrl removes rooms by id.
        const ChatRoomRemoveEvent e{of("operator", "jid"), of("chatRoom", "jid")};
        ChatRoomRemoved.Emit(&e);
    } else if (name == u"transferAdmin") {
        // The new administrator stands in a `user` element beside `chatRoom`, as in the request,
        // while the date is read from inside `chatRoom`.
        const ChatRoomTransferEvent e{of("operator", "jid"), of("chatRoom", "jid"), VizHelper::ServerTimeChild(room, "modificationDate"),
                                      of("user", "jid")};
        ChatRoomAdminTransferred.Emit(&e);
    }
}
