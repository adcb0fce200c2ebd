#pragma once
// The test company's chat rooms, made up from a seed: the same seed gives the same rooms in every run.
// Their members are people of the fixture organisation (OrgFixture with its default options: the
// generated members "u00001" ... and the accounts alice, bob and carol). alice belongs to three rooms in
// four (every room but 4, 8, 12 ... counted from 1), bob to every second room, carol to every third; the
// first room holds all three, with alice as its owner. Names mix Chinese (polyphones among them) and
// Latin text with XML's special characters.
//
// Texts are UTF-8; rooms and members are named by the user parts of their JIDs ("room0001", "alice").
#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

struct GroupFixture {
    struct Options {
        std::uint64_t seed = 0x4B58'524F'4F4D'31ull;  // "KXROOM1"
        int rooms = 24;
        int maxMembers = 30;     // besides the accounts
        int orgMembers = 19997;  // the generated members of the organisation, "u00001" on
        // where the rooms' agent pages are: "<agentBase>/agent?room=<id>&lang=zh"
        std::string agentBase = "https://agent.example";
    };

    struct Room {
        std::string id;
        std::string subject, description, icon;
        std::string admin;                 // a member; empty for none
        std::vector<std::string> members;  // the admin first
        std::string tenementId;
        bool inviteEnabled = true, exitEnabled = true, confEnabled = true, certified = false;
        std::string agentId, agentUrl;
        long long createdMs = 0, modifiedMs = 0;  // ms since 1970, UTC
    };

    // 2020-01-02T00:00:00Z: the first room was made then, each next one an hour later.
    static constexpr long long kCreatedMs = 1577923200000LL;

    static GroupFixture Generate(const Options& options);
    static GroupFixture Generate() { return Generate(Options()); }

    const Room* Find(const std::string& id) const;
    Room* Find(const std::string& id);
    // The rooms the user belongs to, in fixture order.
    std::vector<const Room*> RoomsOf(const std::string& user) const;

    std::vector<Room> rooms;
};

}  // namespace kxtest
