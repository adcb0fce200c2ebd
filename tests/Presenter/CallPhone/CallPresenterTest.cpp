// The call presenter against recording call windows (made through the view registry), the scripted call
// controller and session, the in-memory directory and personal contacts, a recording sound device and
// the real timer service on the manual clock: the start checks, the party look-up, the call events, the
// duration, the closes, and the media controls.
#include "Presenter/CallPhone/CallPresenter.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/RecordingSound.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/CallPhone/testing/RecordingCallView.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

using Strings = std::vector<std::string>;

// Each test opens windows by number, feeds them call events, page events or controller results,
// and compares the exact calls the recording view and the scripted controller logged. Delayed work
// runs only in Advance.
class CallPresenterTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        RegisterModuleOf<ISound, RecordingSound>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        RegisterView<ICallView, RecordingCallView>();
        // The signed-in user's own number, 8009, is what the "own number" case dials.
        Card(kMe, {{u"name", u"", u"Me"}, {u"sipAccount", u"", u"8009"}});
        // Bob can be reached under two numbers: 8002, and the masked mobile 139. The look-up and
        // call record tests depend on 139 sitting in the "mobile" field.
        Card(u"bob@kx.test", {{u"name", u"", u"Bob"}, {u"sipAccount", u"", u"8002"}, {u"mobile", u"", u"139"}},
             {ShowMode(u"mobile", u"", u"mask")});
        Session().SignIn();
        // By default a call can be placed and succeeds, so a test sets only the condition it wants
        // to fail.
        Calls().sipRegistered = 1;
        Calls().callOutResult = 0;
    }
    void TearDown() override {
        // The windows close while their views still exist; DeleteMade then frees the views. Until
        // that point a test may read a closed window's view.
        CallPresenter::CloseAll();
        ViewRegistry::Instance().Reset();
        RecordingCallView::DeleteMade();
        ThemePresenter::DestroyInstance();
        ChatPresenter::SetOpenChatSessionForTesting(nullptr);
        CommonCallFixture::TearDown();
    }

    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ScriptedCallCtrl& Calls() { return *ModuleSingleton<ScriptedCallCtrl>::s_instance; }
    RecordingSound& Sound() { return *ModuleSingleton<RecordingSound>::s_instance; }
    RecordingCallView& View(std::size_t i = 0) { return *RecordingCallView::Made().at(i); }

    // Opens the window of `number` and plays its page's load.
    RecordingCallView& Open(const CString& number, int type = CallWindowParam::kPlace, const CString& userId = CString()) {
        CallWindowParam param;
        param.type = type;
        param.number = number;
        param.userId = userId;
        // ShowCall makes a view only for a number that has no window yet. With an open number,
        // back() below would be the last view made, not necessarily this one's.
        CallPresenter::ShowCall(param);
        RecordingCallView& view = *RecordingCallView::Made().back();
        view.Raise(ICallView::kPageLoaded);
        return view;
    }
    // Moves the clock on in steps of `step` ms, running what came due at each.
    void Advance(int ms, int step = 100) {
        // A length that is no multiple of `step` is rounded up to the next full step. The duration
        // test passes 1000 so that one step is one count of the duration.
        for (int done = 0; done < ms; done += step) {
            clock.Advance(step);
            win32::PumpPendingMessages();
        }
    }
    static Strings States(RecordingCallView& view) { return view.CallsOf("UpdateCallState"); }

    win32::ManualTickSource clock;
    Strings chats;
};

TEST_F(CallPresenterTest, StartChecksRunInOrderAndImpossibleCallsCloseTwoSecondsLater) {
    struct Case {
        const char* name;
        CString number;
        int type;
        bool connected, registered, inCall;
        int callOut, accept;
        const char* state;  // the state shown, "" for none
        bool closes;        // 2 s later
        const char* request;  // what the controller was asked, "" for nothing
    };
    // The first two rows show the same state 13, but only the second, where the connection is
    // there, asks the SIP layer to register. The type 1 rows answer instead of dialling, so they
    // log no CallOut whatever the outcome.
    const Case cases[] = {
        {"not connected", u"8002", 0, false, false, false, 0, 0, "UpdateCallState 13", false, ""},
        {"not registered", u"8002", 0, true, false, false, 0, 0, "UpdateCallState 13", false, ""},
        {"own number", u"8009", 0, true, true, false, 0, 0, "UpdateCallState 11", true, ""},
        {"busy", u"8002", 0, true, true, true, 0, 0, "UpdateCallState 12", true, ""},
        {"placed", u"8002", 0, true, true, false, 0, 0, "", false, "CallOut 8002"},
        {"no audio device", u"8002", 0, true, true, false, 2, 0, "UpdateCallState 16", false, "CallOut 8002"},
        {"call fails", u"8002", 0, true, true, false, 1, 0, "UpdateCallState 14", false, "CallOut 8002"},
        {"answered", u"8002", 1, true, true, false, 0, 0, "", false, ""},
        {"answer without device", u"8002", 1, true, true, false, 0, 2, "UpdateCallState 16", false, ""},
        {"answer fails", u"8002", 1, true, true, false, 0, 1, "UpdateCallState 15", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so the logs are emptied before each, and every result is
        // set before Open, which already runs the start checks.
        Calls().requests.clear();
        Calls().sipEnabled.clear();
        Sound().calls.clear();
        Calls().sipRegistered = c.registered;
        Calls().inCall = c.inCall;
        Calls().callOutResult = c.callOut;
        Calls().acceptResult = c.accept;
        if (c.connected) Session().SignIn();
        else Session().Drop();
        RecordingCallView& view = Open(c.number, c.type);
        const Strings states = States(view);
        // The state is turned into a string to test for "": comparing the char pointers would
        // compare addresses.
        EXPECT_EQ(states, std::string(c.state).empty() ? Strings{} : Strings{c.state});
        Strings requests = Calls().RequestsOf("CallOut");
        EXPECT_EQ(requests, std::string(c.request).empty() ? Strings{} : Strings{c.request});
        // the network tone once, the SIP layer asked to register when only that was missing
        const bool tone = !c.connected || !c.registered;
        EXPECT_EQ(Sound().calls.size(), tone ? 1u : 0u);
        if (tone) {
            EXPECT_EQ(Sound().calls[0], "Play " + U(GetAppPaths().rootFolder) + "res/voice/network_cn.wav 0");
        }
        EXPECT_EQ(Calls().sipEnabled, c.connected && !c.registered ? std::vector<int>{1} : std::vector<int>{});
        // The two advances enclose the 2 s delay: at 1.9 s every window is still there, at 2.1 s
        // only those that should close are gone.
        Advance(1900);
        EXPECT_NE(CallPresenter::Find(c.number), nullptr);
        Advance(200);
        EXPECT_EQ(CallPresenter::Find(c.number) == nullptr, c.closes);
        // a failed start keeps the window past the call's end; the others close 2 s after it
        const bool failed = !c.connected || c.callOut != 0 || c.accept != 0;
        if (!c.closes) {
            CallPresenter::OnCallState(c.number, kCallDisconnected);
            Advance(2100);
            EXPECT_EQ(CallPresenter::Find(c.number) != nullptr, failed);
            // Most cases use 8002, so a window left open would be activated by the next case
            // instead of a new one being made.
            CallPresenter::Close(c.number);
        }
    }
    // the tone's device is closed with its window
    EXPECT_EQ(Sound().calls.size(), 0u);
}

TEST_F(CallPresenterTest, AnEmptyNumberIsRefusedAndTheToneStopsWithTheWindow) {
    // The refusal shows state 10 and then closes the window by the same 2 s delay as the other
    // impossible calls.
    RecordingCallView& view = Open(u"");
    EXPECT_EQ(States(view), Strings{"UpdateCallState 10"});
    Advance(2100);
    EXPECT_EQ(CallPresenter::OpenCount(), 0u);
    // Without a connection each start plays the network tone, which gives both windows below one
    // of their own.
    Session().Drop();
    Open(u"8002");
    Open(u"8003");
    ASSERT_EQ(Sound().calls.size(), 2u);  // one tone per window
    CallPresenter::Close(u"8002");
    // Closing 8002 closes a tone although the window of 8003 is still open.
    EXPECT_EQ(Sound().calls.back(), "Close 1");
}

TEST_F(CallPresenterTest, APartyUnknownEverywhereIsNamedByItsNumberOnlyOnceTheKeyLookupAnswered) {
    // Look-ups now wait in heldSearches and heldKeyLookups until Answer delivers a result, so the
    // test can check the view between two steps of the chain.
    Org().holdLookups = true;
    RecordingCallView& view = Open(u"5550");
    // The first update goes out before any answer and leaves the name empty, so the page is not
    // told the number as a name too early.
    ASSERT_EQ(view.parties.size(), 1u);
    EXPECT_EQ(view.parties[0].name, CString());
    EXPECT_EQ(view.parties[0].partyKnown, 0);
    ASSERT_EQ(Org().heldSearches.size(), 1u);
    EXPECT_EQ(Org().heldSearches[0].text, CString(u"5550"));
    InMemoryOrgCtrl::Answer(Org().heldSearches, OrgVCardsResult{0, {}});
    // no card, no public account: the key look-up; its failure changes nothing
    ASSERT_EQ(Org().heldKeyLookups.size(), 1u);
    // The empty search result starts the next look-up but sends no second update. Only when the
    // key look-up finds nothing either does the number become the name.
    EXPECT_EQ(view.parties.size(), 1u);
    InMemoryOrgCtrl::Answer(Org().heldKeyLookups, VCardByKeyResult{0, {}});
    ASSERT_EQ(view.parties.size(), 2u);
    EXPECT_EQ(view.parties[1].name, CString(u"5550"));

    // a number of the directory: the card's user, with the field that holds the number
    RecordingCallView& bob = Open(u"139");
    InMemoryOrgCtrl::Answer(Org().heldSearches, OrgVCardsResult{0, {Org().GetVCard(u"bob@kx.test", false)}});
    ASSERT_EQ(bob.parties.size(), 2u);
    EXPECT_EQ(bob.parties[1].name, CString(u"Bob"));
    EXPECT_EQ(bob.parties[1].partyKnown, 1);
    EXPECT_EQ(bob.parties[1].hasUserId, 1);
    // 139 is the value of the card's "mobile" field, so that key is kept in the window's
    // parameters. FillCallRecord later hands it on as the record's Item.
    EXPECT_EQ(CallPresenter::Find(u"139")->Param().fieldKey, CString(u"mobile"));

    // a personal contact's number is named at once; an answer after the window went is dropped
    Contacts().contacts = {{u"1@localContcats", u"Ann", u"", u"", u"100"}};
    RecordingCallView& ann = Open(u"100");
    EXPECT_EQ(ann.parties.at(0).name, CString(u"Ann"));
    // The window goes while its directory search is still held. The answer delivered next finds no
    // window to update, so the view keeps its single party.
    CallPresenter::Close(u"100");
    InMemoryOrgCtrl::Answer(Org().heldSearches, OrgVCardsResult{0, {Org().GetVCard(u"bob@kx.test", false)}});
    EXPECT_EQ(ann.parties.size(), 1u);
}

TEST_F(CallPresenterTest, CallEventsShowTheirStatesAndTheDurationCountsOnce) {
    RecordingCallView& view = Open(u"8002", CallWindowParam::kPlace, u"bob@kx.test");
    EXPECT_EQ(view.parties.at(0).name, CString(u"Bob"));
    // A null state marks an event that must leave the shown state alone. Outgoing and early both
    // map to state 0.
    const std::pair<int, const char*> table[] = {
        {kCallOutgoing, "UpdateCallState 0"}, {kCallEarly, "UpdateCallState 0"}, {kCallHeld, "UpdateCallState 2"},
        {kCallResumed, "UpdateCallState 3"}, {kCallAnswering, "UpdateCallState 6"}, {kCallAnswerFailed, "UpdateCallState 7"},
        {kCallDialling, "UpdateCallState 4"}, {kCallDialFailed, "UpdateCallState 5"}, {kCallMedia16, "UpdateCallState 9"},
        {kCallIncoming, nullptr}, {kCallAnswerNoAudio, nullptr}, {kCallMedia13, nullptr},
    };
    for (const auto& [event, state] : table) {
        SCOPED_TRACE(event);
        // Emptied for each event, so that a state left over from the previous one cannot pass for
        // this event's.
        view.calls.clear();
        CallPresenter::OnCallState(u"8002", event);
        // The null check comes first because building a std::string from a null pointer is
        // undefined.
        EXPECT_EQ(States(view), state ? Strings{state} : Strings{});
    }
    // connected: the output device disabled gets its tip; the duration from 00:00:01, not reset
    GetUserConfig()->SetPath(W(env.dir / "user.ini"));
    // Has to be stored before the connected event, which looks at the output device and shows
    // toast 10 when it is disabled.
    ASSERT_TRUE(GetUserConfig()->SetString(u"User_Profile.AudioOutputDevice", u"disabled"));
    view.calls.clear();
    CallPresenter::OnCallState(u"8002", kCallConnected);
    EXPECT_EQ(view.CallsOf("ShowToastTips"), Strings{"ShowToastTips 10"});
    Advance(1000, 1000);
    EXPECT_EQ(States(view), Strings{"UpdateCallState 8 00:00:01"});
    Advance(1000, 1000);
    CallPresenter::OnCallState(u"8002", kCallConnected);
    // With the two seconds before, this makes 3725 s, or 01:02:05. A restart at the second
    // connected event would have ended at 01:02:03, and a second timer beside the first would have
    // shown more than the 3725 updates counted below, one a second.
    Advance(3723000, 1000);
    EXPECT_EQ(States(view).back(), "UpdateCallState 8 01:02:05");
    EXPECT_EQ(States(view).size(), 3725u);
    // the call ends: the counting stops and the window closes 2 s later
    CallPresenter::OnCallState(u"8002", kCallDisconnected);
    EXPECT_EQ(States(view).back(), "UpdateCallState 1");
    Advance(1900);
    // Nearly two seconds passed with no further duration update, which would have replaced state 1
    // as the last one.
    EXPECT_EQ(States(view).back(), "UpdateCallState 1");
    EXPECT_FALSE(view.closed);
    Advance(200);
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(CallPresenter::OpenCount(), 0u);
}

TEST_F(CallPresenterTest, AnyEventCancelsAPendingCloseAndOnlyEndsScheduleItAgain) {
    Open(u"8002");
    // The failure sets a close for 2 s later. The held event arrives after 1.5 s and cancels it,
    // so at 4.5 s the window is still open. The final disconnect sets a fresh close.
    CallPresenter::OnCallState(u"8002", kCallFailed);
    Advance(1500);
    CallPresenter::OnCallState(u"8002", kCallHeld);
    Advance(3000);
    EXPECT_NE(CallPresenter::Find(u"8002"), nullptr);
    CallPresenter::OnCallState(u"8002", kCallDisconnected);
    Advance(2100);
    EXPECT_EQ(CallPresenter::Find(u"8002"), nullptr);
}

TEST_F(CallPresenterTest, HangingUpClosesOneSecondAfterCallEnd) {
    // Both page events take the same path. The second pass opens 8002 again, which gives a new
    // view only because the first pass ended with the window closed.
    for (int code : {ICallView::kHangUp, ICallView::kCloseConfirmed}) {
        RecordingCallView& view = Open(u"8002");
        // Drops the CallOut that Open caused, so that CallEnd is the only request left to compare.
        Calls().requests.clear();
        view.Raise(code);
        EXPECT_EQ(Calls().requests, Strings{"CallEnd"});
        // 0.9 s and 1.1 s enclose the delay of 1 s, half of what follows an end reported by an
        // event.
        Advance(900);
        EXPECT_FALSE(view.closed);
        Advance(200);
        EXPECT_TRUE(view.closed);
    }
}

TEST_F(CallPresenterTest, AConferenceTakeoverClosesEveryWindowAndLogoutClosesThemWithoutEndingTheCall) {
    Open(u"8002");
    Open(u"8003");
    // The call info is empty: the takeover needs no number to reach the windows, and both close
    // after the usual 2 s.
    Calls().ConfCallConnected.Emit(CallInfo{});
    Advance(1900);
    EXPECT_EQ(CallPresenter::OpenCount(), 2u);
    Advance(200);
    EXPECT_EQ(CallPresenter::OpenCount(), 0u);

    RecordingCallView& a = Open(u"8002");
    Open(u"8003");
    Calls().requests.clear();
    Session().SignOut(3);
    // Checked without moving the clock: a sign-out closes the windows at once, not after a delay.
    EXPECT_EQ(CallPresenter::OpenCount(), 0u);
    EXPECT_TRUE(a.closed);
    EXPECT_TRUE(Calls().RequestsOf("CallEnd").empty());
}

TEST_F(CallPresenterTest, ShowCallTwiceActivatesTheWindowAndAnAnswerReachesAClosingOne) {
    RecordingCallView& view = Open(u"8002");
    CallWindowParam again;
    again.number = u"8002";
    CallPresenter::ShowCall(again);
    again.type = CallWindowParam::kAnswer;
    // The second ShowCall asks to answer, but the placed call is not over, so like the first it
    // only activates the window.
    CallPresenter::ShowCall(again);
    EXPECT_EQ(RecordingCallView::Made().size(), 1u);
    EXPECT_EQ(view.CallsOf("Activate").size(), 2u);
    EXPECT_EQ(Calls().accepts, 0);  // its own call still runs
    // the call over and the window closing: the incoming call is answered there and the close cancelled
    CallPresenter::OnCallState(u"8002", kCallDisconnected);
    CallPresenter::ShowCall(again);
    EXPECT_EQ(Calls().accepts, 1);
    // Goes past the 2 s set by the disconnect. Had the answer left that close pending, the window
    // would now vanish under the new call.
    Advance(2100);
    EXPECT_FALSE(view.closed);
}

TEST_F(CallPresenterTest, PageButtonsReachTheController) {
    ChatPresenter::SetOpenChatSessionForTesting([this](const CString& id, const CString&) { chats.push_back(U(id)); });
    RecordingCallView& view = Open(u"8002", CallWindowParam::kPlace, u"bob@kx.test");
    Calls().requests.clear();
    // Each page event passes its value by pointer and in its own type: int for the switches,
    // double for the volume, CString for the keys.
    int on = 1, off = 0;
    double volume = 0.5;
    CString twelve = u"12", letter = u"a", hash = u"#";
    view.Raise(ICallView::kMute, &on);
    view.Raise(ICallView::kSpeakerOff, &off);
    view.Raise(ICallView::kDtmf, &twelve);
    view.Raise(ICallView::kDtmf, &letter);
    view.Raise(ICallView::kDtmf, &hash);
    view.Raise(ICallView::kVolume, &volume);
    view.Raise(ICallView::kOpenChat);
    // From "12" only the first character is sent, the letter is dropped, and "#" goes through. So
    // three key events give two SendDtmf requests.
    EXPECT_EQ(Calls().requests, (Strings{"CallMute 1", "CallSilence 0", "SendDtmf 1", "SendDtmf #", "VolumeSet 0.500000"}));
    EXPECT_EQ(chats, Strings{"bob@kx.test"});
}

TEST_F(CallPresenterTest, FillCallRecordCopiesThePartyAndMasksAHiddenNumber) {
    // The user is given, not looked up, and Item still becomes "mobile" because 139 is found in
    // that field of his card. Its show mode then turns the three digits into "***".
    Open(u"139", CallWindowParam::kPlace, u"bob@kx.test");
    CallRecord record;
    record.Number = u"139";
    ASSERT_TRUE(CallPresenter::FillCallRecord(record));
    EXPECT_EQ(record.UserId, CString(u"bob@kx.test"));
    EXPECT_EQ(record.Item, CString(u"mobile"));
    EXPECT_EQ(record.Number, CString(u"***"));
    // a window that knows no party, and no window
    Open(u"5550");
    CallRecord plain;
    plain.Number = u"5550";
    // An open window is not enough: with no party known the call returns false, as it does for a
    // number without a window, and UserId stays empty.
    EXPECT_FALSE(CallPresenter::FillCallRecord(plain));
    plain.Number = u"777";
    EXPECT_FALSE(CallPresenter::FillCallRecord(plain));
    EXPECT_EQ(plain.UserId, CString());
}

TEST_F(CallPresenterTest, RemoteVideoShowsASecondLaterOnlyWhenStillOn) {
    RecordingCallView& view = Open(u"8002");
    // A made-up handle, used only as a value to recognise in the log ("7"). No window stands
    // behind it.
    const HWND remote = reinterpret_cast<HWND>(7);
    Calls().remoteVideoWindow = remote;
    view.calls.clear();
    CallPresenter::OnRemoteVideoChanged(u"8002", true, remote);
    // The toast and the status come at once. The video itself is laid out by a timer a second
    // later, so no SetVideoWindows is in the list yet.
    EXPECT_EQ(view.calls, (Strings{"ShowToastTips 1", "ShowRemoteVideoStatus 1"}));
    Advance(900);
    EXPECT_TRUE(Calls().RequestsOf("RemoteVideoShow2").empty());
    Advance(200);
    EXPECT_EQ(Calls().RequestsOf("RemoteVideoShow2"), Strings{"RemoteVideoShow2 0 1"});
    // The first value is the local preview, the second the remote picture; 0 means none.
    EXPECT_EQ(view.calls.back(), "SetVideoWindows 0 7");
    // on and off within the second: nothing shown
    CallPresenter::OnRemoteVideoChanged(u"8002", false, nullptr);
    EXPECT_EQ(view.CallsOf("SetVideoWindows").back(), "SetVideoWindows 0 0");
    CallPresenter::OnRemoteVideoChanged(u"8002", true, remote);
    CallPresenter::OnRemoteVideoChanged(u"8002", false, nullptr);
    Advance(1100);
    // Still the one request from the first part: switching off within the second cancelled the
    // delayed show.
    EXPECT_EQ(Calls().RequestsOf("RemoteVideoShow2").size(), 1u);
}

TEST_F(CallPresenterTest, CameraAndScreenShareFailuresTellWhyAndPutTheButtonsBack) {
    RecordingCallView& view = Open(u"8002");
    int on = 1;
    // The result picks the toast: -100 gives toast 6 and -3 gives toast 9. In both cases the
    // camera button is set back to 0, as the page had already switched it on.
    Calls().localVideoResult = -100;
    view.calls.clear();
    view.Raise(ICallView::kCamera, &on);
    EXPECT_EQ(view.calls, (Strings{"ShowToastTips 6", "UpdateLocalVideoStatus 0"}));
    Calls().localVideoResult = -3;
    view.calls.clear();
    view.Raise(ICallView::kCamera, &on);
    EXPECT_EQ(view.calls, (Strings{"ShowToastTips 9", "UpdateLocalVideoStatus 0"}));
    // the camera on: the preview laid out
    Calls().localVideoResult = 0;
    Calls().localVideoWindow = reinterpret_cast<HWND>(5);
    view.calls.clear();
    view.Raise(ICallView::kCamera, &on);
    // On success the view gets only the layout, with no status update, because the button already
    // shows the camera as on.
    EXPECT_EQ(view.calls, Strings{"SetVideoWindows 5 0"});

    // a region goes as origin and size; without a second video stream the share ends with toast 5
    ScreenShareTarget region{1, 0, 10, 20, 310, 220, nullptr};
    Calls().shareResult = -101;
    view.calls.clear();
    view.Raise(ICallView::kScreenShare, &region);
    // The corners (10, 20) and (310, 220) become the origin 10 20 and the size 300 200: 310 - 10
    // and 220 - 20.
    EXPECT_EQ(Calls().RequestsOf("LocalShareVideoSend"), Strings{"LocalShareVideoSend 1 0 0 10 20 300 200"});
    EXPECT_EQ(view.calls, (Strings{"ShowToastTips 5", "UpdateScreenVideoStatus 0"}));
    Calls().shareResult = 0;
    Calls().shareWindow = reinterpret_cast<HWND>(9);
    view.calls.clear();
    view.Raise(ICallView::kScreenShare, &region);
    EXPECT_EQ(view.calls, Strings{"UpdateScreenVideoStatus 1"});
    // stop (all 0) turns the button off
    ScreenShareTarget stop;
    view.calls.clear();
    view.Raise(ICallView::kScreenShare, &stop);
    EXPECT_EQ(view.calls, Strings{"UpdateScreenVideoStatus 0"});
    // the controller's failures switch both off
    view.calls.clear();
    // The failure does not say which of the two videos it concerns, so both buttons go to 0 after
    // the one toast.
    CallPresenter::OnVideoFailed(u"8002", -2);
    EXPECT_EQ(view.calls, (Strings{"ShowToastTips 7", "UpdateLocalVideoStatus 0", "UpdateScreenVideoStatus 0"}));
    // the camera switched off by the controller: the preview goes
    view.calls.clear();
    CallPresenter::OnLocalVideoChanged(u"8002", false, nullptr);
    EXPECT_EQ(view.calls, (Strings{"SetVideoWindows 0 0", "UpdateLocalVideoStatus 0"}));
}

TEST_F(CallPresenterTest, ARemoteShareTheUserClosedIsNotShownAgain) {
    RecordingCallView& view = Open(u"8002", CallWindowParam::kPlace, u"bob@kx.test");
    Calls().slidesWindow = reinterpret_cast<HWND>(11);
    view.calls.clear();
    CallPresenter::OnRemoteShareChanged(u"8002", true);
    EXPECT_EQ(view.calls, (Strings{"ShowToastTips 3", "ShowRemoteShareViewer 1 Bob 11", "UpdateRemoteShareArea 1 1 Bob"}));
    int off = 0;
    // The user closes the viewer while the share is running. The window remembers this beyond the
    // end of that share, so the next one brings the toast and the area update, now with 0 in
    // second place, but no ShowRemoteShareViewer.
    view.Raise(ICallView::kRemoteShare, &off);
    CallPresenter::OnRemoteShareChanged(u"8002", false);
    view.calls.clear();
    CallPresenter::OnRemoteShareChanged(u"8002", true);
    EXPECT_EQ(view.calls, (Strings{"ShowToastTips 3", "UpdateRemoteShareArea 1 0 Bob"}));
}

TEST_F(CallPresenterTest, RecordingFailuresToastAndPutTheButtonBack) {
    RecordingCallView& view = Open(u"8002");
    int on = 1, off = 0;
    // A failure sets the button to the opposite of what was asked: 0 after a failed start, 1 after
    // a failed stop. kOther does so without a toast, and kOk leaves the view untouched.
    const std::tuple<int, int*, Strings> cases[] = {
        {CtiResult::kTimeout, &on, {"UpdateCallRecordStatus 0", "ShowToastTips 8"}},
        {CtiResult::kErrorReply, &off, {"UpdateCallRecordStatus 1", "ShowToastTips 9"}},
        {CtiResult::kOther, &on, {"UpdateCallRecordStatus 0"}},
        {CtiResult::kOk, &on, {}},
    };
    for (const auto& [status, flag, expected] : cases) {
        // Set before the event, since the view is checked right after it without moving the clock.
        Calls().recordStatus = status;
        view.calls.clear();
        view.Raise(ICallView::kRecord, flag);
        EXPECT_EQ(view.calls, expected);
    }
    // "St" matches the start and the stop requests alike, which keeps their common order visible:
    // only the second case asked to stop.
    EXPECT_EQ(Calls().RequestsOf("St"), (Strings{"StartCallRecord", "StopCallRecord", "StartCallRecord", "StartCallRecord"}));
}

}  // namespace
