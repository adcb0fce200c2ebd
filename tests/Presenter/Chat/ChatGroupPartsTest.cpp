// The group, one-to-one and public-account parts of the chat presenter against a recording chat window,
// the presenter helpers' in-memory controllers, a scripted search, a group controller whose room
// operations answer what the test sets, a remote-assistance double and the manual clock.
#include <gtest/gtest.h>

#include <memory>

#include "Module/Group/IGroupProto.h"
#include "Module/Service/Ctrl_/ICtrl_RemoteAssist.h"
#include "Module/Status/UserPresence.h"
#include "Presenter/Chat/ChatGroup.h"
#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Chat/ChatSingle.h"
#include "Presenter/Chat/testing/RecordingChatView.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Select/testing/ScriptedPicker.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/Window.h"
#include "tests/Presenter/Main/MainPartsFixture.h"

namespace chat_group_parts_test {

constexpr const char16_t* kBob = u"bob@kx.test";
constexpr const char16_t* kCarol = u"carol@kx.test";
constexpr const char16_t* kDave = u"dave@kx.test";
constexpr const char16_t* kRoom = u"r1@xqconference.kx.test";
constexpr const char16_t* kRoom2 = u"r2@xqconference.kx.test";

// Room operations complete at once with `status`.
class OpGroups : public InMemoryGroupCtrl {
public:
    // The instance destroyed has to be that of this derived class, the same one that Groups()
    // reads.
    void Release() override { ModuleSingleton<OpGroups>::Destroy(); }
    void UpdateChatRoom(const ChatRoomUpdateRequest& request, ReplyFn done, AsyContext* context) override {
        // Recorded before the reply runs, so the request is already in the list if the reply leads
        // to further work. TransferAdmin keeps the same order.
        updates.push_back(request);
        Answer(done, context);
    }
    void TransferAdmin(const CString& room, const CString& member, ReplyFn done, AsyContext* context) override {
        transfers.push_back(room + u" " + member);
        Answer(done, context);
    }
    // Read at the moment of answering, so a test sets it before raising the event that starts the
    // operation.
    int status = ChatRoomOpResult::kOk;
    std::vector<ChatRoomUpdateRequest> updates;
    std::vector<CString> transfers;

private:
    // The reply runs inside the operation's own call, and the result lives only that long.
    void Answer(ReplyFn done, AsyContext* context) {
        ChatRoomOpResult result;
        result.Status = status;
        CompleteRequest(done, context, &result);
    }
};

class Remote : public ICtrl_RemoteAssist, public ModuleImpl<Remote> {
public:
    void RequestRemoteAssist(const CString& peer, int) override { requests.push_back(peer); }
    void AcceptRemoteAssist(const CString&, const CString&) override {}
    void RefuseRemoteAssist(const CString&, const CString&) override {}
    void CancelRemoteAssist(const CString& peer) override { cancels.push_back(peer); }
    int IsToolRunning() override { return 0; }
    bool GetRemoteAssistState(const CString&) override { return false; }
    bool IsInRemoteAssist() override { return running; }
    void StopRemoteAssist(const CString&) override {}
    int IsRemoteAssistEnabled() override { return 1; }
    // Set by a test to pretend that an assistance session is already under way.
    bool running = false;
    std::vector<CString> requests, cancels;
};

// The recording window, keeping the records of the group and card operations.
class PartsView : public RecordingChatView {
public:
    // These overrides store a copy of each record, so an earlier list can still be compared with a
    // later one after the part has sent more.
    void InitGroupMembers(const ChatMemberList& list) override { inits.push_back(list); }
    void UpdateGroupMembers(const ChatGroupMemberItems& items) override { rows.push_back(items); }
    void InitMemberList(const ChatMemberList& list) override { searches.push_back(list); }
    void SetGroupAppTabs(const ChatAppTabs& tabs) override { groupTabs.push_back(tabs); }
    void SetAppTabs(const ChatAppTabs& tabs) override { singleTabs.push_back(tabs); }
    void UpdateAppTabIcons(const ChatAppTabs& tabs) override { tabIcons.push_back(tabs); }
    void ShowAtCandidates(const ChatAtCandidates& c) override { candidates.push_back(c); }
    void UpdateGroupInfo(const ChatGroupInfo& info) override { infos.push_back(info); }
    void SetUserCard(const UserCard& card) override { cards.push_back(card); }
    void EnableRemoteCtrl(const CString& id, bool enable) override { Record("EnableRemoteCtrl " + U(id) + " " + std::to_string(enable)); }
    void ShowPhoneOpMenu(const ContextMenuRequest& menu) override { phoneMenus.push_back(menu); }

    // The member lists sent for the group.
    std::vector<ChatMemberList> InitsOf(const CString& group) const {
        // The order of arrival is kept, so index 0 is the list sent when the group opened and
        // index 1 its first reload.
        std::vector<ChatMemberList> out;
        for (const ChatMemberList& l : inits)
            if (l.groupId == group) out.push_back(l);
        return out;
    }

    std::vector<ChatMemberList> inits, searches;
    std::vector<ChatGroupMemberItems> rows;
    std::vector<ChatAppTabs> groupTabs, singleTabs, tabIcons;
    std::vector<ChatAtCandidates> candidates;
    std::vector<ChatGroupInfo> infos;
    std::vector<UserCard> cards;
    std::vector<ContextMenuRequest> phoneMenus;
};

// The tests play the window's role: they raise view events through Emit and read what the part
// under test sent back to the PartsView. A part exists only after Group() or Single() was called,
// so an event raised before that reaches neither. The base SetUp is not called; this class
// registers and loads the modules itself.
class ChatGroupPartsTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterModuleOf<IGroupCtrl, OpGroups>();  // before the helpers' own: the first one registered is found
        RegisterHelperModules();
        RegisterModuleOf<ISearchCtrl, mainpartstest::ScriptedSearch>();
        RegisterModuleOf<ICtrl_RemoteAssist, Remote>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        // This decides who counts as oneself, which matters for the owner's mark, for one's own
        // card and for the ban on remote control with oneself.
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        for (const char16_t* id : {kBob, kCarol, kDave}) Card(id, {{u"name", u"", CString(u"N-") + id}});
        Card(kMe, {{u"name", u"", u"Me"}});
        AddRoom(kRoom, {kMe, kBob, kCarol, kDave});
        MainPresenter::SetCallForTesting([this](const CString& peer, const CString& number) { calls.push_back(peer + u" " + number); });
    }
    void TearDown() override {
        // The hook captures this fixture, so it is cleared first. Both parts are destroyed before
        // StopUi, while the view they point to is still alive.
        MainPresenter::SetCallForTesting({});
        single.reset();
        group.reset();
        StopUi();
    }
    void AddRoom(const CString& id, std::vector<CString> users) {
        GroupInfo room;
        room.Id = id;
        room.Subject = u"Room";
        room.Users = std::move(users);
        // Every room made here is owned by the signed-in user, whatever its member list says.
        room.Admin = kMe;
        Groups().AddGroup(room);
    }
    OpGroups& Groups() { return *ModuleSingleton<OpGroups>::s_instance; }
    mainpartstest::ScriptedSearch& Search() { return *ModuleSingleton<mainpartstest::ScriptedSearch>::s_instance; }
    Remote& Assist() { return *ModuleSingleton<Remote>::s_instance; }
    // The argument is untyped, so the compiler cannot check it against the code: kSessionAdded
    // takes a CString, kMemberRows a ChatMemberIdList, kConfirmed a ConfirmResult. A wrong pairing
    // would be read as the wrong type.
    void Emit(int code, void* argument) { view.Event.Emit2(code, argument); }
    void EmitId(int code, const CString& id) {
        // The event needs a pointer to a non-const string. The copy provides one, and it ends with
        // this call.
        CString copy = id;
        Emit(code, &copy);
    }
    // Replaces the whole presence, so a resource from an earlier call is gone. It raises no
    // signal; a test that wants the change noticed has to emit StatusChanged itself.
    void Online(const CString& id, const char16_t* resource = u"kx") {
        auto presence = std::make_unique<UserPresence>(id);
        presence->SetResource(resource, 1);
        Status().presences[id] = std::move(presence);
    }
    // Moves the clock and then handles the waiting messages, so work that became due has been done
    // by the time this returns.
    void Advance(int ms) {
        clock.Advance(ms);
        win32::PumpPendingMessages();
    }
    ChatGroup& Group() {
        // Made on first use. A test that calls Group() as a bare statement does so to have the
        // part listening before the first event.
        if (!group) group = std::make_unique<ChatGroup>(&view);
        return *group;
    }
    ChatSingle& Single() {
        if (!single) single = std::make_unique<ChatSingle>(&view);
        return *single;
    }

    // Declared before the view and the parts, so it is constructed before them and destroyed after
    // them.
    win32::ManualTickSource clock;
    PartsView view;
    std::unique_ptr<ChatGroup> group;
    std::unique_ptr<ChatSingle> single;
    std::vector<CString> calls;
};

// ---- the group part

TEST_F(ChatGroupPartsTest, RowsAreBuiltOnlyForMembersTheViewAskedFor) {
    Group();
    EmitId(ChatViewEvent::kSessionAdded, kRoom);
    ASSERT_EQ(view.inits.size(), 1u);
    ASSERT_EQ(view.inits[0].sections.size(), 1u);
    EXPECT_EQ(view.inits[0].sections[0].ids.front(), CString(kMe));  // the owner first
    EXPECT_EQ(view.inits[0].sections[0].ids.size(), 4u);
    EXPECT_TRUE(view.rows.empty());  // nothing asked yet, not even the owner's mark

    // Asking for bob alone must bring one row, although the list has four members.
    ChatMemberIdList asked{kRoom, {kBob}};
    Emit(ChatViewEvent::kMemberRows, &asked);
    ASSERT_EQ(view.rows.size(), 1u);
    ASSERT_EQ(view.rows[0].items.size(), 1u);
    EXPECT_EQ(view.rows[0].items[0].name, CString(u"N-bob@kx.test"));
    // Bob has no presence yet, which shows as 1; after Online(kBob) the same field becomes 2.
    EXPECT_EQ(view.rows[0].items[0].presence, 1);
    EXPECT_EQ(view.rows[0].items[0].owner, 0);

    // changes of a member whose row was never asked for send nothing; bob's presence only his presence
    Online(kCarol);
    // Carol really is online now and dave's picture signal is real, but neither row was requested,
    // so the count of row updates stays at one.
    Status().StatusChanged.Emit(std::vector<CString>{kCarol});
    Avatars().AvatarChanged.Emit(CString(kDave));
    EXPECT_EQ(view.rows.size(), 1u);
    Online(kBob);
    Status().StatusChanged.Emit(std::vector<CString>{kBob});
    ASSERT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(view.rows[1].items[0].presence, 2);

    // a one-to-one conversation is not the group part's
    EmitId(ChatViewEvent::kSessionAdded, kBob);
    // Still the single list of the room: opening bob's conversation added none, and OpenGroups
    // does not contain him.
    EXPECT_EQ(view.inits.size(), 1u);
    EXPECT_EQ(Group().OpenGroups(), std::vector<CString>{kRoom});
}

TEST_F(ChatGroupPartsTest, PresenceChangesWithinAMinuteReloadEachOpenGroupOnceAndAClosedOneNever) {
    AddRoom(kRoom2, {kMe, kBob, kCarol});
    Group();
    EmitId(ChatViewEvent::kSessionAdded, kRoom);
    EmitId(ChatViewEvent::kSessionAdded, kRoom2);
    ASSERT_EQ(view.InitsOf(kRoom).size(), 1u);
    // A copy of the order while nobody else is online, to compare with the order after the reload.
    const std::vector<CString> before = view.InitsOf(kRoom)[0].sections[0].ids;

    Online(kDave);  // online members move up
    // The first change starts the wait. Carol's change below falls into the same wait and must not
    // cause a reload of its own.
    Status().StatusChanged.Emit(std::vector<CString>{kDave});
    Online(kCarol);
    Status().StatusChanged.Emit(std::vector<CString>{kCarol});
    EXPECT_TRUE(Group().RefreshPending());
    // Closed while the reload is still pending, so the reload has to look at the groups open when
    // it runs, not at those open when it was scheduled.
    EmitId(ChatViewEvent::kSessionDestroyed, kRoom2);
    Advance(ChatGroup::kRefreshMs - 10);
    EXPECT_EQ(view.InitsOf(kRoom).size(), 1u);  // not before the minute is over
    // The two steps add up to exactly kRefreshMs, which pins the reload to the end of the
    // interval.
    Advance(10);
    // Two lists and not three: the opening one plus a single reload for both presence changes.
    ASSERT_EQ(view.InitsOf(kRoom).size(), 2u);
    EXPECT_NE(view.InitsOf(kRoom)[1].sections[0].ids, before);
    EXPECT_EQ(view.InitsOf(kRoom2).size(), 1u);
    EXPECT_FALSE(Group().RefreshPending());

    // a reload that finds the same order sends nothing
    Status().StatusChanged.Emit(std::vector<CString>{kDave});
    // The wait runs out and the order is compared again, but dave was already online, so there is
    // nothing new to send.
    Advance(ChatGroup::kRefreshMs);
    EXPECT_EQ(view.InitsOf(kRoom).size(), 2u);
}

TEST_F(ChatGroupPartsTest, OfTwoQuickMemberSearchesOnlyTheSecondReachesTheView) {
    Group();
    EmitId(ChatViewEvent::kSessionAdded, kRoom);
    // The two searches are in the same room and nothing is answered between them, so the second
    // replaces the first while both are outstanding.
    ChatAtSearch first{kRoom, u"bo"}, second{kRoom, u"ca"};
    Emit(ChatViewEvent::kMemberSearch, &first);
    Emit(ChatViewEvent::kMemberSearch, &second);
    ASSERT_EQ(Search().contacts.size(), 2u);
    EXPECT_EQ(Search().contacts[0].request.RoomId, CString(kRoom));
    EXPECT_EQ(Search().contacts[0].request.Stages, 1);
    // Answered in reverse order on purpose. If the part simply showed whatever came last, bob's
    // outdated result would overwrite carol's.
    Search().AnswerContacts(1, {kCarol});
    Search().AnswerContacts(0, {kBob});
    ASSERT_EQ(view.searches.size(), 1u);
    EXPECT_EQ(view.searches[0].sections[0].ids, std::vector<CString>{kCarol});
}

TEST_F(ChatGroupPartsTest, OfTwoQuickAtSearchesOnlyTheSecondShows) {
    Group();
    EmitId(ChatViewEvent::kSessionAdded, kRoom);
    ChatAtSearch first{kRoom, u"b"}, second{kRoom, u"ca"};
    Emit(ChatViewEvent::kAtSearch, &first);
    Emit(ChatViewEvent::kAtSearch, &second);
    ASSERT_EQ(Search().contacts.size(), 2u);
    Search().AnswerContacts(1, {kCarol});
    Search().AnswerContacts(0, {kBob});  // late and replaced: dropped
    ASSERT_EQ(view.candidates.size(), 1u);
    // The candidates carry the keyword they belong to, which shows that they come from the second
    // search.
    EXPECT_EQ(view.candidates[0].keyword, CString(u"ca"));
    EXPECT_EQ(view.candidates[0].names.size(), 1u);
}

TEST_F(ChatGroupPartsTest, MemberMenuConfirmationsAndTheirResults) {
    // The toast texts checked below are the English ones, so the language has to be set before the
    // part produces any.
    StartUi("EN");
    Group();
    EmitId(ChatViewEvent::kSessionAdded, kRoom);
    ChatMenuCommand remove{ChatGroup::kCmdDeleteMember, CString(kRoom) + u":" + kBob};
    Emit(ChatViewEvent::kMenuCommand, &remove);
    EXPECT_TRUE(view.Saw("ShowNotice 0 r1@xqconference.kx.test:bob@kx.test"));
    // The command only asked; the removal starts with this answer. It repeats the target, from
    // which both the room and the member are recovered.
    ConfirmResult yes{ChatGroup::kConfirmDelete, ChatAnswer::kYes, remove.target};
    Emit(ChatViewEvent::kConfirmed, &yes);
    ASSERT_EQ(Groups().updates.size(), 1u);
    EXPECT_EQ(Groups().updates[0].RemoveUsers, std::vector<CString>{kBob});
    // The update also carries the room's existing subject, so removing a member does not send an
    // empty one.
    EXPECT_EQ(Groups().updates[0].Subject, CString(u"Room"));
    // Declining must send nothing, so the count of updates stays at one.
    ConfirmResult no{ChatGroup::kConfirmDelete, ChatAnswer::kNo, remove.target};
    Emit(ChatViewEvent::kConfirmed, &no);
    EXPECT_EQ(Groups().updates.size(), 1u);

    // a transfer's result: nothing for success, the texts for a time-out and a failure, empty otherwise
    const struct {
        int status;
        std::string toast;
    } cases[] = {{ChatRoomOpResult::kOk, ""},
                 {ChatRoomOpResult::kTimeOut, "Toast r1@xqconference.kx.test Network error"},
                 {ChatRoomOpResult::kErrorReply, "Toast r1@xqconference.kx.test This operation fails, please try it later."},
                 {ChatRoomOpResult::kNotConnected, "Toast r1@xqconference.kx.test "}};
    for (const auto& c : cases) {
        // Cleared in each round, so that Count sees only this case's toasts.
        view.calls.clear();
        // Set before the event, because the group controller answers while the event is still
        // being handled.
        Groups().status = c.status;
        ConfirmResult transfer{ChatGroup::kConfirmTransfer, ChatAnswer::kYes, CString(kRoom) + u":" + kCarol};
        Emit(ChatViewEvent::kConfirmed, &transfer);
        // The unconnected case still counts as one toast, with an empty text: its expected record
        // ends right after the space that follows the room. Only success shows none.
        EXPECT_EQ(view.Count("Toast"), c.toast.empty() ? 0 : 1) << c.status;
        if (!c.toast.empty()) EXPECT_TRUE(view.Saw(c.toast)) << c.status << " " << (view.calls.empty() ? "" : view.calls.back());
    }
    EXPECT_EQ(Groups().transfers.back(), CString(kRoom) + u" " + kCarol);
}

TEST_F(ChatGroupPartsTest, NoticeTabFirstOwnerMarkAndPickers) {
    AppInfo app;
    app.jid = u"app1@kx.test";
    // One conversation tab of one application, which together with the group notice makes the two
    // tabs expected below.
    app.sessionExt.push_back({app.jid, u"e1", u"Tasks", u"1", u"https://kx.test/tasks", 1});
    Applications().Add(app);
    // Has to exist before the events that open pickers, so that it receives their requests.
    ScriptedPicker picker;
    Group();
    EmitId(ChatViewEvent::kSessionAdded, kRoom);
    ASSERT_FALSE(view.groupTabs.empty());
    ASSERT_EQ(view.groupTabs.back().tabs.size(), 2u);
    EXPECT_EQ(view.groupTabs.back().tabs[0].id, CString(u"__GROUP_NOTICE_ID__---extid"));
    EXPECT_EQ(view.groupTabs.back().tabs[1].id, CString(u"e1"));
    ASSERT_EQ(view.infos.size(), 1u);
    EXPECT_EQ(view.infos[0].addAllowed, 0);
    EXPECT_EQ(view.infos[0].meetingAllowed, 1);

    ChatMemberIdList asked{kRoom, {kMe}};
    Emit(ChatViewEvent::kMemberRows, &asked);
    ASSERT_FALSE(view.rows.empty());
    // The owner's mark comes with the row and only once that row is requested. It is 1 for the
    // signed-in user, who owns the room.
    EXPECT_EQ(view.rows.back().items[0].owner, 1);

    EmitId(ChatViewEvent::kAddMember, kRoom);
    EmitId(ChatViewEvent::kMeeting, kRoom);
    // Both pickers are counted in requests, while only the meeting's also appears in members. The
    // first request is therefore the one for adding, with the four present members fixed.
    ASSERT_EQ(picker.requests.size(), 2u);
    EXPECT_EQ(static_cast<int>(picker.requests[0].mode), 1);
    EXPECT_EQ(picker.requests[0].fixedIds.size(), 4u);
    ASSERT_EQ(picker.members.size(), 1u);
    EXPECT_EQ(static_cast<int>(picker.members[0].mode), 2);
    // The meeting's choice starts with oneself already selected, and it names the room it is for.
    EXPECT_EQ(picker.members[0].selectedIds.front(), CString(kMe));
    EXPECT_EQ(picker.members[0].chatRoomId, CString(kRoom));
}

// The sign-in's application list may come after conversations opened: their tabs follow it.
TEST_F(ChatGroupPartsTest, ApplicationTabsFollowAListThatArrivesAfterTheConversationsOpened) {
    Group();
    Single();
    EmitId(ChatViewEvent::kSessionAdded, kRoom);
    EmitId(ChatViewEvent::kSessionAdded, kBob);
    ASSERT_FALSE(view.groupTabs.empty());
    ASSERT_FALSE(view.singleTabs.empty());
    // With no application known yet, a group still has its notice tab, while a one-to-one
    // conversation has none.
    EXPECT_EQ(view.groupTabs.back().tabs.size(), 1u);  // the notice
    EXPECT_TRUE(view.singleTabs.back().tabs.empty());
    AppInfo app;
    app.jid = u"app1@kx.test";
    app.sessionExt.push_back({app.jid, u"e1", u"Tasks", u"1", u"https://kx.test/tasks", 1});
    Applications().Add(app);
    // The signal makes both parts send tabs again for conversations that are already open, without
    // any new session event.
    Applications().AppsLoaded.Emit();
    EXPECT_EQ(view.groupTabs.back().tabs.size(), 2u);
    ASSERT_EQ(view.singleTabs.back().tabs.size(), 1u);
    EXPECT_EQ(view.singleTabs.back().id, CString(kBob));
    EXPECT_EQ(view.singleTabs.back().tabs[0].appId, CString(u"app1@kx.test"));
    EXPECT_EQ(view.singleTabs.back().tabs[0].id, CString(u"e1"));
}

// An application's picture downloaded after its tabs were built: the view is told the new icon of that
// application's tabs in every open conversation, and nothing is rebuilt.
TEST_F(ChatGroupPartsTest, AnApplicationsPictureThatComesLaterChangesItsTabsIconsInPlace) {
    constexpr const char16_t* kApp = u"app1@kx.test";
    AppInfo app;
    app.jid = kApp;
    // Two tabs of the same application, so the update has to cover both and not just the first one
    // found. The second application has no tab at all.
    app.sessionExt.push_back({app.jid, u"e1", u"Tasks", u"1", u"https://kx.test/tasks", 1});
    app.sessionExt.push_back({app.jid, u"e2", u"Forms", u"2", u"https://kx.test/forms", 1});
    Applications().Add(app);
    AppInfo other;
    other.jid = u"app2@kx.test";
    Applications().Add(other);
    Group();
    Single();
    EmitId(ChatViewEvent::kSessionAdded, kRoom);
    EmitId(ChatViewEvent::kSessionAdded, kBob);
    // The exact counts are the baseline: if they stay at one after the picture arrives, no tab
    // list was rebuilt.
    ASSERT_EQ(view.groupTabs.size(), 1u);
    ASSERT_EQ(view.singleTabs.size(), 1u);
    ASSERT_EQ(view.singleTabs[0].tabs.size(), 2u);
    EXPECT_EQ(view.singleTabs[0].tabs[0].icon.avatar.key, CString(u"head_app.png"));  // the default until then

    // The picture is stored before the signal, which carries only the application's id; the new
    // key and path have to be looked up from it.
    Avatars().pictures[kApp] = {kApp, u"0ea4a356", u"/pictures/0ea4a356"};
    Avatars().AvatarChanged.Emit(CString(kApp));
    EXPECT_EQ(view.groupTabs.size(), 1u);
    EXPECT_EQ(view.singleTabs.size(), 1u);
    // One icon update for each open conversation: the room's from the group part, then bob's from
    // the one-to-one part.
    ASSERT_EQ(view.tabIcons.size(), 2u);
    EXPECT_EQ(view.tabIcons[0].id, CString(kRoom));
    EXPECT_EQ(view.tabIcons[1].id, CString(kBob));
    for (const ChatAppTabs& icons : view.tabIcons) {
        ASSERT_EQ(icons.tabs.size(), 2u);
        for (const AppTabItem& tab : icons.tabs) {
            EXPECT_EQ(tab.appId, CString(kApp));
            EXPECT_EQ(tab.icon.avatar.key, CString(u"0ea4a356"));
            EXPECT_EQ(tab.icon.avatar.path, CString(u"/pictures/0ea4a356"));
        }
    }
    // a member's picture, an application without tabs: no tab changes
    Avatars().AvatarChanged.Emit(CString(kBob));
    // This application is known but has no tabs, and bob is no application, so neither signal may
    // add to the two updates.
    Avatars().AvatarChanged.Emit(CString(u"app2@kx.test"));
    EXPECT_EQ(view.tabIcons.size(), 2u);
}

// ---- the one-to-one part

TEST_F(ChatGroupPartsTest, CardFieldsFollowTheirShowModes) {
    const CString company = u"t1";
    Org().AddTenement(company, true);
    // Both people get exactly the same card, so a difference between the two results can only come
    // from whose card it is.
    auto makeCard = [&](const CString& id) {
        Card(id,
             {{u"name", u"", u"X"}, {u"mobile", u"", u"13800000000"}, {u"email", u"", u"x@kx.test"},
              {u"org", company, u"Company"}, {u"position", company, u"Boss"}, {u"jobNumber", company, u"J-1"},
              {u"hobby", company, u"chess"}},
             {ShowMode(u"mobile", u"", u"mask"), ShowMode(u"email", u"", u"hide"), ShowMode(u"jobNumber", company, u"hide"),
              {u"dn", company, u"hobby", u"Hobby"}, {u"dn", company, u"position", u"Position"}, {u"dn", company, u"jobNumber", u"No."}, {u"order", company, u"hobby", u"1"}, {u"order", company, u"position", u"5"}});
    };
    makeCard(kBob);
    makeCard(kMe);
    const UserCard other = ChatSingle::BuildCard(kBob);
    // Masking keeps the length: the eleven digits become eleven asterisks, with state 1. The email
    // is hidden altogether, with state 2.
    EXPECT_EQ(other.mobile, CString(u"***********"));
    EXPECT_EQ(other.mobileState, 1);
    EXPECT_EQ(other.emailState, 2);
    ASSERT_GE(other.fields.size(), 2u);
    EXPECT_EQ(other.fields[0].value, CString(u"chess"));  // order 1 before order 5
    EXPECT_EQ(other.fields[1].value, CString(u"Boss"));
    // The job number has a display name like the other two fields, but its hide mode keeps it out
    // of the list.
    for (const UserCardField& f : other.fields) EXPECT_NE(f.value, CString(u"J-1"));
    const UserCard own = ChatSingle::BuildCard(kMe);
    // The mask is for other people; one's own number stays readable.
    EXPECT_EQ(own.mobile, CString(u"13800000000"));
}

TEST_F(ChatGroupPartsTest, RemoteAssistanceAndCallsOfAOneToOneConversation) {
    Single();
    EmitId(ChatViewEvent::kSessionAdded, kBob);
    EmitId(ChatViewEvent::kSessionAdded, kMe);
    EXPECT_TRUE(view.Saw("EnableRemoteCtrl bob@kx.test 1"));
    EXPECT_EQ(view.Count("EnableRemoteCtrl me@kx.test"), 0);  // no remote control with oneself
    // Both conversations get a card; only the remote control is withheld for oneself.
    ASSERT_EQ(view.cards.size(), 2u);

    Online(kBob, u"KX_Mobile");  // only on mobile
    EmitId(ChatViewEvent::kRemoteAssist, kBob);
    EXPECT_TRUE(view.Saw("ShowNotice 17 bob@kx.test"));
    // A notice takes the place of the request: someone online only on a mobile device is not asked
    // for assistance.
    EXPECT_TRUE(Assist().requests.empty());
    // Replaces the mobile presence with the default resource, so the next attempt goes through.
    Online(kBob);
    EmitId(ChatViewEvent::kRemoteAssist, kBob);
    EXPECT_EQ(Assist().requests, std::vector<CString>{kBob});
    Assist().running = true;
    EmitId(ChatViewEvent::kRemoteAssist, kBob);
    EXPECT_TRUE(view.Saw("ShowNotice 16 bob@kx.test"));
    // Still the one request from before: while an assistance is running, another attempt ends in a
    // notice.
    EXPECT_EQ(Assist().requests.size(), 1u);

    ChatValueEvent menuBob{kBob, 0}, menuMe{kMe, 0};
    Emit(ChatViewEvent::kPhoneCall, &menuBob);
    Emit(ChatViewEvent::kPhoneCall, &menuMe);
    ASSERT_EQ(view.phoneMenus.size(), 2u);
    EXPECT_EQ(view.phoneMenus[0].items.size(), 2u);
    ASSERT_EQ(view.phoneMenus[1].items.size(), 1u);
    // Of the two entries in bob's menu, one's own menu keeps only the mobile call.
    EXPECT_EQ(view.phoneMenus[1].items[0].id, ChatSingle::kCmdCallMobile);
}

}  // namespace chat_group_parts_test
