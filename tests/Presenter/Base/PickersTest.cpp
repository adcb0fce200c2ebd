// The picker requests each kind of caller makes, and the conference lookups over a scripted conference
// controller: states, start-time order, member states, doubled parties and the history's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Ctrl_/testing/ScriptedConfCtrl.h"
#include "Presenter/Base/Pickers.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

class PickersTest : public CommonCallFixture {
protected:
    // The conference controller is registered before the base SetUp, and the user's card is added
    // after it. The name on that card is what the new conference requests carry as ownerName.
    void SetUp() override {
        RegisterModuleOf<ICtrl_Conf, ScriptedConfCtrl>();
        CommonCallFixture::SetUp();
        Card(kMe, {{VCardField::kName, u"", u"我"}});
    }
    ScriptedConfCtrl& Confs() { return *ModuleSingleton<ScriptedConfCtrl>::s_instance; }

    // The index becomes the member's id, which is the value a hang-up request sends. In these
    // tests state 3 means taking part, while 0 and 5 mean not taking part. A member without an
    // address is known by the call number alone.
    static ConfMember Member(int index, const CString& jid, int state, const CString& number = CString()) {
        ConfMember m;
        m.id = index;
        m.jid = jid;
        m.state = static_cast<std::uint8_t>(state);
        m.callNumber = number;
        return m;
    }
    ConfInfo& Conf(const char16_t* id, int state, const Poco::LocalDateTime& start, std::vector<ConfMember> members) {
        // The table is ordered by the id as text. Using an id again overwrites the earlier
        // conference, and the reference returned points into the table, so it is of no use once
        // that entry is erased.
        ConfInfo& conf = Confs().confs[id];
        conf.Id = id;
        // The serial number is read from the id, so an id given here has to start with digits.
        // std::stoi throws on anything else.
        conf.serialNumber = std::stoi(U(CString(id)));
        conf.state = state;
        conf.startDateTime = start;
        conf.members = std::move(members);
        return conf;
    }
    static std::vector<std::string> ConfIdsOf(const std::vector<ConfInfo>& confs) {
        std::vector<std::string> ids;
        for (const ConfInfo& c : confs) ids.push_back(U(c.Id));
        return ids;
    }
    // The flags come out as plain numbers so that a row can be compared in one step. The order
    // here must match the order of the numbers in the rows of the test below.
    static std::vector<int> Flags(const SelectParam& p) {
        return {static_cast<int>(p.mode), p.showConfirm, p.allowMembers, p.allowGroups, p.allowPublicAccounts,
                p.allowLocalContacts, p.allowVisitors, p.allowExtDepts, p.maxCount};
    }
};

using PickerIds = std::vector<CString>;

TEST_F(PickersTest, EachCallerPutsInItsRowOfValues) {
    const CString bob = u"bob@kx.test", carol = u"carol@kx.test", room = u"lunch@conference.kx.test";
    GroupInfo group;
    group.Id = room;
    group.Subject = u"午饭";
    group.Admin = kMe;
    group.Users = {bob, kMe};
    Groups().AddGroup(group);
    ConfInfo conf;
    conf.Id = u"31";
    // The second member has no address, only a phone number, and the third is the user with
    // another state. All three use up places: of the maximum of 120 passed below, 117 are left to
    // pick.
    conf.members = {Member(1, bob, 3), Member(2, u"", 3, u"13800000000"), Member(3, kMe, 31)};

    const SelectMemberPickerRequest addToRoom = CommonCall::AddToChatRoomPicker(room);
    const SelectMemberParam confFromMain = CommonCall::NewConfPicker();
    // The list holds the user, Bob, an empty entry and Carol. The empty entry is dropped and the
    // user appears once at the front, as in the record case, where the user is missing from the
    // list and is added.
    const SelectMemberParam confFromRoom = CommonCall::NewConfPickerWith({kMe, bob, u"", carol}, room);
    const SelectMemberParam confFromRecord = CommonCall::NewConfPickerWith({carol}, CString());
    const SelectMemberParam addToConf = CommonCall::AddToConfPicker(conf, 120);
    struct Row {
        const char* caller;
        SelectParam p;
        std::vector<int> flags;  // mode, confirm, five allow flags, external departments, maximum
        // Selected ids are ticked when the picker opens and fixed ids cannot be taken away. From a
        // one-to-one chat the other person is in both lists, but a chat with oneself leaves both
        // empty. When adding to a room, the current members are fixed without being selected, and
        // the user comes ahead of Bob although the group lists Bob first.
        PickerIds ids, fixedIds;
    } rows[] = {
        {"chat room from the main window", CommonCall::NewChatRoomPicker(), {0, 0, 1, 0, 0, 0, 0, 0, 1000}, {kMe}, {kMe}},
        {"chat room from a one-to-one chat", CommonCall::NewChatRoomPickerWith(bob), {0, 0, 1, 0, 0, 0, 0, 0, 1000}, {bob}, {bob}},
        {"chat room from a chat with oneself", CommonCall::NewChatRoomPickerWith(kMe), {0, 0, 1, 0, 0, 0, 0, 0, 1000}, {}, {}},
        {"chat room from a conference record", CommonCall::NewChatRoomPickerFromConfRecord({bob, u"", carol}),
         {0, 1, 1, 0, 0, 1, 0, 0, 1000}, {bob, carol}, {kMe}},
        {"adding to a chat room", addToRoom, {1, 0, 1, 0, 0, 0, 0, 0, 1000}, {}, {kMe, bob}},
        {"conference from the main window", confFromMain, {2, 0, 1, 0, 0, 1, 0, 0, 60}, {kMe}, {kMe}},
        {"conference from a chat room", confFromRoom, {2, 1, 1, 0, 0, 1, 0, 0, 60}, {kMe, bob, carol}, {kMe}},
        {"conference from a record", confFromRecord, {2, 1, 1, 0, 0, 1, 0, 0, 60}, {kMe, carol}, {kMe}},
        {"adding to a conference", addToConf, {3, 0, 1, 0, 0, 1, 0, 0, 117}, {}, {}},
        {"forwarding", CommonCall::ForwardPicker(), {4, 0, 1, 1, 1, 0, 1, 0, 10}, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.caller);
        EXPECT_EQ(Flags(r.p), r.flags);
        EXPECT_EQ(r.p.selectedIds, r.ids);
        EXPECT_EQ(r.p.fixedIds, r.fixedIds);
        EXPECT_TRUE(r.p.title.IsEmpty() && r.p.tenementScope.IsEmpty() && r.p.extDepts.empty());
    }
    EXPECT_EQ(addToRoom.groupId, room);
    EXPECT_EQ(addToRoom.groupName, CString(u"午饭"));
    EXPECT_TRUE(addToRoom.addresses.empty());
    for (const SelectMemberParam* p : {&confFromMain, &confFromRoom, &confFromRecord}) {
        EXPECT_EQ(p->ownerName, CString(u"我"));
        EXPECT_TRUE(p->callNumbers.empty() && p->memberCallTypes.empty() && p->confSubject.IsEmpty() && p->confId.IsEmpty());
    }
    EXPECT_EQ(confFromRoom.chatRoomId, room);
    EXPECT_TRUE(confFromMain.chatRoomId.IsEmpty() && confFromRecord.chatRoomId.IsEmpty());
    EXPECT_EQ(addToConf.confId, CString(u"31"));
    EXPECT_TRUE(addToConf.ownerName.IsEmpty());
    // Each member is given by the address, or by the phone number when there is none, in the order
    // of the conference. The user is included here, unlike in a list of people to call.
    EXPECT_EQ(addToConf.callNumbers, (PickerIds{bob, u"13800000000", kMe}));
}

TEST_F(PickersTest, ConferenceLookupsByStateStartAndMemberState) {
    // Two start times are enough: "10" comes first in the table but starts a day later, so it must
    // move behind the three early conferences.
    const Poco::LocalDateTime early(2020, 1, 1, 9, 0, 0), late(2020, 1, 2, 9, 0, 0);
    Conf(u"10", 0, late, {Member(1, u"alice@kx.test", 3)});
    Conf(u"11", 1, early, {Member(1, u"bob@kx.test", 3), Member(2, u"carol@kx.test", 3)});
    Conf(u"12", 0, early, {Member(1, u"bob@kx.test", 5)});
    // equal start times keep the table's order, where "3" comes after "20"
    Conf(u"3", 0, early, {Member(1, u"carol@kx.test", 31)});
    Conf(u"20", 0, early, {Member(1, u"dave@kx.test", 0), Member(4, u"carol@kx.test", 3)});

    std::vector<ConfInfo> running, waiting;
    EXPECT_TRUE(CommonCall::GetConfsOfState0(running));
    EXPECT_EQ(ConfIdsOf(running), (std::vector<std::string>{"12", "20", "3", "10"}));
    EXPECT_TRUE(CommonCall::GetConfsOfState1(waiting));
    EXPECT_EQ(ConfIdsOf(waiting), (std::vector<std::string>{"11"}));
    EXPECT_TRUE(CommonCall::HasConfOfState1());

    // Carol is also in "11" and "3", but "11" has state 1 and is passed over, and "20" comes
    // before "3". The lookup compares addresses with their case, so ALICE finds nothing although
    // alice is in "10".
    struct Case {
        const char16_t* party;
        const char* confId;
    } cases[] = {
        {u"alice@kx.test", "10"},
        {u"bob@kx.test", ""},     // taking part only in a conference of state 1; gone from "12"
        {u"carol@kx.test", "20"}, // the first in the table's order
        {u"dave@kx.test", ""},    // not taking part
        {u"ALICE@kx.test", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(U(CommonCall::GetConfIdOfMember(c.party)), c.confId) << U(CString(c.party));

    // This was the only conference in state 1, so both lookups must now report that there is none.
    Confs().confs.erase(u"11");
    waiting.clear();
    EXPECT_FALSE(CommonCall::GetConfsOfState1(waiting));
    EXPECT_FALSE(CommonCall::HasConfOfState1());
}

TEST_F(PickersTest, HangingUpTakesTheFirstOfADoubledPartyInARunningConference) {
    // Dave is in the conference twice, with the ids 5 and 9. The single request must carry 5,
    // which is the member's id and not the position in the list, where he would be at 1.
    Conf(u"7", 0, Poco::LocalDateTime(2020, 1, 1), {Member(2, u"bob@kx.test", 3), Member(5, u"dave@kx.test", 3),
                                                   Member(9, u"dave@kx.test", 3)});
    Conf(u"8", 1, Poco::LocalDateTime(2020, 1, 1), {Member(1, u"dave@kx.test", 3)});
    CommonCall::HangUpConfMember(u"7", u"dave@kx.test");
    CommonCall::HangUpConfMember(u"8", u"dave@kx.test");   // not running
    CommonCall::HangUpConfMember(u"9", u"dave@kx.test");   // unknown
    CommonCall::HangUpConfMember(u"7", u"erin@kx.test");   // not a member
    // Of the four calls only the first may send a request. The others end quietly because the
    // conference is in state 1, unknown, or does not have that member.
    ASSERT_EQ(Confs().requests.size(), 1u);
    EXPECT_EQ(U(Confs().requests[0].op), "HungUpMember");
    EXPECT_EQ(U(Confs().requests[0].id), "7");
    EXPECT_EQ(Confs().requests[0].memberId, 5);
    EXPECT_EQ(Confs().requests[0].context, nullptr);
}

TEST_F(PickersTest, RecentRecordsNewestFirstWithoutTheUntimedUpToTheMaximum) {
    auto record = [](const char16_t* id, const Poco::LocalDateTime& at) {
        ConfRecord r;
        r.Id = id;
        r.startDateTime = at;
        return r;
    };
    // The epoch stands for a record without a start time, and such records are left out wherever
    // they are. Two records share the first of March and must keep their order here, 3_1 before
    // 5_1.
    Confs().records = {record(u"1_1", Poco::LocalDateTime(2020, 1, 1)), record(u"2_1", TimeHelper::kEpoch),
                       record(u"3_1", Poco::LocalDateTime(2020, 3, 1)), record(u"4_1", Poco::LocalDateTime(2020, 2, 1)),
                       record(u"5_1", Poco::LocalDateTime(2020, 3, 1)), record(u"6_1", TimeHelper::kEpoch)};
    auto ids = [](const std::vector<ConfRecord>& records) {
        std::vector<std::string> out;
        for (const ConfRecord& r : records) out.push_back(U(r.Id));
        return out;
    };
    // The maximum limits the whole list and not the number added: with one entry there and a
    // maximum of 2, only 3_1 is appended. The entry already there stays in front, even though it
    // has no start time itself.
    struct Case {
        int maximum;
        std::vector<ConfRecord> before;
        std::vector<std::string> after;
    } cases[] = {
        {10, {}, {"3_1", "5_1", "4_1", "1_1"}},
        {2, {}, {"3_1", "5_1"}},
        {0, {}, {}},
        {2, {record(u"x", TimeHelper::kEpoch)}, {"x", "3_1"}},  // entries already there count
        {1, {record(u"x", TimeHelper::kEpoch)}, {"x"}},
    };
    for (Case& c : cases) {
        // The call appends to the caller's list, which is why the loop takes each case by a
        // reference it can change. It returns 1 even when it adds nothing.
        EXPECT_EQ(CommonCall::GetRecentConfRecords(c.before, c.maximum), 1);
        EXPECT_EQ(ids(c.before), c.after) << c.maximum;
    }
}

}  // namespace
