// The incoming-call popup, the dial pad and the main window's routing to the call windows, against
// recording views (made through the view registry), the scripted call and conference controllers, a
// recording remote-assistance controller, a scripted contact search and the real timer service on the
// manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_RemoteAssist.h"
#include "Module/Service/Ctrl_/testing/ScriptedConfCtrl.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ListedFriends.h"
#include "Module/Service/testing/RecordingSound.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/CallPhone/CallNotifyPresenter.h"
#include "Presenter/CallPhone/CallPhonePresenter.h"
#include "Presenter/CallPhone/CallPresenter.h"
#include "Presenter/CallPhone/testing/RecordingCallNotifyView.h"
#include "Presenter/CallPhone/testing/RecordingCallPhoneView.h"
#include "Presenter/CallPhone/testing/RecordingCallView.h"
#include "Presenter/Main/MainCalls.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/Presenter/Main/MainPartsFixture.h"

namespace {

using Strings = std::vector<std::string>;

class RecordingRemoteAssist : public ICtrl_RemoteAssist, public ModuleImpl<RecordingRemoteAssist> {
public:
    Strings requests;
    void RequestRemoteAssist(const CString&, int) override {}
    void AcceptRemoteAssist(const CString& peer, const CString&) override { requests.push_back("Accept " + U(peer)); }
    void RefuseRemoteAssist(const CString& peer, const CString&) override { requests.push_back("Refuse " + U(peer)); }
    void CancelRemoteAssist(const CString&) override {}
    int IsToolRunning() override { return 0; }
    bool GetRemoteAssistState(const CString&) override { return false; }
    bool IsInRemoteAssist() override { return false; }
    void StopRemoteAssist(const CString&) override {}
    int IsRemoteAssistEnabled() override { return 1; }
};

class CallWindowsTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        RegisterModuleOf<ICtrl_Conf, ScriptedConfCtrl>();
        RegisterModuleOf<ICtrl_RemoteAssist, RecordingRemoteAssist>();
        RegisterModuleOf<ISearchCtrl, mainpartstest::ScriptedSearch>();
        RegisterModuleOf<ICtrl_BFriend, ListedFriends>();
        RegisterModuleOf<ISound, RecordingSound>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        RegisterView<ICallView, RecordingCallView>();
        RegisterView<ICallNotifyView, RecordingCallNotifyView>();
        RegisterView<ICallPhoneView, RecordingCallPhoneView>();
        Card(u"bob@kx.test", {{u"name", u"", u"Bob"}, {u"sipAccount", u"", u"8002"}, {u"mobile", u"", u"139"}});
        Session().SignIn();
        Calls().sipRegistered = 1;
        Calls().callOutResult = 0;
        MainPresenter::SetCallForTesting([this](const CString& peer, const CString& number) {
            called.push_back(U(peer) + " " + U(number));
        });
    }
    void TearDown() override {
        MainPresenter::SetCallForTesting(nullptr);
        CallNotifyPresenter::CloseCallNotify(0);
        CallNotifyPresenter::CloseCallNotify(2);
        CallPhonePresenter::Close();
        CallPresenter::CloseAll();
        ViewRegistry::Instance().Reset();
        RecordingCallView::DeleteMade();
        RecordingCallNotifyView::DeleteMade();
        RecordingCallPhoneView::DeleteMade();
        ThemePresenter::DestroyInstance();
        CommonCallFixture::TearDown();
    }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ScriptedCallCtrl& Calls() { return *ModuleSingleton<ScriptedCallCtrl>::s_instance; }
    ScriptedConfCtrl& Confs() { return *ModuleSingleton<ScriptedConfCtrl>::s_instance; }
    RecordingRemoteAssist& Assist() { return *ModuleSingleton<RecordingRemoteAssist>::s_instance; }
    mainpartstest::ScriptedSearch& Search() { return *ModuleSingleton<mainpartstest::ScriptedSearch>::s_instance; }
    RecordingCallNotifyView& Popup(std::size_t i) { return *RecordingCallNotifyView::Made().at(i); }
    RecordingCallPhoneView& Pad() { return *RecordingCallPhoneView::Made().back(); }
    void Advance(int ms) {
        for (int done = 0; done < ms; done += 10) {
            clock.Advance(10);
            win32::PumpPendingMessages();
        }
    }
    // The window's last state ("" before any).
    static std::string LastState(RecordingCallView& window) {
        const Strings states = window.CallsOf("UpdateCallState");
        return states.empty() ? std::string() : states.back();
    }
    static CallInfo Event(const CString& number, int event) {
        CallInfo call;
        call.number = number;
        call.event = event;
        return call;
    }

    win32::ManualTickSource clock;
    Strings called;
};

TEST_F(CallWindowsTest, PopupSlotsKeepTheirFirstCallerAndEachKindAnswersItsOwnWay) {
    CallNotifyPresenter::ShowCallNotify(u"8002", CallNotifyPresenter::kCall);
    ASSERT_EQ(RecordingCallNotifyView::Made().size(), 1u);
    // the number first; the directory's search fails here, the key look-up too: the number stays
    EXPECT_EQ(Popup(0).CallsOf("InitNotify"), Strings{"InitNotify 0 8002"});
    // a second caller, or a conference, does not replace the first: the popup is only shown again
    CallNotifyPresenter::ShowCallNotify(u"8003", CallNotifyPresenter::kCall);
    CallNotifyPresenter::ShowCallNotify(u"7", CallNotifyPresenter::kConfCall);
    EXPECT_EQ(RecordingCallNotifyView::Made().size(), 1u);
    EXPECT_EQ(Popup(0).CallsOf("ShowAgain").size(), 2u);
    EXPECT_EQ(CallNotifyPresenter::Find(0)->Id(), CString(u"8002"));
    // a remote-control request has its own slot
    CallNotifyPresenter::ShowCallNotify(u"bob@kx.test", CallNotifyPresenter::kRemoteControl);
    ASSERT_EQ(RecordingCallNotifyView::Made().size(), 2u);
    EXPECT_EQ(Popup(1).CallsOf("InitNotify"), Strings{"InitNotify 2 Bob"});

    // kind 0: accept opens the answering call window and leaves the popup; refuse ends the call
    Popup(0).Raise(ICallNotifyView::kAccept);
    ASSERT_NE(CallPresenter::Find(u"8002"), nullptr);
    EXPECT_EQ(CallPresenter::Find(u"8002")->Param().type, CallWindowParam::kAnswer);
    EXPECT_NE(CallNotifyPresenter::Find(0), nullptr);
    Popup(0).Raise(ICallNotifyView::kRefuse);
    EXPECT_EQ(Calls().RequestsOf("CallEnd"), Strings{"CallEnd"});
    EXPECT_EQ(CallNotifyPresenter::Find(0), nullptr);
    EXPECT_TRUE(Popup(0).closed);
    // kind 2: accept leaves the popup, refuse answers and closes it
    Popup(1).Raise(ICallNotifyView::kAccept);
    EXPECT_NE(CallNotifyPresenter::Find(2), nullptr);
    Popup(1).Raise(ICallNotifyView::kRefuse);
    EXPECT_EQ(Assist().requests, (Strings{"Accept bob@kx.test", "Refuse bob@kx.test"}));
    EXPECT_EQ(CallNotifyPresenter::Find(2), nullptr);

    // kind 1: accept answers in place; close neither refuses nor answers
    ConfInfo conf;
    conf.Id = u"7";
    conf.subject = u"Weekly";
    Confs().confs[u"7"] = conf;
    Calls().requests.clear();
    CallNotifyPresenter::ShowCallNotify(u"7", CallNotifyPresenter::kConfCall);
    RecordingCallNotifyView& confPopup = *RecordingCallNotifyView::Made().back();
    EXPECT_EQ(confPopup.CallsOf("InitNotify"), Strings{"InitNotify 1 Weekly"});
    confPopup.Raise(ICallNotifyView::kAccept);
    EXPECT_EQ(Calls().accepts, 1);
    confPopup.Raise(ICallNotifyView::kClose);
    EXPECT_EQ(CallNotifyPresenter::Find(1), nullptr);
    EXPECT_TRUE(Calls().requests.empty());
    // the conference ends: its popup goes
    CallNotifyPresenter::ShowCallNotify(u"7", CallNotifyPresenter::kConfCall);
    ConfStateEvent ended;
    ended.Id = u"7";
    ended.state = 0;
    Confs().ConfStateChanged.Emit(ended);
    EXPECT_EQ(CallNotifyPresenter::Find(1), nullptr);
}

TEST_F(CallWindowsTest, ThePopupNamesACallerTheDirectoryKnowsAndLogoutClosesIt) {
    Org().holdLookups = true;
    CallNotifyPresenter::ShowCallNotify(u"8002", CallNotifyPresenter::kCall);
    InMemoryOrgCtrl::Answer(Org().heldSearches, OrgVCardsResult{0, {Org().GetVCard(u"bob@kx.test", false)}});
    EXPECT_EQ(Popup(0).CallsOf("InitNotify"), (Strings{"InitNotify 0 8002", "InitNotify 0 Bob"}));
    Avatars().AvatarChanged.Emit(CString(u"bob@kx.test"));
    EXPECT_EQ(Popup(0).CallsOf("InitNotify").size(), 3u);
    Session().SignOut(3);
    EXPECT_EQ(CallNotifyPresenter::Find(0), nullptr);
}

TEST_F(CallWindowsTest, TheMainWindowRoutesCallEventsByNumber) {
    RecordingMainView view;
    MainCalls calls(&view);
    Calls().CallEvent.Emit(Event(u"8002", kCallIncoming));
    ASSERT_NE(CallNotifyPresenter::Find(0), nullptr);
    // conference lines are not the popup's nor the call windows'
    Calls().CallEvent.Emit(Event(u"met123", kCallConnected));
    EXPECT_NE(CallNotifyPresenter::Find(0), nullptr);
    // answered: the window gets the state and the popup goes
    CallWindowParam param;
    param.type = CallWindowParam::kAnswer;
    param.number = u"8002";
    CallPresenter::ShowCall(param);
    RecordingCallView& window = *RecordingCallView::Made().back();
    Calls().CallEvent.Emit(Event(u"8002", kCallAnswering));
    EXPECT_EQ(window.CallsOf("UpdateCallState"), Strings{"UpdateCallState 6"});
    EXPECT_EQ(CallNotifyPresenter::Find(0), nullptr);
    // the media events reach the window's media entries
    CallInfo video = Event(u"8002", kCallMedia14);
    video.ev14Flag = false;
    Calls().CallEvent.Emit(video);
    EXPECT_EQ(window.calls.back(), "UpdateLocalVideoStatus 0");
    // conference calls ring in the popup of kind 1 and stop it
    ConfInfo conf;
    conf.Id = u"9";
    Calls().CallEvent.Emit(Event(u"8003", kCallIncoming));
    CallNotifyPresenter::CloseCallNotify(0);
    Confs().ConfCallEvent.Emit(conf, Event(u"met9", kCallIncoming));
    ASSERT_NE(CallNotifyPresenter::Find(1), nullptr);
    EXPECT_EQ(CallNotifyPresenter::Find(1)->Kind(), 1);
    Confs().ConfCallEvent.Emit(conf, Event(u"met9", kCallAnswerFailed));
    EXPECT_EQ(CallNotifyPresenter::Find(1), nullptr);
    // remote control: 2 asks, 9 opens the conversation and closes the popup
    calls.OnRemoteCtrlStateChanged(u"bob@kx.test", 2);
    EXPECT_NE(CallNotifyPresenter::Find(2), nullptr);
    calls.OnRemoteCtrlStateChanged(u"bob@kx.test", 7);
    EXPECT_EQ(CallNotifyPresenter::Find(2), nullptr);
    // the hot keys: hang up, and answer the ringing call in its window
    Calls().requests.clear();
    int none = 0;
    view.Event.Emit(MainViewEvent::HotKeyHangUp, &none);
    EXPECT_EQ(Calls().requests, Strings{"CallEnd"});
}

// The controller dials "+86..." as "0..." and cuts at "-", and reports the call's events and record under
// that number: the window that placed the call follows it to its end all the same, and names the party
// of the number dialled.
TEST_F(CallWindowsTest, ACallToANumberTheControllerRewritesKeepsItsWindowToTheEnd) {
    Card(u"carol@kx.test", {{u"name", u"", u"Carol"}, {u"mobile", u"", u"+8613900000003"}});
    RecordingMainView main;
    MainCalls calls(&main);
    struct Case {
        const char* name;
        CString dialled, reported, userId;
        const char16_t* party;
    };
    const Case cases[] = {
        {"a card's mobile", u"+8613900000003", u"013900000003", u"carol@kx.test", u"Carol"},
        {"typed with an extension", u"8002-5", u"8002", u"", u"Bob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls().rewrites[c.dialled] = c.reported;
        CallWindowParam param;
        param.number = c.dialled;
        param.userId = c.userId;
        CallPresenter::ShowCall(param);
        RecordingCallView& window = *RecordingCallView::Made().back();
        Org().holdLookups = true;
        window.Raise(ICallView::kPageLoaded);
        if (c.userId.IsEmpty()) {
            // the directory asked for the number dialled
            ASSERT_EQ(Org().heldSearches.size(), 1u);
            EXPECT_EQ(Org().heldSearches[0].text, c.reported);
            InMemoryOrgCtrl::Answer(Org().heldSearches, OrgVCardsResult{0, {Org().GetVCard(u"bob@kx.test", false)}});
        }
        for (int event : {kCallOutgoing, kCallEarly, kCallConnected}) Calls().CallEvent.Emit(Event(c.reported, event));
        Advance(1000);
        EXPECT_EQ(window.CallsOf("UpdateCallState"),
                  (Strings{"UpdateCallState 4", "UpdateCallState 0", "UpdateCallState 0", "UpdateCallState 8 00:00:01"}));
        // the window names the party, and the finished call's record too
        ASSERT_FALSE(window.parties.empty());
        EXPECT_EQ(window.parties.back().name, CString(c.party));
        CallRecord record;
        record.Number = c.reported;
        EXPECT_TRUE(CallPresenter::FillCallRecord(record));
        EXPECT_EQ(record.UserId, c.userId.IsEmpty() ? CString(u"bob@kx.test") : c.userId);
        // the other side hangs up: the window shows the end and closes 2 s later
        Calls().CallEvent.Emit(Event(c.reported, kCallDisconnected));
        EXPECT_EQ(LastState(window), "UpdateCallState 1");
        Advance(2100);
        EXPECT_TRUE(window.closed);
        EXPECT_EQ(CallPresenter::OpenCount(), 0u);
    }
}

// A conference's call comes from a number holding "met" or "*93": either rings as the conference's
// invitation (the conference controller's event), never as a one-to-one call.
TEST_F(CallWindowsTest, AConferenceCallRingsAsItsInvitationInEitherNumberForm) {
    RecordingMainView main;
    MainCalls calls(&main);
    ConfInfo conf;
    conf.Id = u"31";
    for (const char16_t* number : {u"met31", u"*9331"}) {
        SCOPED_TRACE(U(number));
        Calls().Ring(number);
        EXPECT_EQ(CallNotifyPresenter::Find(0), nullptr);
        Confs().ConfCallEvent.Emit(conf, Event(number, kCallIncoming));
        ASSERT_NE(CallNotifyPresenter::Find(1), nullptr);
        EXPECT_EQ(CallNotifyPresenter::Find(1)->Kind(), CallNotifyPresenter::kConfCall);
        // accepted there: the call is answered in place and no call window opens beside the conference's
        RecordingCallNotifyView::Made().back()->Raise(ICallNotifyView::kAccept);
        Calls().CallEvent.Emit(Event(number, kCallConnected));
        EXPECT_EQ(CallPresenter::OpenCount(), 0u);
        CallNotifyPresenter::CloseCallNotify(1);
    }
}

// A hang-up closes the window 1 s after CallEnd, also when the end event CallEnd posts comes first, and
// also after an answer that failed (no audio device: the box's "Ok" hangs up).
TEST_F(CallWindowsTest, AHangUpClosesTheWindowOneSecondLaterWhateverTheCallEndPosts) {
    RecordingMainView main;
    MainCalls calls(&main);
    struct Case {
        const char* name;
        int type;
        int accept;
    };
    for (const Case& c : {Case{"a connected call", CallWindowParam::kPlace, 0},
                          Case{"an answer without an audio device", CallWindowParam::kAnswer, 2}}) {
        SCOPED_TRACE(c.name);
        Calls().acceptResult = c.accept;
        if (c.type == CallWindowParam::kAnswer) Calls().Ring(u"8002");
        CallWindowParam param;
        param.type = c.type;
        param.number = u"8002";
        CallPresenter::ShowCall(param);
        RecordingCallView& window = *RecordingCallView::Made().back();
        window.Raise(ICallView::kPageLoaded);
        if (c.type == CallWindowParam::kPlace) {
            Calls().CallEvent.Emit(Event(u"8002", kCallConnected));
            Advance(500);  // the duration's next tick falls after the hang-up
        } else {
            EXPECT_EQ(LastState(window), "UpdateCallState 16");
        }
        window.Raise(ICallView::kHangUp);
        env.Dispatcher().RunUntilIdle();  // the end CallEnd posted
        EXPECT_EQ(LastState(window), "UpdateCallState 1");
        Advance(900);
        EXPECT_FALSE(window.closed);
        EXPECT_EQ(LastState(window), "UpdateCallState 1") << "the duration stopped with the call";
        Advance(200);
        EXPECT_TRUE(window.closed);
        CallNotifyPresenter::CloseCallNotify(0);
    }
}

TEST_F(CallWindowsTest, TheDialPadShowsOnlyTheLatestSearchAndAtMostAHundredReachablePeople) {
    CallPhonePresenter::Show();
    CallPhonePresenter::Show();
    ASSERT_EQ(RecordingCallPhoneView::Made().size(), 1u);
    EXPECT_EQ(Pad().CallsOf("Activate").size(), 1u);
    CString one = u"1", twelve = u"12", empty;
    Pad().Raise(ICallPhoneView::kNumberChanged, &one);
    Pad().Raise(ICallPhoneView::kNumberChanged, &twelve);
    ASSERT_EQ(Search().contacts.size(), 2u);
    EXPECT_EQ(Search().contacts[1].request.Stages, 9);
    Search().AnswerContacts(0, {u"bob@kx.test"});
    EXPECT_TRUE(Pad().CallsOf("InitSearchList").empty());
    // a stranger (not a member, friend, visitor nor in a conversation) is left out; personal contacts stay
    Search().AnswerContacts(0, {u"bob@kx.test", u"stranger@kx.test"});
    EXPECT_EQ(Pad().CallsOf("InitSearchList"), Strings{"InitSearchList bob@kx.test"});
    // clearing closes the list and drops the search still running
    Pad().Raise(ICallPhoneView::kNumberChanged, &one);
    Pad().Raise(ICallPhoneView::kNumberChanged, &empty);
    EXPECT_EQ(Pad().calls.back(), "CloseCallSearch");
    Search().AnswerContacts(0, {u"bob@kx.test"});
    EXPECT_EQ(Pad().CallsOf("InitSearchList").size(), 1u);
    // 150 matches: 100 rows
    Pad().Raise(ICallPhoneView::kNumberChanged, &one);
    std::vector<CString> many;
    for (int i = 0; i < 150; ++i) many.push_back(u"bob@kx.test");
    Search().AnswerContacts(0, many);
    EXPECT_EQ(Pad().searchLists.back().size(), 100u);
}

// The directory reads a card it has not cached on a later turn: a row made before shows an unknown
// person until the card comes, then the list is shown again (once for several cards).
TEST_F(CallWindowsTest, TheDialPadShowsAPersonAgainOnceTheDirectoryReadHisCard) {
    Card(u"carol@kx.test", {{u"name", u"", u"Carol"}});
    Org().unread = {u"bob@kx.test", u"carol@kx.test"};
    CallPhonePresenter::Show();
    CString number = u"8002";
    Pad().Raise(ICallPhoneView::kNumberChanged, &number);
    Search().AnswerContacts(0, {u"bob@kx.test"});
    ASSERT_EQ(Pad().searchLists.size(), 1u);
    EXPECT_NE(U(Pad().searchLists[0].at(0).name), "Bob");

    Org().unread.clear();
    Org().VCardChanged.Emit(nullptr, Org().GetVCard(u"carol@kx.test", false));  // not shown
    Advance(200);
    EXPECT_EQ(Pad().searchLists.size(), 1u);
    for (int i = 0; i < 2; ++i) Org().VCardChanged.Emit(nullptr, Org().GetVCard(u"bob@kx.test", false));
    Advance(200);
    ASSERT_EQ(Pad().searchLists.size(), 2u) << "once";
    EXPECT_EQ(U(Pad().searchLists[1].at(0).name), "Bob");

    // a closed list is not shown again
    CString empty;
    Pad().Raise(ICallPhoneView::kNumberChanged, &empty);
    Org().VCardChanged.Emit(nullptr, Org().GetVCard(u"bob@kx.test", false));
    Advance(200);
    EXPECT_EQ(Pad().searchLists.size(), 2u);
}

TEST_F(CallWindowsTest, TheDialPadCallsThroughTheMainWindowReloadsOnceAndClosesAtLogout) {
    CallPhonePresenter::Show();
    CString number = u"8002", bob = u"bob@kx.test";
    Pad().Raise(ICallPhoneView::kCallNumber, &number);
    Pad().Raise(ICallPhoneView::kCallContact, &bob);
    CallMenuTarget mobile{u"bob@kx.test", CString(), 2};
    Pad().Raise(ICallPhoneView::kMenuCommand, &mobile);
    CallMenuTarget deleteRecord{u"bob@kx.test", u"k", 93};
    Pad().Raise(ICallPhoneView::kMenuCommand, &deleteRecord);
    EXPECT_EQ(called, (Strings{" 8002", "bob@kx.test 8002", "bob@kx.test 139"}));
    // three record changes within 100 ms: one reload
    Pad().calls.clear();
    Calls().RecordsChanged.Emit();
    Advance(30);
    Calls().RecordsChanged.Emit();
    Advance(30);
    Calls().RecordsChanged.Emit();
    Advance(90);
    EXPECT_TRUE(Pad().CallsOf("InitCallList").empty());
    Advance(20);
    EXPECT_EQ(Pad().CallsOf("InitCallList"), Strings{"InitCallList 0"});
    Session().SignOut(3);
    EXPECT_EQ(CallPhonePresenter::Instance(), nullptr);
    EXPECT_TRUE(Pad().closed);
}

}  // namespace
