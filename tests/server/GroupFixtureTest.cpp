// The fixture rooms: the same seed gives the same rooms, the accounts sit where the rooms' description
// says, and every member is a person of the fixture organisation.
#include <gtest/gtest.h>

#include "tests/server/GroupFixture.h"
#include "tests/server/OrgFixture.h"

namespace kxtest {
namespace {

TEST(GroupFixtureTest, TheSameSeedGivesTheSameRoomsWithMembersOfTheOrganisation) {
    const GroupFixture a = GroupFixture::Generate();
    const GroupFixture b = GroupFixture::Generate();
    ASSERT_EQ(a.rooms.size(), 24u);
    for (std::size_t i = 0; i < a.rooms.size(); ++i) {
        EXPECT_EQ(a.rooms[i].members, b.rooms[i].members);
        EXPECT_EQ(a.rooms[i].subject, b.rooms[i].subject);
    }
    GroupFixture::Options other;
    other.seed = 7;
    // For i = 1 only alice is placed by rule, so the difference has to come from the drawn
    // members.
    EXPECT_NE(GroupFixture::Generate(other).rooms[1].members, a.rooms[1].members);

    const OrgFixture org = OrgFixture::Generate();
    for (const GroupFixture::Room& room : a.rooms) {
        SCOPED_TRACE(room.id);
        // Ends the test before front() could meet an empty list.
        ASSERT_GE(room.members.size(), 2u);
        for (const std::string& member : room.members) EXPECT_NE(org.FindMember(member), nullptr) << member;
        EXPECT_NE(org.FindTenement(room.tenementId), nullptr);
        if (!room.admin.empty()) EXPECT_EQ(room.admin, room.members.front());
    }
    const GroupFixture::Room& first = a.rooms.front();
    EXPECT_EQ(first.id, "room0001");
    EXPECT_EQ(first.admin, "alice");
    // i = 0 meets all three account rules, and accounts are placed before the drawn members, hence
    // this order.
    EXPECT_EQ(std::vector<std::string>(first.members.begin(), first.members.begin() + 3),
              (std::vector<std::string>{"alice", "bob", "carol"}));
    // Of 24 rooms alice misses the 6 with i % 4 = 3, bob sits in the 12 with even i and carol in
    // the 8 with i % 3 = 0.
    EXPECT_EQ(a.RoomsOf("alice").size(), 18u);
    EXPECT_EQ(a.RoomsOf("bob").size(), 12u);
    EXPECT_EQ(a.RoomsOf("carol").size(), 8u);
    // Room 4 has i = 3, which is odd, so bob is out too and carol comes first.
    EXPECT_EQ(a.Find("room0004")->members.front(), "carol") << "alice is not in every fourth room";
}

}  // namespace
}  // namespace kxtest
