// The context menus by target, place and relation: the user menu's contexts (oneself, a chat partner,
// members of one's own group and of another's), a pinned conversation in the recent list, the public
// account's administrator entries and the system account without a profile, the recent list's choice of
// builder by kind; and which commands the shared handler takes.
#include <gtest/gtest.h>

#include "Module/Conversation/testing/RecordingConversations.h"
#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace contextmenustest {

constexpr const char16_t* kBob = u"bob@kx.test";
constexpr const char16_t* kMine = u"mine@xqconference.kx.test";
constexpr const char16_t* kTheirs = u"theirs@xqconference.kx.test";

class ContextMenusTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<IConversationCtrl, RecordingConversations>();
        env.LoadModules<AppEnvironment::Threads::None>();
        GetUserFolders().bareJid = kMe;
        for (auto [id, owner] : {std::pair{kMine, kMe}, std::pair{kTheirs, kBob}}) {
            GroupInfo room;
            room.Id = id;
            room.Admin = owner;
            Groups().AddGroup(room);
        }
    }
    std::vector<int> Menu(bool (*build)(const SessionKey&, ContextMenuRequest&), const CString& id, int context,
                          const CString& group = CString()) {
        SessionKey key(id);
        key.context = context;
        key.groupId = group;
        ContextMenuRequest out;
        const bool any = build(key, out);
        EXPECT_EQ(any, !out.items.empty());
        EXPECT_EQ(out.targetId, id);
        return out.Commands();
    }
    RecordingConversations& List() { return *ModuleSingleton<RecordingConversations>::s_instance; }
};

TEST_F(ContextMenusTest, TheUserMenuFollowsWhereAndWhoWasClicked) {
    using V = std::vector<int>;
    struct {
        const char* name;
        const char16_t* id;
        int context;
        const char16_t* group;
        V commands;
    } cases[] = {
        {"oneself in the contacts", kMe, SessionKey::kContactList, u"", V{3, 2, 10}},
        {"a chat partner", kBob, SessionKey::kChatPartner, u"", V{1, 2, 10}},
        {"a member of one's own group", kBob, SessionKey::kGroupMemberList, kMine, V{3, 1, 2, 10, 8, 7, 9}},
        {"a member of another's group", u"carol@kx.test", SessionKey::kGroupChatMember, kTheirs, V{3, 1, 2, 10, 9}},
        {"oneself among members", kMe, SessionKey::kGroupMemberList, kMine, V{3, 2, 10}},
        {"a call record", kBob, 7, u"", V{3, 1, 2, 10, 93}},
        {"the recent list", kBob, SessionKey::kRecentList, u"", V{3, 1, 2, 10, 41, 43}},
    };
    for (const auto& c : cases) EXPECT_EQ(Menu(CommonCall::BuildUserMenu, c.id, c.context, c.group), c.commands) << c.name;
}

TEST_F(ContextMenusTest, TheRecentListPicksTheMenuByKindAndPinnedRowsOfferUnpin) {
    ConversationInfo pinned;
    pinned.Id = kMine;
    pinned.IsTop = true;
    List().entries.push_back(pinned);
    EXPECT_EQ(Menu(CommonCall::BuildSessionMenu, kMine, SessionKey::kRecentList), (std::vector<int>{11, 42, 43}));
    EXPECT_EQ(Menu(CommonCall::BuildSessionMenu, kTheirs, SessionKey::kRecentList), (std::vector<int>{11, 41, 43}));
    EXPECT_EQ(Menu(CommonCall::BuildSessionMenu, u"NtyId", SessionKey::kRecentList), (std::vector<int>{41, 43}));
    // outside the recent list a group has no pin entries
    EXPECT_EQ(Menu(CommonCall::BuildGroupMenu, kMine, SessionKey::kOther), std::vector<int>{11});
}

TEST_F(ContextMenusTest, PublicAccountsShowTheirProfileExceptTheSystemAccount) {
    EXPECT_EQ(Menu(CommonCall::BuildPublicAccountMenu, u"news@pubaccount.kx.test", SessionKey::kOther), (std::vector<int>{21, 24}));
    EXPECT_EQ(Menu(CommonCall::BuildPublicAccountMenu, u"systemnotify@dururodi.kx.test", SessionKey::kOther), std::vector<int>{21});
}

TEST_F(ContextMenusTest, TheSharedHandlerOpensChatsAndLeavesTheWindowsOwnCommands) {
    std::vector<CString> opened;
    ChatPresenter::SetOpenChatSessionForTesting([&](const CString& id, const CString&) { opened.push_back(id); });
    for (unsigned command : {3u, 11u, 21u, 31u}) EXPECT_TRUE(CommonCall::HandleMenuCommand({command, kBob})) << command;
    EXPECT_EQ(opened.size(), 4u);
    for (unsigned command : {4u, 12u, 13u, 14u, 22u}) EXPECT_TRUE(CommonCall::HandleMenuCommand({command, kBob})) << command;
    for (unsigned command : {1u, 2u, 6u, 7u, 8u, 9u, 41u, 42u, 43u, 51u, 93u, 211u})
        EXPECT_FALSE(CommonCall::HandleMenuCommand({command, kBob})) << command;
    EXPECT_EQ(opened.size(), 4u);
    ChatPresenter::SetOpenChatSessionForTesting({});
}

}  // namespace contextmenustest
