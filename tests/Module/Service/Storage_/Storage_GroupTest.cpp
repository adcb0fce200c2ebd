// The older chat-room store: closed as the client leaves it, every operation answers 0; attached to a
// file, rooms and members round-trip with hostile texts kept as values.
#include <gtest/gtest.h>

#include "Module/Service/Storage_/Storage_Group.h"
#include "base/TimeHelper.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

// The subject contains SQL text that must come back unchanged, and PyFull holds two entries to
// show that a list survives storage. Fixed dates keep the comparison repeatable.
ChatRoomInfo Room(const CString& id, std::vector<CString> members) {
    ChatRoomInfo r;
    r.Id = id;
    r.Subject = u"S'; DROP TABLE ChatRoomV3; --";
    r.Desc = u"d";
    r.AdminId = u"a@kx.test";
    r.PyFull = {u"ZhangSan", u"ZhangShan"};
    r.PyHead = {u"zs"};
    r.AvatarAddr = u"http://f/i.png";
    r.CreateDate = Poco::LocalDateTime(2030, 1, 2, 3, 4, 5);
    r.ModifyDate = Poco::LocalDateTime(2030, 2, 3, 4, 5, 6);
    r.CanInvite = 1;
    r.CanConf = 1;
    r.Members = std::move(members);
    return r;
}

TEST(Storage_GroupTest, TheClosedStoreAnswersZero) {
    CStorage_Group store;
    // Open answers 1 although no file is attached, so its result does not mean that data can be
    // stored.
    EXPECT_EQ(store.Open(), 1);
    std::vector<ChatRoomInfo> rooms{Room(u"r", {})};
    EXPECT_EQ(store.GetAll(rooms), 0);
    // The list is emptied even though the call answers 0.
    EXPECT_TRUE(rooms.empty());
    ChatRoomInfo room;
    EXPECT_EQ(store.Get(u"r", room), 0);
    EXPECT_EQ(store.Set(Room(u"r", {})), 0);
    EXPECT_EQ(store.Del(u"r"), 0);
    EXPECT_EQ(store.AddMember(u"r", {u"m"}), 0);
    EXPECT_EQ(store.DelMember(u"r", {u"m"}), 0);
    EXPECT_EQ(store.SetChatRoomInfo(Room(u"r", {})), 0);
}

TEST(Storage_GroupTest, RoomsAndMembersRoundTrip) {
    TempDir dir;
    CStorage_Group store;
    // Attach, not Open, is what connects the store to a file.
    ASSERT_TRUE(store.Attach(W(dir / "Group.db"), u"k"));
    // Joined into the SQL text, this id would end the string early and turn the rest of the
    // statement into a comment.
    const ChatRoomInfo r1 = Room(u"r1'--", {u"a@kx.test", u"b@kx.test"});
    ASSERT_EQ(store.Set(r1), 1);
    // Has the same members as the first room, so a removal that ignored the room would show here.
    ASSERT_EQ(store.Set(Room(u"r2", {u"a@kx.test", u"b@kx.test"})), 1);
    ChatRoomInfo got;
    ASSERT_EQ(store.Get(u"r1'--", got), 1);
    EXPECT_EQ(got.Subject, r1.Subject);
    EXPECT_EQ(got.PyFull, r1.PyFull);
    EXPECT_EQ(got.PyHead, r1.PyHead);
    EXPECT_EQ(TimeHelper::ToTimestamp(got.ModifyDate), TimeHelper::ToTimestamp(r1.ModifyDate));
    EXPECT_EQ(got.Members, r1.Members);

    // DelMember removes the named members of that room only.
    ASSERT_EQ(store.DelMember(u"r1'--", {u"b@kx.test"}), 1);
    ASSERT_EQ(store.Get(u"r2", got), 1);
    EXPECT_EQ(got.Members.size(), 2u);
    ASSERT_EQ(store.Get(u"r1'--", got), 1);
    EXPECT_EQ(got.Members, (std::vector<CString>{u"a@kx.test"}));

    // A set replaces the member list; the room row alone leaves it.
    ASSERT_EQ(store.Set(Room(u"r2", {u"c@kx.test"})), 1);
    ChatRoomInfo changed = Room(u"r2", {u"ignored@kx.test"});
    changed.Subject = u"new";
    ASSERT_EQ(store.SetChatRoomInfo(changed), 1);
    ASSERT_EQ(store.AddMember(u"r2", {u"d@kx.test"}), 1);
    ASSERT_EQ(store.Get(u"r2", got), 1);
    EXPECT_EQ(U(got.Subject), "new");
    // The first member comes from Set and the second from AddMember, which adds to the list; the
    // one passed to SetChatRoomInfo is absent.
    EXPECT_EQ(got.Members, (std::vector<CString>{u"c@kx.test", u"d@kx.test"}));

    std::vector<ChatRoomInfo> all;
    ASSERT_EQ(store.GetAll(all), 1);
    EXPECT_EQ(all.size(), 2u);
    ASSERT_EQ(store.Del(u"r2"), 1);
    // A room that does not exist answers 0, the same as a closed store.
    EXPECT_EQ(store.Get(u"r2", got), 0);
    store.ClearAll();
    // After ClearAll the store can still be read: the call succeeds and replaces the two earlier
    // rooms with an empty list.
    ASSERT_EQ(store.GetAll(all), 1);
    EXPECT_TRUE(all.empty());
}

}  // namespace
