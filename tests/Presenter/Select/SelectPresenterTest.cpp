// The member picker's presenter against recording picker windows (made through the view registry), the
// in-memory directory, chat rooms and personal contacts, a scripted session, search and conference
// controller: the page's start (tabs, recent entries, company scope), the limits of each mode, searches
// superseded by newer keywords, one picker per mode, and the confirmations with the server's answers.
#include "Presenter/Select/SelectPresenter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/Conversation/testing/RecordingConversations.h"
#include "Module/Search/testing/ScriptedSearch.h"
#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Service/Ctrl_/testing/ScriptedConfCtrl.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ListedFriends.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Select/ISelectView.h"
#include "Presenter/Select/testing/RecordingSelectView.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/Format.h"
#include "common/Constants.h"
#include "base/TimeHelper.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

// Chat-room operations the test answers.
class AnsweredGroups : public InMemoryGroupCtrl {
public:
    // Destroys the singleton of this class, the same one that Rooms() reads.
    void Release() override { ModuleSingleton<AnsweredGroups>::Destroy(); }
    // Stores the request and parks the callback with its context, so the picker stays waiting
    // until the test calls Answer. From here on this object owns the context.
    void CreateChatRoom(const ChatRoomCreateRequest& request, ReplyFn done, AsyContext* context) override {
        created.push_back(request);
        waiting.push_back({done, context});
    }
    // Shares the waiting queue with CreateChatRoom, so answers go out in the order of the calls,
    // whichever kind they were.
    void UpdateChatRoom(const ChatRoomUpdateRequest& request, ReplyFn done, AsyContext* context) override {
        updated.push_back(request);
        waiting.push_back({done, context});
    }
    // Answers the oldest waiting request. One must be waiting, as front() on an empty vector is
    // undefined.
    void Answer(int status) {
        auto [done, context] = waiting.front();
        // The entry leaves the queue before the callback runs, so a callback that sends another
        // request can append to waiting without disturbing this one.
        waiting.erase(waiting.begin());
        ChatRoomOpResult result;
        result.Status = status;
        // The result lives on this stack frame, so a callback may use it only during the call. The
        // context is freed afterwards, with or without a callback.
        if (done) done(context, &result);
        delete context;
    }
    ~AnsweredGroups() override {
        // Requests never answered still own their contexts; they are freed here without calling
        // back.
        for (auto& w : waiting) delete w.second;
    }
    // Answer does not remove entries from created or updated, so tests can still check a request
    // after it was answered.
    std::vector<ChatRoomCreateRequest> created;
    std::vector<ChatRoomUpdateRequest> updated;
    std::vector<std::pair<ReplyFn, AsyContext*>> waiting;
};

using Ids = std::vector<CString>;

// Each test opens a picker with Run and plays the user and the servers inside the modal loop: it
// raises view events, answers the scripted controllers and reads what the window recorded.
// ShowModal's return value and the parameter object then show what the caller gets back.
class SelectPresenterTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterModuleOf<IGroupCtrl, AnsweredGroups>();  // before the helpers' rooms: the first one counts
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IConversationCtrl, RecordingConversations>();
        RegisterModuleOf<ICtrl_BFriend, ListedFriends>();
        RegisterModuleOf<ICtrl_Conf, ScriptedConfCtrl>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        RegisterModuleOf<ISearchCtrl, ScriptedSearch>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        RegisterView<ISelectView, RecordingSelectView>();
        Session().SignIn();
        // A non-empty version is what lets the page be initialized; the first test clears it to
        // show the other case.
        Org().uiConfig.Version = u"1";
        ContactPanelItem friends;
        friends.Id = u"friend";
        friends.Name = u"friends";
        Org().uiConfig.FriendItems = {friends};
        // The user's own SIP number becomes the call number when the user is put into a
        // conference.
        Card(kMe, {{VCardField::kName, u"", u"我"}, {VCardField::kSipAccount, u"", u"8000"}});
    }
    void TearDown() override {
        // The stored function captures locals of the finished test by reference, so it must not
        // outlive that test.
        RecordingSelectView::DuringModal() = nullptr;
        ViewRegistry::Instance().Reset();
        RecordingSelectView::DeleteMade();
        ThemePresenter::DestroyInstance();
        CommonCallFixture::TearDown();
    }
    // These accessors dereference the module singletons directly, so they are usable only after
    // SetUp has loaded the modules.
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    RecordingConversations& Conversations() { return *ModuleSingleton<RecordingConversations>::s_instance; }
    ScriptedConfCtrl& Confs() { return *ModuleSingleton<ScriptedConfCtrl>::s_instance; }
    ScriptedCallCtrl& Calls() { return *ModuleSingleton<ScriptedCallCtrl>::s_instance; }
    ScriptedSearch& Search() { return *ModuleSingleton<ScriptedSearch>::s_instance; }
    AnsweredGroups& Rooms() { return *ModuleSingleton<AnsweredGroups>::s_instance; }
    ListedFriends& Friends() { return *ModuleSingleton<ListedFriends>::s_instance; }

    // Runs the picker; `play` acts inside its modal loop on its window.
    int Run(SelectParam& param, std::function<void(RecordingSelectView&)> play) {
        // DuringModal is shared by the recording windows and is replaced by each Run, so Run must
        // not be called from inside a running play function.
        RecordingSelectView::DuringModal() = std::move(play);
        return SelectPresenter::ShowModal(nullptr, param);
    }
    // The page loaded: its init record (the last one).
    static SelectInitData Load(RecordingSelectView& view) {
        SelectMode mode = view.mode;
        view.Raise(ISelectView::kPageLoaded, &mode);
        // When the presenter sent no init data the result is a default record, so tests that index
        // its tabs should first know that there are some.
        return view.inits.empty() ? SelectInitData() : view.inits.back();
    }
    // Keeps the order of the tabs, so one comparison checks both which tabs there are and their
    // sequence.
    static std::vector<int> TabKinds(const SelectInitData& data) {
        std::vector<int> kinds;
        for (const SelectTab& tab : data.tabs) kinds.push_back(tab.kind);
        return kinds;
    }
    // A department of `count` members "p0@kx.test"... in the company "t1".
    void Department(const CString& id, int count) {
        // The company is made on the first call and reused later, so two departments such as "big"
        // and "ten" end up in the same one.
        TenementNode* tenement = Org().FindTenement(u"t1");
        if (!tenement) tenement = &Org().AddTenement(u"t1", true);
        Ids members;
        for (int i = 0; i < count; ++i) members.push_back(CString(FormatW(u"%s%d@kx.test", id, i)));
        Org().AddDepartment(*tenement, nullptr, id, id, members);
    }
    // Takes the entries by value because the event carries a pointer to a vector that can be
    // modified; the copy lives for the whole Raise, and the caller's list stays as it was for a
    // retry.
    static void Entries(RecordingSelectView& view, int code, std::vector<SelectConfEntry> entries) {
        view.Raise(code, &entries);
    }
};

TEST_F(SelectPresenterTest, WithoutTheCompanyConfigurationThePageGetsNothing) {
    Org().uiConfig.Version = u"";
    SelectParam param;
    param.allowMembers = 1;
    Run(param, [](RecordingSelectView& view) {
        Load(view);
        EXPECT_TRUE(view.CallsOf("InitPage").empty());
    });
    // The window is still made and run modally; only its page stays without data.
    ASSERT_EQ(RecordingSelectView::Made().size(), 1u);
    EXPECT_EQ(RecordingSelectView::Made()[0]->calls.at(0), "RunModal 0 0 100");
}

TEST_F(SelectPresenterTest, TheRecentTabListsConversationsAndCallPartnersNewestFirst) {
    ConversationInfo bob, system, room, carol;
    bob.Id = u"bob@kx.test";
    bob.Time = TimeHelper::FromCTime(1000);
    // The system conversation has the newest time of all, 5000, yet it must not appear in the
    // list.
    system.Id = u"SystemId";
    system.Time = TimeHelper::FromCTime(5000);
    room.Id = u"r1@xqconference.kx.test";
    room.Time = TimeHelper::FromCTime(2000);
    carol.Id = u"carol@kx.test";
    carol.Time = TimeHelper::FromCTime(3000);
    Conversations().entries = {bob, system, room, carol};
    CallRecord call;
    call.Id = u"c1";
    call.UserId = u"bob@kx.test";
    call.Number = u"8002";
    call.StartTime = 4000;  // later than the conversation
    CallRecord earlier = call;
    earlier.Id = u"c2";
    earlier.UserId = u"carol@kx.test";
    earlier.StartTime = 10;  // earlier: the conversation's time stays
    // Dave has a call but no conversation, so the call alone has to bring him into the list.
    CallRecord dave = call;
    dave.Id = u"c3";
    dave.UserId = u"dave@kx.test";
    dave.StartTime = 1500;
    Calls().records = {call, earlier, dave};

    SelectParam param;
    param.allowMembers = 1;
    param.allowGroups = 1;
    SelectInitData data;
    Run(param, [&](RecordingSelectView& view) { data = Load(view); });
    ASSERT_FALSE(data.tabs.empty());
    const SelectTab& recent = data.tabs[0];
    EXPECT_EQ(recent.kind, static_cast<int>(SelectTabKind::Recent));
    Ids order;
    for (const SelectMemberItem& item : recent.members) order.push_back(item.id);
    // Each partner counts with the later of both times: bob max(1000, 4000) = 4000, carol
    // max(3000, 10) = 3000, the room 2000, dave 1500. Bob and carol appear once although each has
    // a conversation and a call.
    EXPECT_EQ(order, (Ids{u"bob@kx.test", u"carol@kx.test", u"r1@xqconference.kx.test", u"dave@kx.test"}));

    // people only: no chat rooms
    param.allowGroups = 0;
    Run(param, [&](RecordingSelectView& view) { data = Load(view); });
    order.clear();
    for (const SelectMemberItem& item : data.tabs.at(0).members) order.push_back(item.id);
    EXPECT_EQ(order, (Ids{u"bob@kx.test", u"carol@kx.test", u"dave@kx.test"}));
}

TEST_F(SelectPresenterTest, ACompanyScopeShowsOnlyItsTabWithoutFriendsOrPeopleAmongTheRecent) {
    Org().AddTenement(u"t1", false);
    // Added second but flagged true, so t2 has to come before t1 among the tabs.
    Org().AddTenement(u"t2", true);
    Friends().friends = {u"bob@kx.test"};
    ConversationInfo bob, room;
    bob.Id = u"bob@kx.test";
    room.Id = u"r1@xqconference.kx.test";
    Conversations().entries = {bob, room};
    SelectParam param;
    param.mode = SelectMode::SelectContacts;
    param.allowMembers = 1;
    param.allowGroups = 1;
    SelectInitData data;
    Run(param, [&](RecordingSelectView& view) { data = Load(view); });
    // recent, both companies (the main one first), friends
    EXPECT_EQ(TabKinds(data), (std::vector<int>{2, 0, 0, 3}));
    EXPECT_EQ(data.tabs[1].tenementId, CString(u"t2"));
    EXPECT_EQ(data.tabs[0].members.size(), 2u);

    // The scope removes the friends tab and the other company, and bob leaves the recent entries
    // while the chat room stays.
    param.tenementScope = u"t1";
    Run(param, [&](RecordingSelectView& view) { data = Load(view); });
    EXPECT_EQ(TabKinds(data), (std::vector<int>{2, 0}));
    EXPECT_EQ(data.tabs[1].tenementId, CString(u"t1"));
    ASSERT_EQ(data.tabs[0].members.size(), 1u);
    EXPECT_EQ(data.tabs[0].members[0].id, CString(u"r1@xqconference.kx.test"));
}

// The limits are inclusive and count the department together with those already there. A chat room
// takes 980 + 20 = 1000 but not 1001, and a conference takes 10 + 50 = 60 but not 61. Forwarding
// and contact selection use the request's own maxCount.
TEST_F(SelectPresenterTest, ADepartmentIsAddedOnlyWithinTheLimitOfTheMode) {
    Department(u"big", 980);
    Department(u"ten", 10);
    // The conference limit is read from the conference controller, so the conference rows below
    // depend on this 60.
    Confs().memberMaxCount = 60;
    struct Case {
        const char* what;
        SelectMode mode;
        const char16_t* department;
        // How many the page says are chosen already; this number travels in the event, while the
        // fixed members and present numbers come from the request.
        int chosen;
        int fixed;    // fixed members of the request
        int present;  // present conference numbers
        // Zero in the chat-room and conference rows does not mean a limit of zero: 980 + 20 is
        // still accepted there.
        int maxCount;
        bool added;
    } cases[] = {
        {"chat room, 980 + 21", SelectMode::CreateGroup, u"big", 21, 0, 0, 0, false},
        {"chat room, 980 + 20", SelectMode::CreateGroup, u"big", 20, 0, 0, 0, true},
        {"adding to a room counts its members", SelectMode::AddGroupMembers, u"big", 10, 11, 0, 0, false},
        {"adding to a room within", SelectMode::AddGroupMembers, u"big", 10, 10, 0, 0, true},
        {"conference, 10 + 50", SelectMode::CreateConference, u"ten", 50, 0, 0, 0, true},
        {"conference, 10 + 51", SelectMode::CreateConference, u"ten", 51, 0, 0, 0, false},
        {"adding to a conference counts its numbers", SelectMode::AddConferenceMembers, u"ten", 40, 0, 11, 0, false},
        {"adding to a conference within", SelectMode::AddConferenceMembers, u"ten", 40, 0, 10, 0, true},
        {"forward, maxCount", SelectMode::Forward, u"ten", 0, 0, 0, 9, false},
        {"contacts, maxCount", SelectMode::SelectContacts, u"ten", 5, 0, 0, 15, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SelectMemberParam param;
        param.mode = c.mode;
        param.maxCount = c.maxCount;
        for (int i = 0; i < c.fixed; ++i) param.fixedIds.push_back(CString(FormatW(u"f%d@kx.test", i)));
        // Eleven numbers are 8000 to 8009 and then 80010, so they all differ and each counts as
        // one participant.
        for (int i = 0; i < c.present; ++i) param.callNumbers.push_back(CString(FormatW(u"800%d", i)));
        Run(param, [&](RecordingSelectView& view) {
            SelectDeptEvent event{u"Dept", c.department, c.chosen, c.mode};
            view.Raise(ISelectView::kTreeItemAdd, &event);
            // Exactly one of the two outcomes is expected: the whole department is added, or
            // nothing is added and toast 0 appears. A department is not cut down to fit.
            EXPECT_EQ(view.CallsOf("AddTreeItemMembers").size(), c.added ? 1u : 0u);
            EXPECT_EQ(view.CallsOf("ShowErrorToast 0").size(), c.added ? 0u : 1u);
        });
    }
}

TEST_F(SelectPresenterTest, ADepartmentClickSendsItsMembersAndTheirDetailsComeWhenShown) {
    Department(u"d", 3);
    Card(u"d1@kx.test", {{VCardField::kName, u"", u"Dee"}, {VCardField::kMobile, u"", u"139"}});
    SelectParam param;
    Run(param, [&](RecordingSelectView& view) {
        SelectDeptEvent event{u"D", u"d", 0, SelectMode::CreateGroup};
        // The click delivers the member list only; details are sent later for the ids that the
        // page reports as shown.
        view.Raise(ISelectView::kTreeItemClick, &event);
        EXPECT_EQ(view.CallsOf("UpdateOrgMembers"), std::vector<std::string>{"UpdateOrgMembers d 3"});
        // the page shown gets its details in one call
        Ids shown{u"d1@kx.test", u"d0@kx.test"};
        view.Raise(ISelectView::kOrgMembersShown, &shown);
        EXPECT_EQ(view.CallsOf("UpdateMembersInfo"), std::vector<std::string>{"UpdateMembersInfo 2"});
        // The details follow the order of the ids shown, not that of the department: d1 is first
        // here. d0 was given no card in this test but still gets its record.
        ASSERT_EQ(view.details.size(), 2u);
        EXPECT_EQ(view.details[0].name, CString(u"Dee"));
        EXPECT_EQ(view.details[0].mobile, CString(u"139"));
        EXPECT_EQ(view.details[1].id, CString(u"d0@kx.test"));
        // a newer card of a member shown refreshes it; others are ignored
        Org().VCardChanged.Emit2(nullptr, &Card(u"d1@kx.test", {{VCardField::kName, u"", u"Dee 2"}}));
        // d2 belongs to the department but not to the ids reported as shown, so its new card must
        // not reach the page.
        Org().VCardChanged.Emit2(nullptr, &Card(u"d2@kx.test", {{VCardField::kName, u"", u"Not shown"}}));
        EXPECT_EQ(view.CallsOf("UpdateMemberInfo"), std::vector<std::string>{"UpdateMemberInfo d1@kx.test Dee 2"});
    });
}

TEST_F(SelectPresenterTest, ASecondKeywordDropsTheFirstSearchsAnswer) {
    SelectParam param;
    param.mode = SelectMode::SelectContacts;
    param.allowMembers = 1;
    param.allowLocalContacts = 1;
    param.tenementScope = u"t1";
    Run(param, [&](RecordingSelectView& view) {
        // Both keywords are sent before any answer arrives, so two searches are open at once and
        // the answers can come back in the wrong order.
        SelectSearchEvent first{u"bo", SelectMode::SelectContacts}, second{u"bob", SelectMode::SelectContacts};
        view.Raise(ISelectView::kSearchChange, &first);
        view.Raise(ISelectView::kSearchChange, &second);
        // An ASSERT inside the play function leaves only that function; Run still returns and the
        // test goes on after it.
        ASSERT_EQ(Search().contacts.size(), 2u);
        // allowMembers and allowLocalContacts select the two stages, and the tenement scope of the
        // request limits the search to t1.
        EXPECT_EQ(Search().contacts[1].request.Stages, SearchRequest::kOrg | SearchRequest::kLocal);
        EXPECT_EQ(Search().contacts[1].request.Scope, SearchRequest::kTenement);
        EXPECT_EQ(Search().contacts[1].request.TenementId, CString(u"t1"));
        Search().AnswerContacts(1, {u"bob@kx.test"});
        // The older search answers last with two people. Were it not dropped, a second page would
        // replace the results for "bob".
        Search().AnswerContacts(0, {u"bo@kx.test", u"boris@kx.test"});
        ASSERT_EQ(view.searchPages.size(), 1u);
        ASSERT_EQ(view.searchPages[0].size(), 1u);
        EXPECT_EQ(view.searchPages[0][0].id, CString(u"bob@kx.test"));
    });
}

TEST_F(SelectPresenterTest, ASecondPickerOfARunningModeActivatesItAndTheFirstCallerGetsItsResult) {
    SelectForwardParam first, second;
    first.mode = second.mode = SelectMode::Forward;
    second.selectedIds = {u"keep@kx.test"};
    int secondResult = -1;
    const int firstResult = Run(first, [&](RecordingSelectView& view) {
        EXPECT_TRUE(SelectPresenter::IsOpen(SelectMode::Forward));
        // Called directly instead of through Run, which would overwrite the play function while it
        // is executing.
        secondResult = SelectPresenter::ShowModal(nullptr, second);
        EXPECT_EQ(view.CallsOf("Activate").size(), 1u);
        // The leading 1 is the merge choice, which the first caller finds in mergeForward next to
        // the chosen ids.
        SelectForwardEvent forward{1, {u"bob@kx.test", u"r1@xqconference.kx.test"}};
        view.Raise(ISelectView::kForward, &forward);
    });
    // The second call returns 0 at once and leaves its parameters untouched, so its caller cannot
    // take the other picker's choice for its own.
    EXPECT_EQ(secondResult, 0);
    EXPECT_EQ(second.selectedIds, Ids{u"keep@kx.test"});
    EXPECT_EQ(firstResult, 1);
    EXPECT_EQ(first.mergeForward, 1);
    EXPECT_EQ(first.selectedIds, (Ids{u"bob@kx.test", u"r1@xqconference.kx.test"}));
    EXPECT_FALSE(SelectPresenter::IsOpen(SelectMode::Forward));
    // No second window was made; the running one was activated instead.
    EXPECT_EQ(RecordingSelectView::Made().size(), 1u);
}

TEST_F(SelectPresenterTest, LogoutClosesEveryPickerButTheConferenceMembers) {
    for (SelectMode mode : {SelectMode::CreateGroup, SelectMode::AddConferenceMembers}) {
        SelectMemberParam param;
        param.mode = mode;
        const int result = Run(param, [&](RecordingSelectView& view) {
            // The sign-out happens inside the modal loop, so ShowModal is still pending and
            // returns 0, the same value as for a picker that ended without a confirmed choice.
            Session().SignOut();
            EXPECT_EQ(view.CallsOf("CloseView").size(), 1u);
        });
        EXPECT_EQ(result, 0);
    }
}

// ---- confirmations

TEST_F(SelectPresenterTest, NothingIsSentWhileNotConnected) {
    // SetUp signed the session in; dropping the connection before the picker opens makes both
    // confirmations below fail on the same check.
    Session().Drop();
    SelectMemberParam param;
    param.mode = SelectMode::CreateConference;
    Run(param, [&](RecordingSelectView& view) {
        SelectGroupEvent group{u"G", {u"bob@kx.test"}};
        view.Raise(ISelectView::kCreateNewGroup, &group);
        Entries(view, ISelectView::kCreateConf, {{u"bob@kx.test", 0}});
        EXPECT_EQ(view.CallsOf("ShowErrorToast"), (std::vector<std::string>{"ShowErrorToast 2", "ShowErrorToast 2"}));
        // The connection is checked before the loading state begins, so there is nothing to take
        // back on the page and no request reaches a controller.
        EXPECT_TRUE(view.CallsOf("ShowLoading").empty());
    });
    EXPECT_TRUE(Rooms().created.empty());
    EXPECT_TRUE(Confs().requests.empty());
}

TEST_F(SelectPresenterTest, AnImmediateConferenceWaitsForTheUsersOtherConferenceAnAppointedOneDoesNot) {
    ConfInfo& running = Confs().confs[u"9"];
    running.Id = u"9";
    ConfMember me;
    me.jid = kMe;
    // The user takes part in conference 9 right now; this state is what blocks an immediate
    // conference.
    me.state = ConfMember::kStateIn;
    running.members = {me};
    SelectMemberParam param;
    param.mode = SelectMode::CreateConference;
    Run(param, [&](RecordingSelectView& view) {
        Entries(view, ISelectView::kCreateConf, {{kMe, 0}, {u"bob@kx.test", 0}});
        EXPECT_EQ(view.CallsOf("ShowErrorToast"), std::vector<std::string>{"ShowErrorToast 1"});
        // The refusal comes before anything is sent, so the request count below belongs to the
        // appointed conference alone.
        EXPECT_TRUE(Confs().requests.empty());
        SelectAppointEvent appoint{u"20300101090000", u"2030-01-01 01:00:00", u"Plan", {{kMe, 0}, {u"bob@kx.test", 1}}};
        view.Raise(ISelectView::kCreateAppointConf, &appoint);
        ASSERT_EQ(Confs().requests.size(), 1u);
        const ConfInfo& sent = Confs().requests[0].conf;
        EXPECT_EQ(sent.type, 5);
        EXPECT_EQ(sent.subject, CString(u"Plan"));
        // The start time is passed on exactly as the first field of the event gives it.
        EXPECT_EQ(sent.startTime, CString(u"20300101090000"));
    });
}

TEST_F(SelectPresenterTest, ConferenceMembersGoTheUserFirstThenLettersBeforePunctuation) {
    Card(u"bob@kx.test", {{VCardField::kName, u"", u"Bob"}, {VCardField::kSipAccount, u"", u"8002"},
                          {VCardField::kMobile, u"", u"13900000002"}, {VCardField::kFullPy, u"", u"bob"}});
    SelectMemberParam param;
    param.mode = SelectMode::CreateConference;
    param.confSubject = u"Weekly";
    param.chatRoomId = u"r1@xqconference.kx.test";
    Run(param, [&](RecordingSelectView& view) {
        Load(view);  // keeps the subject and the chat room
        // The second value of an entry selects the number to call: 0 takes the SIP account from
        // the card, 1 the mobile number, and with 3 the id itself is the number. The entries are
        // given in the reverse of the expected order, so the sorting is really tested.
        Entries(view, ISelectView::kCreateConf, {{u"+8613800000000", 3}, {u"bob@kx.test", 1}, {kMe, 0}});
        ASSERT_EQ(Confs().requests.size(), 1u);
        const ConfInfo& sent = Confs().requests[0].conf;
        ASSERT_EQ(sent.members.size(), 3u);
        // The user is moved to the front although the entry came last.
        EXPECT_EQ(sent.members[0].jid, CString(kMe));
        EXPECT_EQ(sent.members[0].callNumber, CString(u"8000"));
        EXPECT_EQ(sent.members[1].jid, CString(u"bob@kx.test"));
        EXPECT_EQ(sent.members[1].callNumber, CString(u"13900000002"));  // on the mobile number
        EXPECT_EQ(sent.members[2].callNumber, CString(u"+8613800000000"));
        EXPECT_EQ(sent.subject, CString(u"Weekly"));
        EXPECT_EQ(sent.chatRoomId, CString(u"r1@xqconference.kx.test"));
        EXPECT_EQ(sent.type, 0);
        // An immediate conference gets its start time from the presenter, in the same 14-character
        // form as the appointed "20300101090000".
        EXPECT_EQ(sent.startTime.GetLength(), 14);
    });
    // a strict weak ordering: nothing goes before itself, equal keys neither way
    ConfMember a, b;
    a.callNumber = b.callNumber = u"8001";
    // The standard sorting algorithms have undefined behaviour when a comparator puts an element
    // before itself or orders two elements both ways.
    EXPECT_FALSE(SelectPresenter::CompareConfMembers(a, a));
    EXPECT_FALSE(SelectPresenter::CompareConfMembers(a, b) || SelectPresenter::CompareConfMembers(b, a));
    b.callNumber = u"80010";
    EXPECT_TRUE(SelectPresenter::CompareConfMembers(a, b));  // a prefix first
}

TEST_F(SelectPresenterTest, TheServersAnswersEndThePickerOrShowTheirToast) {
    struct Case {
        int status;
        int code;
        const char* toast;  // empty: the picker ended
    } cases[] = {{0, 0, ""}, {1, 0, "ShowErrorToast 5"}, {4, 0, "ShowErrorToast 6"}, {4, 11, "ShowErrorToast 3"}};
    for (const Case& c : cases) {
        // Puts both values into one number for the failure message, for example 411 for status 4
        // with code 11.
        SCOPED_TRACE(c.status * 100 + c.code);
        SelectMemberParam param;
        param.mode = SelectMode::CreateConference;
        const int result = Run(param, [&](RecordingSelectView& view) {
            Entries(view, ISelectView::kCreateConf, {{u"bob@kx.test", 0}});
            EXPECT_EQ(view.CallsOf("ShowLoading"), std::vector<std::string>{"ShowLoading 1"});
            IqStatusReply reply;
            reply.status = c.status;
            reply.code = c.code;
            Confs().Answer(&reply);
            // The loading state has to end on a failure too, or the user could not try again in
            // the open picker.
            EXPECT_EQ(view.CallsOf("ShowLoading").back(), "ShowLoading 0");
            if (*c.toast) EXPECT_EQ(view.CallsOf("ShowErrorToast"), std::vector<std::string>{c.toast});
        });
        // A failed request leaves the result at 0; only the accepted one makes ShowModal return 1.
        EXPECT_EQ(result, *c.toast ? 0 : 1);
    }
}

TEST_F(SelectPresenterTest, ChatRoomsAreCreatedAndExtendedWithTheNewMembersOnly) {
    GroupInfo room;
    room.Id = u"r1@xqconference.kx.test";
    room.Subject = u"Lunch";
    room.Users = {kMe, u"bob@kx.test"};
    // The room must be known to the controller beforehand, as the update below takes its subject
    // and its present members from there.
    Rooms().AddGroup(room);
    SelectParam create;
    EXPECT_EQ(Run(create, [&](RecordingSelectView& view) {
                  SelectGroupEvent group{u"Team", {u"bob@kx.test", u"carol@kx.test"}};
                  view.Raise(ISelectView::kCreateNewGroup, &group);
                  ASSERT_EQ(Rooms().created.size(), 1u);
                  EXPECT_EQ(Rooms().created[0].Subject, CString(u"Team"));
                  EXPECT_TRUE(Rooms().created[0].ApplyAdmin);
                  // The picker ends only with this answer; sending the request alone does not
                  // complete it.
                  Rooms().Answer(ChatRoomOpResult::kOk);
              }),
              1);
    SelectMemberPickerRequest add;
    add.mode = SelectMode::AddGroupMembers;
    add.groupId = room.Id;
    EXPECT_EQ(Run(add, [&](RecordingSelectView& view) {
                  Ids ids{u"bob@kx.test", u"dan@kx.test"};
                  view.Raise(ISelectView::kAddGroup, &ids);
                  ASSERT_EQ(Rooms().updated.size(), 1u);
                  // Bob is already in the room, so of the two chosen ids only dan is invited.
                  EXPECT_EQ(Rooms().updated[0].InviteUsers, Ids{u"dan@kx.test"});
                  // The update carries the room's present subject along, though the user changed
                  // only the members.
                  EXPECT_EQ(Rooms().updated[0].Subject, CString(u"Lunch"));
                  Rooms().Answer(ChatRoomOpResult::kErrorReply);
                  EXPECT_EQ(view.CallsOf("ShowErrorToast"), std::vector<std::string>{"ShowErrorToast 6"});
              }),
              0);
}

TEST_F(SelectPresenterTest, AddingConferenceMembersEndsWhenEveryRequestSucceeded) {
    Confs().confs[u"31"].Id = u"31";
    // With -1 no request fails; with 1 the second of the three does.
    for (int failing : {-1, 1}) {
        SCOPED_TRACE(failing);
        SelectMemberParam param;
        param.mode = SelectMode::AddConferenceMembers;
        param.confId = u"31";
        const int result = Run(param, [&](RecordingSelectView& view) {
            Entries(view, ISelectView::kAddConf, {{u"bob@kx.test", 0}, {u"8003", 3}, {u"carol@kx.test", 1}});
            // One request is sent for each participant. The count is 3 again in the second round,
            // as answered requests leave this list.
            ASSERT_EQ(Confs().requests.size(), 3u);
            EXPECT_EQ(Confs().requests[1].id, CString(u"31"));
            for (int i = 0; i < 3; ++i) {
                Confs().AnswerStatus(i == failing ? 4 : 0);
                // The result stays 0 after the first and second success and changes with the
                // third. With a failure in the middle, the success after it must not end the
                // picker.
                EXPECT_EQ(view.result != 0, i == 2 && failing < 0);
            }
            // The failure is reported once for the whole addition, not once for each participant.
            if (failing >= 0) EXPECT_EQ(view.CallsOf("ShowErrorToast"), std::vector<std::string>{"ShowErrorToast 6"});
        });
        EXPECT_EQ(result, failing < 0 ? 1 : 0);
    }
}

// A try after a partly failed addition asks only for the participants not yet accepted: none is called
// into the conference twice.
TEST_F(SelectPresenterTest, ARetryAfterAPartlyFailedAdditionAsksOnlyForTheRest) {
    Confs().confs[u"31"].Id = u"31";
    SelectMemberParam param;
    param.mode = SelectMode::AddConferenceMembers;
    param.confId = u"31";
    const int result = Run(param, [&](RecordingSelectView& view) {
        const std::vector<SelectConfEntry> chosen{{u"bob@kx.test", 0}, {u"8003", 3}, {u"carol@kx.test", 1}};
        Entries(view, ISelectView::kAddConf, chosen);
        ASSERT_EQ(Confs().requests.size(), 3u);
        // The answers go to bob, 8003 and carol in this order, so only 8003 is refused.
        for (int status : {0, 4, 0}) Confs().AnswerStatus(status);
        EXPECT_EQ(view.result, 0) << "open for another try";

        // The page sends the full choice again; leaving out bob and carol is up to the presenter,
        // which has to remember who was accepted.
        Entries(view, ISelectView::kAddConf, chosen);
        ASSERT_EQ(Confs().requests.size(), 1u);
        EXPECT_EQ(Confs().requests[0].member.callNumber, CString(u"8003"));
        // A different failing status also keeps 8003 open for a further try.
        Confs().AnswerStatus(1);
        EXPECT_EQ(view.result, 0);

        Entries(view, ISelectView::kAddConf, chosen);
        ASSERT_EQ(Confs().requests.size(), 1u) << "still only the one not accepted";
        // With the last participant accepted, the three successes gathered over several tries
        // complete the addition, and the run returns 1.
        Confs().AnswerStatus(0);
    });
    EXPECT_EQ(result, 1);
}

TEST_F(SelectPresenterTest, ContactSelectionReturnsTheChosenIds) {
    SelectParam param;
    param.mode = SelectMode::SelectContacts;
    param.selectedIds = {u"old@kx.test"};
    EXPECT_EQ(Run(param, [&](RecordingSelectView& view) {
                  Ids ids{u"a@kx.test", u"b@kx.test"};
                  view.Raise(ISelectView::kSelectMember, &ids);
              }),
              1);
    // The confirmed ids replace the earlier selection; "old" is not kept, since the page did not
    // send it back.
    EXPECT_EQ(param.selectedIds, (Ids{u"a@kx.test", u"b@kx.test"}));
}

}  // namespace
