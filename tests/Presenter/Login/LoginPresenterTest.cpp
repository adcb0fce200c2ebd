// The login presenter against a recording login window, the scripted session and configuration
// controllers, an in-memory directory, the real settings files and the manual clock.
#include "Presenter/Login/LoginPresenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Module/Org/testing/InMemoryOrgCtrl.h"
#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Login/testing/RecordingLoginView.h"
#include "platform/parvim/Parvim.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/RenameCounter.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

// The version check as the login sees it: it counts the ends of its update task.
class CountingUpdate : public ICtrl_Update, public ModuleImpl<CountingUpdate> {
public:
    // Nothing here ever answers, so the reply function is dropped and the context, which the
    // callee owns, is deleted at once. QueryInstallation does the same.
    void QueryVersion(ReplyFn, AsyContext* context) override { delete context; }
    void QueryInstallation(ReplyFn, AsyContext* context) override { delete context; }
    const VersionInfo* GetVersionInfo() override { return nullptr; }
    int HasNewVersion() override { return 0; }
    int IsForceUpdate() override { return 0; }
    void EndUpdateTask() override { ++ends; }
    int ends = 0;
};

class LoginPresenterTest : public ::testing::Test {
protected:
    // Virtual, so a derived fixture can pass its own command line. It must replace this call
    // rather than add a second Load, which would register and load everything twice.
    void SetUp() override { Load(CString()); }
    // Builds the whole environment for one test. The modules are registered and the application
    // configuration is written before LoadModules runs, because loading works from both; the user
    // configuration gets its path afterwards, once its module is there.
    void Load(const CString& commandLine) {
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        RegisterModuleOf<IOrgCtrl, InMemoryOrgCtrl>();
        RegisterModuleOf<ICtrl_Update, CountingUpdate>();
        env.WriteAppConfig("[BasicInfo]\r\n");
        env.LoadModules<AppEnvironment::Threads::Manual>(commandLine);
        GetUserConfig()->SetPath(W(env.dir / "user.ini"));
        RecordingLoginView::Register();
        LoginPresenter::SetHooks({[this](const CString& key, const CString& url) { pages.push_back(U(key) + " " + U(url)); },
                                  [this](const CString& key) { pages.push_back("close " + U(key)); },
                                  [this](HWND, bool force) { updateWindows.push_back(force); }});
    }
    // The presenter goes first and the view after it. The static hooks, the modal callback and the
    // view registry outlive a test, so each is reset here; otherwise the next test would call into
    // a destroyed fixture.
    void TearDown() override {
        // Closing the view deletes the presenter and leaves this pointer stale. The live set is
        // asked about the address before the delete, so a presenter that is already gone is not
        // deleted again.
        if (presenter && LivePresenterSet::Contains(presenter)) delete presenter;
        // The view object stays alive after its window has closed, so that tests can still read
        // its recorded calls; the fixture frees it here.
        delete RecordingLoginView::last;
        RecordingLoginView::modal = nullptr;
        LoginPresenter::SetHooks({});
        ViewRegistry::Instance().Reset();
    }

    // A presenter whose page has loaded.
    RecordingLoginView& Open(int allowAutoLogin = 1) {
        // The constructor creates the view through the registered factory, which leaves it in
        // RecordingLoginView::last. Accounts, settings and addresses that the start should see
        // must therefore be written before Open is called.
        presenter = new LoginPresenter(allowAutoLogin);
        RecordingLoginView& view = *RecordingLoginView::last;
        // The recording window has no real page, so the ready signal is sent by hand. It starts
        // the work that waits for a page: the recent users, the automatic login and the query for
        // the general settings.
        view.ReadySignal.Emit0();
        return view;
    }
    // An account folder with its own settings.
    void AddAccount(const std::string& folder, int remember, int autoLogin, const CString& password) {
        std::filesystem::create_directories(Accounts() / folder);
        // The account's file is written through a local settings object, so SetPath does not
        // redirect the user configuration that the tests read later.
        IniSettings ini = *GetUserConfig();
        ini.SetPath(W(Accounts() / folder / "config.ini"));
        ini.SetInt(u"User_Profile.RememberPsd", remember);
        ini.SetInt(u"User_Profile.AutoLogin", autoLogin);
        ini.SetEncryptedString(u"User_Profile.Password", password);
    }
    std::filesystem::path Accounts() { return U(GetAppPaths().accountsFolder); }
    // Moving the clock alone delivers nothing: a timer that has come due runs when the messages
    // are pumped. Tests can therefore stop one millisecond short of a deadline and check that
    // nothing has happened yet.
    void Advance(int ms) {
        clock.Advance(ms);
        win32::PumpPendingMessages();
    }
    // The session after a successful login of `bareJid`.
    void SignedIn(const CString& bareJid) {
        // Set before the signal, because the handlers take the account's folder from it: "u1@d1"
        // becomes the folder "u1#d1" in the stored user list.
        GetUserFolders().bareJid = bareJid;
        Session().LoginSignal.Emit0();
    }
    void Login(const char16_t* account, const char16_t* password, int remember) {
        // The request lives on the stack and is passed by address, so it is valid just for the
        // duration of Raise.
        LoginRequest request{account, password, remember};
        RecordingLoginView::last->Raise(LoginViewEvent::Login, &request);
    }
    // The instances exist once Load has registered and loaded the modules; these accessors
    // dereference them without a check.
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ScriptedConfigCtrl& Config() { return *ModuleSingleton<ScriptedConfigCtrl>::s_instance; }
    InMemoryOrgCtrl& Org() { return *ModuleSingleton<InMemoryOrgCtrl>::s_instance; }
    IniSettings& Public() { return *GetPublicConfig(); }
    IniSettings& App() { return *GetModule<IConfig>()->GetAppConfig(); }
    CountingUpdate& Update() { return *ModuleSingleton<CountingUpdate>::s_instance; }

    win32::ManualTickSource clock;
    AppEnvironment env;
    // Set by Open and not cleared when the presenter deletes itself, so after a close it may be
    // compared but not dereferenced. It stays null in the tests that use LoginPresenter::Run.
    LoginPresenter* presenter = nullptr;
    std::vector<std::string> pages;
    std::vector<bool> updateWindows;  // the force flag of each update window shown
};

TEST_F(LoginPresenterTest, RecentUsersSkipItemsWithoutFolderAndTheNextLoginRewritesTheList) {
    // Three entries are listed and one is usable: alice has a folder, bob's entry names none, and
    // carol's names "gone#d1", which is never created. The password shown on the page comes from
    // the config.ini in alice's folder.
    AddAccount("u1#d1", 1, 0, u"alice-secret");
    Public().SetString(u"Users.UsersDir", u"alice^u1#d1;bob;carol^gone#d1;");
    RecordingLoginView& view = Open();
    ASSERT_EQ(view.info.users.size(), 1u);
    EXPECT_EQ(view.info.users[0].account, u"alice");
    EXPECT_EQ(view.info.users[0].password, u"alice-secret");
    EXPECT_EQ(view.info.users[0].autoLogin, 0);
    EXPECT_FALSE(view.Saw("Show 0"));  // no automatic login without the flag

    Login(u"alice", u"alice-secret", 0);
    // The sign-in writes the list back from the usable entries, so bob and carol disappear from
    // the file as well and alice becomes the recent user.
    SignedIn(u"u1@d1");
    EXPECT_EQ(Public().GetString(u"Users.UsersDir"), u"alice^u1#d1;");
    EXPECT_EQ(Public().GetString(u"Users.RecentUser"), u"alice");
}

TEST_F(LoginPresenterTest, ALoginMovesItsAccountFirstAndTheEleventhFallsOut) {
    CString list;
    for (int i = 0; i < 10; ++i) {
        const std::string folder = "u" + std::to_string(i) + "#d";
        // Each of the ten accounts needs a real folder, since entries without one are skipped and
        // the list would never reach its limit.
        AddAccount(folder, 0, 0, CString());
        list += CString(W("a" + std::to_string(i))) + u"^" + W(folder) + u";";
    }
    Public().SetString(u"Users.UsersDir", list);
    Open();
    // An account already in the list moves to the front: a5 leaves the sixth place, the other nine
    // keep their order and the length stays ten.
    Login(u"a5", u"pw", 0);
    SignedIn(u"u5@d");
    EXPECT_EQ(Public().GetString(u"Users.UsersDir"),
              u"a5^u5#d;a0^u0#d;a1^u1#d;a2^u2#d;a3^u3#d;a4^u4#d;a6^u6#d;a7^u7#d;a8^u8#d;a9^u9#d;");
    // An unknown account goes in front and makes eleven entries, so the last one, a9, is cut off.
    Login(u"new", u"pw", 0);
    SignedIn(u"n@d");
    EXPECT_EQ(Public().GetString(u"Users.UsersDir"),
              u"new^n#d;a5^u5#d;a0^u0#d;a1^u1#d;a2^u2#d;a3^u3#d;a4^u4#d;a6^u6#d;a7^u7#d;a8^u8#d;");
}

// Entries are separated by semicolons and empty ones are skipped, so ";;a:5;;" holds just a. The
// first entry is the inner address; of three, the third is the outer one and b is passed over,
// while of two it is the second. Without a colon the port is 9091, but a colon with nothing after
// it gives 0. Quotes keep a semicolon inside a host name.
TEST(LoginAddressTest, ParsesInnerAndOuterAddresses) {
    struct Case {
        const char16_t* list;
        const char16_t* inner;
        int innerPort;
        const char16_t* outer;
        int outerPort;
    } cases[] = {
        {u"a:1;b:2;c:3", u"a", 1, u"c", 3},
        {u"a", u"a", 9091, u"", 0},
        {u"a:", u"a", 0, u"", 0},
        {u";;a:5;;", u"a", 5, u"", 0},
        {u"\"x;y\":7;b", u"x;y", 7, u"b", 9091},
        {u"", u"", 0, u"", 0},
    };
    for (const Case& c : cases) {
        const ServerAddressPair p = LoginPresenter::ParseServerAddress(c.list);
        EXPECT_EQ(p.innerHost, c.inner) << U(c.list);
        EXPECT_EQ(p.innerPort, c.innerPort) << U(c.list);
        EXPECT_EQ(p.outerHost, c.outer) << U(c.list);
        EXPECT_EQ(p.outerPort, c.outerPort) << U(c.list);
    }
}

TEST(LoginAddressTest, CommandLineTicket) {
    // The value ends at an ampersand or at a closing quote, so "ticket=T1&next=2" gives T1 and the
    // quoted form gives T2. A command line without a ticket gives an empty string.
    EXPECT_EQ(LoginPresenter::GetCommandLineTicket(u"kestrix ticket=T1&next=2"), u"T1");
    EXPECT_EQ(LoginPresenter::GetCommandLineTicket(u"\"ticket=T2\" x"), u"T2");
    EXPECT_EQ(LoginPresenter::GetCommandLineTicket(u"kestrix /command=abc"), u"");
}

TEST_F(LoginPresenterTest, AutomaticLoginRetriesNetworkFailuresFiveTimesThenShowsTheError) {
    // Remember and automatic login are both on, and an address is stored below. With all of these
    // in place the page's ready signal starts a login by itself and the window stays hidden.
    AddAccount("u1#d1", 1, 1, u"alice-secret");
    Public().SetString(u"Users.UsersDir", u"alice^u1#d1;");
    Public().SetString(u"CompanyInfo.CompanyAddr", u"kx.test:5222;");
    RecordingLoginView& view = Open();
    EXPECT_FALSE(view.visible);
    // Just the last two requests are compared, since the start may send others before them. Their
    // order matters: the server address has to be set before the login that uses it.
    const std::vector<std::string> tail(Session().requests.end() - 2, Session().requests.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"SetServerAddress kx.test 5222  0", "Login alice alice-secret"}));
    Session().requests.clear();
    // Each failure with code 3 arms a delay of 2000 ms. At 1999 ms no request has gone out, and
    // one millisecond later exactly one login is sent with the same account and password. The
    // requests are cleared in each round so that the count starts from zero.
    for (int retry = 0; retry < 5; ++retry) {
        Session().LoginFailed.Emit(3);
        Advance(1999);
        EXPECT_TRUE(Session().requests.empty()) << retry;
        Advance(1);
        ASSERT_EQ(Session().requests.size(), 1u) << retry;
        EXPECT_EQ(Session().requests[0], "Login alice alice-secret");  // the address is not set again
        Session().requests.clear();
        EXPECT_FALSE(view.visible);
    }
    // The sixth failure finds the five retries used up: the error appears, the window comes back,
    // and another 2000 ms brings no further login.
    Session().LoginFailed.Emit(3);
    EXPECT_TRUE(view.Saw("ShowLoginError 3 "));
    EXPECT_TRUE(view.visible);
    Advance(2000);
    EXPECT_EQ(Session().requests, (std::vector<std::string>{}));
}

TEST_F(LoginPresenterTest, AutomaticLoginWithoutAddressShowsTheWindowAgain) {
    // The account asks for automatic login as in the test above, but no company address is stored.
    // The attempt is given up before any login request and the window returns, so the user is not
    // left with a hidden one.
    AddAccount("u1#d1", 1, 1, u"pw");
    Public().SetString(u"Users.UsersDir", u"alice^u1#d1;");
    RecordingLoginView& view = Open();
    EXPECT_TRUE(view.visible);
    EXPECT_EQ(std::count(Session().requests.begin(), Session().requests.end(), "Login alice pw"), 0);
}

TEST_F(LoginPresenterTest, ErrorTypes) {
    Open();
    // Each row holds a login failure code and the error type expected for it. Several codes may
    // share a type, as 2 and 3 do, and codes without a type of their own, such as 0, -1 and 14,
    // fall to 13.
    const int table[][2] = {{1, 0}, {2, 3}, {3, 3},  {4, 1},  {5, 4},  {6, 5},  {7, 6},   {8, 2},
                            {9, 7}, {10, 8}, {12, 1}, {13, 9}, {0, 13}, {-1, 13}, {14, 13}};
    for (const auto& row : table) EXPECT_EQ(presenter->GetErrorType(row[0]), row[1]) << row[0];
    // A stream error by its condition as the XMPP library reports it: conflict "streamErrorConflict",
    // not-authorized "streamErrorNotAuthorized", policy-violation "streamErrorPolicyViolation".
    const std::pair<parvim::StreamErrorCode, int> streamErrors[] = {
        {parvim::kStreamErrorConflict, 10},          {parvim::kStreamErrorNotAuthorized, 2},
        {parvim::kStreamErrorPolicyViolation, 11},   {parvim::kStreamErrorConnectionTimeout, 13},
        {parvim::kStreamErrorRemoteConnectionFailed, 13}, {parvim::kStreamErrorNone, 13}};
    for (const auto& [disc, type] : streamErrors) {
        // Code 11 has no fixed type: it is resolved through the session's stream error condition.
        // Three conditions have their own type and the others tested here end at 13.
        Session().discCode = disc;
        EXPECT_EQ(presenter->GetErrorType(11), type) << disc;
    }
    // A text in the first stream error slot changes the result for code 8, which is 2 in the table
    // above and 12 here.
    Session().streamError[0] = u"停用";
    EXPECT_EQ(presenter->GetErrorType(8), 12);
}

TEST_F(LoginPresenterTest, FirstLoginForcesRememberAndAutostart) {
    App().SetInt(u"Options.FirstLogin", 1);
    // Checked beforehand, so that the last expectation proves that the sign-in switched autostart
    // on.
    ASSERT_FALSE(CommonCall::IsAutoRun());
    Open();
    // The request says not to remember, yet the first login stores remember, automatic login and
    // the password all the same. It also sets FirstLogin to 0, so later logins follow the user's
    // choice.
    Login(u"alice", u"alice-secret", 0);
    SignedIn(u"alice@kx.test");
    EXPECT_EQ(App().GetInt(u"Options.FirstLogin", -1), 0);
    // The default passed to each read differs from the expected value, so a key that was never
    // written fails the test instead of passing by its default.
    EXPECT_EQ(GetUserConfig()->GetInt(u"User_Profile.RememberPsd", 0), 1);
    EXPECT_EQ(GetUserConfig()->GetInt(u"User_Profile.AutoLogin", 0), 1);
    EXPECT_EQ(GetUserConfig()->GetEncryptedString(u"User_Profile.Password", CString()), u"alice-secret");
    EXPECT_TRUE(CommonCall::IsAutoRun());
}

TEST_F(LoginPresenterTest, ASuccessfulLoginRewritesEachSettingsFileOnce) {
    Open();
    Login(u"alice", u"alice-secret", 1);
    const std::filesystem::path pub = U(Public().GetPath()), user = Accounts() / "alice#kx.test" / "config.ini";
    std::filesystem::create_directories(user.parent_path());
    TempDir::Write(user, "\xFF\xFE");  // already UTF-16: the sign-in's own conversion leaves it
    // Joining with an empty name gives the folder path its trailing separator.
    GetUserFolders().userFolder = W(user.parent_path() / "");
    // The counters are created after the setup's own writes and right before the sign-in, so they
    // count just the renames that the sign-in causes.
    RenameCounter pubWrites(pub.parent_path().string(), pub.filename().string());
    RenameCounter userWrites(user.parent_path().string(), user.filename().string());
    SignedIn(u"alice@kx.test");
    // Signing in moves the user configuration to the account's folder. Were it still at the old
    // path, the count for the user's file would say nothing about these settings, so the test
    // stops here.
    ASSERT_EQ(U(GetUserConfig()->GetPath()), user);
    // Two keys change in the public file and several in the user's, but each file is replaced
    // once: the changes have to be gathered and saved together.
    EXPECT_EQ(pubWrites.Count(), 1);
    EXPECT_EQ(userWrites.Count(), 1);
    EXPECT_EQ(Public().GetString(u"Users.RecentUser"), u"alice");
    EXPECT_EQ(Public().GetString(u"Users.UsersDir"), u"alice^alice#kx.test;");
    EXPECT_EQ(GetUserConfig()->GetInt(u"User_Profile.AutoLogin", 0), 1);
    EXPECT_EQ(GetUserConfig()->GetEncryptedString(u"User_Profile.Password", CString()), u"alice-secret");
}

TEST_F(LoginPresenterTest, APasswordIsStoredOnlyWhenRemembered) {
    // An older password is stored first, to show that a login without remember erases it rather
    // than merely not writing the new one.
    GetUserConfig()->SetEncryptedString(u"User_Profile.Password", u"old");
    Open();
    Login(u"alice", u"alice-secret", 0);
    SignedIn(u"alice@kx.test");
    EXPECT_EQ(GetUserConfig()->GetInt(u"User_Profile.RememberPsd", 1), 0);
    EXPECT_EQ(GetUserConfig()->GetEncryptedString(u"User_Profile.Password", CString()), u"");
    EXPECT_FALSE(CommonCall::IsAutoRun());
}

TEST_F(LoginPresenterTest, OrgLoadedClosesTheWindowAndRunReturnsOne) {
    // Run blocks until the window closes, so the steps of the login are played from inside the
    // modal callback, which receives the view while Run is still on the stack.
    RecordingLoginView::modal = [this](RecordingLoginView& view) {
        view.ReadySignal.Emit0();
        Login(u"alice", u"pw", 1);
        Session().LoginStarted.Emit0();
        EXPECT_TRUE(view.Saw("ShowLogining 1"));
        // The login counts as complete when the organisation has loaded, not at the login signal:
        // this closes the window and makes Run return 1.
        Org().OrgLoaded.Emit0();
        EXPECT_TRUE(view.closed);
    };
    EXPECT_EQ(LoginPresenter::Run(1), 1);
    EXPECT_FALSE(LoginPresenter::Exists());
    // Run's presenter is gone by now, but the view object remains reachable through the static
    // pointer until TearDown.
    EXPECT_TRUE(RecordingLoginView::last->released);
}

TEST_F(LoginPresenterTest, CloseEndsTheRunWithZeroOnATimer) {
    RecordingLoginView::modal = [this](RecordingLoginView& view) {
        view.ReadySignal.Emit0();
        // A nested call returns 0 at once and leaves the first window as it is.
        EXPECT_EQ(LoginPresenter::Run(1), 0);  // one run at a time
        // The event comes from within the page's own callback, and closing there would destroy
        // objects still in use further up the stack. The request therefore just arms a timer, and
        // the window closes when the messages are pumped 10 ms later.
        view.Raise(LoginViewEvent::Close);
        EXPECT_FALSE(view.closed);  // not inside the page's callback
        Advance(10);
        EXPECT_TRUE(view.closed);
    };
    EXPECT_EQ(LoginPresenter::Run(1), 0);
}

TEST_F(LoginPresenterTest, ACompletionAfterThePresenterWentDoesNothing) {
    RecordingLoginView& view = Open();
    CString code = u"KX-TEST";
    // The query stays pending in the scripted controller until the test answers it, which lets the
    // presenter disappear in between.
    view.Raise(LoginViewEvent::BindCompany, &code);
    ASSERT_EQ(Config().corp.size(), 1u);
    EXPECT_EQ(Config().corp[0].text, u"KX-TEST");
    view.CloseView();  // deletes the presenter
    EXPECT_FALSE(LivePresenterSet::Contains(presenter));
    // Cleared after the close, so that the last check sees just the calls caused by the late
    // answers.
    view.calls.clear();
    CorpDomainInfo info;
    info.code = 0;
    info.corpCode = u"KX-TEST";
    info.innerIp = u"h";
    // True means that the query was still pending and its completion ran. The completion has to
    // notice that its presenter is gone and leave both the view and the stored company alone,
    // although the answer itself is a success.
    EXPECT_TRUE(Config().AnswerCorp(info));
    EXPECT_TRUE(Config().AnswerGeneral({0, {}}));
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(Public().GetString(u"CompanyInfo.CompanyCode"), u"");
}

TEST_F(LoginPresenterTest, BindingACompanyStoresItAndRefreshesThePage) {
    RecordingLoginView& view = Open();
    // The ready signal has already asked for the general settings. Answers go to pending queries,
    // so this one must be used up before the queries that follow can be tested.
    ASSERT_TRUE(Config().AnswerGeneral({0, {{u"user.register.enabled", u"true"}, {u"client.retrieve.pwd.enabled", u"false"}}}));
    EXPECT_TRUE(view.Saw("InitFunction 0 1"));
    CString code = u"KX-TEST";
    view.Raise(LoginViewEvent::BindCompany, &code);
    CorpDomainInfo info;
    info.code = 0;
    info.corpCode = u"KX-TEST";
    info.corpName = u"Demo \"Co\"";
    info.innerIp = u"127.0.0.1";
    info.innerPort = 9443;
    ASSERT_TRUE(Config().AnswerCorp(info));
    // The inner address is written as host and port, and the missing outer one leaves an empty
    // entry, hence the two semicolons. The same address goes to the session at once, without a
    // restart.
    EXPECT_EQ(Public().GetString(u"CompanyInfo.CompanyAddr"), u"127.0.0.1:9443;;");
    EXPECT_EQ(Session().requests.back(), "SetServerAddress 127.0.0.1 9443  0");
    // Binding a company asks for the general settings once more, and the page then shows the new
    // code and name. The quotes in the name arrive unchanged.
    ASSERT_TRUE(Config().AnswerGeneral({0, {}}));
    EXPECT_TRUE(view.Saw("UpdateCompanyInfo KX-TEST Demo \"Co\""));

    view.Raise(LoginViewEvent::BindCompany, &code);
    // A reply counts as failed unless its code is set to 0. The server's message is shown if there
    // is one; the empty reply further down falls back to the text key bindCompanyError.
    CorpDomainInfo failed;
    failed.respMsg = u"no such company";
    ASSERT_TRUE(Config().AnswerCorp(failed));
    EXPECT_EQ(view.calls.back(), "ShowToastTips no such company");
    view.Raise(LoginViewEvent::BindCompany, &code);
    ASSERT_TRUE(Config().AnswerCorp(CorpDomainInfo{}));
    EXPECT_EQ(view.calls.back(), "ShowToastTips bindCompanyError");
}

TEST_F(LoginPresenterTest, AddressFormInCompanyAndCustomMode) {
    Public().SetString(u"CompanyInfo.CompanyCode", u"C");
    RecordingLoginView& view = Open();
    // An empty form is accepted. Both hosts and ports are written as empty fields with their
    // separators, which gives ":;:;", and the company code is removed because the address no
    // longer comes from a company.
    ServerAddressForm empty;
    view.Raise(LoginViewEvent::SetAddress, &empty);
    EXPECT_EQ(Public().GetString(u"CompanyInfo.CompanyAddr"), u":;:;");
    EXPECT_EQ(Public().GetString(u"CompanyInfo.CompanyCode"), u"");
    EXPECT_TRUE(view.Saw("ShowSetAddrResult 1"));

    App().SetInt(u"BasicInfo.IsCustom", 1);
    // The page is reported ready again so that the presenter works in custom mode. The form then
    // goes to CustomAddr in the server configuration, and the company address keeps the value from
    // the first half.
    view.ReadySignal.Emit0();
    ServerAddressForm form{u"in", u"1", u"out", u"2"};
    view.Raise(LoginViewEvent::SetAddress, &form);
    EXPECT_EQ(GetServerConfig()->GetString(u"CustomInfo.CustomAddr"), u"in:1;out:2;");
    EXPECT_EQ(Public().GetString(u"CompanyInfo.CompanyAddr"), u":;:;");
}

TEST_F(LoginPresenterTest, QrUrlCarriesTheUrlSafeProperties) {
    GetAccountInfo().runAddr = {u"kx.test", 9443};
    RecordingLoginView& view = Open();
    ASSERT_TRUE(Config().AnswerGeneral({-1, {}}));  // the page's options stay
    view.Raise(LoginViewEvent::ShowQrCode);
    // The comparison is exact: "TRUE" does not enable the code and gives the notice about the
    // service version, while "true" below gives the URL.
    ASSERT_TRUE(Config().AnswerGeneral({0, {{u"sso.qrCode.enabled", u"TRUE"}}}));
    EXPECT_EQ(view.calls.back(), "ShowToastTips serviceVersionLow");
    view.Raise(LoginViewEvent::ShowQrCode);
    ASSERT_TRUE(Config().AnswerGeneral({0, {{u"sso.qrCode.enabled", u"true"}}}));
    // The host and port come from runAddr. The properties value has no padding at its end, so the
    // next parameter can follow it directly without escaping.
    EXPECT_EQ(view.calls.back(),
              "ShowQRCode https://kx.test:9443/viz/client/pages?properties="
              "eyJzZXJ2aWNlIjoiZXh0LnNzby5xckNvZGUiLCJhY3Rpb25LZXkiOiJzaG93UXJDb2RlIn0&_lang=zh-CN");
}

TEST_F(LoginPresenterTest, ResetPasswordPutsTheAccountUrlEncoded) {
    RecordingLoginView& view = Open();
    ASSERT_TRUE(Config().AnswerGeneral({-1, {}}));  // the page's options stay
    CString account = u"a&b c";
    view.Raise(LoginViewEvent::ResetPassword, &account);
    // Both placeholders are replaced, and the account is encoded first: "a&b c" becomes
    // "a%26b%20c". Unencoded, its ampersand would begin a new parameter.
    ASSERT_TRUE(Config().AnswerGeneral({0, {{u"client.resetPwd.url", u"https://r/?u=_account_&v=_account_"}}}));
    EXPECT_EQ(pages, (std::vector<std::string>{" https://r/?u=a%26b%20c&v=a%26b%20c"}));
}

TEST_F(LoginPresenterTest, AForcedPasswordChangeShowsTheNoticeThenLogsOut) {
    RecordingLoginView& view = Open();
    // The requests from the start are dropped, so the comparison at the end proves that the logout
    // is the one request sent.
    Session().requests.clear();
    Session().ForcePasswordChange.Emit(CString(u"Change your password first."));
    // the notice first, then the logout, whose signal brings the page back
    ASSERT_GE(view.calls.size(), 3u);
    EXPECT_EQ(view.calls[view.calls.size() - 3], "ShowForcePwdChange Change your password first.");
    EXPECT_EQ(Session().requests, std::vector<std::string>{"Logout 0 0"});
}

TEST_F(LoginPresenterTest, AForcedMobileBindingOfALoginOpensTheBindingPageWithTheUserIdentity) {
    RecordingLoginView& view = Open();
    GetUserFolders().bareJid = u"alice@localhost";
    GetAccountInfo().SetServerAddrs({{u"kx.test", 9443}});
    GetAccountInfo().runAddr = {u"kx.test", 9443};

    Session().loginTaskRun = 0;  // a reconnection: nothing
    Session().ForceBindMobile.Emit(CString(u"Bind a mobile number."));
    EXPECT_FALSE(view.Saw("ShowMessage Bind a mobile number."));
    EXPECT_TRUE(pages.empty());
    EXPECT_TRUE(Session().propertyRequests.empty());

    Session().loginTaskRun = 1;
    Session().ForceBindMobile.Emit(CString(u"Bind a mobile number."));
    EXPECT_TRUE(view.Saw("ShowMessage Bind a mobile number."));
    EXPECT_EQ(pages, std::vector<std::string>{"idBindMobile "});  // an empty page, filled once the identity is known
    ASSERT_EQ(Session().propertyRequests.size(), 1u);
    EXPECT_EQ(Session().propertyRequests[0].keys, std::vector<CString>{u"client.oauth.userIdentify"});
    // The identity is encoded as well, "id&1" becoming "id%261", and the page is opened again
    // under the same key, now with its URL.
    ASSERT_TRUE(Session().AnswerSystemProperty(0, {{u"client.oauth.userIdentify", u"id&1"}}));
    EXPECT_EQ(pages.back(),
              "idBindMobile https://kx.test:9091/viz/client/pages?userIdentify=id%261&properties="
              "eyJzZXJ2aWNlIjoiZXh0LmNsaWVudC5kZXZpY2UiLCJhY3Rpb25LZXkiOiJiaW5kTW9iaWxlIiwiYWNjb3VudCI6ImFsaWNlIn0&_lang=zh-CN");

    Session().SignOut(1);  // a logout closes the page
    EXPECT_EQ(pages.back(), "close idBindMobile");

    // an identity that arrives after the presenter went opens nothing
    Session().ForceBindMobile.Emit(CString(u"again"));
    // The binding request above is still waiting for its identity when the presenter goes. The
    // list is cleared afterwards because that request has already recorded an empty page.
    view.CloseView();
    pages.clear();
    ASSERT_TRUE(Session().AnswerSystemProperty(0, {{u"client.oauth.userIdentify", u"id2"}}));
    EXPECT_TRUE(pages.empty());
}

TEST_F(LoginPresenterTest, ANewVersionAtLoginShowsTheUpdateWindowUnlessTheUserSkippedItAndEndsTheTask) {
    // The user has skipped 2.0. The cases share one presenter and the recorded results add up, so
    // their order matters: 2.0 opens nothing, the forced 2.0 adds true, and 3.0 adds false. The
    // task ends once for each.
    GetUserConfig()->SetString(u"User_Profile.IgnoreVersion", u"2.0");
    Open();
    struct Case {
        const char16_t* version;
        const char16_t* extControl;
        std::vector<bool> windows;  // update windows shown so far
        int ends;                   // update-task ends so far
    } cases[] = {
        {u"2.0", u"", {}, 1},                // skipped by the user: ended at once
        {u"2.0", u"force", {true}, 2},       // forced: shown whatever was skipped
        {u"3.0", u"", {true, false}, 3},     // shown again, and the task ends again
    };
    for (const Case& c : cases) {
        VersionQueryReply reply;
        reply.code = 0;
        reply.info.serverVersion = c.version;
        reply.info.extControl = c.extControl;
        Update().NewVersionAtLogin.Emit(&reply);
        EXPECT_EQ(updateWindows, c.windows) << U(c.version) << " " << U(c.extControl);
        EXPECT_EQ(Update().ends, c.ends) << U(c.version) << " " << U(c.extControl);
    }
}

TEST_F(LoginPresenterTest, WithoutHooksThePagesOpenInTheInAppBrowser) {
    // Removes the hooks that Load installed, so the pages take the default way to the browser
    // presenter.
    LoginPresenter::SetHooks({});
    std::vector<std::string> opened;
    BrowserPresenter::SetOpenForTesting([&](const BrowserInfo& info) { opened.push_back(U(info.key) + " " + U(info.url)); });
    RecordingLoginView& view = Open();
    ASSERT_TRUE(Config().AnswerGeneral({-1, {}}));
    CString account = u"alice";
    view.Raise(LoginViewEvent::ResetPassword, &account);
    ASSERT_TRUE(Config().AnswerGeneral({0, {{u"client.resetPwd.url", u"https://r/?u=_account_"}}}));
    GetUserFolders().bareJid = u"alice@localhost";
    Session().ForceBindMobile.Emit(CString(u"Bind a mobile number."));
    EXPECT_EQ(opened, (std::vector<std::string>{" https://r/?u=alice", "idBindMobile "}));
    // The replacement captures a local vector by reference, so it has to be removed before the
    // test returns.
    BrowserPresenter::SetOpenForTesting(nullptr);
}

class LoginTicketTest : public LoginPresenterTest {
protected:
    // The ticket has to be on the command line when the modules load, so it is passed to Load
    // instead of being set later.
    void SetUp() override { Load(u"kestrix ticket=T1&other=2"); }
};

TEST_F(LoginTicketTest, ATicketSignsInOnceBySingleSignOnWithoutAutomaticLogin) {
    // The account, its flags and the address are those that start an automatic login elsewhere, so
    // it is the ticket that prevents one here.
    AddAccount("u1#d1", 1, 1, u"pw");
    Public().SetString(u"Users.UsersDir", u"alice^u1#d1;");
    Public().SetString(u"CompanyInfo.CompanyAddr", u"kx.test:5222;");
    RecordingLoginView& view = Open();
    ASSERT_EQ(Config().sso.size(), 1u);
    EXPECT_EQ(Config().sso[0].text, u"T1");
    EXPECT_TRUE(view.visible);
    EXPECT_EQ(std::count(Session().requests.begin(), Session().requests.end(), "Login alice pw"), 0);
    SsoLoginReply reply;
    reply.code = 0;
    reply.username = u"bob";
    reply.password = u"bob-secret";
    // The reply's name and password are used for an ordinary login request, which then replaces
    // the account shown on the page.
    ASSERT_TRUE(Config().AnswerSso(reply));
    EXPECT_EQ(Session().requests.back(), "Login bob bob-secret");
    EXPECT_TRUE(view.Saw("SwitchAccount 1"));
    // Even after a failed login the ticket is not kept: the command line is already empty, so it
    // cannot be sent again.
    Session().LoginFailed.Emit(8);
    EXPECT_EQ(GetAppPaths().commandLine, u"");
    SignedIn(u"bob@kx.test");  // a single sign-on stores nothing
    EXPECT_EQ(Public().GetString(u"Users.UsersDir"), u"alice^u1#d1;");

    // A second ready signal would start another single sign-on if the ticket were still there. The
    // first query has been answered and removed, so zero means that no new one was made.
    view.ReadySignal.Emit0();
    EXPECT_EQ(Config().sso.size(), 0u);  // the ticket was used once
}

}  // namespace
