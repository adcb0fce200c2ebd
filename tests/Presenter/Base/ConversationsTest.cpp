// Conversations by their session ids: the kind read from the id in the order of its tests, addresses
// built and split, consult heads and tails, the name, second line, icon and picture of every kind over
// the directory, chat rooms, accounts, companies, applications and personal contacts; chat-room
// members owner first and online first, a company's rooms, the top rooms, and one-line texts.
#include "Presenter/Base/Conversations.h"

#include <filesystem>

#include "Module/Service/Ctrl_/ICtrl_CmnConversation.h"
#include "Module/Service/IApp.h"
#include "Presenter/Base/EmoticonSet.h"
#include "Presenter/Base/UserTexts.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

// The top chat rooms the test lists.
class TopChatRooms : public ICtrl_CmnConversation, public ModuleImpl<TopChatRooms> {
public:
    // Replaces the list of the caller with a copy of entries, which the tests fill directly.
    void GetAll(std::vector<CmnConvEntry>& out) override { out = entries; }
    bool IsCmn(const CString&) override { return false; }
    // Does nothing and never calls the reply function, so a test that waited for an answer would
    // not get one; Remove is the same.
    void Add(const CString&, ReplyFn, AsyContext*) override {}
    void Remove(const CString&, ReplyFn, AsyContext*) override {}
    std::vector<CmnConvEntry> entries;
};

class ConversationsTest : public CommonCallFixture {
protected:
    // The domain is set after the base set-up and before any test body. The addresses that the
    // tests expect from MakeJid all end in it.
    void SetUp() override {
        RegisterModuleOf<ICtrl_CmnConversation, TopChatRooms>();
        CommonCallFixture::SetUp();
        GetUserFolders().domain = u"kx.test";
    }
    TopChatRooms& Top() { return *ModuleSingleton<TopChatRooms>::s_instance; }

    // Stores a room and returns the stored one, so a caller can set further fields on the result.
    // Without an admin the room has no owner. The subject also serves as its spelling, which makes
    // the sort order in the tests readable from the subjects.
    GroupInfo& Room(const CString& id, const CString& subject, const CString& admin = CString(),
                    std::vector<CString> users = {}, const CString& tenement = CString()) {
        GroupInfo room;
        room.Id = id;
        room.Subject = subject;
        room.Admin = admin;
        room.Users = std::move(users);
        room.TenementId = tenement;
        room.FullPy = {subject};
        return Groups().AddGroup(room);
    }
    std::string Image(const char* name) const { return U(GetAppPaths().rootFolder) + "res/image/" + name; }
};

// Several ids hold more than one mark, and the order of the tests decides: a room address with
// "dururodi" in it stays 1, and a company address with "raroz" stays 5. The notification id has to
// match as a whole, so "NtyId2" is 0, and case counts throughout.
TEST_F(ConversationsTest, TheKindIsReadFromTheIdByTheFirstTestThatHolds) {
    const struct {
        const char16_t* id;
        int type;
    } cases[] = {
        {u"bob@kx.test", 0},
        {u"r1@xqconference.kx.test", 1},
        {u"r1@xqconference.dururodi.kx.test", 1},  // the room test comes first
        {u"pa~bob@dururodi.xqconference.kx.test", 1},
        {u"news@dururodi.kx.test", 2},
        {u"news@dururodi.kx.test~bob@kx.test", 3},
        {u"NtyId", 4},
        {u"NtyId2", 0},
        {u"ntyid", 0},
        {u"t1@xqcorp.kx.test", 5},
        {u"t1@xqcorp.raroz.kx.test", 5},
        {u"a1@raroz.kx.test", 6},
        {u"v1@xqvisitor.kx.test", 7},
        {u"w1@wxpublicaccount.kx.test", 8},
        {u"3@localContcats", 9},
        {u"3@localcontcats", 0},
        {u"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CommonCall::GetSessionType(c.id), c.type) << U(c.id);
}

TEST_F(ConversationsTest, AddressesAreBuiltAndSplitBothWays) {
    // ParseJid answers a personal contact with its phone number, so the contact has to be on file
    // before the parsing below.
    Contacts().contacts = {{u"3@localContcats", u"老王", u"lw", u"laowang", u"13900000000"}};
    const struct {
        const char16_t* id;
        const char16_t* kind;
        const char16_t* address;
    } cases[] = {
        {u"bob", u"user", u"bob@kx.test"},
        {u"r1", u"chatroom", u"r1@xqconference.kx.test"},
        {u"news", u"publicAccount", u"news@dururodi.kx.test"},
        {u"v1", u"visitor", u"v1@xqvisitor.kx.test"},
        {u"a1", u"app", u"a1@raroz.kx.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U(c.kind));
        CString address = u"before";
        CommonCall::MakeJid(c.id, c.kind, address);
        EXPECT_EQ(address, CString(c.address));
        CString id, kind;
        CommonCall::ParseJid(address, id, kind);
        EXPECT_EQ(id, CString(c.id));
        EXPECT_EQ(kind, CString(c.kind));
    }
    CString address = u"before";
    // Kept out of the round trip above, because parsing this address gives the phone number and
    // not the "3" it was built from.
    CommonCall::MakeJid(u"3", u"localContact", address);
    EXPECT_EQ(address, CString(u"3@localContcats"));
    // A kind that is not known leaves the address as the caller had it. "User" with a capital is
    // among them, so kinds are compared exactly.
    for (const char16_t* unknown : {u"User", u"group", u""}) {
        address = u"before";
        CommonCall::MakeJid(u"x", unknown, address);
        EXPECT_EQ(address, CString(u"before")) << U(unknown);
    }

    // The id ends at the first "@", so a consult id gives "news" and not its user. Kinds without a
    // word of their own, such as consults, companies and the notification id, come back as "user".
    // A personal contact that is not on file gives an empty id but keeps its kind.
    const struct {
        const char16_t* session;
        const char16_t* id;
        const char16_t* kind;
    } parsed[] = {
        {u"3@localContcats", u"13900000000", u"localContact"},  // a personal contact gives its number
        {u"9@localContcats", u"", u"localContact"},
        {u"news@dururodi.kx.test~bob@kx.test", u"news", u"user"},
        {u"NtyId", u"NtyId", u"user"},
        {u"t1@xqcorp.kx.test/res", u"t1", u"user"},
        {u"w1@wxpublicaccount.kx.test", u"w1", u"user"},
        {u"", u"", u"user"},
    };
    for (const auto& c : parsed) {
        // Both start as "old" to show that they are overwritten for each input, the empty session
        // included.
        CString id = u"old", kind = u"old";
        CommonCall::ParseJid(c.session, id, kind);
        EXPECT_EQ(id, CString(c.id)) << U(c.session);
        EXPECT_EQ(kind, CString(c.kind)) << U(c.session);
    }
}

// In "a~b~c" the head is "a~b" and the tail "c". Without a tilde head and tail are both the whole
// id, so an answer from either does not prove that the id is a consult; a tilde at the end gives
// an empty tail.
TEST_F(ConversationsTest, ConsultIdsSplitAtTheLastTilde) {
    const struct {
        const char16_t* id;
        const char16_t* head;
        const char16_t* tail;
    } cases[] = {
        {u"news@dururodi.kx.test~bob@kx.test", u"news@dururodi.kx.test", u"bob@kx.test"},
        {u"a~b~c", u"a~b", u"c"},
        {u"plain", u"plain", u"plain"},
        {u"end~", u"end", u""},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommonCall::GetConsultIdHead(c.id), CString(c.head)) << U(c.id);
        EXPECT_EQ(CommonCall::GetConsultIdTail(c.id), CString(c.tail)) << U(c.id);
    }
    // Matches are added behind what the list already holds, in the order of the sessions. Of the
    // five, the plain user is no consult, "Bob" differs in case, and "x" is not a public account's
    // address, which leaves a and c.
    std::vector<CString> out = {u"kept"};
    const std::vector<CString> sessions = {u"a@dururodi.kx.test~bob@kx.test", u"bob@kx.test",
                                           u"b@dururodi.kx.test~Bob@kx.test", u"x~bob@kx.test",
                                           u"c@dururodi.kx.test~bob@kx.test"};
    EXPECT_TRUE(CommonCall::FindConsultSessions(u"bob@kx.test", sessions, out));
    EXPECT_EQ(out, (std::vector<CString>{u"kept", u"a@dururodi.kx.test~bob@kx.test", u"c@dururodi.kx.test~bob@kx.test"}));
    out.clear();
    EXPECT_FALSE(CommonCall::FindConsultSessions(u"carol@kx.test", sessions, out));
}

TEST_F(ConversationsTest, EveryKindHasItsNameSecondLineIconAndPicture) {
    StartUi("zh-CN");
    Card(u"bob@kx.test", {{u"name", u"", u"鲍勃"}, {u"signature", u"", u"忙"}, {u"avatar", u"", u"eimfs://bob"}});
    Card(u"v1@xqvisitor.kx.test", {{u"name", u"", u"访客"}, {u"signature", u"", u"来访"}});
    // Room returns the stored room, so the description set on its result reaches the store. The
    // icon is set on the same room through its key.
    Room(u"r1@xqconference.kx.test", u"项目组").Description = u"周会";
    Groups().groups[u"r1@xqconference.kx.test"].Icon = u"eimfs://room";
    PublicAccountInfo account;
    account.jid = u"news@dururodi.kx.test";
    account.name = u"新闻";
    account.icon = u"eimfs://news";
    account.description = u"每日新闻";
    PublicAccounts().accounts = {account};
    TenementNode& company = Org().AddTenement(u"t1");
    company.Name = u"凯斯翠克斯科技";
    company.ShortName = u"凯斯";
    company.Icon = u"eimfs://t1";
    AppInfo app;
    app.jid = u"a1@raroz.kx.test";
    app.name = u"审批";
    app.icon = u"eimfs://app";
    Applications().Add(app);
    Contacts().contacts = {{u"3@localContcats", u"老王", u"lw", u"laowang", u"13900000000"}};

    const struct {
        const char16_t* id;
        const char16_t* name;
        const char16_t* second;
        const char16_t* icon;
        const char* picture;  // the default image, or "" for none
    } cases[] = {
        {u"bob@kx.test", u"鲍勃", u"忙", u"eimfs://bob", "head_default.png"},
        {u"v1@xqvisitor.kx.test", u"访客", u"来访", u"", "head_default.png"},
        {u"r1@xqconference.kx.test", u"项目组", u"周会", u"eimfs://room", "head_group.png"},
        {u"news@dururodi.kx.test", u"新闻", u"每日新闻", u"eimfs://news", "head_PublicAccount.png"},
        {u"news@dururodi.kx.test~bob@kx.test", u"鲍勃（用户咨询）", u"忙", u"", "head_default.png"},
        {u"NtyId", u"验证消息", u"", u"", "head_Verification.png"},
        {u"t1@xqcorp.kx.test/pc", u"凯斯", u"", u"eimfs://t1", "head_company.png"},
        {u"a1@raroz.kx.test", u"审批", u"", u"eimfs://app", "head_app.png"},
        {u"3@localContcats", u"老王", u"13900000000", u"", "call_default.png"},
        {u"w1@wxpublicaccount.kx.test", u"", u"", u"", ""},
        {u"ghost@kx.test", u"未知用户", u"", u"", "head_default.png"},
    };
    // a room not known (yet), or known without a name, shows its address's name
    EXPECT_EQ(U(CommonCall::GetSessionName(u"room0002@xqconference.kx.test")), "room0002");
    // The group name stays empty for an unknown room. It is the session name that falls back to
    // the part of the address before the "@", here "room0002".
    EXPECT_EQ(U(CommonCall::GetGroupName(u"room0002@xqconference.kx.test")), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(U(c.id));
        EXPECT_EQ(CommonCall::GetSessionName(c.id), CString(c.name));
        EXPECT_EQ(CommonCall::GetSessionDescription(c.id), CString(c.second));
        EXPECT_EQ(CommonCall::GetSessionIcon(c.id), CString(c.icon));
        TwoStringRecord record;
        // Marks the record beforehand, since the lookup may fill the picture but not word1. When
        // there is no picture it must also leave the key as it was.
        record.word1 = 7;
        record.avatar.key = u"untouched";
        const bool found = CommonCall::GetSessionAvatar(c.id, record);
        EXPECT_EQ(record.word1, 7);
        CString path = u"untouched";
        const bool foundPath = CommonCall::GetSessionAvatarPath(c.id, path);
        // An empty picture in the table stands for a kind without one, where both lookups must
        // return false.
        if (*c.picture) {
            EXPECT_TRUE(found);
            EXPECT_EQ(U(record.avatar.path), Image(c.picture));
            // a personal contact's call picture has no path of its own
            EXPECT_EQ(foundPath, std::string(c.picture) != "call_default.png");
            if (foundPath) {
                EXPECT_EQ(U(path), Image(c.picture));
            }
        } else {
            EXPECT_FALSE(found);
            EXPECT_FALSE(foundPath);
            EXPECT_EQ(record.avatar.key, CString(u"untouched"));
        }
    }

    // a consult conversation's picture is its tail user's stored one
    Avatars().pictures[u"bob@kx.test"] = AvatarEntry{u"bob@kx.test", u"bobkey", u"/pictures/bob.png"};
    // The loop above got the default picture for this same consult id; now that bob's picture is
    // stored, it has to be found through the tail of the id.
    TwoStringRecord record;
    ASSERT_TRUE(CommonCall::GetSessionAvatar(u"news@dururodi.kx.test~bob@kx.test", record));
    EXPECT_EQ(record.avatar.path, CString(u"/pictures/bob.png"));

    // positions and departments only for people; a personal contact's department line is its number
    Card(u"ann@kx.test", {{u"position", u"", u"经理"}, {u"orgunit", u"", u"销售部"}});
    // Compared with the answers for the user instead of fixed texts, so the test does not depend
    // on their format. The check below that the position is not empty keeps two empty answers from
    // passing as equal.
    EXPECT_EQ(CommonCall::GetSessionPositionText(u"ann@kx.test"), CommonCall::GetUserPosition(u"ann@kx.test", u""));
    EXPECT_EQ(CommonCall::GetSessionDeptText(u"ann@kx.test"), CommonCall::GetUserOrgUnit(u"ann@kx.test", u""));
    EXPECT_FALSE(CommonCall::GetSessionPositionText(u"ann@kx.test").IsEmpty());
    // A room has neither a position nor a department, so both come back empty for it.
    EXPECT_EQ(CommonCall::GetSessionDeptText(u"3@localContcats"), CString(u"13900000000"));
    EXPECT_EQ(CommonCall::GetSessionPositionText(u"r1@xqconference.kx.test"), CString());
    EXPECT_EQ(CommonCall::GetSessionDeptText(u"r1@xqconference.kx.test"), CString());
}

TEST_F(ConversationsTest, MembersOwnerFirstThenOnlineThenByInitials) {
    Card(u"a@kx.test", {{u"short_py", u"", u"aa"}});
    Card(u"b@kx.test", {{u"short_py", u"", u"bb"}});
    Card(u"c@kx.test", {{u"short_py", u"", u"cc"}});
    Card(u"z@kx.test", {{u"short_py", u"", u"zz"}});
    // Only c is online. The owner z is offline and last by initials, so each rule shows in the
    // result: z as owner, c as online, then a and b by initials.
    Status().SetPresence(u"c@kx.test", u"kx", 1);
    Room(u"r1@xqconference.kx.test", u"组", u"z@kx.test", {u"b@kx.test", u"z@kx.test", u"c@kx.test", u"a@kx.test"});
    std::vector<CString> members;
    ASSERT_TRUE(CommonCall::GetGroupMembers(u"r1@xqconference.kx.test", members));
    // the owner once, in front, although it is also listed among the users
    EXPECT_EQ(members, (std::vector<CString>{u"z@kx.test", u"c@kx.test", u"a@kx.test", u"b@kx.test"}));
    // An unknown room returns false and does not touch the list of the caller.
    members = {u"keep"};
    EXPECT_FALSE(CommonCall::GetGroupMembers(u"unknown@xqconference.kx.test", members));
    EXPECT_EQ(members, (std::vector<CString>{u"keep"}));
    // A room without an owner must not get an empty id in front; its two members are simply
    // sorted, "aa" before "bb".
    Room(u"r2@xqconference.kx.test", u"无主", u"", {u"b@kx.test", u"a@kx.test"});
    members.clear();
    ASSERT_TRUE(CommonCall::GetGroupMembers(u"r2@xqconference.kx.test", members));
    EXPECT_EQ(members, (std::vector<CString>{u"a@kx.test", u"b@kx.test"}));

    EXPECT_TRUE(CommonCall::IsGroupMember(u"r1@xqconference.kx.test", u"a@kx.test"));
    EXPECT_FALSE(CommonCall::IsGroupMember(u"r1@xqconference.kx.test", u"A@kx.test"));
    EXPECT_FALSE(CommonCall::IsGroupMember(u"unknown@xqconference.kx.test", u"a@kx.test"));
    // Asks about the signed-in user: r1 belongs to z, so the answer is false, and it is true for
    // the room below that has kMe as its admin. An unknown room gives false.
    EXPECT_FALSE(CommonCall::IsGroupAdmin(u"r1@xqconference.kx.test"));
    Room(u"mine@xqconference.kx.test", u"我的", kMe);
    EXPECT_TRUE(CommonCall::IsGroupAdmin(u"mine@xqconference.kx.test"));
    EXPECT_FALSE(CommonCall::IsGroupAdmin(u"unknown@xqconference.kx.test"));
    EXPECT_EQ(CommonCall::GetGroupOwner(u"mine@xqconference.kx.test"), CString(kMe));
    EXPECT_EQ(CommonCall::GetGroupName(u"unknown@xqconference.kx.test"), CString());
}

TEST_F(ConversationsTest, ACompanysRoomsWithoutOwnerFirstThenBySpelling) {
    // The subjects run against the ids, zeta for g1 and alpha for g3, so sorting by id would fail.
    // g5 belongs to t2, and g6 to "T1", which is not "t1" because company ids are compared
    // exactly.
    Room(u"g1@xqconference.kx.test", u"zeta", u"o@kx.test", {}, u"t1");
    Room(u"g2_TenementGroup@xqconference.kx.test", u"all", u"", {}, u"t1");
    Room(u"g3@xqconference.kx.test", u"alpha", u"o@kx.test", {}, u"t1");
    Room(u"g4_TenementGroup@xqconference.kx.test", u"second", u"", {}, u"t1");
    Room(u"g5@xqconference.kx.test", u"beta", u"o@kx.test", {}, u"t2");
    Room(u"g6@xqconference.kx.test", u"gamma", u"o@kx.test", {}, u"T1");
    std::vector<CString> rooms = {u"stale"};
    CommonCall::GetTenementGroups(u"t1", rooms);
    // both rooms without an owner are kept, in room order, before the others
    EXPECT_EQ(rooms, (std::vector<CString>{u"g2_TenementGroup@xqconference.kx.test",
                                           u"g4_TenementGroup@xqconference.kx.test", u"g3@xqconference.kx.test",
                                           u"g1@xqconference.kx.test"}));
    // The list is replaced and not extended, so a company without rooms clears the result of the
    // call before.
    CommonCall::GetTenementGroups(u"t9", rooms);
    EXPECT_TRUE(rooms.empty());

    // The rooms come back by spelling, alpha, beta, zeta, which is g3, g5, g1. The number beside
    // an entry does not affect the order: g5 with its 1 ends up in the middle. The old content of
    // the list is dropped.
    Top().entries = {{u"g1@xqconference.kx.test", 0}, {u"g5@xqconference.kx.test", 1}, {u"g3@xqconference.kx.test", 0}};
    rooms = {u"stale"};
    EXPECT_EQ(CommonCall::GetFrequentContacts(rooms), 1);
    EXPECT_EQ(rooms, (std::vector<CString>{u"g3@xqconference.kx.test", u"g5@xqconference.kx.test",
                                           u"g1@xqconference.kx.test"}));

    // Decided by the mark in the id alone, with its capitals.
    EXPECT_TRUE(CommonCall::IsTenementGroup(u"g2_TenementGroup@xqconference.kx.test"));
    EXPECT_FALSE(CommonCall::IsTenementGroup(u"g2_tenementgroup"));
    // The prefix ends at the first underscore, so "t1_x_y" gives "t1" and not "t1_x". Without an
    // underscore it is the whole id.
    EXPECT_EQ(CommonCall::GetIdPrefix(u"t1_x_y"), CString(u"t1"));
    EXPECT_EQ(CommonCall::GetIdPrefix(u"plain"), CString(u"plain"));
    EXPECT_EQ(CommonCall::GetIdPrefix(u""), CString());
}

TEST_F(ConversationsTest, TextsBecomeOneLine) {
    StartUi("zh-CN");
    // Drops an emoticon set that may have been loaded earlier, so that the texts below are read
    // with the files written here. The release at the end does the same for whatever runs next.
    EmoticonSet::Release();
    const std::string smiley = env.dir / "App/res/smiley/";
    std::filesystem::create_directories(smiley + "base");
    std::filesystem::create_directories(smiley + "emoji");
    TempDir::Write(smiley + "base/config.xml",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                   "<icons><icon id=\"微笑\" encoding=\"/wx\" src=\"wx.png\"/></icons>\n");
    TempDir::Write(smiley + "emoji/U+1F600.png", "");
    // Covers each form of a break: "\r\n" counts as one, and a lone "\r" or "\n" as one each.
    // "\n\r" is two breaks, so there are two marks between d and e.
    CString text = u"a\r\nb\rc\nd\n\re";
    CommonCall::ReplaceLineBreaks(text, u"<br>");
    EXPECT_EQ(text, CString(u"a<br>b<br>c<br>d<br><br>e"));
    // The same breaks become a single space here, so a Windows line end does not leave two.
    EXPECT_EQ(CommonCall::GetSingleLineText(u"one\r\ntwo\rthree\nfour"), CString(u"one two three four"));
    // The code "/wx" from the configuration turns into "[wx]", not into the icon's id, and the
    // emoji, which has a picture file named after its code point, turns into one general text. The
    // line break between them and the word before becomes a space.
    EXPECT_EQ(CommonCall::GetSingleLineText(u"好\r\n/wx😀"), CString(u"好 [wx][符号表情]"));
    EmoticonSet::Release();
}

}  // namespace
