// The context menus: which entries a target gets by where it was clicked and the signed-in user's
// relation to it, over in-memory rooms, accounts, friends and the recent list; the shared commands
// through the recording seams of the chat, profile and customer-service windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Conversation/testing/RecordingConversations.h"
#include "Module/Service/testing/ListedFriends.h"
#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/CustomerService/CustomerServicePresenter.h"
#include "Presenter/Info/InfoPresenter.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

using namespace ContextMenu;

namespace {

// The peer is a member of both rooms, and the signed-in user administers just the owned one. The
// same click on the same person can therefore be compared with and without that right.
constexpr const char16_t* kMenuPeer = u"bob@kx.test";
constexpr const char16_t* kOwnedRoom = u"mine@conference.kx.test";
constexpr const char16_t* kOthersRoom = u"theirs@conference.kx.test";
constexpr const char16_t* kNewsAccount = u"news@dururodi.kx.test";

using MenuBuilder = bool (*)(const SessionKey&, ContextMenuRequest&);

// Keeps the order of the entries, so the comparisons in the tests fail for a wrong order as well
// as for a missing or an additional entry.
std::vector<int> MenuIds(const ContextMenuRequest& menu) {
    std::vector<int> ids;
    for (const MenuItemInfo& item : menu.items) ids.push_back(item.id);
    return ids;
}

class ContextMenusTest : public CommonCallFixture {
protected:
    // Registers the recent list and the friends before the base set-up and adds the two rooms
    // after it. Recent() and Friends() dereference their module instance without a check, so both
    // modules must be registered before a test uses them.
    void SetUp() override {
        RegisterModuleOf<IConversationCtrl, RecordingConversations>();
        RegisterModuleOf<ICtrl_BFriend, ListedFriends>();
        CommonCallFixture::SetUp();
        GroupInfo mine;
        mine.Id = kOwnedRoom;
        mine.Admin = kMe;
        mine.Users = {kMe, kMenuPeer};
        Groups().AddGroup(mine);
        GroupInfo theirs;
        theirs.Id = kOthersRoom;
        theirs.Admin = kMenuPeer;
        theirs.Users = {kMe, kMenuPeer};
        Groups().AddGroup(theirs);
    }
    RecordingConversations& Recent() { return *ModuleSingleton<RecordingConversations>::s_instance; }
    ListedFriends& Friends() { return *ModuleSingleton<ListedFriends>::s_instance; }

    // Builds one menu and also checks what holds for each builder: the menu carries the id of its
    // target, and the return value is true exactly when there are entries. An expected empty list
    // thus also expects false from the builder.
    static std::vector<int> Menu(MenuBuilder build, const CString& id, int context, const CString& groupId = CString()) {
        SessionKey target(id);
        target.context = context;
        target.groupId = groupId;
        ContextMenuRequest menu;
        const bool any = build(target, menu);
        EXPECT_EQ(menu.targetId, id);
        EXPECT_EQ(any, !menu.items.empty());
        return MenuIds(menu);
    }
    // Appends a row to the recent list, pinned or not. An id that was never added here is unknown
    // to the list, which the menus treat like an unpinned one.
    void PinnedInRecent(const CString& id, bool top) {
        ConversationInfo entry;
        entry.Id = id;
        entry.IsTop = top;
        Recent().entries.push_back(entry);
    }
};

// Starts from the entries 3, 1, 2 and 10 and varies them. Oneself loses entry 1, the one-to-one
// partner loses 3, and a friend in the contact list gains 6. Further entries depend on the context
// and on who administers the room.
TEST_F(ContextMenusTest, UserMenuByContextAndRelation) {
    Friends().friends = {kMenuPeer};
    PinnedInRecent(kMenuPeer, false);
    struct Case {
        const char* what;
        CString id;
        int context;
        CString groupId;
        std::vector<int> ids;
    };
    // For room members, 8 and 7 need the signed-in user to administer the room, while 9 comes in
    // both rooms: the owned room gives 8, 7, 9 and the other one just 9. Context 5 adds 8 in the
    // owned room and nothing in the other.
    const std::vector<Case> cases{
        {"oneself in the contact list", kMe, SessionKey::kContactList, u"", {3, 2, 10}},
        {"a friend in the contact list", kMenuPeer, SessionKey::kContactList, u"", {3, 1, 2, 10, 6}},
        {"the one-to-one partner", kMenuPeer, SessionKey::kChatPartner, u"", {1, 2, 10}},
        {"a member of my room", kMenuPeer, SessionKey::kGroupMemberList, kOwnedRoom, {3, 1, 2, 10, 8, 7, 9}},
        {"a member in my room's chat", kMenuPeer, SessionKey::kGroupChatMember, kOwnedRoom, {3, 1, 2, 10, 8, 7, 9}},
        {"a member of another's room", kMenuPeer, SessionKey::kGroupMemberList, kOthersRoom, {3, 1, 2, 10, 9}},
        {"oneself among the members", kMe, SessionKey::kGroupMemberList, kOwnedRoom, {3, 2, 10}},
        {"context 5 in my room", kMenuPeer, kGroupContext5, kOwnedRoom, {3, 1, 2, 10, 8}},
        {"context 5 in another's room", kMenuPeer, kGroupContext5, kOthersRoom, {3, 1, 2, 10}},
        {"the call list", kMenuPeer, kCallList, u"", {3, 1, 2, 10, 93}},
        {"oneself in the call list", kMe, kCallList, u"", {3, 2, 10}},
        {"context 2", kMenuPeer, kContext2, u"", {3, 1, 2, 10, 51}},
        {"the recent list, not pinned", kMenuPeer, SessionKey::kRecentList, u"", {3, 1, 2, 10, 41, 43}},
        {"search results", kMenuPeer, SessionKey::kOther, u"", {3, 1, 2, 10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Menu(CommonCall::BuildUserMenu, c.id, c.context, c.groupId), c.ids) << c.what;
}

TEST_F(ContextMenusTest, PinnedConversationsOfferUnpinInEveryRecentListMenu) {
    PinnedInRecent(kMenuPeer, true);
    PinnedInRecent(kOwnedRoom, true);
    PinnedInRecent(u"v@visitor.kx.test", true);
    // Entry 42 takes the place of 41 when the row is pinned; the two do not appear together, and
    // 43 follows in both cases. The same peer unpinned gives 41 and 43 in the test above.
    EXPECT_EQ(Menu(CommonCall::BuildUserMenu, kMenuPeer, SessionKey::kRecentList), (std::vector<int>{3, 1, 2, 10, 42, 43}));
    EXPECT_EQ(Menu(CommonCall::BuildGroupMenu, kOwnedRoom, SessionKey::kRecentList), (std::vector<int>{11, 42, 43}));
    EXPECT_EQ(Menu(CommonCall::BuildVisitorMenu, u"v@visitor.kx.test", SessionKey::kRecentList),
              (std::vector<int>{3, 42, 43}));
    // unknown to the list: pin
    EXPECT_EQ(Menu(CommonCall::BuildConsultMenu, u"c@consult", SessionKey::kRecentList), (std::vector<int>{31, 41, 43}));
    // This kind has no entries of its own, so the menu consists of the pair for the recent list.
    EXPECT_EQ(Menu(CommonCall::BuildOtherSessionMenu, u"x", SessionKey::kRecentList), (std::vector<int>{41, 43}));
    // outside the recent list no pin entries
    EXPECT_EQ(Menu(CommonCall::BuildGroupMenu, kOwnedRoom, SessionKey::kOther), (std::vector<int>{11}));
    EXPECT_EQ(Menu(CommonCall::BuildVisitorMenu, u"v@visitor.kx.test", SessionKey::kChatPartner), (std::vector<int>{}));
}

// The recent list's row menu is the builder of the conversation's kind.
TEST_F(ContextMenusTest, TheRecentListPicksTheBuilderByKind) {
    const CString room = u"room1@xqconference.kx.test";  // a chat room by its address
    PinnedInRecent(room, true);
    // The room is never added to the group store, so its address alone leads to the group menu
    // with entry 11. The peer is not in the recent list here and is offered 41, and the
    // notification id gets the bare pair of the other sessions.
    EXPECT_EQ(Menu(CommonCall::BuildSessionMenu, room, SessionKey::kRecentList), (std::vector<int>{11, 42, 43}));
    EXPECT_EQ(Menu(CommonCall::BuildSessionMenu, kMenuPeer, SessionKey::kRecentList), (std::vector<int>{3, 1, 2, 10, 41, 43}));
    EXPECT_EQ(Menu(CommonCall::BuildSessionMenu, u"NtyId", SessionKey::kRecentList), (std::vector<int>{41, 43}));
}

TEST_F(ContextMenusTest, PartnerCallOutEntryCarriesItsStyleAndLabel) {
    // The option is written before the menu is built, as the builder has to find it there. The
    // context of the target stays at the default of SessionKey.
    env.WriteAppConfig("[Options]\r\nCustomFunc=131072\r\n");
    SessionKey target(kMenuPeer);
    ContextMenuRequest menu;
    ASSERT_TRUE(CommonCall::BuildUserMenu(target, menu));
    // Asserted rather than expected, because the style and label checked next belong to the call
    // entry. The entry in front of it must keep style 0 and an empty text, which shows that the
    // setting does not touch its neighbour.
    ASSERT_EQ(menu.items[1].id, kCall);
    EXPECT_EQ(menu.items[1].style, kStylePartnerCall);
    EXPECT_EQ(menu.items[1].text, CString(kPartnerCallLabel));
    EXPECT_EQ(menu.items[0].style, 0);
    EXPECT_TRUE(menu.items[0].text.IsEmpty());
}

TEST_F(ContextMenusTest, PublicAccountMenuByAdministrationAndTheSystemAccount) {
    const CString notify = u"systemnotify@dururodi.kx.test";
    const CString service = u"customerservice@dururodi.kx.test";
    // The order of the three matters: the customer-service account goes in last, and the end of
    // this test reaches it with back(). All belong to t1, which is not in the directory yet, so
    // nobody is its super administrator at first.
    for (const CString& jid : {CString(kNewsAccount), notify, service}) {
        PublicAccountInfo account;
        account.jid = jid;
        account.tenementId = u"t1";
        PublicAccounts().accounts.push_back(account);
    }
    EXPECT_EQ(Menu(CommonCall::BuildPublicAccountMenu, kNewsAccount, SessionKey::kOther), (std::vector<int>{21, 24}));
    EXPECT_EQ(Menu(CommonCall::BuildPublicAccountMenu, notify, SessionKey::kRecentList), (std::vector<int>{21, 41, 43}));
    // From here on the signed-in user is super administrator of t1, which adds 22 right after 21:
    // the news account goes from 21, 24 to 21, 22, 24. The notification account gains 22 too but
    // still has no 24.
    Org().AddTenement(u"t1").SuperAdmins = {kMe};
    EXPECT_EQ(Menu(CommonCall::BuildPublicAccountMenu, kNewsAccount, SessionKey::kOther), (std::vector<int>{21, 22, 24}));
    EXPECT_EQ(Menu(CommonCall::BuildPublicAccountMenu, notify, SessionKey::kOther), (std::vector<int>{21, 22}));
    // the customer-service account gets no entry 22; its administrator gets the visitor search last
    PublicAccounts().accounts.back().admins = {kMe};
    // The user is still super administrator of t1, so the missing 22 is due to the account itself.
    // Entry 23 comes behind the recent-list pair 41 and 43.
    EXPECT_EQ(Menu(CommonCall::BuildPublicAccountMenu, service, SessionKey::kRecentList),
              (std::vector<int>{21, 24, 41, 43, 23}));
}

TEST_F(ContextMenusTest, ConferenceRecordOtherAndPersonalContactMenus) {
    // None of these contexts gives a conference record a menu, so the builder must also return
    // false for them. The number is printed to show which one failed.
    for (int context : {0, 1, 3, 7, 8})
        EXPECT_EQ(Menu(CommonCall::BuildConfRecordMenu, u"conf1", context), (std::vector<int>{})) << context;
    EXPECT_EQ(Menu(CommonCall::BuildConfRecordMenu, u"conf1", kContext2), (std::vector<int>{211}));
    EXPECT_EQ(Menu(CommonCall::BuildOtherSessionMenu, u"x", kContext2), (std::vector<int>{51}));
    EXPECT_EQ(Menu(CommonCall::BuildOtherSessionMenu, u"x", SessionKey::kOther), (std::vector<int>{}));
    // A personal contact gets the same two entries in all four contexts; nothing is added by the
    // place of the click.
    for (int context : {0, 1, 2, 8})
        EXPECT_EQ(Menu(CommonCall::BuildLocalContactMenu, u"lc1", context), (std::vector<int>{2, 10})) << context;
}

TEST_F(ContextMenusTest, SharedCommandsGoThroughTheWindowsAndTheRestAreThePresenters) {
    std::vector<std::string> done;
    // The recorders write into the local vector by reference. They are taken out again before the
    // test ends, because a later call through one of them would write into a vector that no longer
    // exists.
    ChatPresenter::SetOpenChatSessionForTesting([&](const CString& id, const CString& msg) {
        done.push_back("chat " + StringHelper::CStringToUtf8(id) + "|" + StringHelper::CStringToUtf8(msg));
    });
    InfoPresenter::SetShowInfoForTesting([&](const CString& id, int kind) {
        done.push_back("info " + StringHelper::CStringToUtf8(id) + " " + std::to_string(kind));
    });
    CustomerServicePresenter::SetOpenForTesting(
        [&](const CString& id) { done.push_back("service " + StringHelper::CStringToUtf8(id)); });
    // The target id repeats the command number, as in "t21" for 21, so each recorded line tells
    // which command caused it. All thirteen are handled, but 4, 12, 13, 14 and 22 pass through
    // none of the three recorders.
    for (unsigned command : {3u, 11u, 21u, 31u, 10u, 15u, 24u, 23u, 4u, 12u, 13u, 14u, 22u})
        EXPECT_TRUE(CommonCall::HandleMenuCommand(MenuCommand{command, u"t" + StringHelper::Utf8ToCString(std::to_string(command).c_str())}))
            << command;
    // False leaves the command to the presenter that showed the menu. Numbers that no menu here
    // uses, like 0 and 999, get the same answer.
    for (unsigned command : {1u, 2u, 6u, 7u, 8u, 9u, 41u, 42u, 43u, 51u, 93u, 211u, 0u, 999u})
        EXPECT_FALSE(CommonCall::HandleMenuCommand(MenuCommand{command, u"x"})) << command;
    ChatPresenter::SetOpenChatSessionForTesting({});
    InfoPresenter::SetShowInfoForTesting({});
    CustomerServicePresenter::SetOpenForTesting({});
    // Eight lines in the order of the calls. Chats open with an empty message, hence nothing after
    // the bar, and the profile window is asked for with kind 0.
    EXPECT_EQ(done, (std::vector<std::string>{"chat t3|", "chat t11|", "chat t21|", "chat t31|", "info t10 0",
                                              "info t15 0", "info t24 0", "service t23"}));
}

}  // namespace
