// The tray part over a recording tray icon, a scripted session, presences the test sets, a desktop of
// the test's making (idle time, windows in front, monitors) and the manual clock.
#include "Presenter/Main/MainTray.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <memory>

#include "Module/Org/testing/InMemoryOrgCtrl.h"
#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Module/Status/testing/InMemoryStatusCtrl.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/UnreadImCache.h"
#include "Presenter/Login/LoginPresenter.h"
#include "Presenter/Main/ITrayIconView.h"
#include "Presenter/Main/ImNotifyPresenter.h"
#include "Presenter/Main/MainViewEvent.h"
#include "Presenter/Main/testing/RecordingImNotifyView.h"
#include "Presenter/Main/testing/RecordingMainView.h"
#include "base/IniSettings.h"
#include "base/StringHelper.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/testing/FakeDesktop.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace maintraytest {

constexpr const char16_t* kMe = u"me@kx.test";

// The icon requests in order, by key ("-" for the empty icon).
class RecordingTray : public ITrayIconView {
public:
    static RecordingTray* last;
    RecordingTray() { last = this; }
    void CreateView(int, int) override {}
    void CloseView() override { closed = true; }
    void Reserved() override {}
    void ReleaseView() override { released = true; }  // the test keeps the object
    void SetTheme(const ThemeData&, int) override {}
    void SetTip(const CString& text) override { tip = text; }
    int SetIcon(const TrayIconRequest& request) override {
        keys.push_back(request.key.IsEmpty() ? "-" : U(request.key));
        return 1;
    }
    void RemoveIcon() override {}
    void ShowIcon(const TrayIconRequest& request) override { SetIcon(request); }
    int GetIconRect(RECT* rect) override {
        *rect = RECT{1800, 1050, 1816, 1066};
        return 1;
    }
    std::vector<std::string> keys;
    CString tip;
    bool closed = false;
    bool released = false;
};
RecordingTray* RecordingTray::last = nullptr;

class MainTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IStatusCtrl, InMemoryStatusCtrl>();
        RegisterModuleOf<IOrgCtrl, InMemoryOrgCtrl>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserConfig()->SetPath(W(env.dir / "user.ini"));
        GetUserFolders().bareJid = kMe;
        RegisterView<ITrayIconView, RecordingTray>();
        RecordingImNotifyView::Register();
        tray = std::make_unique<MainTray>(&view);
        icon.reset(RecordingTray::last);
        popup.reset(RecordingImNotifyView::last);
    }
    void TearDown() override {
        tray.reset();
        MainTray::SetRandomForTesting(nullptr);
        LoginPresenter::SetRunnerForTesting(nullptr);
        UnreadImCache::DestroyInstance();
        ViewRegistry::Instance().Reset();
    }
    void Advance(int ms) {
        clock.Advance(static_cast<std::uint64_t>(ms));
        win32::PumpPendingMessages();
    }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    InMemoryStatusCtrl& Status() { return *ModuleSingleton<InMemoryStatusCtrl>::s_instance; }
    // The user's own presence on this computer, announced.
    void Presence(int value) {
        Status().SetPresence(kMe, u"kx", value);
        Status().StatusChanged.Emit({kMe});
    }
    // Signed in and online, the icon's requests so far forgotten.
    void Online() {
        Session().SignIn();
        Presence(1);
        Advance(0);
        icon->keys.clear();
        Status().personalStatus = -1;
    }

    win32::ManualTickSource clock;
    win32::FakeDesktop desktop;
    AppEnvironment env;
    RecordingMainView view;
    std::unique_ptr<MainTray> tray;
    std::unique_ptr<RecordingTray> icon;
    std::unique_ptr<RecordingImNotifyView> popup;
};

TEST_F(MainTrayTest, TheReconnectionWaitsFifteenSecondsAndUpToFiveMorePerEarlierAttempt) {
    const struct {
        int attempts, r, ms;
    } cases[] = {
        {0, 0, 15000}, {0, 32767, 15000}, {1, 0, 15000}, {1, 32767, 20000}, {1, 16384, 18000},
        {10, 32767, 65000}, {10, 16384, 40000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainTray::ReconnectDelayMs(c.attempts, c.r), c.ms) << c.attempts << " " << c.r;

    // a dropped connection: offline at once, a reconnection 15 s later, online when connected
    MainTray::SetRandomForTesting([] { return 32767; });
    Online();
    Session().Drop(1);
    EXPECT_EQ(tray->State(), MainTray::kOffline);
    EXPECT_EQ(icon->keys.back(), "OfflineIcon");
    Advance(14999);
    EXPECT_EQ(Status().personalStatus, -1);
    Advance(1);
    EXPECT_EQ(Status().personalStatus, 2);  // presence online makes the session connect again
    EXPECT_EQ(tray->State(), MainTray::kConnecting);
    EXPECT_EQ(tray->Attempts(), 1);
    // still down: the next wait may be longer
    Session().Drop(1);
    Advance(19999);
    EXPECT_EQ(tray->Attempts(), 1);
    Advance(1);
    EXPECT_EQ(tray->Attempts(), 2);
    Session().SignIn();
    EXPECT_EQ(tray->Attempts(), 0);
    Presence(1);
    Advance(0);
    EXPECT_EQ(icon->keys.back(), "OnlineIcon");
}

TEST_F(MainTrayTest, ADisconnectionWhileTheLoginWindowSignsInChangesNothingAndReasonZeroSchedulesNothing) {
    Online();
    LoginPresenter::SetRunnerForTesting([this](int) {
        Session().Drop(1);
        return 0;
    });
    LoginPresenter::Run(0);
    EXPECT_EQ(tray->State(), MainTray::kOnline);
    Session().Drop(0);
    EXPECT_EQ(tray->State(), MainTray::kOffline);
    Advance(70000);
    EXPECT_EQ(Status().personalStatus, -1);
}

TEST_F(MainTrayTest, IdleTimeSetsAwayAtExactlyTheSettingAndInputEndsItWithinFiveSeconds) {
    GetUserConfig()->SetInt(MainTray::kAutoAwayTime, 2);
    Online();
    desktop.idleMs = 0;
    Advance(20000 - 1);  // keep the idle time in step with the clock from here
    // the check runs every 20 s: idle 119999 ms is not away, 120000 ms is
    desktop.idleMs = 119999;
    Advance(1);
    EXPECT_EQ(Status().personalStatus, -1);
    Advance(19999);
    desktop.idleMs = 120000;
    Advance(1);
    EXPECT_EQ(Status().personalStatus, 3);
    Presence(3);
    EXPECT_EQ(icon->keys.back(), "AwayIcon");
    // input: online again at the next five-second check
    desktop.idleMs = 10;
    Advance(4999);
    EXPECT_EQ(Status().personalStatus, 3);
    Advance(1);
    EXPECT_EQ(Status().personalStatus, 2);
}

TEST_F(MainTrayTest, AWindowCoveringASecondMonitorExactlyIsFullScreenButTheDesktopsOwnWindowsAreNot) {
    win32::MonitorFacts second;
    second.monitor = RECT{1920, 0, 3840, 1200};
    second.work = RECT{1920, 0, 3840, 1160};
    desktop.monitors.push_back(second);
    desktop.windowRects = {{0x101, RECT{1920, 0, 3840, 1200}}, {0x105, RECT{1920, 0, 3840, 1199}},
                           {0x109, RECT{0, 0, 1920, 1080}}, {0x10d, RECT{0, 0, 1920, 1080}}};
    desktop.windowClasses[0x109] = u"WorkerW";
    desktop.shell = 0x10d;
    const struct {
        std::uint64_t front;
        bool away;
    } cases[] = {{0x105, false}, {0x109, false}, {0x10d, false}, {0x101, true}};
    Online();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.front);
        desktop.foreground = c.front;
        Advance(20000);
        EXPECT_EQ(Status().personalStatus == 3, c.away);
    }
    // the window leaves the front: online within five seconds, without input
    Presence(3);
    desktop.foreground = 0x109;
    Advance(5000);
    EXPECT_EQ(Status().personalStatus, 2);
}

TEST_F(MainTrayTest, WaitingMessagesBlinkTheSendersPictureAndHoveringShowsThePopup) {
    Online();
    ImMsg msg;
    msg.Id = u"m1";
    msg.SessionId = u"bob@kx.test";
    UnreadImCache::Instance()->Add(msg, false);
    Advance(530);
    Advance(530);
    ASSERT_GE(icon->keys.size(), 2u);
    TwoStringRecord avatar;
    CommonCall::GetSessionAvatar(u"bob@kx.test", avatar);
    ASSERT_FALSE(avatar.avatar.key.IsEmpty());
    EXPECT_EQ(icon->keys[0], "-");  // the empty half of the blink, then the sender's picture
    EXPECT_EQ(icon->keys[1], U(avatar.avatar.key));
    EXPECT_EQ(popup->iconRect.left, 1800);
    icon->Event.Emit(2);
    EXPECT_EQ(popup->calls.back(), "ShowPopup 1");
    // read: the icon stands still on the presence
    UnreadImCache::Instance()->RemoveSession(u"bob@kx.test");
    EXPECT_EQ(icon->keys.back(), "OnlineIcon");
    const size_t before = icon->keys.size();
    Advance(2000);
    EXPECT_EQ(icon->keys.size(), before);
}

TEST_F(MainTrayTest, TheServersReasonShowsATenthOfASecondLaterAndTheMenuSignsOutOrGoesOffline) {
    const struct {
        int reason;
        const char16_t* serverText;
        const char* shown;  // null: no notice
    } cases[] = {
        {3, u"", "ShowLogoutNotice 6"},         {7, u"", "ShowLogoutNotice 3"},
        {11, u"", nullptr},                     // a stream error without a type: reconnected
        {14, u"", "ShowLogoutNotice 8"},        {5, u"locked by admin", "ShowLogoutNotice 8"},  // the server's own text
        {4, u"", "ShowLoginConflict"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        Online();
        view.calls.clear();
        Session().streamError[0] = c.serverText;
        Session().Drop(c.reason);
        if (c.reason != 4) {
            Advance(99);
            EXPECT_TRUE(view.calls.empty());
            Advance(1);
        }
        EXPECT_EQ(view.calls, c.shown ? std::vector<std::string>{c.shown} : std::vector<std::string>{});
        EXPECT_EQ(tray->State(), MainTray::kOffline);
    }
    Session().streamError[0] = u"";

    // "offline" stops the reconnection; "logout" signs out unless the login window is running
    Session().Drop(1);
    MainViewEvent::MenuCommandArgs offline{63, CString()};
    view.Event.Emit2(MainViewEvent::MenuCommand, &offline);
    EXPECT_EQ(Status().personalStatus, 0);
    Advance(70000);
    EXPECT_EQ(Status().personalStatus, 0);
    Session().requests.clear();
    MainViewEvent::MenuCommandArgs logout{69, CString()};
    view.Event.Emit2(MainViewEvent::MenuCommand, &logout);
    EXPECT_EQ(Session().requests, std::vector<std::string>{"Logout 0 1"});
}


// The tray's presence menu is the head's: the second service's entries for an agent only, "online"
// offered while he is offline (customer-service state 0) and "offline" while he is online.
TEST_F(MainTrayTest, ThePresenceMenuOffersTheServiceEntriesOfAnAgentAsTheHeadDoes) {
    const struct {
        int state;
        const char* menu;  // ... secondServiceAgent secondServiceOnline
    } cases[] = {{ICtrl_UserSession::kServiceUnknown, "ShowPresenceMenu 1 0 0 0 0 0 1"},
                 {ICtrl_UserSession::kServiceBusy, "ShowPresenceMenu 1 0 0 0 0 1 0"},
                 {ICtrl_UserSession::kServiceNormal, "ShowPresenceMenu 1 0 0 0 0 1 1"}};
    Online();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Session().customerService = c.state;
        view.calls.clear();
        icon->Event.Emit(3);  // a right click on the icon
        EXPECT_EQ(view.calls, std::vector<std::string>{c.menu});
    }
}

// After a logout the tip names nobody: the caption again, and a late card of the user before changes
// nothing.
TEST_F(MainTrayTest, TheTipForgetsTheUserAtTheLogout) {
    VCard card;
    card.Id = kMe;
    card.AddAttr(u"name", u"", u"Me Myself");
    const VCard& mine = ModuleSingleton<InMemoryOrgCtrl>::s_instance->AddVCard(std::move(card));
    Online();
    EXPECT_EQ(U(icon->tip), "Me Myself");
    Session().Logout(0, 1);
    EXPECT_EQ(U(icon->tip), "");
    ModuleSingleton<InMemoryOrgCtrl>::s_instance->VCardChanged.Emit(nullptr, &mine);
    EXPECT_EQ(U(icon->tip), "") << "the user before";
}
}  // namespace maintraytest

namespace maintraytest {

TEST_F(MainTrayTest, EachConnectionAsksTheSkinColourAndAnAnswerAfterTheTrayWentChangesNothing) {
    IniSettings* app = GetModule<IConfig>()->GetAppConfig();
    std::filesystem::create_directories(std::filesystem::path(StringHelper::CStringToUtf8(app->GetPath())).parent_path());
    Session().SignIn();
    ASSERT_TRUE(Session().AnswerSystemProperty(0, {{u"client.ui.skin.code", u"3"}, {u"other", u"9"}}));
    EXPECT_EQ(app->GetInt(u"Options.SkinColor", -1), 3);

    // an error keeps the setting
    Session().Drop(1);
    Session().SignIn();
    ASSERT_TRUE(Session().AnswerSystemProperty(500, {{u"client.ui.skin.code", u"5"}}));
    EXPECT_EQ(app->GetInt(u"Options.SkinColor", -1), 3);

    // the tray is gone before the answer
    Session().Drop(1);
    Session().SignIn();
    tray.reset();
    EXPECT_TRUE(icon->closed);
    EXPECT_TRUE(icon->released);  // the icon's window object goes with the tray
    ASSERT_TRUE(Session().AnswerSystemProperty(0, {{u"client.ui.skin.code", u"7"}}));
    EXPECT_EQ(app->GetInt(u"Options.SkinColor", -1), 3);
}

}  // namespace maintraytest
