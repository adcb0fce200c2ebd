// The group card: kinds by owner, the conference limit, member tiles batched per 300 ms, the room's
// updates and their tips, exit with the loading state, the member picker and the member menu; and the
// public-account card: the record's flags, the administrators, the server pages with a fresh token.
#include "Presenter/Info/InfoGroup.h"
#include "Presenter/Info/InfoPublicAccount.h"

#include "Module/Group/GroupInfo.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Presenter/Select/testing/ScriptedPicker.h"
#include "base/Base64.h"
#include "tests/Presenter/Info/InfoCardFixture.h"

namespace {

// The id keys the stored room, opens the card and names the room in signals. Some expectations
// spell it out as plain text, such as the member menu's "room:member" argument, so a changed id
// has to be changed there too.
constexpr const char16_t* kRoom = u"room0001@xqconference.kx.test";
constexpr const char16_t* kCanteen = u"canteen@dururodi.kx.test";

class InfoGroupTest : public InfoCardFixture {
protected:
    GroupInfo& Room(int members, const CString& admin = kMe) {
        GroupInfo room;
        room.Id = kRoom;
        room.Subject = u"Room one";
        room.Admin = admin;
        room.IsCreateConfEnabled = false;
        for (int i = 0; i < members; ++i) room.Users.push_back(i == 0 ? admin : CString(u"u") + W(std::to_string(i)) + u"@kx.test");
        return Groups().AddGroup(room);
    }
};

// The two halves share one open card. The first fill shows the signed-in user's own room; the room
// is then replaced under the same id and an update signal makes the card fill again.
TEST_F(InfoGroupTest, OwnerAndMemberCardsAndTheConferenceLimit) {
    // The company has to exist before the card opens, because the first fill already lists the
    // companies a room can be bound to.
    Org().AddTenement(u"t1").Name = u"Acme";
    Room(121);
    const InfoCard& own = Open(kRoom).cards.at(0);
    EXPECT_EQ(own.kind, InfoCard::kOwnGroup);
    EXPECT_EQ(own.group.members.size(), 121u);
    EXPECT_EQ(U(own.group.members[0].id), "me@kx.test");
    // 121 members are over the limit and the 120 below are not, which pins the boundary between
    // them.
    EXPECT_EQ(own.group.overConfMember, 1);
    EXPECT_EQ(own.group.conf, 0);
    // No notification type was stored for the room, so this is the default: on.
    EXPECT_EQ(own.group.notify, 1);
    ASSERT_EQ(own.group.companyGroups.size(), 1u);
    EXPECT_EQ(U(own.group.companyGroups[0].companyName), "Acme");

    // 120 members of bob's room: a member's card, within the limit, no companies to bind
    Groups().groups.clear();
    // The list is bob and u1 to u119, and the signed-in user is not in it. The different
    // administrator is what turns the card from kOwnGroup into kGroup.
    Room(120, u"bob@kx.test");
    // Set before the update signal, since the second fill is the one expected to report the room
    // as a frequent contact.
    Frequent().entries = {{kRoom, CmnConvEntry::kLoaded}};
    InfoPresenter::Find(kRoom)->GetView();
    auto& view = *static_cast<RecordingInfoView*>(InfoPresenter::Find(kRoom)->GetView());
    Groups().GroupUpdated.Emit(&Groups().groups[kRoom]);
    const InfoCard& member = view.cards.at(1);
    EXPECT_EQ(member.kind, InfoCard::kGroup);
    EXPECT_EQ(member.group.overConfMember, 0);
    EXPECT_EQ(member.group.incontact, 1);
    EXPECT_TRUE(member.group.companyGroups.empty());
    // the contacts list naming the room fills again
    Frequent().Removed.Emit(std::vector<CString>{}, std::vector<CString>{kRoom});
    EXPECT_EQ(view.cards.size(), 3u);
}

TEST_F(InfoGroupTest, MemberChangesBatchedIntoOneUpdatePerId) {
    Room(3);
    RecordingInfoView& view = Open(kRoom);
    // Ten changes over three ids: u1 at i = 0, 3, 6, 9, u2 at 1, 4, 7 and x at 2, 5, 8. They must
    // shrink to three updates in the order first seen. x is not a member of this room and still
    // gets its update.
    for (int i = 0; i < 10; ++i) Avatars().AvatarChanged.Emit(CString(i % 3 == 0 ? u"u1@kx.test" : i % 3 == 1 ? u"u2@kx.test" : u"x@kx.test"));
    // Nothing may reach the window inside the signal itself; the updates wait for the timer.
    EXPECT_TRUE(view.CallsOf("UpdateGroupMember").empty());
    ASSERT_TRUE(WaitFor([&] { return !view.CallsOf("UpdateGroupMember").empty(); }));
    // The wait ends at the first update seen, so the loop runs a little longer to let further ones
    // arrive before the exact comparison.
    Settle();
    EXPECT_EQ(view.CallsOf("UpdateGroupMember"),
              (std::vector<std::string>{"UpdateGroupMember u1@kx.test 1", "UpdateGroupMember u2@kx.test 1",
                                        "UpdateGroupMember x@kx.test 1"}));

    // a burst larger than one turn's tiles: every id once, in the order of the changes
    view.calls.clear();
    std::vector<std::string> expected;
    for (int i = 0; i < 120; ++i) {
        const std::string id = "m" + std::to_string(i) + "@kx.test";
        Avatars().AvatarChanged.Emit(W(id));
        expected.push_back("UpdateGroupMember " + id + " 1");
    }
    // The condition is "at least", so a surplus update does not make the wait time out but shows
    // up in the comparison below.
    ASSERT_TRUE(WaitFor([&] { return view.CallsOf("UpdateGroupMember").size() >= expected.size(); }));
    Settle();
    EXPECT_EQ(view.CallsOf("UpdateGroupMember"), expected);
}

TEST_F(InfoGroupTest, UpdatesStartFromTheCachedRoomAndShowTheirTips) {
    RecordingInfoView& view = Open(kRoom);  // not cached yet
    // Control characters are dropped while a tab in the description survives. A hex escape takes
    // every hex digit after it, so the characters following \x07 and \x01 must not be hex digits;
    // here they are a space and a backslash.
    InfoTextPair rename{u"New\x07 name", u"about\x01\tit"};
    view.Raise(IInfoView::kEditGroup, &rename);
    CString member = u"u1@kx.test";
    view.Raise(IInfoView::kDeleteGroupMember, &member);
    // Two requests were made for a room that is not cached, but only one tip appears and neither
    // reaches the controller.
    EXPECT_EQ(view.CallsOf("ShowResultTips"), std::vector<std::string>{"ShowResultTips 10"});
    EXPECT_TRUE(Groups().updates.empty());

    Room(3);
    const struct {
        int status;
        std::string tip;
    } replies[] = {{ChatRoomOpResult::kOk, "ShowResultTips 11"}, {ChatRoomOpResult::kTimeOut, "ShowResultTips 9"},
                   {ChatRoomOpResult::kErrorReply, "ShowResultTips 10"}, {ChatRoomOpResult::kNotConnected, ""}};
    for (const auto& r : replies) {
        // The double answers with this status during the request, so the tip can be checked right
        // after the event without running the loop.
        Groups().opStatus = r.status;
        view.calls.clear();
        view.Raise(IInfoView::kEditGroup, &rename);
        EXPECT_EQ(view.CallsOf("ShowResultTips"), r.tip.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.tip});
    }
    // Each of the four attempts was sent, whatever its status; the status decides only the tip,
    // and kNotConnected shows none.
    ASSERT_EQ(Groups().updates.size(), 4u);
    EXPECT_EQ(U(Groups().updates[0].Subject), "New name");
    EXPECT_EQ(U(Groups().updates[0].Description), "about\tit");
    EXPECT_FALSE(Groups().updates[0].IsCreateConfEnabled);  // kept from the room
    Groups().updates.clear();
    int on = 1;
    // Each event passes a pointer to its own kind of payload: an int for a switch, a CString for a
    // member, a CodeAndPath for a binding. The variable has to match the event it is raised with.
    view.Raise(IInfoView::kConfGroupSwitch, &on);
    view.Raise(IInfoView::kDeleteGroupMember, &member);
    CodeAndPath bind{1, u"t1"};
    view.Raise(IInfoView::kBindCompanyGroup, &bind);
    view.Raise(IInfoView::kCompanyGroupSwitch, &on);  // nothing
    // Four events but three updates, because the company switch sends none.
    ASSERT_EQ(Groups().updates.size(), 3u);
    EXPECT_TRUE(Groups().updates[0].IsCreateConfEnabled);
    EXPECT_EQ(Groups().updates[1].RemoveUsers, std::vector<CString>{member});
    EXPECT_TRUE(Groups().updates[2].WithTenement);
    EXPECT_EQ(U(Groups().updates[2].TenementId), "t1");
    // the notification: only a change is stored
    int off = 0;
    view.Raise(IInfoView::kNotify, &on);
    view.Raise(IInfoView::kNotify, &off);
    // Switching on changes nothing, as the default is already on, so only the switch to off is
    // stored.
    EXPECT_EQ(Notify().set, (std::vector<std::pair<CString, int>>{{kRoom, 0}}));
}

TEST_F(InfoGroupTest, ExitShowsTheLoadingStateAndTheCardClosesWhenTheRoomGoes) {
    Room(3);
    RecordingInfoView& view = Open(kRoom);
    Groups().opStatus = ChatRoomOpResult::kOk;
    view.Raise(IInfoView::kExitGroup);
    // Both states are recorded within the one event because the double replies at once: loading
    // goes on before the request and off with its result.
    EXPECT_EQ(view.CallsOf("ShowLoading"), (std::vector<std::string>{"ShowLoading 1", "ShowLoading 0"}));
    EXPECT_EQ(Groups().operations, std::vector<CString>{CString(u"exit ") + kRoom});
    // A successful exit does not close the card by itself. It closes when the controller reports
    // this room as removed; another room's id leaves it open.
    EXPECT_FALSE(view.closed);
    CString other = u"other@xqconference.kx.test", room = kRoom;
    Groups().GroupRemoved.Emit(&other);
    EXPECT_FALSE(view.closed);
    Groups().GroupRemoved.Emit(&room);
    // The window object can still be read after closing, since the fixture deletes the windows it
    // made only in TearDown.
    EXPECT_TRUE(view.closed);
}

TEST_F(InfoGroupTest, MembersAddedThroughThePickerAndTheMemberMenu) {
    Room(3);
    // The picker is passed to nobody, yet it receives the request, so it must be alive before the
    // event that asks for it.
    ScriptedPicker picker;
    RecordingInfoView& view = Open(kRoom);
    view.Raise(IInfoView::kAddGroupMembers);
    EXPECT_TRUE(picker.requests.empty());  // opens after the page's event returned
    ASSERT_TRUE(WaitFor([&] { return !picker.requests.empty(); }));
    const SelectParam& asked = picker.requests[0];
    EXPECT_EQ(asked.mode, SelectMode::AddGroupMembers);
    // The three present members, administrator included, are handed over as fixed entries.
    EXPECT_EQ(asked.fixedIds.size(), 3u);
    EXPECT_EQ(asked.maxCount, 1000);
    EXPECT_EQ(asked.allowGroups, 0);

    CString member = u"u1@kx.test";
    view.Raise(IInfoView::kMemberRightClicked, &member);
    EXPECT_EQ(view.CallsOf("ShowMemberMenu"), std::vector<std::string>{"ShowMemberMenu room0001@xqconference.kx.test:u1@kx.test"});
    view.Raise(IInfoView::kMemberClicked, &member);
    view.Raise(IInfoView::kTransferAdmin, &member);
    EXPECT_EQ(Groups().operations, std::vector<CString>{CString(u"transfer ") + kRoom + u" u1@kx.test"});
    view.Raise(IInfoView::kSendMessage);
    // Clicking the member opened the chat with u1, and sending a message then opened the room's
    // own; the list keeps that order.
    EXPECT_EQ(done, (std::vector<std::string>{"chat u1@kx.test", "chat room0001@xqconference.kx.test"}));
    EXPECT_TRUE(WaitFor([&] { return view.closed; }));
}

// ---- the public-account card

class InfoPublicAccountTest : public InfoCardFixture {
protected:
    // In the user's list, or (`listed` false) only found by the public-account search.
    PublicAccountInfo& Account(int subscribeEnabled, bool listed = true) {
        PublicAccountInfo account;
        account.jid = kCanteen;
        account.name = u"Canteen";
        account.subscribeEnabled = subscribeEnabled;
        account.isInteractive = 1;
        // The empty entry in the middle checks that blank administrators are skipped: the card
        // shows "Bob，Carol" without a doubled separator.
        account.admins = {u"bob@kx.test", u"", u"carol@kx.test"};
        account.callNum = u"8100";
        // The chosen list decides whether the user counts as subscribed: an account found only by
        // the search gives subscribed 0.
        auto& list = listed ? PublicAccounts().accounts : PublicAccounts().searchResult.accounts;
        list.push_back(account);
        return list.back();
    }
};

TEST_F(InfoPublicAccountTest, FlagsAndAdministratorsFromTheRecord) {
    // The administrators are shown by name, so their cards must be in the directory before the
    // account's card is filled.
    Card(u"bob@kx.test", {{u"name", u"", u"Bob"}});
    Card(u"carol@kx.test", {{u"name", u"", u"Carol"}});
    Account(1, false);
    RecordingInfoView& view = Open(kCanteen);
    const InfoCard& card = view.cards.at(0);
    EXPECT_EQ(card.kind, InfoCard::kPublicAccount);
    EXPECT_EQ(U(card.publicAccount.name), "Canteen");
    // a subscription-only account not subscribed: the window offers neither chat nor call
    EXPECT_EQ(card.publicAccount.isSubscribe, 1);
    EXPECT_EQ(card.publicAccount.subscribed, 0);
    // This is 1 although subscribed is 0, so the flag alone does not mean that a call is on offer.
    EXPECT_EQ(card.publicAccount.canMakeCall, 1);
    EXPECT_EQ(U(card.publicAccount.admins), "Bob，Carol");
    // an administrator's card changes: filled again
    Org().VCardChanged.Emit(nullptr, Org().GetVCard(u"carol@kx.test", false));
    EXPECT_EQ(view.cards.size(), 2u);

    view.Raise(IInfoView::kSubscribe);
    // subscribed: the account joins her list, and the card shows it subscribed with its chat and call
    PublicAccounts().accounts = PublicAccounts().searchResult.accounts;
    // The list is filled before the signal because the refill it triggers looks the account up
    // there.
    PublicAccounts().AccountCreated.Emit(PublicAccounts().accounts[0]);
    ASSERT_EQ(view.cards.size(), 3u);
    EXPECT_EQ(view.cards[2].publicAccount.isSubscribe, 1);
    EXPECT_EQ(view.cards[2].publicAccount.subscribed, 1);
    view.Raise(IInfoView::kUnsubscribe);
    EXPECT_EQ(PublicAccounts().subscribed, std::vector<CString>{kCanteen});
    EXPECT_EQ(PublicAccounts().unsubscribed, std::vector<CString>{kCanteen});
    view.Raise(IInfoView::kCall);
    EXPECT_EQ(done, std::vector<std::string>{"call canteen@dururodi.kx.test 8100"});
    // the account removed: the card closes
    PublicAccounts().AccountDeleted.Emit(PublicAccounts().accounts[0]);
    EXPECT_TRUE(view.closed);
}

TEST_F(InfoPublicAccountTest, ServerPagesWithAFreshTokenAndOneHistoryPageNavigatedAgain) {
    Account(0);
    RecordingInfoView& view = Open(kCanteen);
    // each fill asks a token for the embedded page
    ASSERT_EQ(Session().propertyRequests.size(), 1u);
    // An answered request leaves the queue, so index 0 is the oldest one still waiting, here and
    // in the later answers.
    Session().AnswerSystemProperty(0, {{u"client.oauth.userIdentify", u"tk1"}});
    const auto pages = view.CallsOf("UpdatePublicExtInfoUrl");
    ASSERT_EQ(pages.size(), 1u);
    const std::string prefix = "UpdatePublicExtInfoUrl https://im.kx.test:9091/viz/client/pages?userIdentify=tk1&properties=";
    // rfind from position 0 tests for a leading prefix. It is an assertion because the cutting
    // below relies on the prefix being there.
    ASSERT_EQ(pages[0].rfind(prefix, 0), 0u) << pages[0];
    // Takes the text from the end of the prefix up to the next '&'. With no '&', find returns
    // npos, the length stays huge and substr stops at the end of the string.
    const std::string properties = pages[0].substr(prefix.size(), pages[0].find('&', prefix.size()) - prefix.size());
    EXPECT_EQ(Base64::DecodeUrlSafe(properties),
              R"({"service":"ext.publicAccount","actionKey":"vcard","publicAccountJID":"canteen@dururodi.kx.test"})");

    // the history twice: the same page key, navigated each time with a new token
    view.Raise(IInfoView::kPublicHistory);
    view.Raise(IInfoView::kPublicHistory);
    Session().AnswerSystemProperty(0, {{u"client.oauth.userIdentify", u"h1"}});
    Session().AnswerSystemProperty(0, {{u"client.oauth.other", u"x"}});  // another key opens nothing
    view.Raise(IInfoView::kPublicHistory);
    Session().AnswerSystemProperty(0, {{u"client.oauth.userIdentify", u"h2"}});
    // Three history requests give two pages, as the second was answered without the expected key.
    // Asserted, since both entries are indexed next.
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].rfind("page canteen@dururodi.kx.test https://im.kx.test:9091/viz/client/pages?userIdentify=h1&", 0), 0u);
    EXPECT_EQ(done[1].rfind("page canteen@dururodi.kx.test https://im.kx.test:9091/viz/client/pages?userIdentify=h2&", 0), 0u);
    // the addresses differ only in the token
    EXPECT_EQ(done[0].substr(done[0].find("&properties")), done[1].substr(done[1].find("&properties")));
    // a token after the card closed does nothing
    view.Raise(IInfoView::kPublicHistory);
    view.Raise(IInfoView::kClose);
    // Lets the close finish while the token request is still waiting, so that the answer below
    // arrives after the card has gone.
    Settle();
    Session().AnswerSystemProperty(0, {{u"client.oauth.userIdentify", u"h3"}});
    EXPECT_EQ(done.size(), 2u);
}

}  // namespace
