/*
 * Builds the XML bodies of chat room requests, sends them through IVizClient, and turns the
 * replies and pushed messages back into structs. Changes to a room go out through SendUnanswered
 * and bring no result to the caller, while the three queries go through Send, which keeps the
 * caller's completion in m_replies until OnReply takes it out by its id. ReadRoom and ReadEvent do
 * the parsing for both directions in which data arrives, so pulled notifications and live pushes
 * give the same GroupEvent. Load must run before anything is sent, because it fetches the client
 * and connects OnMessage.
 */
#include "Module/Service/Proto_/Proto_Group.h"

#include <tinyxml.h>

#include <algorithm>

#include "Module/IHz2Py.h"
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
#include "base/TimeHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/Clock.h"

namespace {

using proto_text::BoolText;

constexpr const char* kProtoGroupTag = "GroupProto";

using XmlHelper::Attribute;
using PushFields::ChildAttribute;
using PushFields::UnlessFalse;
using XmlHelper::ChildText;
using XmlHelper::EscapeXml;
using XmlHelper::ForEachChild;


// Also takes a null room or one without a privileges element: the lookups then run on a null
// parent, and the three flags get the fallback of UnlessFalse.
void ReadPrivileges(const TiXmlElement* room, int& invite, int& exit, int& conf) {
    const TiXmlElement* p = room ? room->FirstChildElement("privileges") : nullptr;
    invite = UnlessFalse(p, "isMemberInviteEnabled");
    exit = UnlessFalse(p, "isMemberExitEnabled");
    conf = UnlessFalse(p, "isCreateConfEnabled");
}

// The result is ready markup, so the request builders insert it without EscapeXml; escaping it
// again would turn the elements into plain text.
CString Users(const std::vector<CString>& jids) {
    CString out;
    ProtoHelper::AppendItems(u"user", u"jid", jids, out);
    return out;
}

// Keeps the order and any duplicates of the element's user children.
std::vector<CString> UserJids(const TiXmlElement* e) {
    std::vector<CString> jids;
    ForEachChild(e, "user", [&](const TiXmlElement& u) { jids.push_back(Attribute(&u, "jid")); });
    return jids;
}


}  // namespace

// Travels with a query and comes back in OnReply. The id, kept in the base's m_user, finds the
// caller's completion in m_replies, and m_kind picks the parser for the reply.
class CProto_Group::ReplyContext : public AsyContext {
public:
    ReplyContext(int id, Reply kind, std::vector<CString> asked) : m_kind(kind), m_asked(std::move(asked)) { m_user = id; }
    Reply m_kind;
    std::vector<CString> m_asked;  // GetById: the rooms asked for
};

CProto_Group::~CProto_Group() {
    // The client may be gone before this module, so m_viz is touched only while the registry still
    // holds that same object.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz) m_viz->MessageReceived.Disconnect(this, &CProto_Group::OnMessage);
}

void CProto_Group::Load() {
    // May stay null; ReadRoom then leaves the spellings empty.
    m_pinyin = GetModule<IHz2Py>();
    m_viz = GetModule<IVizClient>();
    if (m_viz) m_viz->MessageReceived.Connect(this, &CProto_Group::OnMessage);
}

// ---- requests

void CProto_Group::SendUnanswered(const CString& body) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Without a client the request is dropped, and the caller is not told.
    if (!m_viz) return;
    const CString iq = VizHelper::FormatIq(u"set", VizDefine::kServiceChatRoom, CurrentUserOrEmpty().domain,
                                           VizDefine::kNsChatRoom, body);
    // The carrier gets a fresh number but nothing is entered in m_replies, so neither success nor
    // failure reaches the caller.
    m_viz->SendIq(iq, IVizClient::ReplyFn(this, &CProto_Group::OnIgnoredReply), MappedIq::Carrier(RequestCounter::Next()),
                  kTimeoutMs, kSends);
}

// Common path of the queries: wraps the body in an IQ to the given service at the user's domain
// and registers `done` with `context` in m_replies. `asked` matters only to GetById and is empty
// for the others.
void CProto_Group::Send(Reply kind, const CString& type, const CString& service, const CString& ns, const CString& body,
                        ReplyFn done, AsyContext* context, std::vector<CString> asked) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const CString iq = VizHelper::FormatIq(type, service, CurrentUserOrEmpty().domain, ns, body);
    // The carrier is made by a callback because its id is known only once the completion has been
    // registered.
    MappedIq::Send(m_viz, m_replies, done, context, iq, IVizClient::ReplyFn(this, &CProto_Group::OnReply), kTimeoutMs,
                   kSends, [kind, asked = std::move(asked)](int id) { return new ReplyContext(id, kind, asked); });
}

void CProto_Group::CreateChatRoom(const CString& subject, const CString& description,
                                  const std::vector<CString>& invited, bool applyAdmin) {
    SendUnanswered(FormatW(u"<createChatRoom><subject>%s</subject><description>%s</description>"
                           u"<inviteUsers>%s</inviteUsers><applyAdmin>%s</applyAdmin></createChatRoom>",
                           EscapeXml(subject), EscapeXml(description), Users(invited), BoolText(applyAdmin)));
}

// Sends every field of the request, changed or not; an empty subject goes out as an empty element.
// The privilege numbers count as set when they are not zero, so 2 is sent like 1.
void CProto_Group::ModifyChatRoom(const ChatRoomModifyRequest& r) {
    SendUnanswered(FormatW(u"<updateChatRoom><chatRoom jid='%s'><subject>%s</subject><description>%s</description>"
                           u"<inviteUsers>%s</inviteUsers><removeUsers>%s</removeUsers></chatRoom><privileges>"
                           u"<isMemberInviteEnabled>%s</isMemberInviteEnabled><isMemberExitEnabled>%s"
                           u"</isMemberExitEnabled><isCreateConfEnabled>%s</isCreateConfEnabled></privileges>"
                           u"</updateChatRoom>",
                           EscapeXml(r.roomJid), EscapeXml(r.subject), EscapeXml(r.description), Users(r.invitedUsers),
                           Users(r.removedUsers), BoolText(r.canInvite != 0), BoolText(r.canExit != 0),
                           BoolText(r.canConf != 0)));
}

// For operations that need nothing but the room. `name` becomes both the opening and the closing
// tag and is not escaped, so it has to be a valid element name.
static CString RoomOperation(const char16_t* name, const CString& roomJid) {
    return FormatW(u"<%s><chatRoom jid='%s'/></%s>", name, EscapeXml(roomJid), name);
}

void CProto_Group::ExitChatRoom(const CString& roomJid) { SendUnanswered(RoomOperation(u"exitChatRoom", roomJid)); }
void CProto_Group::DelChatRoom(const CString& roomJid) { SendUnanswered(RoomOperation(u"delChatRoom", roomJid)); }
void CProto_Group::ApplyAdmin(const CString& roomJid) { SendUnanswered(RoomOperation(u"applyAdmin", roomJid)); }
void CProto_Group::GiveUpAdmin(const CString& roomJid) { SendUnanswered(RoomOperation(u"giveUpAdmin", roomJid)); }

void CProto_Group::TransferAdmin(const CString& roomJid, const CString& userJid) {
    SendUnanswered(FormatW(u"<transferAdmin><chatRoom jid='%s'/><user jid='%s'/></transferAdmin>", EscapeXml(roomJid),
                           EscapeXml(userJid)));
}

void CProto_Group::GetById(const std::vector<GroupTimestamp>& rooms, ReplyFn done, AsyContext* context) {
    CString items;
    std::vector<CString> asked;
    for (const GroupTimestamp& r : rooms) {
        items.AppendFormat(u"<chatRoom jid='%s'><localTimestamp>%s</localTimestamp></chatRoom>", EscapeXml(r.roomJid),
                           VizHelper::ServerTimeToString(r.time));
        // Kept unescaped, since OnReply compares it with ids that the XML parser has already
        // unescaped.
        asked.push_back(r.roomJid);
    }
    Send(Reply::ById, u"set", VizDefine::kServiceChatRoom, VizDefine::kNsChatRoom, u"<getById>" + items + u"</getById>",
         done, context, std::move(asked));
}

// Asks the message service, not the chat room service, for stored messages, narrowed to the chat
// room namespace. They are requested in ascending order, at most 10000, and OnReply keeps the
// order in which they arrive.
void CProto_Group::PullNotification(const Poco::LocalDateTime& startTime, ReplyFn done, AsyContext* context) {
    Send(Reply::Pull, u"get", VizDefine::kServiceMessage, VizDefine::kNsMessage,
         FormatW(u"<pullNotification><startTime>%s</startTime><withProtocol><namespace>%s</namespace></withProtocol>"
                 u"<maxNumber>10000</maxNumber><isASC>true</isASC></pullNotification>",
                 VizHelper::ServerTimeToString(startTime), EscapeXml(VizDefine::kNsChatRoom)),
         done, context);
}

// `returnType` is only a request: OnReply reads the rooms by the type named in the reply.
void CProto_Group::GetChatRooms(const CString& returnType, const Poco::LocalDateTime& lastTime, ReplyFn done,
                                AsyContext* context) {
    Send(Reply::Rooms, u"get", VizDefine::kServiceChatRoom, VizDefine::kNsChatRoom,
         FormatW(u"<getChatRooms type='%s'><lastLocalTimestamp>%s</lastLocalTimestamp></getChatRooms>",
                 EscapeXml(returnType), VizHelper::ServerTimeToString(lastTime)),
         done, context);
}

// ---- replies

bool CProto_Group::ReadRoom(const TiXmlElement* e, IHz2Py* pinyin, ChatRoomInfo& room) {
    // Set before the check below, so the caller has the id even when the result is false.
    room.Id = Attribute(e, "jid");
    const TiXmlElement* users = e ? e->FirstChildElement("users") : nullptr;
    // A room without a users element is a bare one: only its id is taken, and false tells the
    // caller not to treat it as a full room. An empty users element still counts as full, with no
    // members.
    if (!users) {
        room.CreateDate = TimeHelper::kEpoch;
        return false;
    }
    room.Subject = ChildText(e, "subject");
    // Cleared first because without a pinyin module nothing would overwrite old spellings.
    room.PyFull.clear();
    room.PyHead.clear();
    if (pinyin) pinyin->GetStringSpellings(room.Subject.GetString(), room.PyFull, room.PyHead, 0);
    room.AvatarAddr = ChildText(e, "icon");
    room.Desc = ChildText(e, "description");
    room.CreateDate = VizHelper::ServerTimeChild(e, "creationDate");
    room.ModifyDate = VizHelper::ServerTimeChild(e, "modificationDate");
    ReadPrivileges(e, room.CanInvite, room.CanExit, room.CanConf);
    room.Members.clear();
    ForEachChild(users, "user", [&](const TiXmlElement& u) {
        room.Members.push_back(Attribute(&u, "jid"));
        // With several admins the last one listed wins. With none, AdminId is left as it was, so
        // callers pass a fresh ChatRoomInfo.
        if (Attribute(&u, "role") == u"admin") room.AdminId = room.Members.back();
    });
    return true;
}

bool CProto_Group::ReadEvent(const TiXmlElement* message, IHz2Py* pinyin, GroupEvent& ev) {
    const TiXmlElement* xqEvent = message ? message->FirstChildElement("xqEvent") : nullptr;
    // The first child of xqEvent names the event; further children are not read.
    const TiXmlElement* e = xqEvent ? xqEvent->FirstChildElement() : nullptr;
    if (!e) return false;
    const std::string name = e->Value();
    ev.messageId = Attribute(message, "id");
    ev.delayStamp = PushFields::ServerTimeOrNow(ChildAttribute(message, "delay", "stamp"));
    const TiXmlElement* room = e->FirstChildElement("chatRoom");
    // The operator's address is split so that receivers can tell the user from the client the user
    // acted with.
    const FullJid op = FullJid::Parse(ChildAttribute(e, "operator", "jid"));
    ev.operatorJid = op.bare;
    ev.operatorResource = op.resource;
    // Copes with a missing chatRoom element, which the exit, delete and transfer branches do not
    // rule out.
    auto common = [&] {
        ev.roomJid = Attribute(room, "jid");
        ev.date = VizHelper::ServerTimeChild(room, "modificationDate");
    };
    if (name == "createChatRoom") {
        ev.type = GroupEvent::kCreate;
        // The result is not checked: a bare room still makes a create event, with its id filled in
        // but no subject or members.
        ReadRoom(room, pinyin, ev.room);
        ev.roomJid = ev.room.Id;
        ev.date = ev.room.ModifyDate;
    } else if (name == "updateChatRoom") {
        // The user lists below are read through `room` directly, so a missing element has to end
        // here.
        if (!room) return false;
        ev.type = GroupEvent::kUpdate;
        common();
        ev.subject = ChildText(room, "subject");
        ev.description = ChildText(room, "description");
        ev.icon = ChildText(room, "icon");
        ReadPrivileges(room, ev.canInvite, ev.canExit, ev.canConf);
        ev.invitedUsers = UserJids(room->FirstChildElement("inviteUsers"));
        ev.removedUsers = UserJids(room->FirstChildElement("removeUsers"));
    } else if (name == "removeChatRoom") {
        ev.type = GroupEvent::kRemove;
        // Only the room id is read for this event; ev.date is not set, unlike in the other
        // branches.
        ev.roomJid = Attribute(room, "jid");
    } else if (name == "exitChatRoom" || name == "delChatRoom") {
        ev.type = name == "exitChatRoom" ? GroupEvent::kExit : GroupEvent::kDelete;
        common();
        if (ev.type == GroupEvent::kDelete) ev.roomSubject = ChildText(room, "subject");
    } else if (name == "applyAdmin" || name == "giveUpAdmin") {
        // Without a room, ReadPrivileges would fill the flags with fallbacks that look like real
        // settings.
        if (!room) return false;
        ev.type = name == "applyAdmin" ? GroupEvent::kAdminApplied : GroupEvent::kAdminGivenUp;
        common();
        ReadPrivileges(room, ev.canInvite, ev.canExit, ev.canConf);
    } else if (name == "transferAdmin") {
        ev.type = GroupEvent::kAdminTransferred;
        common();
        ev.userJid = ChildAttribute(e, "user", "jid");
    } else {
        // An unknown name drops the event for both pushes and pulled notifications; a new event
        // type needs a branch above.
        return false;
    }
    return true;
}

// Fills the result struct that fits the query and hands it to the waiting completion through Take.
// The struct is a local, so its address is good only until the case returns. The reply's code goes
// along in r.code.
void CProto_Group::OnReply(AsyContext* context, void* argument) {
    const auto* carrier = static_cast<ReplyContext*>(context);
    const IqResult& reply = *static_cast<IqResult*>(argument);
    const int id = MappedIq::RequestId(carrier);
    switch (carrier->m_kind) {
        case Reply::ById: {
            ChatRoomsById r;
            // Starts as all the rooms asked for and loses one entry for each room answered. Asked
            // for A, B and C, with A answered in full and B without users, the result has A in
            // rooms, B in bareIds and C in unknownIds.
            std::vector<CString> left = carrier->m_asked;
            const TiXmlElement* e = VizHelper::GetIqResult(reply, "/getById", r.code);
            ForEachChild(e, "chatRoom", [&](const TiXmlElement& c) {
                ChatRoomInfo room;
                if (ReadRoom(&c, m_pinyin, room)) {
                    r.rooms.push_back(room);
                } else {
                    r.bareIds.push_back(room.Id);
                }
                const auto it = std::find(left.begin(), left.end(), room.Id);
                if (it != left.end()) left.erase(it);
            });
            // Only a reply with a result element can show that a room is unknown; after a failure
            // the whole list would otherwise be reported as unknown.
            if (e) r.unknownIds = std::move(left);
            m_replies.Take(id, &r);
            return;
        }
        case Reply::Pull: {
            ChatRoomEvents r;
            ForEachChild(VizHelper::GetIqResult(reply, "/pullNotification/notifications", r.code), "notification",
                         [&](const TiXmlElement& n) {
                             // Each notification wraps the original message in a content element.
                             // Those that ReadEvent refuses are skipped, so there can be fewer
                             // events than notifications.
                             const TiXmlElement* content = n.FirstChildElement("content");
                             const TiXmlElement* message = content ? content->FirstChildElement("message") : nullptr;
                             GroupEvent ev;
                             if (ReadEvent(message, m_pinyin, ev)) r.events.push_back(std::move(ev));
                         });
            m_replies.Take(id, &r);
            return;
        }
        case Reply::Rooms: {
            const std::uint64_t start = GetTickCount64();
            ChatRoomList r;
            const TiXmlElement* e = VizHelper::GetIqResult(reply, "/getChatRooms", r.code);
            r.returnType = Attribute(e, "type");
            auto read = [&](const TiXmlElement& c, std::vector<ChatRoomInfo>& into) {
                ChatRoomInfo room;
                // A bare room is left out of the list here, whereas the ById case keeps its id.
                if (ReadRoom(&c, m_pinyin, room)) into.push_back(std::move(room));
            };
            // The incremental layout has two groups: changed rooms in full under update, and rooms
            // to drop under deletion, where only the id is read.
            if (r.returnType == u"incremental") {
                ForEachChild(e ? e->FirstChildElement("update") : nullptr, "chatRoom",
                             [&](const TiXmlElement& c) { read(c, r.updatedRooms); });
                ForEachChild(e ? e->FirstChildElement("deletion") : nullptr, "chatRoom",
                             [&](const TiXmlElement& c) { r.deletedIds.push_back(Attribute(&c, "jid")); });
            } else if (r.returnType == u"refresh") {
                ForEachChild(e, "chatRoom", [&](const TiXmlElement& c) {
                    // Only an explicit "false" marks a room as unchanged; if the attribute is
                    // missing, the room is read in full.
                    if (Attribute(&c, "isNeedUpdate") == u"false") {
                        r.unchangedIds.push_back(Attribute(&c, "jid"));
                    } else {
                        read(c, r.refreshedRooms);
                    }
                });
            } else {
                // Takes any other type, including the missing one of a reply without a result,
                // which leaves allRooms empty.
                ForEachChild(e, "chatRoom", [&](const TiXmlElement& c) { read(c, r.allRooms); });
            }
            KLOG_INFO("group", u"parse get chat room info : time = %d", static_cast<int>(GetTickCount64() - start));
            m_replies.Take(id, &r);
            return;
        }
    }
}

// ---- pushes

void CProto_Group::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!head || !stanza || head->eventNs != VizDefine::kNsChatRoom) return;
    // The namespace does not show who sent the message, so the sender must also be the chat room
    // service of the current user's own domain.
    if (!VizHelper::IsFromService(*head, VizDefine::kServiceChatRoom, CurrentUserOrEmpty().domain)) return;
    GroupEvent ev;
    // Messages without a known event end here, before anything is logged or emitted.
    if (!ReadEvent(stanza, m_pinyin, ev)) return;
    KLOG_INFO(kProtoGroupTag, u"CProto_Group::HandleMsg Type:%d,GroupId:%s", ev.type, ev.roomJid);
    GroupEventReceived.Emit(ev);
}
