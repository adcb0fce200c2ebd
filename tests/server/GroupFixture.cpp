/*
 * Builds the rooms by arithmetic on the room's index plus one seeded random engine. Accounts,
 * flags, tenement, icon and times depend on the index i alone; the engine decides only how many
 * generated members are drawn and which. As all rooms share that engine, an extra draw in one room
 * changes the random members of those after it. The look-ups walk the rooms in order and give
 * pointers into the vector, good until rooms are added or removed.
 */
#include "tests/server/GroupFixture.h"

#include <algorithm>
#include <random>

namespace kxtest {
namespace {

constexpr const char* kSubjects[] = {
    "Kestrix 全员群", "研发部讨论组",  "长乐项目组", "产品 & 设计", "Release <QA>", "周末篮球",
    "行政通知",       "O'Neil's team", "华东区销售", "Mobile Team", "重庆出差",     "年会筹备",
};

// "room0001", "u00042": a name and a number of fixed width.
std::string Named(const char* name, int width, long long number) {
    // Longer numbers are kept whole: width 4 turns 7 into 0007 and leaves 12345 as it is.
    std::string digits = std::to_string(number);
    return name + std::string(digits.size() < static_cast<std::size_t>(width) ? width - digits.size() : 0, '0') +
           digits;
}

}  // namespace

GroupFixture GroupFixture::Generate(const Options& options) {
    GroupFixture fixture;
    std::mt19937_64 random(options.seed);  // the engine's output is the same everywhere
    // Plain modulo rather than a standard distribution, whose results may differ between
    // libraries. With n of zero or less nothing is drawn.
    auto below = [&random](long long n) {
        return n > 0 ? static_cast<long long>(random() % static_cast<unsigned long long>(n)) : 0;
    };
    fixture.rooms.reserve(static_cast<std::size_t>(std::max(0, options.rooms)));
    for (int i = 0; i < options.rooms; ++i) {
        Room room;
        room.id = Named("room", 4, i + 1);
        const std::size_t kinds = std::size(kSubjects);
        room.subject = kSubjects[static_cast<std::size_t>(i) % kinds];
        // i = 12 starts the names over with the suffix 2, i = 24 with 3.
        if (static_cast<std::size_t>(i) >= kinds) room.subject += " " + std::to_string(i / kinds + 1);
        room.description = i % 2 ? "" : "Room " + std::to_string(i + 1) + ": notes & <plans>";
        if (i % 3 == 1) room.icon = "eimfs://file_id=room-icon-" + std::to_string(i + 1);
        for (const char* account : {"alice", "bob", "carol"}) {
            const std::string name = account;
            const bool in = name == "alice" ? i % 4 != 3 : name == "bob" ? i % 2 == 0 : i % 3 == 0;
            if (in) room.members.push_back(name);
        }
        // With maxMembers 30 this makes 2 to 30 draws; repeats are dropped below, so fewer people
        // may join. It also keeps front() valid where no account is in, as for i = 7.
        const long long others = 2 + below(std::max(1, options.maxMembers - 1));
        for (long long m = 0; m < others; ++m) {
            const std::string user = Named("u", 5, 1 + below(options.orgMembers));
            if (std::find(room.members.begin(), room.members.end(), user) == room.members.end())
                room.members.push_back(user);
        }
        room.admin = i % 8 == 7 ? std::string() : room.members.front();
        room.tenementId = "kx-t" + std::to_string(1 + i % 3);
        room.inviteEnabled = i % 6 != 5;
        room.exitEnabled = i % 5 != 4;
        room.confEnabled = i % 4 != 2;
        room.certified = i % 7 == 0;
        if (i % 9 == 0) {
            room.agentId = "agent-" + std::to_string(i + 1);
            room.agentUrl = options.agentBase + "/agent?room=" + room.id + "&lang=zh";
        }
        room.createdMs = kCreatedMs + static_cast<long long>(i) * 3600000LL;
        room.modifiedMs = room.createdMs;
        fixture.rooms.push_back(std::move(room));
    }
    return fixture;
}

const GroupFixture::Room* GroupFixture::Find(const std::string& id) const {
    for (const Room& room : rooms)
        if (room.id == id) return &room;
    return nullptr;
}

GroupFixture::Room* GroupFixture::Find(const std::string& id) {
    return const_cast<Room*>(static_cast<const GroupFixture*>(this)->Find(id));
}

std::vector<const GroupFixture::Room*> GroupFixture::RoomsOf(const std::string& user) const {
    std::vector<const Room*> out;
    for (const Room& room : rooms)
        if (std::find(room.members.begin(), room.members.end(), user) != room.members.end()) out.push_back(&room);
    return out;
}

}  // namespace kxtest
