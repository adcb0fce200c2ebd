// The work-bench against the test company server: alice signs in through the session controller over the
// real XMPP library, the application controller's login task loads the fixture's applications, their
// notices and new-states, the promotion controller its items, identity URLs come from the server's
// property, pushes arrive from the application service, and silent requests run against the server's
// HTTPS pages (redirects, refusals, answers that are no JSON).
#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/Hz2Py.h"
#include "Module/Service/Ctrl_/Ctrl_Application.h"
#include "Module/Service/Ctrl_/Ctrl_Promotion.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/Proto_/Proto_Application.h"
#include "Module/Service/Proto_/Proto_Promotion.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Completions.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;
// An upper bound for each wait. RunLoopUntil() ends as soon as its condition holds, so the full 30
// s pass only on a failure.
constexpr DWORD kWorkbenchWaitMs = 30000;
using Strings = std::vector<std::string>;

class Ctrl_ApplicationIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The server has to run first, because its port goes into the session's address at the end
        // of SetUp().
        ASSERT_TRUE(road.Start(&error)) << error;
        server = road.server.get();
        RegisterModuleOf<ICtrl_Application, CCtrl_Application>();
        RegisterModuleOf<IProto_Application, CProto_Application>();
        RegisterModuleOf<ICtrl_Promotion, CCtrl_Promotion>();
        RegisterModuleOf<IProto_Promotion, CProto_Promotion>();
        RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
        RegisterModuleOf<IHz2Py, CHz2Py>();
        fs::create_directories(env.dir / "App/UnicodeEnc");
        // The pinyin table must be in the program folder before the modules load; the spelling
        // "ShenPi" expected for 审批 depends on it.
        fs::copy_file(KX_PINYIN_TABLE, env.dir / "App/UnicodeEnc/unicode.dat");
        env.StartLog();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        controller = ModuleSingleton<CCtrl_UserSession>::s_instance;
        apps = GetModule<ICtrl_Application>();
        avatars = ModuleSingleton<RecordingAvatarCtrl>::s_instance;
        // Connected before any login, so that no signal of the first load is missed.
        apps->AppsLoaded.Connect(this, &Ctrl_ApplicationIntegrationTest::Loaded);
        apps->AppNoticeChanged.Connect(this, &Ctrl_ApplicationIntegrationTest::Notice);
        apps->AppNewStateChanged.Connect(this, &Ctrl_ApplicationIntegrationTest::NewState);
        apps->AppsCreated.Connect(this, &Ctrl_ApplicationIntegrationTest::Created);
        apps->AppUrlReady.Connect(this, &Ctrl_ApplicationIntegrationTest::UrlReady);
        session->SetServerAddress(u"localhost", server->Https().Port(), u"", 0);
    }
    void TearDown() override {
        // Waits for the login tasks to end before the members are destroyed. The pointer is still
        // null when SetUp() failed early, and then there is nothing to wait for.
        if (controller) win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kWorkbenchWaitMs);
    }
    void SignIn() {
        session->Login(u"alice", u"alice-secret");
        // The new-state is the last of the expected signals, so its line at the end of the list
        // means that the others have arrived. The check for an empty list protects back().
        ASSERT_TRUE(
            win32::RunLoopUntil([&] { return !heard.empty() && heard.back().rfind("new ", 0) == 0; }, kWorkbenchWaitMs))
            << "the applications, notices and new-states did not all arrive";
        // Other login tasks may still be running after that signal, so the queue is awaited too
        // before a test looks at results.
        ASSERT_TRUE(win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kWorkbenchWaitMs));
    }
    std::string Jid(const std::string& app) { return app + "@raroz.localhost"; }
    std::string Short(const CString& jid) { return U(jid).substr(0, U(jid).find('@')); }
    SilentResult Silent(const std::string& url) {
        Completions<SilentResult> got;
        // The wait is for the release of the caller's object and not for the reply, so the check
        // that follows can tell that there was exactly one reply.
        apps->SilentRequest(W(url), got.TypedFn(), got.New());
        EXPECT_TRUE(win32::RunLoopUntil([&] { return got.deleted == 1; }, kWorkbenchWaitMs)) << url;
        EXPECT_EQ(got.replies.size(), 1u) << url;
        return got.replies.empty() ? SilentResult() : got.Last();
    }
    int Requests(const std::string& path) {
        int n = 0;
        // The comparison adds 1 for a matching path and 0 otherwise.
        for (const auto& r : server->Https().Requests()) n += r.path == path;
        return n;
    }

    void Loaded() { heard.push_back("loaded"); }
    void Notice(const AppNoticeChange& c) { heard.push_back("notice " + Short(c.appId) + " " + U(c.label)); }
    void NewState(const AppNewState& s) { heard.push_back("new " + Short(s.appId) + " " + U(s.isNew)); }
    void Created(const std::vector<AppInfo>& list) {
        for (const auto& a : list) heard.push_back("created " + Short(a.jid));
    }
    void UrlReady(const AppOpenUrl& u) { urls.push_back(U(u.url) + " " + U(u.tag)); }

    AppEnvironment env;
    kxtest::TestServer* server = nullptr;
    ICtrl_UserSession* session = nullptr;
    CCtrl_UserSession* controller = nullptr;
    ICtrl_Application* apps = nullptr;
    RecordingAvatarCtrl* avatars = nullptr;
    Strings heard;
    Strings urls;
    // Declared after env, which it refers to, so it is constructed later and destroyed earlier.
    TestServerSession road{env};
};

TEST_F(Ctrl_ApplicationIntegrationTest, ASignedInClientLoadsTheFixtureApplicationsAndTheirNotices) {
    SignIn();
    // Compared as a whole, so the order counts as well: the list first, then the notices, then the
    // new-state.
    EXPECT_EQ(heard, (Strings{"loaded", "notice mail 0", "notice oa 3", "new notes true"}));
    const AppLists lists = apps->GetAppsByTenement();
    ASSERT_EQ(lists.apps.size(), 3u);
    // at() throws when the application is missing, which fails the test here instead of adding an
    // empty entry.
    const AppInfo oa = lists.apps.at(W(Jid("oa")));
    EXPECT_EQ(U(oa.name), "审批");
    EXPECT_EQ(oa.nameSpellings, std::vector<CString>{u"ShenPi"});
    EXPECT_EQ(oa.sessionExt.size(), 1u);
    EXPECT_EQ(U(lists.apps.at(W(Jid("mail"))).showMode), "outer");
    EXPECT_EQ(lists.apps.at(W(Jid("mail"))).isChatStyle, 0);
    // The application without a company is filed under the user.
    ASSERT_EQ(lists.appsByTenement.size(), 2u);
    EXPECT_EQ(lists.appsByTenement.at(u"kx-t1").size(), 2u);
    EXPECT_EQ(lists.appsByTenement.at(u"alice@localhost").size(), 1u);
    EXPECT_EQ(U(apps->GetAppNotice(W(Jid("oa"))).isNotify), "true");
    EXPECT_EQ(U(apps->GetAppNotice(W(Jid("notes"))).isNew), "true");
    // The avatar service must get a full address on the file server, made from the icon's id.
    EXPECT_EQ(U(avatars->urls[W(Jid("oa"))]), server->Files().BaseUrl() + "/download?id=app-icon-1");

    // The promotions came with the same sign-in, their icons to the avatar service.
    std::list<PromotionItem> items;
    GetModule<ICtrl_Promotion>()->GetPromotions(items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(U(items.front().Name), "Spring offer");
    EXPECT_EQ(U(avatars->urls[u"promo-1"]), server->Files().BaseUrl() + "/download?id=promo-icon-1");

    // The identity URL of the application, with the server's identity.
    apps->GetUserIdentify(W(Jid("oa")), u"MAIN_TAB");
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !urls.empty(); }, kWorkbenchWaitMs));
    EXPECT_EQ(urls, Strings{server->AppsUrl() + "/oa?userIdentify=alice-identity MAIN_TAB"});

    // A pushed application joins the lists and its notice is asked for.
    heard.clear();
    ASSERT_TRUE(server->PushAppEvent("alice@localhost/kx",
                                     "<createApp><app jid='" + Jid("wiki") + "'><tenementId>kx-t1</tenementId>"
                                     "<name>Wiki</name></app></createApp>"));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return heard.size() >= 3; }, kWorkbenchWaitMs));
    // The push leads to another round of notices for mail and oa; wiki has none to report, so
    // three lines are all there is.
    EXPECT_EQ(heard, (Strings{"created wiki", "notice mail 0", "notice oa 3"}));
    EXPECT_EQ(apps->GetTenementApps().at(u"kx-t1").size(), 3u);
}

TEST_F(Ctrl_ApplicationIntegrationTest, SilentRequestsFollowBoundedRedirectsAndReadOnlyJson) {
    const std::string base = server->AppsUrl() + "/silent";
    SilentResult r = Silent(base);
    EXPECT_EQ(r.result, 0);
    // The four texts are joined with "|", so that one comparison covers them all and shows which
    // one differs.
    EXPECT_EQ(U(r.message) + "|" + U(r.messageZhTw) + "|" + U(r.messageEnUs) + "|" + U(r.command),
              "已完成|已完成(tw)|done|refresh");
    // "HTTPS" in capitals stays on TLS (the page speaks nothing else).
    std::string upper = base;
    // Replaces the five letters of the scheme and leaves the rest of the address as it is.
    upper.replace(0, 5, "HTTPS");
    EXPECT_EQ(Silent(upper).result, 0);

    const struct {
        std::string page;
        int result;
    } rows[] = {
        {"/found", 0},      // 302 to "moved", 301 to the page
        {"/seeother", 0},   // 303, absolute
        {"/temporary", -1}, // 307 is not followed
        {"/text", -1},      // 200 without JSON
        {"/plain", -1},     // never from TLS down to plain HTTP
        {"/loop", -1},      // redirects are bounded
    };
    // The page is printed with a failure, since every row is checked by this one line.
    for (const auto& row : rows) EXPECT_EQ(Silent(base + row.page).result, row.result) << row.page;
    // The first request plus one for each redirect that is followed makes the bound plus 1. The
    // recorded paths include the /apps that AppsUrl() ends with.
    EXPECT_EQ(Requests("/apps/silent/loop"), IProto_Application::kMaxSilentRedirects + 1);
    // One request shows that the 307 ended the matter at once, rather than being followed to a
    // page that failed.
    EXPECT_EQ(Requests("/apps/silent/temporary"), 1);
}

}  // namespace
