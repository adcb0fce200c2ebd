// The settings presenter against a recording settings window (made through the view registry), the
// user's and the public settings files, a scripted session, configuration, call and file controllers,
// and the manual dispatcher that runs the jobs' threads: the record the page shows, the switches and hot
// keys written back, the language change, the theme, the window's life, and the maintenance jobs over
// real folders (the cache's size, clearing, the problem check with its packing and upload).
#include "Presenter/Set/SetPresenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Module/File/testing/RecordingFileCtrl.h"
#include "Module/Service/Ctrl_/BGTask.h"
#include "Module/Service/Ctrl_/ICtrl_Notify.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Service/HotKeyManager.h"
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ListedFriends.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Set/ThemePresenter.h"
#include "Presenter/Set/testing/RecordingSetView.h"
#include "platform/win32/hotkey/testing/FakeHotKeys.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/support/ArchiveListing.h"

namespace {

namespace fs = std::filesystem;

// The user's default notification type, its changes counted.
class CountingNotify : public ICtrl_Notify, public ModuleImpl<CountingNotify> {
public:
    // Counts each call, even one that repeats the current value, so a test can tell a skipped
    // write from a repeated one.
    void SetDefaultType(int type) override {
        ++sets;
        type_ = type;
    }
    int GetDefaultType() override { return type_; }
    void SetType(const CString&, int) override {}
    // Each id answers with the default type, as SetType above keeps nothing per id.
    int GetType(const CString&) override { return type_; }
    // Public so that a test can preset a mode without raising sets; with 3 here the settings
    // record reads msgWindow as true.
    int type_ = kBuiltInDefault;
    int sets = 0;
};

// The version check as the test sets it.
class StillUpdate : public ICtrl_Update, public ModuleImpl<StillUpdate> {
public:
    // The context is deleted although no reply is ever given: the callee owns it, and it would
    // leak otherwise.
    void QueryVersion(ReplyFn, AsyContext* context) override { delete context; }
    void QueryInstallation(ReplyFn, AsyContext* context) override { delete context; }
    // Hands out the address of the member, so versions a test writes into info later show up in
    // the next settings record. The pointer holds only as long as this module lives.
    const VersionInfo* GetVersionInfo() override { return &info; }
    // 0 makes the record's isLatest true, 1 makes it false.
    int HasNewVersion() override { return newer; }
    int IsForceUpdate() override { return 0; }
    void EndUpdateTask() override {}
    VersionInfo info;
    int newer = 0;
};

// The message controller's share of the clearing: unread messages handed out, the history's deletion
// answered at once, the synchronisation point kept.
class ClearingIm : public RecordingImFilesCtrl {
public:
    // Has to name this class: ModuleSingleton keeps one instance per template argument, so
    // destroying by the base's type would address another singleton and leave this one behind.
    void Release() override { ModuleSingleton<ClearingIm>::Destroy(); }
    // Copies the list and leaves the original in place, so a second call gives the same messages
    // again. An empty list returns false.
    bool GetUnreadCaches(std::vector<ImMsg>& msgs) override {
        msgs = unread;
        return !msgs.empty();
    }
    // Keeps one entry per call, which lets a test see whether two messages of one session led to
    // one call or two.
    void ReadSessionMsgs(const CString& id, bool) override { read.push_back(U(id)); }
    // Calls done before returning, so the caller's next step has already run when control comes
    // back to it. An empty done is tolerated and the call is still counted.
    void ClearAllMsgs(DoneFn done, int userData) override {
        ++cleared;
        if (done) done(userData);
    }
    void SaveMsgTimestamp(const Poco::LocalDateTime&) override { ++timestamps; }
    std::vector<ImMsg> unread;
    std::vector<std::string> read;
    int cleared = 0;
    int timestamps = 0;
};

// Shared ground for the tests: scripted modules, a user's folder under the test's own directory,
// fake hot keys and a recording window. Jobs posted to the logical threads wait until a test runs
// them through Threads(), so each test decides when the background work and its UI reply happen.
class SetPresenterTest : public CommonCallFixture {
protected:
    // The order matters. The environment variable comes before any module exists, the
    // registrations before LoadModules, which creates the instances the accessors below
    // dereference, and the sign-in last, when folders, settings file, hot keys and view are in
    // place.
    void SetUp() override {
        env.Set("XDG_CONFIG_HOME", env.dir / "config");
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Notify, CountingNotify>();
        RegisterModuleOf<ICtrl_Update, StillUpdate>();
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        RegisterModuleOf<IFileCtrl, RecordingFileCtrl>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        RegisterModuleOf<ICtrl_Im, ClearingIm>();
        RegisterModuleOf<ICtrl_BFriend, ListedFriends>();
        // With the manual dispatcher nothing posted to a logical thread runs by itself; a test
        // that forgets RunAll sees no result.
        env.LoadModules<AppEnvironment::Threads::Manual>();
        home = env.dir / "home/user";
        fs::create_directories(home);
        CurrentUserInfo& me = GetUserFolders();
        me.bareJid = kMe;
        me.domain = u"kx.test";
        // A quote, a backslash and a non-ASCII letter: the record is expected to carry the typed
        // account unchanged, without escaping.
        me.typedAccount = u"me \"M\" \\ 我";
        me.account = u"me";
        me.userFolder = W(home + "/");
        me.imageTempFolder = W(home + "/temp/Imgtemp/");
        me.voiceTempFolder = W(home + "/temp/Voicetemp/");
        me.videoTempFolder = W(home + "/temp/Videotemp/");
        me.fileRecvFolder = W(home + "/FileRecv/");
        // The same file UserIni() reads and the first test overwrites, so tests can check what
        // reached the disk and plant values of their own.
        GetUserConfig()->SetPath(W(home + "/config.ini"));
        // The backend is a member of the fixture, so TearDown has to take the pointer back before
        // the fixture dies.
        win32::SetHotKeyBackendForTesting(&keys);
        RegisterView<ISetView, RecordingSetView>();
        Session().SignIn();
    }
    // Runs from user to used: the presenter closes first, the loop then gets time for work still
    // pending, and only afterwards are the registry reset and the recorded views deleted. The hot
    // keys are unregistered while the fake backend is still installed, so that the calls reach the
    // fake and not the system.
    void TearDown() override {
        SetPresenter::Close();
        Settle();
        ViewRegistry::Instance().Reset();
        RecordingSetView::DeleteMade();
        ThemePresenter::DestroyInstance();
        HotKeyManager::Instance()->UnregisterAll();
        HotKeyManager::DestroyInstance();
        win32::SetHotKeyBackendForTesting(nullptr);
        CommonCallFixture::TearDown();
    }
    // The condition is never true, so the loop runs for its full time limit and handles whatever
    // is queued.
    static void Settle() { win32::RunLoopUntil([] { return false; }, 50); }

    // This accessor and those below dereference s_instance without a check, so they hold only
    // between the module load in SetUp and the end of TearDown.
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    CountingNotify& Notify() { return *ModuleSingleton<CountingNotify>::s_instance; }
    ScriptedConfigCtrl& Config() { return *ModuleSingleton<ScriptedConfigCtrl>::s_instance; }
    RecordingFileCtrl& Files() { return *ModuleSingleton<RecordingFileCtrl>::s_instance; }
    ClearingIm& Im() { return *ModuleSingleton<ClearingIm>::s_instance; }
    ManualDispatcher& Threads() { return env.Dispatcher(); }

    // The settings opened and their page loaded.
    RecordingSetView& Open() {
        // Showing creates the window only if none is open, so back() is the current one in either
        // case. The page-loaded event is raised by hand because the presenter sends no record
        // before it.
        SetPresenter::Show();
        RecordingSetView& view = *RecordingSetView::Made().back();
        view.Raise(ISetView::kPageLoaded);
        return view;
    }
    // A fresh record after a change.
    SetInfo Reloaded(RecordingSetView& view) {
        // Loading the page again makes the presenter read its settings anew, so the returned
        // record shows what was stored. It also repeats the page's other work, such as the request
        // for the links and the cache count. The record is returned by value, as infos grows with
        // each reload.
        view.Raise(ISetView::kPageLoaded);
        return view.infos.back();
    }
    // The setting is a local whose address goes into the event, so it has to be used up before
    // Raise returns.
    void RaiseSwitch(RecordingSetView& view, int which, bool value) {
        SystemSetting setting{which, value};
        view.Raise(ISetView::kSystemSetting, &setting);
    }
    std::string UserIni() { return TempDir::Read(home + "/config.ini"); }
    // `count` files of one byte under the folder (made).
    static void MakeFiles(const std::string& folder, int count) {
        // The folder is created even for a count of 0, which gives the clearing test an empty but
        // existing cache. Names start again at f0, so a second call on the same folder overwrites
        // instead of adding.
        fs::create_directories(folder);
        for (int i = 0; i < count; ++i) TempDir::Write(folder + "/f" + std::to_string(i), "x");
    }

    win32::testing::FakeHotKeys keys;
    // Without a closing slash, unlike the folders in CurrentUserInfo; paths built from it have to
    // add their own.
    std::string home;
};

TEST_F(SetPresenterTest, AnEmptySettingsFileGivesTheDefaultsAndAFilledOneItsValues) {
    // Reading the record needs neither a window nor a presenter, so this test never opens the
    // settings.
    SetInfo info = SetPresenter::ReadSetInfo();
    EXPECT_FALSE(info.autoLogin);
    EXPECT_FALSE(info.topMost);
    EXPECT_FALSE(info.msgWindow);
    EXPECT_TRUE(info.msgSound && info.callAssistantEnable && info.wordDialing && info.hotKeyRemind);
    EXPECT_FALSE(info.callAssistantOpen);
    EXPECT_EQ(info.fontSize, 10);
    EXPECT_EQ(U(info.language), "CN");
    EXPECT_EQ(U(info.account), "me \"M\" \\ 我");
    // Joined in the order message, screen, hang up, answer: Alt+Z, Alt+A, Alt+E, Alt+Q. One
    // comparison covers all four.
    EXPECT_EQ(U(info.hotKeyMsg) + U(info.hotKeyScreen) + U(info.hotKeyHangup) + U(info.hotKeyAnswer), "Alt+ZAlt+AAlt+EAlt+Q");
    EXPECT_FALSE(info.hotKeyMsgConflict || info.hotKeyScreenConflict || info.hotKeyHangupConflict || info.hotKeyAnswerConflict);
    EXPECT_TRUE(info.enterSendMsg && info.closeChatWindowMode && info.hideWhenClose && info.isLatest);
    EXPECT_EQ(U(info.autoAwayTime), "5");
    // With no path stored, the save path falls back to the receive folder that SetUp gave the
    // user.
    EXPECT_EQ(U(info.defaultSavePath), home + "/FileRecv/");
    EXPECT_TRUE(info.audioInputDevice.IsEmpty() && info.audioOutputDevice.IsEmpty() && info.videoDevice.IsEmpty());
    EXPECT_TRUE(info.audioInputs.empty() && info.audioOutputs.empty() && info.cameras.empty());

    // the lists are the SIP library's devices, as the call controller gives them
    ModuleSingleton<ScriptedCallCtrl>::s_instance->devices = {{u"ALSA: mic"}, {u"ALSA: out", u"Pulse: out"}, {u"V4L2: /dev/video0"}};
    // Several keys count the other way round from the record: EnterAction=1 gives enterSendMsg
    // false, AlwaysCloseAll=1 gives closeChatWindowMode false and CloseAction=1 gives
    // hideWhenClose false. Only GetMessage is set among the hot keys, so the screen key keeps its
    // default Alt+A.
    TempDir::Write(home + "/config.ini",
                   "[User_Profile]\r\nAutoLogin=1\r\nTopMost=1\r\nPlayImSound=0\r\nStrokeWord=0\r\nEnterAction=1\r\n"
                   "AlwaysCloseAll=1\r\nCloseAction=1\r\nAutoAwayTime=30\r\nDefaultFileSavePath=/data/in\r\n"
                   "AudioInputDevice=Mic \"A\"\r\nAudioOutputDevice=Out\r\nVideoDevice=Cam\r\n"
                   "[Font_Style]\r\nSize=14\r\n[HotKey]\r\nGetMessage=Ctrl+Shift+M\r\nConflictTip=0\r\n");
    // The language and the call assistant's state come from the public file, not from the user's;
    // the user's file above holds neither.
    env.WritePublicConfig("[AppInfo]\r\nLanguage=EN\r\nCallAssistant=1\r\n");
    Notify().type_ = 3;
    auto& update = *ModuleSingleton<StillUpdate>::s_instance;
    update.info.localVersion = u"2.1.0";
    update.info.serverVersion = u"2.2.0";
    update.newer = 1;
    // the main window's registration refused "Alt+A"
    HotKeyManager::Instance()->Register(nullptr, 3002, 0, 0);
    // Makes the fake refuse Alt+E, so the registration on the next line fails and the record
    // reports a conflict for the hang-up key.
    keys.HeldElsewhere(MOD_ALT, 'E');
    HotKeyManager::Instance()->Register(nullptr, 3003, HotKeyManager::kAlt, 'E');
    info = SetPresenter::ReadSetInfo();
    EXPECT_TRUE(info.autoLogin && info.topMost && info.msgWindow && info.callAssistantOpen);
    EXPECT_FALSE(info.msgSound || info.wordDialing || info.enterSendMsg || info.closeChatWindowMode || info.hideWhenClose);
    EXPECT_FALSE(info.hotKeyRemind || info.isLatest);
    EXPECT_EQ(info.fontSize, 14);
    EXPECT_EQ(U(info.language), "EN");
    EXPECT_EQ(U(info.hotKeyMsg), "Ctrl+Shift+M");
    EXPECT_EQ(U(info.hotKeyScreen), "Alt+A");
    EXPECT_FALSE(info.hotKeyScreenConflict);  // nothing to register is no conflict
    EXPECT_TRUE(info.hotKeyHangupConflict);
    EXPECT_EQ(U(info.version) + " " + U(info.newVersion), "2.1.0 2.2.0");
    EXPECT_EQ(U(info.autoAwayTime), "30");
    EXPECT_EQ(U(info.defaultSavePath), "/data/in");
    EXPECT_EQ(U(info.audioInputDevice) + "|" + U(info.audioOutputDevice) + "|" + U(info.videoDevice), "Mic \"A\"|Out|Cam");
    // One microphone, two outputs and one camera make 4. The check is an assertion that stops the
    // test because the next line indexes into the lists.
    ASSERT_EQ(info.audioInputs.size() + info.audioOutputs.size() + info.cameras.size(), 4u);
    EXPECT_EQ(U(info.audioInputs[0]) + "|" + U(info.audioOutputs[1]) + "|" + U(info.cameras[0]), "ALSA: mic|Pulse: out|V4L2: /dev/video0");
}

TEST_F(SetPresenterTest, ThePageIsFilledOnceLoadedAndTheServersLinksFollowTheirReplies) {
    SetPresenter::Show();
    ASSERT_EQ(RecordingSetView::Made().size(), 1u);
    RecordingSetView& view = *RecordingSetView::Made()[0];
    // The window has to be created before anything else is sent to it, hence the check on the very
    // first call.
    EXPECT_EQ(view.calls.at(0), "CreateView 0 100");
    EXPECT_EQ(view.CallsOf("SetTheme").size(), 1u);
    EXPECT_TRUE(view.infos.empty());  // nothing before the page loaded
    // opened again: the same window, to the front
    SetPresenter::Show();
    EXPECT_EQ(RecordingSetView::Made().size(), 1u);
    EXPECT_EQ(view.CallsOf("ActiveWindow").size(), 1u);

    view.Raise(ISetView::kPageLoaded);
    ASSERT_EQ(view.infos.size(), 1u);
    EXPECT_EQ(view.CallsOf("InitThemeList").size(), 1u);
    ASSERT_EQ(Config().general.size(), 1u);
    // The request goes out on page load, and the link is shown only after the answer below.
    EXPECT_EQ(U(Config().general[0].names.at(0)), "client.aboutUs.url");
    Config().AnswerGeneral(PropertyListReply{0, {{u"client.aboutUs.url", u"https://kx.test/about"}}});
    // The address has no query of its own, so the language is joined with "?"; the default CN
    // turns into zh-CN.
    EXPECT_EQ(view.CallsOf("InitAboutUs"), std::vector<std::string>{"InitAboutUs https://kx.test/about?_lang=zh-CN"});
    // the terminal manager's page, with the identity the server gave
    GetAccountInfo().runAddr = {u"kx.test", 5222};
    // The plus sign is there to test the encoding: a bare "+" in a query can be read as a space,
    // so "tok+1" must arrive as "tok%2B1". The host is taken from the run address, while its port
    // 5222 does not appear in the link.
    ASSERT_TRUE(Session().AnswerSystemProperty(0, {{u"client.oauth.userIdentify", u"tok+1"}}));
    const std::vector<std::string> manager = view.CallsOf("UpdateTerminateManager");
    ASSERT_EQ(manager.size(), 1u);
    // Only the beginning is compared, since the value of properties is not fixed here; the
    // language that follows it is looked for separately.
    EXPECT_EQ(manager[0].rfind("UpdateTerminateManager https://kx.test:9091/viz/client/pages?userIdentify=tok%2B1&properties=", 0), 0u)
        << manager[0];
    EXPECT_NE(manager[0].find("&_lang=zh-CN"), std::string::npos);

    // without a connection the page is told and nothing is asked
    Session().Drop();
    view.Raise(ISetView::kPageLoaded);
    EXPECT_EQ(view.CallsOf("ShowCallTips"), std::vector<std::string>{"ShowCallTips 1"});
    // Empty means that this load asked for nothing: the request of the first load was used up by
    // the answer above.
    EXPECT_TRUE(Session().propertyRequests.empty());
}

TEST_F(SetPresenterTest, TheCloseEventAndTheSignOutEndThePresenterAndItsWindow) {
    RecordingSetView& first = Open();
    // Views are deleted only in TearDown, so the first one can still be examined after its
    // presenter is gone, and the second cannot turn up at the same address.
    first.Raise(ISetView::kClose);
    EXPECT_EQ(SetPresenter::Instance(), nullptr);
    EXPECT_EQ(first.CallsOf("CloseView").size(), 1u);
    RecordingSetView& second = Open();
    ASSERT_NE(&first, &second);
    // Signing out ends the presenter just as the close event does, without any event from the
    // window.
    Session().SignOut();
    EXPECT_EQ(SetPresenter::Instance(), nullptr);
    EXPECT_EQ(second.CallsOf("CloseView").size(), 1u);
    // a reply for a presenter gone completes nothing
    Config().AnswerGeneral(PropertyListReply{0, {{u"client.aboutUs.url", u"https://kx.test/about"}}});
    EXPECT_TRUE(second.CallsOf("InitAboutUs").empty());
}

TEST_F(SetPresenterTest, SwitchesAreWrittenAndAppliedAsTheyAsk) {
    RecordingSetView& view = Open();
    EXPECT_FALSE(CommonCall::IsAutoRun());
    // Switching automatic login on writes three things: the login flag, the remembered password
    // flag and the start with the system. Switching it off takes back the first two only.
    RaiseSwitch(view, SystemSetting::kAutoLogin, true);
    EXPECT_TRUE(CommonCall::IsAutoRun());
    EXPECT_NE(UserIni().find("AutoLogin=1"), std::string::npos);
    EXPECT_NE(UserIni().find("RememberPsd=1"), std::string::npos);
    RaiseSwitch(view, SystemSetting::kAutoLogin, false);
    EXPECT_TRUE(CommonCall::IsAutoRun());  // left as it was
    EXPECT_NE(UserIni().find("AutoLogin=0"), std::string::npos);
    EXPECT_NE(UserIni().find("RememberPsd=0"), std::string::npos);

    // the message window: the same mode again calls nothing
    RaiseSwitch(view, SystemSetting::kMsgWindow, false);
    // The built-in default already means no message window, so switching it off changes nothing
    // and must not reach the controller.
    EXPECT_EQ(Notify().sets, 0);
    RaiseSwitch(view, SystemSetting::kMsgWindow, true);
    EXPECT_EQ(Notify().sets, 1);
    RaiseSwitch(view, SystemSetting::kMsgWindow, true);
    EXPECT_EQ(Notify().sets, 1);
    EXPECT_TRUE(Reloaded(view).msgWindow);

    RaiseSwitch(view, SystemSetting::kMsgSound, false);
    EXPECT_FALSE(Reloaded(view).msgSound);
    RaiseSwitch(view, SystemSetting::kCallAssistant, true);
    EXPECT_EQ(view.CallsOf("ShowSetTips"), std::vector<std::string>{"ShowSetTips 4"});
    EXPECT_TRUE(Reloaded(view).callAssistantOpen);

    // the chat windows' close mode: only 2 reads as true
    int mode = 1;
    // Each event carries its own kind of value: an int for the close mode, a bool for the two
    // switches below, and text for the font size and the away time.
    view.Raise(ISetView::kCloseChatMode, &mode);
    EXPECT_FALSE(Reloaded(view).closeChatWindowMode);
    mode = 2;
    view.Raise(ISetView::kCloseChatMode, &mode);
    EXPECT_TRUE(Reloaded(view).closeChatWindowMode);

    bool on = false;
    view.Raise(ISetView::kEnterSends, &on);
    view.Raise(ISetView::kHideWhenClose, &on);
    CString text = u"12";
    view.Raise(ISetView::kFontSize, &text);
    text = u"15";
    view.Raise(ISetView::kAutoAway, &text);
    const SetInfo info = Reloaded(view);
    EXPECT_FALSE(info.enterSendMsg || info.hideWhenClose);
    // The size is sent as text and comes back as a number, while the away time stays text
    // throughout.
    EXPECT_EQ(info.fontSize, 12);
    EXPECT_EQ(U(info.autoAwayTime), "15");
    MediaDevices devices{u"In", u"Out", u"Cam"};
    view.Raise(ISetView::kMediaDevices, &devices);
    text = u"Cam 2";
    view.Raise(ISetView::kVideoDevice, &text);
    // The single camera event replaces only the camera: "Cam 2" takes the place of "Cam", and
    // "Out" from the earlier set of three remains.
    EXPECT_EQ(U(Reloaded(view).videoDevice) + U(Reloaded(view).audioOutputDevice), "Cam 2Out");
}

TEST_F(SetPresenterTest, HotKeyTextsAreStoredAndTheDefaultsRestored) {
    RecordingSetView& view = Open();
    // The number selects the target: 3 is the screen key and 5 the answer key, 0 is the conflict
    // reminder with "0" or "1" as its text, and 1 with an empty text restores all defaults.
    HotKeySetting setting{3, u"Ctrl+Shift+S"};
    view.Raise(ISetView::kHotKeySetting, &setting);
    setting = {0, u"0"};
    view.Raise(ISetView::kHotKeySetting, &setting);
    SetInfo info = Reloaded(view);
    EXPECT_EQ(U(info.hotKeyScreen), "Ctrl+Shift+S");
    EXPECT_FALSE(info.hotKeyRemind);
    setting = {0, u"1"};
    view.Raise(ISetView::kHotKeySetting, &setting);
    setting = {5, u"F9"};
    view.Raise(ISetView::kHotKeySetting, &setting);
    EXPECT_EQ(U(Reloaded(view).hotKeyAnswer), "F9");

    // Every reload adds a record, so the number is taken right before the event. One more
    // afterwards shows that restoring the defaults sends a record by itself, without another page
    // load.
    const std::size_t before = view.infos.size();
    setting = {1, CString()};
    view.Raise(ISetView::kHotKeySetting, &setting);
    ASSERT_EQ(view.infos.size(), before + 1);  // a fresh record
    info = view.infos.back();
    EXPECT_EQ(U(info.hotKeyMsg) + U(info.hotKeyScreen) + U(info.hotKeyHangup) + U(info.hotKeyAnswer), "Alt+ZAlt+AAlt+EAlt+Q");
    EXPECT_TRUE(info.hotKeyRemind);
}

TEST_F(SetPresenterTest, ALanguageChangeWritesThePublicSettingsAndSignsOut) {
    // Starts from an empty public file, so the Language=EN found later can only come from this
    // change.
    env.WritePublicConfig("");
    RecordingSetView& view = Open();
    CString language = u"EN";
    view.Raise(ISetView::kLanguage, &language);
    EXPECT_NE(TempDir::Read(env.dir / "home/Documents/Kestrix/accounts/publicConfig.ini").find("Language=EN"), std::string::npos);
    EXPECT_EQ(Session().requests.back(), "Logout 0 1");
    // The view reference stays valid, but the presenter has ended with the sign-out; nothing may
    // be raised on this window afterwards.
    EXPECT_EQ(SetPresenter::Instance(), nullptr);
    // The change also takes effect in the running process, not only in the file.
    EXPECT_EQ(GetLanguageIndex(), 2);
}

TEST_F(SetPresenterTest, AThemeChoiceGoesToTheThemePresenterAndACallClosesTheCamera) {
    RecordingSetView& view = Open();
    ThemeChoice choice;
    choice.kind = ThemeChoice::kColor;
    // 0x0000FF is 255 in decimal, which is how the user's file stores it as color1=255. A single
    // chosen colour fills both fields of ThemeColors.
    choice.color = 0x0000FF;
    view.Raise(ISetView::kTheme, &choice);
    EXPECT_EQ(U(ThemePresenter::GetInstance()->CurrentType()), "color");
    EXPECT_EQ(ThemePresenter::GetInstance()->CurrentColors(), (ThemeColors{0x0000FF, 0x0000FF}));
    EXPECT_NE(UserIni().find("color1=255"), std::string::npos);

    auto& calls = *ModuleSingleton<ScriptedCallCtrl>::s_instance;
    // Three events are sent and two of them close the camera, so the presenter has to look at the
    // event and not react to every call notice.
    for (int event : {5, 0, 1}) {
        CallInfo call;
        call.event = event;
        calls.CallEvent.Emit(call);
    }
    EXPECT_EQ(view.CallsOf("CloseVideo").size(), 2u);
}

// ---- the maintenance jobs

TEST_F(SetPresenterTest, TheCacheSizeCountsReceivedFilesAndImagesAndAnEmptyCacheShowsNothing) {
    RecordingSetView& view = Open();
    // Counting runs on the settings thread and posts its result to the UI thread, so the two
    // queues must be run in this order. Run the other way round, the result would still be
    // waiting.
    Threads().RunAll(LogicalThread::Settings);
    Threads().RunAll(LogicalThread::UI);
    EXPECT_TRUE(view.CallsOf("InitCacheSize").empty());

    // 3 files in a subfolder of the receive folder and 2 pictures make the 5 expected below, so
    // the count goes into subfolders. Had the 7 voice files been included, it would be 12.
    MakeFiles(home + "/FileRecv/a", 3);
    MakeFiles(home + "/temp/Imgtemp", 2);
    MakeFiles(home + "/temp/Voicetemp", 7);  // not counted
    view.Raise(ISetView::kPageLoaded);
    Threads().RunAll(LogicalThread::Settings);
    Threads().RunAll(LogicalThread::UI);
    EXPECT_EQ(view.CallsOf("InitCacheSize"), std::vector<std::string>{"InitCacheSize 5"});
}

TEST_F(SetPresenterTest, ClearingTheCacheReportsItsProgressPerRunAndSignsOut) {
    // Deletion is reported per run of files and not per file: 5 files give 5 reports, 100 files
    // only 1, and none give 0. The second row of 100 shows that nothing carries over from the
    // clearing before it.
    struct Case {
        int files;
        std::size_t deletionReports;
    } cases[] = {{5, 5}, {100, 1}, {100, 1}, {0, 0}};
    for (const Case& c : cases) {
        MakeFiles(home + "/temp/Imgtemp/x", c.files);
        RecordingSetView& view = Open();
        // Drops what opening the window recorded, so the comparisons below see only the calls of
        // the clearing.
        view.calls.clear();
        // This event only asks the user, with box 22; nothing is deleted until the confirmed event
        // follows.
        view.Raise(ISetView::kClearCache);
        EXPECT_EQ(view.CallsOf("ShowSetMessageBox"), std::vector<std::string>{"ShowSetMessageBox 22"});
        view.Raise(ISetView::kClearCacheConfirmed);
        // This first report comes at once, before the deletion job has run on its thread.
        EXPECT_EQ(view.CallsOf("ShowClearProgress"), std::vector<std::string>{"ShowClearProgress 1 0.400"});
        Threads().RunAll(LogicalThread::Settings);
        Threads().RunAll(LogicalThread::UI);
        const std::vector<std::string> reports = view.CallsOf("ShowClearProgress");
        // One report at the start, the deletion's own, and one at the end: 7 for 5 files, 3 for
        // 100 and 2 for an empty folder.
        ASSERT_EQ(reports.size(), 1 + c.deletionReports + 1) << c.files;
        EXPECT_EQ(reports.back(), "ShowClearProgress 2 1.000");
        // The folder itself goes too, not just its contents.
        EXPECT_FALSE(fs::exists(home + "/temp/Imgtemp"));
        EXPECT_EQ(Session().requests.back(), "Logout 0 1");
        EXPECT_EQ(SetPresenter::Instance(), nullptr);
        // The clearing ended in a sign-out, so the next pass needs a new session before it can
        // open the settings.
        Session().SignIn();
    }
    // One for each of the four passes, the one with nothing to delete included.
    EXPECT_EQ(Im().timestamps, 4);
}

TEST_F(SetPresenterTest, ClearingRemovesLinksWithoutFollowingThemAndNothingOutsideTheUsersFolder) {
    // Lies beside the home folder and not below it; its two files stand for data that the clearing
    // must never reach.
    const std::string outside = env.dir / "outside";
    MakeFiles(outside, 2);
    MakeFiles(home + "/FileRecv", 1);
    fs::create_directories(home + "/temp/Imgtemp");
    // A link to a folder inside the cache: the link has to go, but deleting through it would take
    // f0 and f1 along.
    fs::create_directory_symlink(outside, home + "/temp/Imgtemp/linked");
    fs::create_symlink(outside + "/f0", home + "/FileRecv/link");
    // a voice cache that leads out of the user's folder is left alone
    fs::create_directories(home + "/temp");
    fs::create_directory_symlink(outside, home + "/temp/Voicetemp");

    RecordingSetView& view = Open();
    view.Raise(ISetView::kClearCacheConfirmed);
    Threads().RunAll(LogicalThread::Settings);
    Threads().RunAll(LogicalThread::UI);
    EXPECT_TRUE(fs::exists(outside + "/f0") && fs::exists(outside + "/f1"));
    EXPECT_FALSE(fs::exists(home + "/FileRecv"));
    // symlink_status looks at the link itself. A plain exists follows it, and would report a link
    // left dangling as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home + "/temp/Imgtemp/linked")));
    EXPECT_EQ(Session().requests.back(), "Logout 0 1");
}

// As the program lays them out: the user's folder "me#kx.test", the pictures below its sibling "me_kx.test".
TEST_F(SetPresenterTest, ThePicturesBelowTheUsersSecondFolderAreCountedAndCleared) {
    const std::string accounts = env.dir / "accounts";
    const std::string user = accounts + "/me#kx.test", sibling = accounts + "/me_kx.test";
    CurrentUserInfo& me = GetUserFolders();
    // Replaces the folders from SetUp, so that the picture folder no longer lies below the user's
    // folder. The clearing must accept the sibling as the user's own and still refuse foreign
    // places, as the test before this one demands.
    me.userFolder = W(user + "/");
    me.imageTempFolder = W(sibling + "/temp/Imgtemp/");
    me.fileRecvFolder = W(user + "/FileRecv/");
    MakeFiles(sibling + "/temp/Imgtemp", 4);
    MakeFiles(user + "/FileRecv", 1);
    MakeFiles(sibling + "/Emoticon", 2);  // no cache

    RecordingSetView& view = Open();
    Threads().RunAll(LogicalThread::Settings);
    Threads().RunAll(LogicalThread::UI);
    // 4 pictures from the sibling and 1 received file; the 2 emoticons beside them are left out.
    EXPECT_EQ(view.CallsOf("InitCacheSize"), std::vector<std::string>{"InitCacheSize 5"});
    view.Raise(ISetView::kClearCacheConfirmed);
    Threads().RunAll(LogicalThread::Settings);
    Threads().RunAll(LogicalThread::UI);
    EXPECT_FALSE(fs::exists(sibling + "/temp/Imgtemp"));
    EXPECT_FALSE(fs::exists(user + "/FileRecv"));
    // Only the picture folder may be removed, never the whole sibling, which also holds data that
    // is no cache.
    EXPECT_TRUE(fs::exists(sibling + "/Emoticon/f1"));
}

TEST_F(SetPresenterTest, ClearingTheRecordsMarksUnreadAsReadWaitsThenDeletesDisconnectedAndSignsOut) {
    ImMsg one, two;
    one.SessionId = u"bob@kx.test";
    two.SessionId = u"bob@kx.test";
    // Two messages of one session, so that marking as read must happen once per session: one entry
    // is expected below, not two.
    Im().unread = {one, two};
    MakeFiles(home + "/FileRecv", 2);
    RecordingSetView& view = Open();
    view.calls.clear();
    view.Raise(ISetView::kDeleteRecords);
    EXPECT_EQ(view.CallsOf("ShowSetMessageBox"), std::vector<std::string>{"ShowSetMessageBox 21"});
    view.Raise(ISetView::kDeleteRecordsConfirmed);
    EXPECT_EQ(Im().read, std::vector<std::string>{"bob@kx.test"});
    EXPECT_EQ(ModuleSingleton<ListedFriends>::s_instance->allRead, 1);
    EXPECT_EQ(Im().cleared, 0);  // after a second
    // The pause runs on the real event loop and not on the manual dispatcher, hence the wait with
    // a limit of five seconds instead of RunAll.
    ASSERT_TRUE(win32::RunLoopUntil([this] { return Im().cleared == 1; }, 5000));
    // The connection is dropped by the time the history is deleted, yet the sign-out at the end is
    // still requested.
    EXPECT_FALSE(Session().IsConnected());
    // The controller answers the deletion at once, so the step to 0.400 is already there. What
    // follows is the same cache clearing as in the tests above, which is why the queues are run
    // next.
    EXPECT_EQ(view.CallsOf("ShowClearProgress"),
              (std::vector<std::string>{"ShowClearProgress 0 0.000", "ShowClearProgress 1 0.200", "ShowClearProgress 1 0.400"}));
    Threads().RunAll(LogicalThread::Settings);
    Threads().RunAll(LogicalThread::UI);
    EXPECT_EQ(view.CallsOf("ShowClearProgress").back(), "ShowClearProgress 2 1.000");
    EXPECT_FALSE(fs::exists(home + "/FileRecv"));
    EXPECT_EQ(Session().requests.back(), "Logout 0 1");
}

// Adds what the problem check works on: the archive library, two log files and one dump in the
// program's folder, and a file service address.
class ProblemCheckTest : public SetPresenterTest {
protected:
    void SetUp() override {
        SetPresenterTest::SetUp();
        // A failed load ends SetUp here and skips the test's body, but TearDown still runs.
        ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath));
        program = U(GetAppPaths().programFolder);
        MakeFiles(program + "log", 2);
        fs::create_directories(program + U(CString(CBGTask::kDumpFolder)));
        TempDir::Write(program + U(CString(CBGTask::kDumpFolder)) + "crash.dmp", "MDMP");
        GetAccountInfo().fileServiceUrl = u"https://files.kx.test:9090/";
    }
    // The library is released last, after the base has closed the presenter and let the loop
    // finish, so that no packing can still need it.
    void TearDown() override {
        SetPresenterTest::TearDown();
        ArchiveHelper::Free();
    }
    // The check started, its URL answered, its packing run: the upload asked for.
    RecordingSetView& UpTo(const CString& url) {
        RecordingSetView& view = Open();
        // Loading the page makes a property request of its own; without this the check's request
        // would not be the first in the list.
        Session().propertyRequests.clear();
        view.calls.clear();
        view.Raise(ISetView::kCheckProblem);
        view.Raise(ISetView::kCheckProblemConfirmed);
        EXPECT_EQ(U(Session().propertyRequests.at(0).keys.at(0)), "client.log.bakbox.upload.url");
        Session().AnswerSystemProperty(0, {{u"client.log.bakbox.upload.url", url}});
        // The packing runs on the temporary thread and the upload starts from its reply on the UI
        // thread, so both queues are needed before a send is recorded.
        Threads().RunAll(LogicalThread::Temporary);
        Threads().RunAll(LogicalThread::UI);
        return view;
    }
    std::string program;
};

TEST_F(ProblemCheckTest, TheLogsGoUpUnderTheirNameAndASuccessRemovesTheDumps) {
    // This address ends in a slash and the one in the next test does not; both must lead to
    // exactly one slash before the file name.
    RecordingSetView& view = UpTo(u"https://files.kx.test:9090/logs/");
    const std::vector<RecordingFileCtrl::Call> sends = Files().CallsOf("send");
    ASSERT_EQ(sends.size(), 1u);
    const std::string url = U(sends[0].send.Url);
    EXPECT_EQ(url.rfind("https://files.kx.test:9090/logs/KX_windows-v", 0), 0u) << url;  // one "/"
    EXPECT_EQ(sends[0].send.Type, FileInfo::kPackageToUrl);
    const std::string archive = U(sends[0].send.Path);
    EXPECT_EQ(ArchiveFileNames(archive, env.dir / "unpacked"), (std::vector<std::string>{"crash.dmp", "f0", "f1"}));
    // The transfer's id is kept while the upload runs. Progress is matched against it, and it is
    // emptied when the upload ends or is cancelled.
    EXPECT_EQ(U(SetPresenter::Instance()->UploadingLog()), U(sends[0].id));

    // progress of another transfer is not the check's
    FileInfo other;
    other.Id = u"other";
    other.Process.Transferred = 1;
    // The foreign id must leave no trace: the list below holds no entry for it.
    Files().Progress.Emit(&other);
    FileInfo mine;
    mine.Id = sends[0].id;
    // Half of the transfer shows as 0.650, midway between 0.300, where the packing left off, and
    // 1.000 at the end: 0.3 + 0.7 * 50 / 100.
    mine.Process.Transferred = 50;
    mine.Process.Total = 100;
    Files().Progress.Emit(&mine);
    EXPECT_EQ(view.CallsOf("ShowCheckProgress"),
              (std::vector<std::string>{"ShowCheckProgress 0 0.000", "ShowCheckProgress 1 0.100", "ShowCheckProgress 1 0.200",
                                        "ShowCheckProgress 1 0.300", "ShowCheckProgress 1 0.650"}));
    Files().Finish(sends[0].id, true);
    EXPECT_EQ(view.CallsOf("ShowCheckProgress").back(), "ShowCheckProgress 2 1.000");
    // The first tip belongs to the start of the check, the second to its outcome: 0 after a
    // success, 2 after a failure as in the next test.
    EXPECT_EQ(view.CallsOf("ShowSetTips"), (std::vector<std::string>{"ShowSetTips 0", "ShowSetTips 0"}));
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(program + U(CString(CBGTask::kDumpFolder))));
    EXPECT_TRUE(SetPresenter::Instance()->UploadingLog().IsEmpty());
}

TEST_F(ProblemCheckTest, AFailedUploadTipsTheErrorKeepsTheDumpsAndAMissingUrlEndsAtOnce) {
    RecordingSetView& view = UpTo(u"https://files.kx.test:9090/logs");
    const std::vector<RecordingFileCtrl::Call> sends = Files().CallsOf("send");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(U(sends[0].send.Url).rfind("https://files.kx.test:9090/logs/KX_windows-v", 0), 0u);
    const std::string archive = U(sends[0].send.Path);
    Files().Finish(sends[0].id, false);
    EXPECT_EQ(view.CallsOf("ShowSetTips"), (std::vector<std::string>{"ShowSetTips 0", "ShowSetTips 2"}));
    // The archive goes after a failure as well; only the dumps depend on the outcome, so that a
    // later check can send them again.
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(fs::exists(program + U(CString(CBGTask::kDumpFolder)) + "crash.dmp"));

    view.calls.clear();
    // A second check on the same presenter, which works only if the failed one has left no state
    // behind.
    view.Raise(ISetView::kCheckProblemConfirmed);
    Session().AnswerSystemProperty(1, {});
    // The complete list of calls is compared: the check goes straight from its start to its end,
    // with the fraction still at 0.000, because no packing was begun.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"ShowCheckProgress 0 0.000", "ShowCheckProgress 2 0.000", "ShowSetTips 0",
                                                    "ShowSetTips 2"}));
}

// The user cancels the check's box: the check stops at its next step, whichever it is (the address
// asked for, the logs being packed, the upload, which is cancelled), reports nothing more, sends nothing
// and leaves no archive; the dumps stay for a later check.
TEST_F(ProblemCheckTest, ACancelledCheckStopsAtItsNextStepSaysNothingMoreAndLeavesNoArchive) {
    // Looks only at the top level of the program's folder, which is where the archive is expected
    // while a check is under way.
    auto archives = [&] {
        int count = 0;
        for (const auto& e : fs::directory_iterator(program))
            if (e.path().extension() == ".zip") ++count;
        return count;
    };
    // during the upload
    RecordingSetView& view = UpTo(u"https://files.kx.test:9090/logs/");
    const std::vector<RecordingFileCtrl::Call> sends = Files().CallsOf("send");
    ASSERT_EQ(sends.size(), 1u);
    view.calls.clear();
    view.Raise(ISetView::kCheckProblemCancelled);
    const std::vector<RecordingFileCtrl::Call> cancels = Files().CallsOf("cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].id, sends[0].id);
    // The message after the assertion is evaluated only if it fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(view.calls.empty()) << view.calls.front();
    EXPECT_EQ(archives(), 0);
    // With the id emptied, progress that arrives late for the cancelled transfer no longer
    // matches.
    EXPECT_TRUE(SetPresenter::Instance()->UploadingLog().IsEmpty());
    EXPECT_TRUE(fs::exists(program + U(CString(CBGTask::kDumpFolder)) + "crash.dmp"));

    // while the logs are packed, and while the address is asked for
    for (bool packing : {true, false}) {
        SCOPED_TRACE(packing ? "packing" : "asking");
        view.calls.clear();
        view.Raise(ISetView::kCheckProblemConfirmed);
        // In the packing pass the address arrives before the cancel, so the job is already queued
        // when the user gives up. In the other pass the answer comes after the cancel and must
        // start nothing.
        if (packing)
            Session().AnswerSystemProperty(0, {{u"client.log.bakbox.upload.url", u"https://files.kx.test:9090/logs/"}});
        view.Raise(ISetView::kCheckProblemCancelled);
        // Taken after the cancel, so any report from a step that still runs would raise the number
        // and fail the check below.
        const std::size_t calls = view.calls.size();
        if (!packing)
            Session().AnswerSystemProperty(0, {{u"client.log.bakbox.upload.url", u"https://files.kx.test:9090/logs/"}});
        // Both queues are run in either pass, so a job that was queued, or wrongly started, gets
        // its chance to show itself.
        Threads().RunAll(LogicalThread::Temporary);
        Threads().RunAll(LogicalThread::UI);
        EXPECT_EQ(view.calls.size(), calls) << view.calls.back();
        // The one send is the upload from the first part of the test; neither cancelled pass may
        // add another.
        EXPECT_EQ(Files().CallsOf("send").size(), 1u) << "nothing more sent";
        EXPECT_EQ(archives(), 0);
    }
}

}  // namespace
