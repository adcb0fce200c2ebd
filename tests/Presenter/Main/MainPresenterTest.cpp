// The main presenter against a recording main window, a scripted session, a notice list, the sound
// module over a player the test plays, the manual dispatcher and clock, and a network of the test's own.
#include "Presenter/Main/MainPresenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/Notice/INoticeCtrl.h"
#include "Module/Org/testing/InMemoryOrgCtrl.h"
#include "Module/Service/Config.h"
#include "Module/Service/MyApp.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/SoundRecorder.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/Ctrl_/testing/InMemoryApplications.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Module/Status/testing/InMemoryStatusCtrl.h"
#include "Presenter/CallPhone/CallPresenter.h"
#include "Presenter/CallPhone/testing/RecordingCallView.h"
#include "Presenter/Login/LoginPresenter.h"
#include "Presenter/Login/testing/RecordingLoginView.h"
#include "Presenter/Main/testing/RecordingMainView.h"
#include "Presenter/WebHandler.h"
#include "base/Base64.h"
#include "base/StringHelper.h"
#include "common/Utility/StartCommand.h"
#include "platform/sound/testing/FakePlayer.h"
#include "platform/win32/desktop/testing/FakeNetworkMonitor.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

// Pending notices in order; confirmations wait for the test's answer.
class ListNoticeCtrl : public INoticeCtrl, public ModuleImpl<ListNoticeCtrl> {
public:
    // The front entry is the current notice. It stays there until it is removed, so asking twice
    // without a removal gives the same notice twice.
    std::vector<UrgentNotice> pending;
    std::vector<CString> checked;
    // One confirmation can wait at a time: a second CheckUrgentNotice overwrites this reply and
    // its context, so a test answers the first before it confirms another notice.
    ReplyFn checkReply;
    AsyContext* checkContext = nullptr;

    bool GetUrgentNotice(UrgentNotice& out) override {
        if (pending.empty()) return false;
        out = pending.front();
        return true;
    }
    // Takes out every entry with this id. An id that is not in the list changes nothing.
    void RemoveUrgentNotice(const CString& id) override {
        std::erase_if(pending, [&](const UrgentNotice& n) { return n.NoticeId == id; });
    }
    void CheckUrgentNotice(const CString& id, ReplyFn completion, AsyContext* context) override {
        checked.push_back(id);
        checkReply = completion;
        checkContext = context;
    }
    // Plays the server's answer to the confirmation held in checkReply, so CheckUrgentNotice must
    // have run before. The code is passed by address and lives only for this call.
    void AnswerCheck(int code) {
        CompleteRequest(checkReply, checkContext, &code);
        checkContext = nullptr;
    }
};

// Records the requests of the page; answers the ones with a reply when the test says.
class RecordingWebHandler : public WebHandler {
public:
    // A request the page sent without a callback id arrives with an empty reply and a null
    // context. Such a request must not be passed to Answer.
    struct Request {
        CString name, argument;
        ReplyFn reply;
        AsyContext* context;
    };
    std::vector<Request> requests;
    void HandleRequest(const CString& name, const CString& argument, HWND, ReplyFn reply, AsyContext* context) override {
        requests.push_back({name, argument, reply, context});
    }
    // The index counts requests from zero in the order they came. Answered ones stay in the list,
    // so the third request of a test is 2 even after the first was answered.
    void Answer(size_t i, const CString& json) {
        WebReply reply{0, json};
        CompleteRequest(requests[i].reply, requests[i].context, &reply);
    }
};

// Builds a notice whose texts can be foretold: the id "n1" gives the title "title n1", and the
// fixed time makes the shown date exact. An empty sender leaves the user part out of the second
// line.
UrgentNotice Notice(const char16_t* id, const char16_t* sound, const char16_t* from = u"") {
    UrgentNotice n;
    n.NoticeId = id;
    n.Title = CString(u"title ") + id;
    n.Alert = u"alert";
    n.Sound = sound;
    n.FromName = from;
    n.CreateTime = Poco::LocalDateTime(2030, 1, 2, 10, 30, 0);
    n.ActionUrl = u"https://kx.test/n";
    return n;
}

// Each test sets up the fakes' data, calls Start or StartWithTabs, raises events as the window or
// a module would, and then compares the calls the recording view wrote down. Time, posted work and
// window messages move on only when the test says so.
class MainPresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IStatusCtrl, InMemoryStatusCtrl>();
        RegisterModuleOf<INoticeCtrl, ListNoticeCtrl>();
        RegisterModuleOf<ISound, SoundRecorder>();
        RegisterModuleOf<IOrgCtrl, InMemoryOrgCtrl>();
        RegisterModuleOf<ICtrl_Application, InMemoryApplications>();
        RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
        // With manual threads, posted work waits until a test calls Dispatcher().RunUntilIdle().
        // That lets a test look at the state between a logout and the login that follows it.
        env.LoadModules<AppEnvironment::Threads::Manual>();
        // The user's settings are kept in a file of the environment's own directory, and the tests
        // write and read them there through User(). The module has to be loaded before its path
        // can be set.
        GetUserConfig()->SetPath(W(env.dir / "user.ini"));
        // The sound files are copied to where the presenter looks for them, since the notice tests
        // compare the full path. The directory has to exist first, because copy_file does not make
        // it.
        std::filesystem::create_directories(env.dir / "App/res/voice");
        for (const char* name : {"urgent_notice.mp3", "notice.mp3"})
            std::filesystem::copy_file(std::string(KX_SOURCE_DIR "/res/voice/") + name, env.dir / ("App/res/voice/" + std::string(name)));
        RecordingMainView::Register();
        RegisterView<ICallView, RecordingCallView>();
        // Stands in for the login window: it notes the mode and returns at once with loginResult.
        // The first login comes with mode 1, the one after a logout with mode 0.
        LoginPresenter::SetRunnerForTesting([this](int mode) {
            modes.push_back(mode);
            return loginResult;
        });
        WebHandler::SetInstanceForTesting(&web);
        GetModule<IApp>()->QueryExit.Connect(this, &MainPresenterTest::OnQueryExit);
    }
    // The presenter goes first, while its view, the modules and the web handler are still there.
    // The process-wide hooks are then taken back, because the login runner captures this fixture
    // and the handler is one of its members.
    void TearDown() override {
        MainPresenter::Destroy();
        CallPresenter::CloseAll();
        GetModule<IApp>()->QueryExit.Disconnect(this, &MainPresenterTest::OnQueryExit);
        LoginPresenter::SetRunnerForTesting(nullptr);
        WebHandler::SetInstanceForTesting(nullptr);
        ViewRegistry::Instance().Reset();
        // The recorded call views are deleted after CallPresenter::CloseAll, so no open call is
        // left working on a deleted view.
        RecordingCallView::DeleteMade();
    }
    // An exit asked for is counted and refused.
    void OnQueryExit(int* veto) {
        ++exits;
        *veto = 1;
    }

    // The presenter made with a login that succeeds; its window, owned by the test.
    RecordingMainView& Start() {
        MainPresenter::Create();
        // The fixture takes ownership of the window the presenter just made, while the presenter
        // goes on using it. The view therefore has to outlive the presenter, and it can still be
        // read after Destroy.
        view.reset(RecordingMainView::last);
        // Drops the calls made during creation and login, so that a test sees just what its own
        // steps cause.
        view->calls.clear();
        return *view;
    }
    // Raises an event as the main window would. It needs a view, so Start comes first, and the
    // argument must be of the type the code expects, as it travels as a plain pointer.
    void Emit(int code, void* argument = nullptr) { view->Event.Emit2(code, argument); }
    // Moving the clock makes timers due, and the pump then delivers the messages waiting in the
    // queue. Both are needed before the view's calls are compared.
    void Advance(int ms) {
        clock.Advance(ms);
        win32::PumpPendingMessages();
    }
    // This and the accessors below reach the instances behind the interfaces the presenter uses,
    // so they can be called only once LoadModules has run.
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ListNoticeCtrl& Notices() { return *ModuleSingleton<ListNoticeCtrl>::s_instance; }
    IniSettings& User() { return *GetUserConfig(); }
    InMemoryOrgCtrl& Org() { return *ModuleSingleton<InMemoryOrgCtrl>::s_instance; }
    InMemoryApplications& Apps() { return *ModuleSingleton<InMemoryApplications>::s_instance; }
    // The presenter after its login, with the first tab row built and the calls so far forgotten.
    RecordingMainView& StartWithTabs() {
        Start();
        // The tab row is built 300 ms after the login. Without this wait its calls would turn up
        // in the middle of the test.
        Advance(300);
        view->calls.clear();
        return *view;
    }
    std::string WebPage(const char* name) { return "file://" + env.dir / ("App/res/web/" + std::string(name)); }

    // Members are destroyed in reverse order, so the clock, the network and the player, declared
    // before the environment, are there before it is built and still there while it is taken down.
    win32::ManualTickSource clock;
    win32::FakeNetworkMonitor network;
    sound::testing::FakePlayerBackend player;
    AppEnvironment env;
    RecordingWebHandler web;
    std::unique_ptr<RecordingMainView> view;
    std::vector<int> modes;
    // What the next login returns: 1 for success, 0 for failure. A test that wants a failing login
    // sets it before the login runs.
    int loginResult = 1;
    int exits = 0;
};

TEST_F(MainPresenterTest, AFailedFirstLoginEndsThePresenterInsideCreate) {
    loginResult = 0;
    MainPresenter::Create();
    // The presenter has already ended, but its window is left to the test, which can still read
    // the calls and then frees it.
    view.reset(RecordingMainView::last);
    EXPECT_EQ(modes, std::vector<int>{1});
    EXPECT_EQ(MainPresenter::Instance(), nullptr);
    EXPECT_EQ(view->calls, (std::vector<std::string>{"CreateView 0 100", "CloseView"}));
}

TEST_F(MainPresenterTest, AfterLoginTheWindowIsPlacedShownAndTheHotKeysFollowASecondLater) {
    struct Case {
        const char16_t* placement;  // empty: none stored
        // The expected call takes the seven stored numbers in another order: "10, 20, 330, 660, 2,
        // 1, 3" gives the fifth number, 2, then the first four, then the last two as 1,3. With
        // nothing stored the leading value is 5. When reading stops at the x, the numbers not read
        // stay 0, the leading one included.
        const char* docking;
    } cases[] = {
        {u"", "InitDocking 5 0,0,0,0 0,0 top 1"},
        {u"10, 20, 330, 660, 2, 1, 3", "InitDocking 2 10,20,330,660 1,3 top 1"},
        {u"10, 20, x", "InitDocking 0 10,20,0,0 0,0 top 1"},  // read up to what does not fit
    };
    User().SetInt(MainPresenter::kTopMost, 1);
    // One hot key is changed, and it shows up in second place in RegisterHotKeys between the three
    // defaults. The conflict setting of 0 is the last value of that call.
    User().SetString(u"HotKey.ScreenShot", u"Ctrl+Shift+S");
    User().SetInt(u"HotKey.ConflictTip", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.placement));
        // A stored placement stays for the rounds that follow, so the case without one has to come
        // first in the table.
        if (*c.placement) User().SetString(MainPresenter::kPlacement, c.placement);
        MainPresenter::Create();
        // Also frees the window of the round before, whose presenter was destroyed at the end of
        // that round.
        view.reset(RecordingMainView::last);
        EXPECT_EQ(view->calls, (std::vector<std::string>{"CreateView 0 100", c.docking, "Show 1", "UpdateMainTitleInfo"}));
        view->calls.clear();
        Advance(300);  // the tab row follows the login after 300 ms
        EXPECT_EQ(view->calls, (std::vector<std::string>{"InitMainTab 4", "InitMainTabContent 4"}));
        view->calls.clear();
        // Together with the 300 ms above this makes 999 ms after the login, and nothing more may
        // have happened. The next millisecond completes the second.
        Advance(699);
        EXPECT_TRUE(view->calls.empty());
        Advance(1);
        // the head is drawn a second after the login too
        EXPECT_EQ(view->calls, (std::vector<std::string>{"UpdatePersonal ", "RegisterHotKeys Alt+Z Ctrl+Shift+S Alt+E Alt+Q 0"}));
        // Ends this round's presenter, so that the next Create makes a new one with its own window
        // and login.
        MainPresenter::Destroy();
    }
}

TEST_F(MainPresenterTest, TheCloseDecisionFollowsTheTwoSettings) {
    struct Case {
        // A missing or nonzero tips value brings the prompt, whose argument is the stored action,
        // or 0 when there is none. With tips at 0 the window hides at once, and an action of 1
        // asks for the exit as well.
        int tips, action;  // -1: not stored
        std::vector<std::string> calls;
        int exits;
    } cases[] = {
        {-1, -1, {"ShowClosingPrompt 0"}, 0},
        {1, 1, {"ShowClosingPrompt 1"}, 0},
        {0, 0, {"Show 0"}, 0},
        {0, 1, {"Show 0"}, 1},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tips) + "/" + std::to_string(c.action));
        // A value of -1 leaves the setting untouched, so the case with nothing stored has to be
        // the first one. The later cases write both settings and do not depend on each other.
        if (c.tips >= 0) User().SetInt(MainPresenter::kCloseTips, c.tips);
        if (c.action >= 0) User().SetInt(MainPresenter::kCloseAction, c.action);
        view->calls.clear();
        exits = 0;
        Emit(MainViewEvent::CloseRequested);
        EXPECT_EQ(view->calls, c.calls);
        EXPECT_EQ(exits, c.exits);
    }
}

TEST_F(MainPresenterTest, ThePromptsAnswerWritesBothSettingsAndCancellingWritesNothing) {
    Start();
    // The three values are confirmed, action and do not ask again. Here the last two are set as
    // well, to show that they are ignored when the first is 0.
    view->promptAnswer = {0, 1, 1};  // cancelled
    Emit(MainViewEvent::CloseRequested);
    // Reading with "none" as the default tells a setting that was never written from one stored as
    // 0.
    EXPECT_EQ(User().GetString(MainPresenter::kCloseTips, u"none"), CString(u"none"));
    EXPECT_EQ(User().GetString(MainPresenter::kCloseAction, u"none"), CString(u"none"));
    EXPECT_EQ(view->calls, std::vector<std::string>{"ShowClosingPrompt 0"});

    view->promptAnswer = {1, 0, 0};  // hide, ask again
    Emit(MainViewEvent::CloseRequested);
    EXPECT_EQ(User().GetInt(MainPresenter::kCloseAction, -1), 0);
    // The tips setting is the opposite of the prompt's last value: an answer of 0 for "do not ask
    // again" is stored as 1, and an answer of 1 as 0.
    EXPECT_EQ(User().GetInt(MainPresenter::kCloseTips, -1), 1);
    EXPECT_EQ(exits, 0);

    view->promptAnswer = {1, 1, 1};  // exit, do not ask again
    view->calls.clear();
    Emit(MainViewEvent::CloseRequested);
    EXPECT_EQ(User().GetInt(MainPresenter::kCloseAction, -1), 1);
    EXPECT_EQ(User().GetInt(MainPresenter::kCloseTips, -1), 0);
    // The prompt opens with 0 because the answer before stored the hiding action. The window is
    // hidden first, and the exit is asked for as well.
    EXPECT_EQ(view->calls, (std::vector<std::string>{"ShowClosingPrompt 0", "Show 0"}));
    EXPECT_EQ(exits, 1);
    // the next close acts at once
    view->calls.clear();
    Emit(MainViewEvent::CloseRequested);
    EXPECT_EQ(view->calls, std::vector<std::string>{"Show 0"});
    // The first exit was refused by OnQueryExit, so the presenter is still running and a second
    // close asks again.
    EXPECT_EQ(exits, 2);

    // The seven fields are stored in their order, separated by a comma and a space, which is the
    // form the placement is read from at the next start.
    MainViewEvent::WindowPlacement placement{10, 20, 330, 660, 2, 1, 3};
    Emit(MainViewEvent::SaveWindowPlacement, &placement);
    EXPECT_EQ(User().GetString(MainPresenter::kPlacement, u""), CString(u"10, 20, 330, 660, 2, 1, 3"));
}

TEST_F(MainPresenterTest, TwoNoticesShowOneAfterTheOtherAndTheLoopedSoundStopsAfterTheLast) {
    Start();
    // A confirmation is sent only while the session is connected, so the sign-in is needed for the
    // check further down.
    Session().SignIn();
    // The sound name picks the file: "urgentNotice" plays urgent_notice.mp3 in a loop, and "other"
    // plays notice.mp3.
    Notices().pending = {Notice(u"n1", u"urgentNotice", u"Alice"), Notice(u"n2", u"other")};
    Notices().NoticesLoaded.Emit();
    ASSERT_TRUE(view->openNotice);
    EXPECT_EQ(view->openNotice->id, CString(u"n1"));
    EXPECT_EQ(view->openNotice->title, CString(u"title n1"));
    EXPECT_EQ(view->openNotice->line1, CString(u"alert"));
    // The labels appear as their text keys. The time is cut to the minute, and the sender follows
    // after two spaces.
    EXPECT_EQ(U(view->openNotice->line2), "qrn_mem_time：2030-01-02 10:30  qrn_mem_user：Alice");
    EXPECT_EQ(view->openNotice->extra, CString(u"https://kx.test/n"));
    ASSERT_EQ(player.OpenedCount(), 1);
    EXPECT_EQ(player.PathOf(0), env.dir / "App/res/voice/urgent_notice.mp3");
    // looped: its end starts it again
    ASSERT_TRUE(player.EndOfStream(0));
    // The end of the stream is handled through the message queue, so the sound starts again only
    // once the messages are pumped.
    win32::PumpPendingMessages();
    EXPECT_EQ(player.Calls(0), (std::vector<std::string>{"Play", "SeekToStart", "Play"}));

    // confirmed: sent to the server, and its closing shows the next one
    view->EndNotice(0);
    EXPECT_EQ(Notices().checked, std::vector<CString>{u"n1"});
    Notices().AnswerCheck(0);
    EXPECT_TRUE(view->Saw("ShowToastTips qrn_mem_success"));
    // The first sound has been closed by the time the second notice is up. A closed player keeps
    // its number, so its calls can still be read under 0 and the next sound is 1.
    EXPECT_EQ(player.Calls(0).back(), "Closed");
    ASSERT_TRUE(view->openNotice);
    EXPECT_EQ(view->openNotice->id, CString(u"n2"));
    EXPECT_EQ(U(view->openNotice->line2), "qrn_mem_time：2030-01-02 10:30");
    ASSERT_EQ(player.OpenedCount(), 2);
    EXPECT_EQ(player.PathOf(1), env.dir / "App/res/voice/notice.mp3");

    view->EndNotice(-1);  // closed unconfirmed: nothing sent
    EXPECT_EQ(Notices().checked.size(), 1u);
    EXPECT_FALSE(view->openNotice);
    // A notice leaves the list when its window closes, whether it was confirmed or not. Otherwise
    // the same one would come up again as the front entry.
    EXPECT_TRUE(Notices().pending.empty());
    EXPECT_EQ(player.LivePlayers(), 0);
}

TEST_F(MainPresenterTest, NoticesConfirmedOfflineOrSilentOrHandledElsewhere) {
    Start();
    Notices().pending = {Notice(u"n1", u"none")};
    // A single new notice comes with its event, while NoticesLoaded carries nothing and makes the
    // presenter ask for the front entry. Both ways end in the same notice window.
    Notices().NoticeArrived.Emit(Notices().pending[0]);
    EXPECT_EQ(player.OpenedCount(), 0);  // "none" plays nothing
    view->EndNotice(0);  // not connected: nothing is sent
    EXPECT_TRUE(Notices().checked.empty());
    EXPECT_TRUE(view->Saw("ShowToastTips qrn_mem_fail"));

    Notices().pending = {Notice(u"n2", u"other")};
    Notices().NoticesLoaded.Emit();
    // The confirmation came from elsewhere, so the window closes and its sound stops without a
    // confirmation from here.
    Notices().NoticeConfirmed.Emit(u"n2");
    EXPECT_TRUE(view->Saw("CloseUrgentNotice n2"));
    EXPECT_FALSE(view->openNotice);
    EXPECT_EQ(player.LivePlayers(), 0);
}

TEST_F(MainPresenterTest, ALogoutHidesTheWindowAndLogsInAgainAfterTheHandlerReturned) {
    Start();
    Session().SignOut(3);  // the program's exit: nothing changes
    EXPECT_TRUE(view->calls.empty());

    // Set before the logout, so that the login it leads to fails and the end of the presenter can
    // be checked.
    loginResult = 0;
    Session().SignOut(0);
    EXPECT_EQ(view->calls, (std::vector<std::string>{"EndUrgentNotice", "SetLanguage 0", "Show 0", "SetStrokeWord 0"}));
    EXPECT_EQ(modes, std::vector<int>{1});  // not yet
    // The new login was posted by the logout handler and runs here. Run inside the handler, it
    // would hold up the session's own event until the login was over.
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(modes, (std::vector<int>{1, 0}));
    // A failed login after a logout ends the presenter just as a failed first one does.
    EXPECT_EQ(MainPresenter::Instance(), nullptr);  // that login failed
}

TEST_F(MainPresenterTest, TheNetworkGoingDownDisconnectsAndComingBackSendsPresenceOnline) {
    Start();
    Session().SignIn();
    std::vector<int> drops;
    struct Recorder {
        std::vector<int>* drops;
        void OnDrop(int reason) { drops->push_back(reason); }
    } recorder{&drops};
    Session().Disconnected.Connect(&recorder, &Recorder::OnDrop);
    network.Set(NLM_CONNECTIVITY_DISCONNECTED);
    // The change of the network reaches the presenter through the message queue, so nothing can be
    // expected before the pump.
    win32::PumpPendingMessages();
    EXPECT_EQ(drops, std::vector<int>{ICtrl_UserSession::kDisconnectNetwork});
    // A connection over IPv6 alone counts as being back online.
    network.Set(NLM_CONNECTIVITY_IPV6_INTERNET);
    win32::PumpPendingMessages();
    EXPECT_EQ(ModuleSingleton<InMemoryStatusCtrl>::s_instance->personalStatus, 2);
    // The recorder lives on this function's stack and the session lives longer, so the connection
    // must be taken off before the test returns.
    Session().Disconnected.Disconnect(&recorder, &Recorder::OnDrop);
}

TEST_F(MainPresenterTest, PageRequestsReachTheHandlerAndTheirRepliesThePage) {
    Start();
    // The fields are the request's name, its argument and the page's callback id. The id "cb7"
    // comes back as the first word of ExeCallback, and without an id there is nothing to call
    // back.
    MainViewEvent::PageRequestArgs withId{u"OnGetLanguage", u"", u"cb7"}, without{u"OnOpenMail", u"a@kx.test", u""};
    Emit(MainViewEvent::PageRequest, &withId);
    Emit(MainViewEvent::PageRequest, &without);
    ASSERT_EQ(web.requests.size(), 2u);
    EXPECT_TRUE(web.requests[1].reply.empty());
    EXPECT_EQ(web.requests[1].context, nullptr);
    EXPECT_EQ(web.requests[1].argument, CString(u"a@kx.test"));
    web.Answer(0, u"{\"language\":\"zh-CN\"}");
    EXPECT_EQ(view->calls, std::vector<std::string>{"ExeCallback cb7 {\"language\":\"zh-CN\"}"});

    // a reply after the presenter went is dropped
    Emit(MainViewEvent::PageRequest, &withId);
    MainPresenter::Destroy();
    view->calls.clear();
    // The third request is answered with its presenter gone. The view is still alive and
    // recording, so a reply that got through would show up in its calls.
    web.Answer(2, u"{}");
    EXPECT_TRUE(view->calls.empty());
}

TEST_F(MainPresenterTest, CallsNeedThePresenterAndOpenTheNumbersCallWindow) {
    // The user id comes first and the number second. CallNumberNoName passes a number without a
    // user.
    MainPresenter::CallNumber(u"", u"1001");  // no presenter: nothing
    EXPECT_EQ(CallPresenter::OpenCount(), 0u);
    Start();
    MainPresenter::CallNumberNoName(u"1001");
    MainPresenter::CallNumber(u"bob@kx.test", u"1002");
    // without the call assistant, each number in its own window, to be placed once its page loaded
    ASSERT_NE(CallPresenter::Find(u"1001"), nullptr);
    ASSERT_NE(CallPresenter::Find(u"1002"), nullptr);
    EXPECT_EQ(CallPresenter::Find(u"1002")->Param().userId, CString(u"bob@kx.test"));
    EXPECT_EQ(CallPresenter::Find(u"1002")->Param().type, CallWindowParam::kPlace);
    // rfind with position 0 matches only at the start of the text, so npos means the call is not a
    // result tip: neither call reported an error.
    for (const std::string& call : view->calls) EXPECT_EQ(call.rfind("ShowResultTips", 0), std::string::npos) << call;
}

// The conversation and profile windows a start command opens, recorded.
struct RecordingConversationWindows : IConversationWindows {
    std::vector<std::string> opened;
    void OpenChatSession(const CString& id, const CString& kind) override { opened.push_back("chat " + U(id) + " " + U(kind)); }
    void ShowInfo(const CString& id, const CString& kind) override { opened.push_back("info " + U(id) + " " + U(kind)); }
};

// Makes the part of a start command after the equals sign: the JSON text in URL-safe Base64, whose
// alphabet has neither a plus nor a slash.
CString Code(const std::string& json) { return StringHelper::Utf8ToCString(Base64::EncodeUrlSafe(json).c_str()); }

TEST_F(MainPresenterTest, StartCommandTextsRunTheirActionOrNothing) {
    RecordingConversationWindows windows;
    // The presenter keeps a pointer to this local object in a static place, so it is set back to
    // null at the end of the test.
    MainPresenter::SetConversationWindows(&windows);
    Start();
    std::vector<std::string> clicked;
    // Listens on the view's event next to the presenter. An app command shows itself as a click
    // event raised there, not as a call on the view.
    struct Clicks {
        std::vector<std::string>* out;
        void On(int code, void* argument) {
            if (code == MainViewEvent::AppClicked) out->push_back("app " + U(*static_cast<CString*>(argument)));
        }
    } clicks{&clicked};
    view->Event.Connect(&clicks, &Clicks::On);
    const CString session = Code(R"({"command":"openSession","data":{"id":"bob","type":"user"}})");
    struct Case {
        CString text;
        std::vector<std::string> done;  // view calls, windows opened and apps clicked, in that order
    } cases[] = {
        {u"/command=" + session, {"chat bob user"}},
        {u"command=" + session, {"chat bob user"}},
        {u"\"/command=" + session + u"\"", {"chat bob user"}},
        {u"Kestrix --quiet /command=  " + session + u" --then more", {"chat bob user"}},
        {u"/command=" + Code(R"({"command":"openSession","data":{"id":"r1","type":"chatroom"}})"), {"chat r1 chatroom"}},
        {u"/command=" + Code(R"({"command":"openSessionInfo","data":{"id":"bob","type":"user"}})"), {"info bob user"}},
        {u"/command=" + Code(R"({"command":"main"})"), {"Show 1"}},
        {u"/command=" + Code(R"({"command":"openContactView","data":{}})"), {"ShowMainTab 2", "Show 1"}},
        {u"/command=" + Code(R"({"command":"makeCall","data":{"number":"13800138000"}})"), {}},  // its call window
        // the application centre answers the click: not connected
        {u"/command=" + Code(R"({"command":"openApp","data":{"id":"app-7"}})"), {"ShowResultTips 0", "app app-7"}},
        // comments are allowed; values that are no texts read as empty
        {u"/command=" + Code("/* x */ {\"command\":\"openSession\",\"data\":{\"id\":7}}"), {"chat  "}},
        {u"/command=" + Code(R"({"command":"format"})"), {}},
        {u"/command=" + Code(R"({"command":5})"), {}},
        {u"/command=" + Code(R"(["command"])"), {}},
        {u"/command=" + Code(R"({"command":"main")"), {}},  // bad JSON
        {u"/command=%%%%", {}},                                 // bad Base64
        {u"/command=", {}},
        {u"/command " + session, {}},  // no "="
        {u"/open=" + session, {}},
        {u"/command=" + CString(std::u16string(StartCommandText::kMaxCodeChars + 1, u'A').c_str()), {}},
        {u"/command=" + Code(std::string(300, '[') + std::string(300, ']')), {}},  // too deep
    };
    for (const Case& c : cases) {
        // One case holds a code longer than the allowed maximum, so the text is cut to keep the
        // trace readable.
        SCOPED_TRACE(U(c.text).substr(0, 120));
        view->calls.clear();
        windows.opened.clear();
        clicked.clear();
        // The event takes a pointer to a text that is not const, so each case hands over its own
        // copy.
        CString text = c.text;
        Emit(MainViewEvent::CopyDataCommand, &text);
        std::vector<std::string> done = view->calls;
        // The three records are joined in a fixed order, not in the order things happened. For
        // openApp the tip therefore stands before the click, although the tip is the answer to the
        // click.
        done.insert(done.end(), windows.opened.begin(), windows.opened.end());
        done.insert(done.end(), clicked.begin(), clicked.end());
        EXPECT_EQ(done, c.done);
    }
    // while the login window is open it comes forward and the command is dropped
    LoginPresenter::SetRunnerForTesting(nullptr);
    RecordingLoginView::Register();
    std::vector<std::string> loginCalls;
    // Runs while the login window is open. It forgets what the opening recorded, sends a command
    // that would otherwise open a chat, and keeps what the login window was told.
    RecordingLoginView::modal = [&](RecordingLoginView& login) {
        login.calls.clear();
        CString text = u"/command=" + session;
        Emit(MainViewEvent::CopyDataCommand, &text);
        loginCalls = login.calls;
    };
    windows.opened.clear();
    Session().SignOut(0);
    // Runs the login that the logout posted. With the test runner taken away, this is the real
    // login code over the recording login view, and it calls the lambda above.
    env.Dispatcher().RunUntilIdle();
    // The lambda refers to this test's local variables, so it must not stay behind in the static
    // member.
    RecordingLoginView::modal = nullptr;
    EXPECT_TRUE(windows.opened.empty());
    EXPECT_EQ(loginCalls, std::vector<std::string>{"Show 1"});
    view->Event.Disconnect(&clicks, &Clicks::On);
    MainPresenter::SetConversationWindows(nullptr);
}

TEST_F(MainPresenterTest, TheProgramsOwnStartCommandRunsFiveSecondsAfterTheFirstLoginOnce) {
    RecordingConversationWindows windows;
    MainPresenter::SetConversationWindows(&windows);
    // The command line has to be in place before Start, since the five seconds count from the
    // first login.
    ModuleSingleton<CMyApp>::Get()->Init(u"/command=" + Code(R"({"command":"openSession","data":{"id":"bob","type":"user"}})"));
    Start();
    Advance(4999);
    EXPECT_TRUE(windows.opened.empty());
    Advance(1);
    EXPECT_EQ(windows.opened, std::vector<std::string>{"chat bob user"});
    // a second login does not run it again
    Session().SignOut(0);
    env.Dispatcher().RunUntilIdle();
    // Twice the delay of the first run, so a command started again by the second login would have
    // shown itself by now.
    Advance(10000);
    EXPECT_EQ(windows.opened.size(), 1u);
    MainPresenter::SetConversationWindows(nullptr);
}

}  // namespace

namespace tabs_test {
// Each language gets its own prefix on the key, so the title of a tab tells which of the three
// names was taken: "work" gives cn-work, tw-work or en-work.
MainTab Entry(const char16_t* key, int order, const char16_t* appJid = u"", const char16_t* url = u"", bool shown = true) {
    MainTab tab;
    tab.Id = key;
    tab.Name = CString(u"cn-") + key;
    tab.NameTw = CString(u"tw-") + key;
    tab.NameEn = CString(u"en-") + key;
    tab.AppJid = appJid;
    tab.Url = url;
    tab.Available = shown;
    tab.Order = order;
    return tab;
}
}  // namespace tabs_test

TEST_F(MainPresenterTest, TheConfiguredTabsShowInOrderAtMostFiveElseTheFourFixedOnes) {
    using tabs_test::Entry;
    // The entries are out of order on purpose. Sorted they are message, call, work, web, contact
    // and app. The hidden one has the lowest order, so if it counted it would come first and push
    // contact out.
    Org().mainTabs = {u"v1",
                      {Entry(u"app", 6), Entry(u"hidden", 0, u"", u"", false), Entry(u"call", 2),
                       Entry(u"web", 4), Entry(u"message", 1), Entry(u"work", 3, u"w@raroz.kx"), Entry(u"contact", 5)}};
    Apps().lists.notices[u"w@raroz.kx"].isNotify = u"true";
    StartWithTabs();
    struct Want {
        const char* key;
        int type;
        const char* title;
        std::string url;
        int redPoint;
        const char* appId;
    };
    // The known keys have types of their own, and other keys become web tabs of type 13. A tab
    // with an application starts on the default page, and one with neither application nor address
    // gets the error page. The red point of "work" comes from the notice flag set above.
    const Want want[] = {
        {"message", 9, "cn-message", "", 0, ""},
        {"call", 10, "cn-call", "", 0, ""},
        {"work", 13, "cn-work", WebPage("default.html"), 1, "w@raroz.kx"},
        {"web", 13, "cn-web", WebPage("error.html"), 0, ""},  // a web tab without address
        {"contact", 11, "cn-contact", "", 0, ""},             // the sixth visible entry is left out
    };
    ASSERT_EQ(view->mainTabs.size(), std::size(want));
    auto tab = view->mainTabs.begin();
    for (const Want& w : want) {
        SCOPED_TRACE(w.key);
        EXPECT_EQ(U(tab->key), w.key);
        EXPECT_EQ(tab->type, w.type);
        EXPECT_EQ(U(tab->title), w.title);
        EXPECT_EQ(U(tab->url), w.url);
        EXPECT_EQ(tab->redPoint, w.redPoint);
        EXPECT_EQ(U(tab->appId), w.appId);
        EXPECT_FALSE(tab->iconPath.IsEmpty());
        ++tab;
    }
    // The identity links are asked for only after AppsLoaded, so building the row alone must ask
    // for none.
    EXPECT_TRUE(Apps().identities.empty());  // the applications are not loaded yet

    // a configuration with an empty version, or none visible: the four fixed tabs
    for (const MainTabConfig& config : {MainTabConfig{u"", {Entry(u"work", 1, u"w@raroz.kx")}},
                                        MainTabConfig{u"v2", {Entry(u"x", 1, u"", u"", false)}}}) {
        // The first configuration has a visible tab but an empty version, the second has a version
        // but no visible tab. Either one is enough to fall back to the fixed row.
        Org().mainTabs = config;
        Org().MainTabsChanged.Emit();
        Advance(300);
        std::vector<std::string> keys;
        for (const MainTabItem& t : view->mainTabs) keys.push_back(U(t.key) + " " + std::to_string(t.type));
        EXPECT_EQ(keys, (std::vector<std::string>{"message 9", "call 10", "contact 11", "app 12"}));
    }
}

TEST_F(MainPresenterTest, TabNamesAndPagesFollowTheLanguage) {
    using tabs_test::Entry;
    Org().mainTabs = {u"v1", {Entry(u"work", 1, u"w@raroz.kx"), Entry(u"web", 2)}};
    const struct {
        const char* setting;
        const char* work;
        const char* defaultPage;
        const char* errorPage;
    } cases[] = {{"TW", "tw-work", "default_tw.html", "error_tw.html"}, {"EN", "en-work", "default_en.html", "error_en.html"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        env.WritePublicConfig(std::string("[AppInfo]\r\nLanguage=") + c.setting + "\r\n");
        // Only the first round starts the presenter. The second changes the language file under a
        // running one, so the rebuild itself has to read the language again.
        if (!view) StartWithTabs();
        Org().MainTabsChanged.Emit();
        Advance(300);
        ASSERT_EQ(view->mainTabs.size(), 2u);
        EXPECT_EQ(U(view->mainTabs.front().title), c.work);
        EXPECT_EQ(U(view->mainTabs.front().url), WebPage(c.defaultPage));
        EXPECT_EQ(U(view->mainTabs.back().url), WebPage(c.errorPage));
    }
}

TEST_F(MainPresenterTest, AnApplicationTabShowsTheDefaultPageUntilItsIdentityLink) {
    using tabs_test::Entry;
    Org().mainTabs = {u"v1", {Entry(u"message", 1), Entry(u"work", 2, u"w@raroz.kx"), Entry(u"mail", 3, u"m@raroz.kx")}};
    StartWithTabs();
    EXPECT_EQ(U(std::next(view->mainTabs.begin())->url), WebPage("default.html"));
    Apps().AppsLoaded.Emit();
    // The two tabs with an application are asked for in the order of the row, and the message tab,
    // which has none, is not. The MAIN_TAB mark comes back with the link and tells this request
    // from those of other callers.
    EXPECT_EQ(Apps().identities, (std::vector<CString>{u"w@raroz.kx MAIN_TAB", u"m@raroz.kx MAIN_TAB"}));

    Apps().AppUrlReady.Emit(AppOpenUrl{u"w@raroz.kx", u"https://apps.kx.test/w?userIdentify=1", u"MAIN_TAB"});
    Apps().AppUrlReady.Emit(AppOpenUrl{u"w@raroz.kx", u"https://other", u"MAIN_CONV"});  // another caller's
    Apps().AppUrlReady.Emit(AppOpenUrl{u"w@raroz.kx", u"", u"MAIN_TAB"});
    // Only the flag reaches the tab: "true" with a count of 3 gives 1, and "false" gives 0. An
    // application without a tab changes nothing.
    Apps().AppNoticeChanged.Emit(AppNoticeChange{u"m@raroz.kx", u"true", u"3"});
    Apps().AppNoticeChanged.Emit(AppNoticeChange{u"m@raroz.kx", u"false", u"0"});
    Apps().AppNoticeChanged.Emit(AppNoticeChange{u"other@raroz.kx", u"true", u"1"});
    // the tabs' calls (the application centre's own go alongside)
    auto tabCalls = [&] {
        std::vector<std::string> out;
        for (const std::string& call : view->calls)
            if (call.rfind("InitMainTabAppUrl", 0) == 0 || call.rfind("UpdateMainTabAppUnread", 0) == 0) out.push_back(call);
        return out;
    };
    EXPECT_EQ(tabCalls(), (std::vector<std::string>{"InitMainTabAppUrl w@raroz.kx https://apps.kx.test/w?userIdentify=1",
                                                     "UpdateMainTabAppUnread m@raroz.kx 1",
                                                     "UpdateMainTabAppUnread m@raroz.kx 0"}));
    view->calls.clear();
    Apps().identities.clear();

    // removed: the default page again; updated: asked again when it has an address, else the default page
    Apps().AppsDeleted.Emit(std::vector<CString>{u"m@raroz.kx", u"other@raroz.kx"});
    AppInfo withUrl, without, other;
    withUrl.jid = u"w@raroz.kx";
    withUrl.url = u"https://apps.kx.test/w";
    without.jid = u"m@raroz.kx";
    other.jid = u"other@raroz.kx";
    other.url = u"https://x";
    // The first entry has an address, so its identity link is asked for again. The second has
    // none, so its tab goes to the default page. The third has no tab and is passed over.
    Apps().AppsUpdated.Emit(std::vector<AppInfo>{withUrl, without, other});
    CString frame = u"w@raroz.kx";
    Emit(MainViewEvent::ErrorPageReload, &frame);
    EXPECT_EQ(tabCalls(), (std::vector<std::string>{"InitMainTabAppUrl m@raroz.kx " + WebPage("default.html"),
                                                     "InitMainTabAppUrl m@raroz.kx " + WebPage("default.html")}));
    EXPECT_EQ(Apps().identities, (std::vector<CString>{u"w@raroz.kx MAIN_TAB", u"w@raroz.kx MAIN_TAB"}));

    // a rebuild once the applications are loaded asks for the links at once
    Apps().identities.clear();
    Org().MainTabsChanged.Emit();
    Advance(300);
    EXPECT_EQ(Apps().identities, (std::vector<CString>{u"w@raroz.kx MAIN_TAB", u"m@raroz.kx MAIN_TAB"}));
    // after a logout they wait for the application list again
    loginResult = 1;
    Session().SignOut(0);
    env.Dispatcher().RunUntilIdle();
    // Cleared after the new login, so that what is checked below can come only from the new tab
    // row.
    Apps().identities.clear();
    Advance(300);
    EXPECT_TRUE(view->Saw("InitMainTab 3"));
    EXPECT_TRUE(Apps().identities.empty());
}

TEST_F(MainPresenterTest, TriggersWithin300MsGiveOneRebuild) {
    using tabs_test::Entry;
    Org().mainTabs = {u"v1", {Entry(u"message", 1), Entry(u"work", 2, u"w@raroz.kx")}};
    StartWithTabs();
    auto* avatars = ModuleSingleton<RecordingAvatarCtrl>::s_instance;
    // The triggers fall at 0, 29 and so on up to 261 ms, and the loop ends at 290 ms. That is
    // short of 300 ms even counted from the first one, so nothing may have been built yet.
    for (int i = 0; i < 10; ++i) {
        if (i % 2) Org().MainTabsChanged.Emit();
        else avatars->AvatarChanged.Emit(CString(u"work"));  // the icon of a tab
        Advance(29);
    }
    EXPECT_TRUE(view->calls.empty());
    // This reaches 589 ms, which is more than 300 ms after the last trigger at 261 ms. One rebuild
    // is due by now, and just one may be recorded.
    Advance(299);
    std::erase(view->calls, "InitSubscribe 0");  // a picture changed: the subscriptions are listed again
    EXPECT_EQ(view->calls, (std::vector<std::string>{"InitMainTab 2", "InitMainTabContent 2"}));
    view->calls.clear();
    avatars->AvatarChanged.Emit(CString(u"someone"));  // not a tab's
    Advance(1000);
    // Looks for the rebuild alone instead of expecting no calls, because a changed picture may
    // still have the subscriptions listed again.
    EXPECT_FALSE(view->Saw("InitMainTab 2"));
}
