// The head of the main window over a recording main window, the in-memory directory and presences,
// a scripted session, calls, configuration and version check, and the manual clock.
#include "Presenter/Main/MainInfo.h"

#include <memory>

#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/Timer.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Base/Watermark.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Main/testing/RecordingMainView.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/testing/FakeDesktop.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace maininfotest {

// The test sets newVersion and force to choose what the version check reports, and ends counts how
// often the update task was closed. Both queries drop the reply and delete the context, because a
// query hands over its context and no answer will follow to carry it on.
class OfferedUpdate : public ICtrl_Update, public ModuleImpl<OfferedUpdate> {
public:
    void QueryVersion(ReplyFn, AsyContext* context) override { delete context; }
    void QueryInstallation(ReplyFn, AsyContext* context) override { delete context; }
    const VersionInfo* GetVersionInfo() override { return nullptr; }
    int HasNewVersion() override { return newVersion; }
    int IsForceUpdate() override { return force; }
    void EndUpdateTask() override { ++ends; }
    int newVersion = 0, force = 0, ends = 0;
};

class WindowsStandIn : public IConversationWindows {
public:
    void OpenChatSession(const CString&, const CString&) override {}
    void ShowInfo(const CString&, const CString&) override {}
    void ShowUpdateWindow() override { ++updateWindows; }
    int updateWindows = 0;
};

class MainInfoTest : public CommonCallFixture {
protected:
    // The doubles are registered before the base SetUp runs, and the account and its card are in
    // place before MainInfo is built. The part comes last, so whatever it looks up while being
    // built is already there.
    void SetUp() override {
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        RegisterModuleOf<ICtrl_Update, OfferedUpdate>();
        RegisterModuleOf<ITimer, CTimer>();
        CommonCallFixture::SetUp();
        GetUserFolders().bareJid = kMe;
        Card(kMe, {{u"name", u"", u"Me <b>"}, {u"englishName", u"", u"Mei"}, {u"signature", u"", u"hello"}});
        MainPresenter::SetConversationWindows(&windows);
        info = std::make_unique<MainInfo>(&view);
    }
    // The part goes first, while the view, the modules and the windows it works with still exist.
    // The two static hooks are cleared because they would otherwise keep pointing at a test's
    // locals and at the windows member after the fixture is gone.
    void TearDown() override {
        info.reset();
        InfoPresenter::SetShowInfoForTesting(nullptr);
        MainPresenter::SetConversationWindows(nullptr);
        CommonCallFixture::TearDown();
    }
    // Moving the clock is half of the step. The pending messages are pumped as well, so that work
    // posted to the message queue is done before the test looks at the view.
    void Advance(int ms) {
        clock.Advance(static_cast<std::uint64_t>(ms));
        win32::PumpPendingMessages();
    }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ScriptedCallCtrl& Calls() { return *ModuleSingleton<ScriptedCallCtrl>::s_instance; }
    ScriptedConfigCtrl& Config() { return *ModuleSingleton<ScriptedConfigCtrl>::s_instance; }
    OfferedUpdate& Update() { return *ModuleSingleton<OfferedUpdate>::s_instance; }
    // Storing a presence and announcing it are separate steps. Tests that read the state directly
    // call SetPresence alone, while those that wait for a redraw need the signal too.
    void Presence(const CString& id, int value) {
        Status().SetPresence(id, u"kx", value);
        Status().StatusChanged.Emit({id});
    }
    // The arguments live on this stack frame, so the pointer given to the handlers is good only
    // until Emit2 returns.
    void Command(int command) {
        MainViewEvent::MenuCommandArgs args{command, CString()};
        view.Event.Emit2(MainViewEvent::MenuCommand, &args);
    }

    win32::ManualTickSource clock;
    win32::FakeDesktop desktop;
    RecordingMainView view;
    WindowsStandIn windows;
    // Declared last, so that even without TearDown it would be destroyed before the view and the
    // windows it refers to.
    std::unique_ptr<MainInfo> info;
};

// The delay starts again with each change. Counted from the first presence, the others follow at
// 300 and 600 ms and the avatar at 900 ms, so the second head is due at 1900 ms. A delay that ran
// from the first change would redraw at 1000 ms and fail the check made at 1899 ms.
TEST_F(MainInfoTest, ABurstOfChangesRedrawsTheHeadOnceASecondAfterTheLast) {
    info->InitAfterLogin();
    Advance(999);
    EXPECT_TRUE(view.heads.empty());
    Advance(1);
    ASSERT_EQ(view.heads.size(), 1u);

    for (int i = 0; i < 3; ++i) {
        // The value goes 1, 3, 1, so each round differs from the one before it.
        Presence(kMe, i == 1 ? 3 : 1);
        Advance(300);
    }
    Avatars().AvatarChanged.Emit(kMe);
    Advance(999);
    EXPECT_EQ(view.heads.size(), 1u);
    Advance(1);
    ASSERT_EQ(view.heads.size(), 2u);

    // changes about others never redraw
    Presence(u"bob@kx.test", 1);
    Avatars().AvatarChanged.Emit(u"bob@kx.test");
    // Five seconds is well past the one second delay, so a redraw that was merely waiting would
    // show up here.
    Advance(5000);
    EXPECT_EQ(view.heads.size(), 2u);
}

TEST_F(MainInfoTest, TheHeadShowsNamesPresenceAndTheVersionMark) {
    // The value is what a resource reports, the presence is what the head shows for it: 1 on
    // either resource gives 0, 3 gives 2, and with both resources at 0 the head shows 1.
    const struct {
        CString resource;
        int value;
        int presence;
    } cases[] = {{u"kx", 1, 0}, {u"kx", 3, 2}, {u"KX_Mobile", 1, 0}, {u"kx", 0, 1}};
    for (const auto& c : cases) {
        // Both resources are put back to 0 first, or the presence left by the previous case could
        // decide this one.
        Status().SetPresence(kMe, u"kx", 0);
        Status().SetPresence(kMe, u"KX_Mobile", 0);
        Status().SetPresence(kMe, c.resource, c.value);
        EXPECT_EQ(MainInfo::MakePersonalInfo().presence, c.presence) << U(c.resource) << c.value;
    }
    PersonalInfo head = MainInfo::MakePersonalInfo();
    EXPECT_EQ(head.account, u"me");
    // The name reaches the head with its angle brackets as they are, neither escaped nor stripped.
    EXPECT_EQ(head.name, u"Me <b>");
    EXPECT_EQ(head.additionalName, u"Mei");
    EXPECT_EQ(head.signature, u"hello");
    EXPECT_TRUE(head.latestVersion);

    // The card still holds both values, but their show mode is hide, so the head must leave them
    // empty rather than copy them.
    Card(kMe, {{u"name", u"", u"Me"}, {u"englishName", u"", u"Mei"}, {u"signature", u"", u"hello"}},
         {ShowMode(u"englishName", u"", u"hide"), ShowMode(u"signature", u"", u"hide")});
    Update().newVersion = 1;
    head = MainInfo::MakePersonalInfo();
    EXPECT_EQ(head.additionalName, u"");
    EXPECT_EQ(head.signature, u"");
    EXPECT_FALSE(head.latestVersion);
}

// The new text is compared with the signature on the user's own card, which SetUp fills with
// hello. Sending that same text leaves no change behind, while a different one leaves exactly one.
TEST_F(MainInfoTest, TheSignatureIsSentOnlyWhenItChanged) {
    CString same = u"hello";
    view.Event.Emit2(MainViewEvent::SignatureChanged, &same);
    EXPECT_TRUE(Org().selfChanges.empty());
    CString changed = u"busy today";
    view.Event.Emit2(MainViewEvent::SignatureChanged, &changed);
    ASSERT_EQ(Org().selfChanges.size(), 1u);
    EXPECT_EQ(Org().selfChanges[0].value, u"busy today");
}

TEST_F(MainInfoTest, PresenceCommandsNeedTheLoginAndOfflineUnregistersTheSipAccount) {
    // None of the three commands stores -1, so finding it afterwards proves that neither command
    // wrote a status before the sign-in.
    Status().personalStatus = -1;
    Command(MainInfo::kCmdOnline);
    Command(MainInfo::kCmdAway);
    EXPECT_EQ(Status().personalStatus, -1) << "not signed in";
    Session().SignIn();
    Command(MainInfo::kCmdAway);
    EXPECT_EQ(Status().personalStatus, 3);
    Command(MainInfo::kCmdOnline);
    EXPECT_EQ(Status().personalStatus, 2);
    // Away and online leave the call account registered. Offline alone raises the count, from 0 to
    // 1.
    EXPECT_EQ(Calls().unregisters, 0);
    Command(MainInfo::kCmdOffline);
    EXPECT_EQ(Status().personalStatus, 0);
    EXPECT_EQ(Calls().unregisters, 1);

    // Earlier steps may have left lines in the list, and the comparison below expects the menu
    // call to be the only one.
    view.calls.clear();
    Status().SetPresence(kMe, u"kx", 3);
    view.Event.Emit2(MainViewEvent::PresenceMenuClicked, nullptr);
    EXPECT_EQ(view.calls, std::vector<std::string>{"ShowPresenceMenu 1 1 0 0 0 0 1"});

    std::vector<std::pair<CString, int>> shown;
    // The lambda holds a reference to the local list, which is why TearDown removes the hook.
    InfoPresenter::SetShowInfoForTesting([&](const CString& id, int kind) { shown.push_back({id, kind}); });
    view.Event.Emit2(MainViewEvent::HeadClicked, nullptr);
    EXPECT_EQ(shown, (std::vector<std::pair<CString, int>>{{kMe, 0}}));
    view.Event.Emit2(MainViewEvent::NeedUpdateConfirmed, nullptr);
    EXPECT_EQ(Session().requests.back(), "Logout 0 0");
}

// The decision comes from the update module's force flag, not from the event's payload: the same
// version object opens nothing at first and a window once force is 1. The two forced events open
// one window each, yet over all three events the update task is ended just once.
TEST_F(MainInfoTest, AForcedVersionShowsTheUpdateWindowAndEndsTheUpdateTask) {
    VersionInfo version;
    Update().VersionChanged.Emit(&version);
    EXPECT_EQ(windows.updateWindows, 0);
    Update().force = 1;
    Update().VersionChanged.Emit(&version);
    VersionQueryReply reply;
    Update().NewVersionAtConnect.Emit(&reply);
    EXPECT_EQ(windows.updateWindows, 2);
    EXPECT_EQ(Update().ends, 1);
}

// With the switch off, the first pass still reaches the view, with an empty text. After the
// configuration changes, the signal alone brings the second text, without another InitAfterLogin.
TEST_F(MainInfoTest, TheWatermarkFollowsTheServerSwitch) {
    Session().SignIn();
    GetUserFolders().typedAccount = u"me";
    info->InitAfterLogin();
    ASSERT_EQ(view.watermarks.size(), 1u);
    EXPECT_EQ(view.watermarks[0], u"");
    Config().generalConfig[u"watermark.enable"] = u"true";
    Config().systemProperties[u"custom.desktop.watermark"] = u"true";
    PropertyList properties{{u"watermark.enable", u"true"}};
    Config().PropertiesUpdated.Emit(&properties);
    ASSERT_EQ(view.watermarks.size(), 2u);
    // Eight characters cover the account, a space and the first five characters of the name. What
    // follows them is left unchecked.
    EXPECT_EQ(view.watermarks[1].Left(8), u"me Me <b");
    info.reset();  // the view leaves the watermarked list with its part
    CommonCall::UpdateAllWatermarks();
    EXPECT_EQ(view.watermarks.size(), 2u);
}

}  // namespace maininfotest
