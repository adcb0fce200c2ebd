#pragma once
// The company server's chat-room service as the test component plays it, over the fixture rooms
// (GroupFixture). The rooms live on prosody's multi-user chat component "xqconference.<domain>"
// (prosody/mod_kx_rooms.lua): it creates them at start from the file WriteMucRooms writes, and passes
// the chat-room requests sent to it on to this service's component (kComponent), which answers and
// pushes as "xqconference.<domain>" and keeps the chat component's rooms in line with its own.
//
// It answers, for the account that asks: getChatRooms ("all" when asked for all or with the zero time;
// else "incremental" with the rooms changed and left since lastLocalTimestamp, or "refresh" — every room
// with isNeedUpdate — when that time is older than the changes it remembers, see ForgetChanges),
// createChatRoom, updateChatRoom, exitChatRoom, delChatRoom and transferAdmin, each followed by its push
// to the members concerned (their bare JIDs). A request on a room the asker may not change gets an error
// with a code and a text.
//
// Requests are handled on the component thread; the switches and pushes may come from any thread.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/GroupFixture.h"
#include "tests/server/TestComponent.h"

namespace kxtest {

class GroupService {
public:
    static constexpr const char* kService = "xqconference";  // the host of the rooms and the requests
    static constexpr const char* kComponent = "kxrooms";     // the component that answers for it

    GroupService(TestComponent& component, std::string domain, std::string ns, GroupFixture rooms);

    // Takes over the service's requests (after the component's fixtures).
    void Install();
    // The rooms for the chat component of `domain` (prosody/mod_kx_rooms.lua reads the file when it starts).
    static bool WriteMucRooms(const GroupFixture& rooms, const std::string& domain, const std::string& file);

    GroupFixture Snapshot() const;
    // One room as it stands, without the whole fixture's copy; nothing for one unknown.
    std::optional<GroupFixture::Room> FindRoom(const std::string& id) const;
    // The type of each getChatRooms answer so far, in order.
    std::vector<std::string> SyncAnswers() const;
    std::string Jid(const std::string& user) const { return user + "@" + m_domain; }
    std::string RoomJid(const std::string& room) const { return room + "@" + kService + "." + m_domain; }
    std::string ServiceJid() const { return std::string(kService) + "." + m_domain; }

    // ---- switches
    // Other rooms from now on (the chat component keeps the rooms it has).
    void SetRooms(GroupFixture rooms);
    // Forgets the changes made so far: a later "incremental" request from before now gets "refresh".
    void ForgetChanges();
    // A room created without a name is named after its first three members (their names, "、" between), as
    // the company's service does; before Install. Without it such a room keeps its empty name.
    void NameUnnamedRooms(std::function<std::string(const std::string& user)> memberName) {
        m_memberName = std::move(memberName);
    }
    // A room made by another service (a conference's): held with its members (user names), on the chat
    // component too, and announced to them as a created room. Nothing when a room of that id exists.
    void AddRoom(const std::string& id, const std::string& subject, const std::vector<std::string>& members);

    // ---- pushes as the service, to `to` (a full JID reaches its session at once); false when the
    // component is down.
    bool PushEvent(const std::string& to, const std::string& event);

private:
    using Room = GroupFixture::Room;

    std::string Answer(const TestComponent::Request& request);
    std::string RoomXml(const Room& room, const std::string& attributes = std::string()) const;
    std::string GetChatRooms(const std::string& user, const std::string& type, long long since);
    // Locked: the push to each member and the chat component's copy of the room.
    void Announce(const std::vector<std::string>& users, const std::string& event);
    void SyncMuc(const Room& room, bool destroyed);
    // Locked: the user no longer sees the room (from now on).
    void Left(const std::string& room, const std::string& user, long long ms);

    TestComponent& m_component;
    std::string m_domain;
    std::string m_ns;
    mutable std::mutex m_mutex;
    GroupFixture m_rooms;
    struct Departure {
        std::string room, user;
        long long ms;
    };
    std::vector<Departure> m_departures;
    long long m_horizonMs = 0;  // changes before this are forgotten
    std::vector<std::string> m_syncAnswers;
    int m_nextRoom = 1;
    std::function<std::string(const std::string&)> m_memberName;
    int m_pushes = 0;
};

}  // namespace kxtest
