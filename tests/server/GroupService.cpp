/*
 * Plays the chat-room service over an in-memory GroupFixture. Install routes six operations to
 * Answer, which locks, parses the request and either reports rooms through GetChatRooms or creates
 * or changes one. A change stamps modifiedMs, notes departures with Left, sends the room's state
 * by SyncMuc and the event by Announce, then returns the reply. GetChatRooms later works out what
 * a client missed from modifiedMs, m_departures and m_horizonMs, so a change without its stamp or
 * departure would be absent from incremental answers. One non-recursive mutex guards this state;
 * the private helpers that touch it expect it held.
 */
#include "tests/server/GroupService.h"

#include <gloox/tag.h>
#include <gloox/util.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "tests/server/Fixtures.h"

namespace kxtest {
namespace {

constexpr const char* kRoomsNs = "urn:kx:test:rooms";

// Only the text is escaped; the name goes in as it is. Markup passed as text would arrive as
// literal characters.
std::string Element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + XmlEscaped(text) + "</" + name + ">";
}
std::string Bool(bool value) { return value ? "true" : "false"; }
// Cuts at the first @, which drops the domain and a resource behind it; without an @ find gives
// npos and the whole text is kept.
std::string UserPart(const std::string& jid) { return jid.substr(0, jid.find('@')); }

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The condition is not-allowed in each case; the code tells the reasons apart, 400, 403 or 404 in
// this service.
std::string Refusal(int code, const std::string& text) {
    return "<error type='cancel'><not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><code>" +
           std::to_string(code) + "</code><text>" + XmlEscaped(text) + "</text></error>";
}

// The user parts of the `user` children's JIDs of `list` of the operation.
std::vector<std::string> Users(const gloox::Tag* op, const std::string& list) {
    // Order and repeats stay as sent, so callers check for people already in the room. A missing
    // operation or list gives an empty result.
    std::vector<std::string> users;
    const gloox::Tag* items = op ? op->findChild(list) : nullptr;
    for (const gloox::Tag* user : items ? items->findChildren("user") : gloox::TagList())
        users.push_back(UserPart(user->findAttribute("jid")));
    return users;
}

}  // namespace

// m_horizonMs starts at 0, so a positive timestamp gets an incremental answer until ForgetChanges
// or SetRooms moves the horizon.
GroupService::GroupService(TestComponent& component, std::string domain, std::string ns, GroupFixture rooms)
    : m_component(component), m_domain(std::move(domain)), m_ns(std::move(ns)), m_rooms(std::move(rooms)) {}

void GroupService::Install() {
    // Answer tells operations apart by name, and one it has no branch for runs on into its
    // transferAdmin end, so a new name here needs a branch there. The responders hold a plain
    // this: the service has to outlive their use.
    for (const char* op :
         {"getChatRooms", "createChatRoom", "updateChatRoom", "exitChatRoom", "delChatRoom", "transferAdmin"}) {
        m_component.SetResponder(kComponent, op, [this](const TestComponent::Request& r) { return Answer(r); });
    }
}

bool GroupService::WriteMucRooms(const GroupFixture& rooms, const std::string& domain, const std::string& file) {
    // Binary mode keeps the line end a bare newline on Windows too. Tabs part room JID, subject,
    // owner and members, blanks part the members; the subject is written raw, so it must hold no
    // tab or line break.
    std::ofstream out(file, std::ios::binary);
    for (const Room& room : rooms.rooms) {
        out << room.id << '@' << kService << '.' << domain << '\t' << room.subject << '\t'
            << (room.admin.empty() ? "" : room.admin + "@" + domain) << '\t';
        for (std::size_t i = 0; i < room.members.size(); ++i) out << (i ? " " : "") << room.members[i] << '@' << domain;
        out << '\n';
    }
    return static_cast<bool>(out);
}

GroupFixture GroupService::Snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rooms;
}

std::optional<GroupFixture::Room> GroupService::FindRoom(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Room* room = m_rooms.Find(id);
    // Copied while locked: a pointer into the rooms could be changed or invalidated by another
    // thread once the lock is gone.
    return room ? std::optional<Room>(*room) : std::nullopt;
}

void GroupService::SetRooms(GroupFixture rooms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rooms = std::move(rooms);
    m_departures.clear();
    // The swap records no departures, so the horizon moves to now and a client with an older
    // timestamp gets a refresh instead of an incremental answer that lacks them.
    m_horizonMs = NowMs();
}

void GroupService::ForgetChanges() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_departures.clear();
    m_horizonMs = NowMs();
}

void GroupService::AddRoom(const std::string& id, const std::string& subject, const std::vector<std::string>& members) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first room of an id wins; a repeat sends neither a sync nor a push.
    if (m_rooms.Find(id)) return;
    Room room;
    room.id = id;
    room.subject = subject;
    room.members = members;
    room.createdMs = room.modifiedMs = NowMs();
    m_rooms.rooms.push_back(room);
    SyncMuc(room, false);
    // the conference's creator made it
    const std::string creator = members.empty() ? ServiceJid() : Jid(members.front());
    // The creator appears only as the operator of the event. The room's admin stays empty, so no
    // member is marked as owner.
    Announce(room.members, "<createChatRoom><operator" + XmlAttribute("jid", creator) + "/>" + RoomXml(room) +
                               "</createChatRoom>");
}

bool GroupService::PushEvent(const std::string& to, const std::string& event) {
    int n;
    {
        // The counter is shared with Announce, which keeps the push ids distinct. The lock ends
        // before the send.
        std::lock_guard<std::mutex> lock(m_mutex);
        n = ++m_pushes;
    }
    // The event goes in unescaped, so it must be well-formed XML already.
    return m_component.SendRaw(kComponent, "<message" + XmlAttribute("to", to) + XmlAttribute("from", ServiceJid()) +
                                               XmlAttribute("id", "room-push-" + std::to_string(n)) + "><xqEvent" +
                                               XmlAttribute("xmlns", m_ns) + ">" + event + "</xqEvent></message>");
}

// ---- answers

std::string GroupService::Answer(const TestComponent::Request& request) {
    std::unique_ptr<gloox::Tag> iq;
    const gloox::Tag* op = RequestOperation(request.stanza, request.op, iq);
    const std::string& name = request.op;
    const std::string user = UserPart(request.from);
    const std::string operatorXml = "<operator" + XmlAttribute("jid", request.from) + "/>";
    // Held until the function returns, whichever branch is taken. The m_memberName callback
    // therefore must not call a method of this service that locks, or it would deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    // One time for the whole request, so the room's stamp, its departures and the pushed date
    // agree.
    const long long now = NowMs();
    if (name == "getChatRooms") {
        return GetChatRooms(user, op ? op->findAttribute("type") : std::string(),
                            ParseUtc(ChildText(op, "lastLocalTimestamp")));
    }
    if (name == "createChatRoom") {
        Room room;
        // Gives new0001, new0002 and so on, skipping ids already taken, for instance by AddRoom.
        // The counter only goes up, so a deleted room's number does not come back and match its
        // old departures.
        do {
            char id[24];
            std::snprintf(id, sizeof id, "new%04d", m_nextRoom++);
            room.id = id;
        } while (m_rooms.Find(room.id));
        room.subject = ChildText(op, "subject");
        room.description = ChildText(op, "description");
        room.members.push_back(user);
        for (const std::string& invited : Users(op, "inviteUsers"))
            if (!Contains(room.members, invited)) room.members.push_back(invited);
        // Without applyAdmin the room has no owner, and delChatRoom and transferAdmin are then
        // refused to its members.
        if (ChildText(op, "applyAdmin") == "true") room.admin = user;
        // Has to run before the room is stored and announced, as both take the subject from here.
        // Members alice, bob and carol with the names Ann, none and Cat give "Ann、bob、Cat"; a
        // fourth member is not named.
        if (room.subject.empty() && m_memberName) {
            constexpr std::size_t kNamed = 3;
            for (std::size_t i = 0; i < room.members.size() && i < kNamed; ++i) {
                const std::string name = m_memberName(room.members[i]);
                room.subject += (i ? "、" : "") + (name.empty() ? room.members[i] : name);
            }
        }
        room.createdMs = room.modifiedMs = now;
        m_rooms.rooms.push_back(room);
        SyncMuc(room, false);
        Announce(room.members, "<createChatRoom>" + operatorXml + RoomXml(room) + "</createChatRoom>");
        // The reply carries no room; the asker learns the new id from the push, being the first
        // member.
        return "<createChatRoom/>";
    }

    const gloox::Tag* target = op ? op->findChild("chatRoom") : nullptr;
    const std::string roomJid = target ? target->findAttribute("jid") : std::string();
    Room* room = m_rooms.Find(UserPart(roomJid));
    // The look-up uses the user part only, so comparing the full JID turns away the same room name
    // on another host. A missing operation or chatRoom leaves roomJid empty, which never equals a
    // RoomJid, so op and target are non-null from here on. Non-members get the same answer as for
    // an unknown room.
    if (!room || RoomJid(room->id) != roomJid || !Contains(room->members, user)) return Refusal(404, "no such room");
    const std::string roomXml = "<chatRoom" + XmlAttribute("jid", roomJid) + "/>";

    if (name == "updateChatRoom") {
        // Subject and description are overwritten with what the request holds, while the tenement
        // changes only when one is sent. Icon and agent fields stay as they were.
        room->subject = ChildText(target, "subject");
        room->description = ChildText(target, "description");
        if (const gloox::Tag* tenement = target->findChild("tenement"))
            room->tenementId = tenement->findAttribute("id");
        room->certified = ChildText(target, "certified") == "true";
        const gloox::Tag* privileges = target->findChild("privileges");
        // Any text but "false" switches a privilege on, an empty one included; certified above
        // needs exactly "true".
        room->inviteEnabled = ChildText(privileges, "isMemberInviteEnabled") != "false";
        room->exitEnabled = ChildText(privileges, "isMemberExitEnabled") != "false";
        room->confEnabled = ChildText(privileges, "isCreateConfEnabled") != "false";
        // Removals are picked before the invited join: an outsider named in both lists ends up in
        // the room, a member named in both ends up out. The owner is skipped.
        const std::vector<std::string> invited = Users(target, "inviteUsers");
        std::vector<std::string> removed;
        for (const std::string& u : Users(target, "removeUsers"))
            if (u != room->admin && Contains(room->members, u)) removed.push_back(u);
        for (const std::string& u : invited)
            if (!Contains(room->members, u)) room->members.push_back(u);
        for (const std::string& u : removed) {
            room->members.erase(std::find(room->members.begin(), room->members.end(), u));
            Left(room->id, u, now);
        }
        room->modifiedMs = now;
        SyncMuc(*room, false);
        // The push lists the invited as asked, even those already in, but of the removals only the
        // ones carried out.
        std::string items, gone;
        for (const std::string& u : invited) items += "<user" + XmlAttribute("jid", Jid(u)) + "/>";
        for (const std::string& u : removed) gone += "<user" + XmlAttribute("jid", Jid(u)) + "/>";
        Announce(room->members, "<updateChatRoom>" + operatorXml + "<chatRoom" + XmlAttribute("jid", roomJid) + ">" +
                                    Element("subject", room->subject) + Element("icon", room->icon) +
                                    Element("description", room->description) +
                                    Element("modificationDate", UtcText(now)) + "<privileges>" +
                                    Element("isMemberInviteEnabled", Bool(room->inviteEnabled)) +
                                    Element("isMemberExitEnabled", Bool(room->exitEnabled)) +
                                    Element("isCreateConfEnabled", Bool(room->confEnabled)) +
                                    "</privileges><inviteUsers>" + items + "</inviteUsers><removeUsers>" + gone +
                                    "</removeUsers><tenement" + XmlAttribute("id", room->tenementId) + "/>" +
                                    Element("certified", Bool(room->certified)) + Element("agentId", room->agentId) +
                                    Element("url", room->agentUrl) + "</chatRoom></updateChatRoom>");
        // These users are out of room->members by now, so the update above did not go to them;
        // this event tells them instead.
        Announce(removed, "<removeChatRoom>" + operatorXml + roomXml + "</removeChatRoom>");
        return "<updateChatRoom/>";
    }
    if (name == "exitChatRoom") {
        // The switch binds ordinary members only; the owner may leave regardless.
        if (!room->exitEnabled && room->admin != user) return Refusal(403, "members may not leave this room");
        room->members.erase(std::find(room->members.begin(), room->members.end(), user));
        // Nobody inherits the room: it goes on without an owner.
        if (room->admin == user) room->admin.clear();
        room->modifiedMs = now;
        Left(room->id, user, now);
        std::vector<std::string> told = room->members;
        told.push_back(user);  // the user's other clients
        SyncMuc(*room, false);
        Announce(told, "<exitChatRoom>" + operatorXml + RoomXml(*room) + "</exitChatRoom>");
        return "<exitChatRoom/>";
    }
    // The operations below are the owner's alone; updating and leaving above ask for membership,
    // leaving also for the exit privilege.
    if (room->admin != user) return Refusal(403, "only the room's owner may do this");
    if (name == "delChatRoom") {
        // A copy, because the erase below invalidates room while the sync and the pushes still
        // need its id and members.
        const Room gone = *room;
        for (const std::string& u : gone.members) Left(gone.id, u, now);
        // Turns the pointer into an index: for the third room the difference is 2.
        m_rooms.rooms.erase(m_rooms.rooms.begin() + (room - m_rooms.rooms.data()));
        SyncMuc(gone, true);
        Announce(gone.members, "<delChatRoom>" + operatorXml + roomXml + "</delChatRoom>");
        return "<delChatRoom/>";
    }
    // transferAdmin
    const gloox::Tag* next = op->findChild("user");
    const std::string admin = next ? UserPart(next->findAttribute("jid")) : std::string();
    // Checked before anything is written, so a refusal leaves the old owner in place.
    if (!Contains(room->members, admin)) return Refusal(400, "the new owner is no member");
    room->admin = admin;
    room->modifiedMs = now;
    SyncMuc(*room, false);
    Announce(room->members, "<transferAdmin>" + operatorXml + "<chatRoom" + XmlAttribute("jid", roomJid) + ">" +
                                Element("modificationDate", UtcText(now)) + "</chatRoom><user" +
                                XmlAttribute("jid", Jid(admin)) + "/></transferAdmin>");
    return "<transferAdmin/>";
}

std::vector<std::string> GroupService::SyncAnswers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_syncAnswers;
}

std::string GroupService::GetChatRooms(const std::string& user, const std::string& type, long long since) {
    const std::vector<const Room*> rooms = m_rooms.RoomsOf(user);
    std::string body;
    // Repeats the conditions of the branches below; both have to change together, or SyncAnswers
    // reports a type that was not sent.
    m_syncAnswers.push_back(type == "all" || since <= 0 ? "all" : since < m_horizonMs ? "refresh" : "incremental");
    if (type == "all" || since <= 0) {
        for (const Room* room : rooms) body += RoomXml(*room);
        return "<getChatRooms type='all'>" + body + "</getChatRooms>";
    }
    if (since < m_horizonMs) {  // too old for the changes remembered: every room, flagged
        for (const Room* room : rooms) {
            // With since 100 and horizon 200, a room changed at 50 is sent as its bare JID and one
            // changed at 150 in full. A room the user has left shows only by its absence.
            body += room->modifiedMs < since
                        ? "<chatRoom" + XmlAttribute("jid", RoomJid(room->id)) + " isNeedUpdate='false'/>"
                        : RoomXml(*room, " isNeedUpdate='true'");
        }
        return "<getChatRooms type='refresh'>" + body + "</getChatRooms>";
    }
    body = "<update>";
    for (const Room* room : rooms)
        if (room->modifiedMs >= since) body += RoomXml(*room);
    body += "</update><deletion>";
    for (const Departure& d : m_departures) {
        // Someone who left and came back is a member now, so the room belongs under update, not
        // deletion. A deleted room is not found and still counts as left.
        const Room* room = m_rooms.Find(d.room);
        if (d.user == user && d.ms >= since && !(room && Contains(room->members, user)))
            body += "<chatRoom" + XmlAttribute("jid", RoomJid(d.room)) + "/>";
    }
    return "<getChatRooms type='incremental'>" + body + "</deletion></getChatRooms>";
}

std::string GroupService::RoomXml(const Room& room, const std::string& attributes) const {
    std::string users;
    for (const std::string& u : room.members)
        users += "<user" + XmlAttribute("jid", Jid(u)) + (u == room.admin ? " role='admin'/>" : "/>");
    // The attributes go in raw directly after the JID, so they have to begin with a blank.
    std::string xml = "<chatRoom" + XmlAttribute("jid", RoomJid(room.id)) + attributes + ">" +
                      Element("subject", room.subject) + Element("icon", room.icon) +
                      Element("description", room.description) + Element("creationDate", UtcText(room.createdMs)) +
                      Element("modificationDate", UtcText(room.modifiedMs)) + "<privileges>" +
                      Element("isMemberInviteEnabled", Bool(room.inviteEnabled)) +
                      Element("isMemberExitEnabled", Bool(room.exitEnabled)) +
                      Element("isCreateConfEnabled", Bool(room.confEnabled)) + "</privileges><users>" + users +
                      "</users>";
    if (!room.tenementId.empty()) xml += "<tenement" + XmlAttribute("id", room.tenementId) + "/>";
    xml += Element("certified", Bool(room.certified));
    // The agent's id and URL travel together; a URL without an id is not sent.
    if (!room.agentId.empty()) xml += Element("agentId", room.agentId) + Element("url", room.agentUrl);
    return xml + "</chatRoom>";
}

void GroupService::Announce(const std::vector<std::string>& users, const std::string& event) {
    for (const std::string& u : users) {
        // Each receiver gets a message of its own with a fresh id, addressed to the bare JID. The
        // send's result is not used, so the change to the room stands either way.
        const std::string id = "room-push-" + std::to_string(++m_pushes);
        m_component.SendRaw(kComponent, "<message" + XmlAttribute("to", Jid(u)) + XmlAttribute("from", ServiceJid()) +
                                            XmlAttribute("id", id) + "><xqEvent" + XmlAttribute("xmlns", m_ns) + ">" +
                                            event + "</xqEvent></message>");
    }
}

void GroupService::SyncMuc(const Room& room, bool destroyed) {
    // Sends the whole state, not a difference, so it has to be called after the members, subject
    // and owner are final.
    std::string members;
    for (const std::string& u : room.members) members += "<member" + XmlAttribute("jid", Jid(u)) + "/>";
    m_component.SendRaw(kComponent, "<message" + XmlAttribute("from", std::string(kComponent) + "." + m_domain) +
                                        XmlAttribute("to", ServiceJid()) + "><kx-room" +
                                        XmlAttribute("xmlns", kRoomsNs) + XmlAttribute("jid", RoomJid(room.id)) +
                                        XmlAttribute("name", room.subject) +
                                        XmlAttribute("owner", room.admin.empty() ? "" : Jid(room.admin)) +
                                        (destroyed ? " destroyed='1'>" : ">") + members + "</kx-room></message>");
}

void GroupService::Left(const std::string& room, const std::string& user, long long ms) {
    // Entries are only appended, and stay until ForgetChanges or SetRooms clears them; whether one
    // still counts is decided when GetChatRooms reads it.
    m_departures.push_back(Departure{room, user, ms});
}

}  // namespace kxtest
