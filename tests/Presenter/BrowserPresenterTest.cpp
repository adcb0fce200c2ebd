// The browser presenters over recording links, the timer service on a manual clock and the scripted user
// session: one presenter per key, a window that is gone replaced, "exitWebApp" deleting once, logout and
// CloseAll deleting every presenter with its window closed, replies reaching the page with their own
// callback ids (and none for a deleted presenter), the dialog's failure toast, the remote call's table.
#include "Presenter/Browser/BrowserPresenter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Timer.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Base/OnlinePreview.h"
#include "Presenter/Main/MainConversations.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "Presenter/WebHandler.h"
#include "base/Base64.h"
#include "tests/support/LogCapture.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/Presenter/SeparateBrowserInterface/FakeHostDriver.h"
#include "tests/Presenter/SeparateBrowserInterface/MainWindowStandIn.h"

namespace {

// A link that writes what it is asked into the test's log, one line a call, and reports a window handle
// once the test says so.
class RecordingLink : public ISeparateBrowserInterface {
public:
    // All links of a test write into one log, so the order of calls across windows can be checked
    // too. The id leads each line: link 2 writes "#2 CloseView". The log is held by reference and
    // must outlive the link.
    RecordingLink(std::vector<std::string>& log, int id) : m_log(log), m_id("#" + std::to_string(id) + " ") {}
    void CreateView(int language, const CString& key) override { Log("CreateView " + std::to_string(language) + " " + U(key)); }
    void CloseView() override { Log("CloseView"); }
    void InitBrowserInfo(const CString& title, const CString& url, int max, int top) override {
        Log("InitBrowserInfo " + U(title) + " " + U(url) + " " + std::to_string(max) + std::to_string(top));
    }
    void SetPageBridge(bool on) override { Log(on ? "SetPageBridge 1" : "SetPageBridge 0"); }
    void ActiveWindow() override { Log("ActiveWindow"); }
    void UpdateToUrl(const CString& url) override { Log("UpdateToUrl " + U(url)); }
    void ShowResultTips(int kind) override { Log("ShowResultTips " + std::to_string(kind)); }
    int GetWindowHandle() override { return handle; }
    void ExeCallbackList(const CString& json, const CString& id) override { Log("ExeCallbackList " + U(id) + " " + U(json)); }
    void SetLoginState(const int& state) override { Log("SetLoginState " + std::to_string(state)); }
    // Left out of the log, so the expected lists below hold no watermark line; the tests over the
    // fake host do see that message.
    void SetWatermarkText(const CString&) override {}
    void ShowTotastTips(int code) override { Log("ShowTotastTips " + std::to_string(code)); }

    // Zero stands for no window. It decides what happens when the key is opened again: nonzero
    // brings the window to the front, zero gets the presenter replaced.
    int handle = 0;

private:
    void Log(const std::string& line) { m_log.push_back(m_id + line); }
    std::vector<std::string>& m_log;
    std::string m_id;
};

class BrowserPresenterTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterModuleOf<ITimer, CTimer>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        CommonCallFixture::SetUp();
        Session().SignIn();
        // the handler of this test's modules
        handler = std::make_unique<WebHandler>();
        WebHandler::SetInstanceForTesting(handler.get());
        // The presenter owns the link; the links list keeps a bare pointer, good only while that
        // presenter lives. Numbers start at 1 while indexes start at 0, so links[0] is "#1".
        BrowserPresenter::SetViewFactoryForTesting([this]() -> std::unique_ptr<ISeparateBrowserInterface> {
            auto link = std::make_unique<RecordingLink>(log, ++made);
            links.push_back(link.get());
            return link;
        });
    }
    // Presenters go first, while the handler and the log their links write to still exist. The
    // factory captures this fixture and the static handler pointer refers to its member, so both
    // are taken back before either dies.
    void TearDown() override {
        BrowserPresenter::CloseAll();
        BrowserPresenter::SetViewFactoryForTesting({});
        WebHandler::SetInstanceForTesting(nullptr);
        handler.reset();
        CommonCallFixture::TearDown();
    }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    // Deletion after "exitWebApp" and some replies wait for the timer service. Each round moves
    // the clock by 10 and then pumps the messages; three rounds, 30 in all, leave room for a timer
    // that is set while an earlier round is pumped.
    void FireTimers() {
        for (int i = 0; i < 3; ++i) {
            ticks.Advance(10);
            win32::PumpPendingMessages();
        }
    }
    static BrowserInfo Page(const CString& key, const CString& url = u"https://apps.kx.test/") {
        BrowserInfo info;
        info.key = key;
        info.title = u"T";
        info.url = url;
        return info;
    }
    // Raises an event of the key's link with a text or a pair.
    void Event(const CString& key, int code, CString text) {
        // The key must have a presenter, as Find gives null otherwise. The handler gets the
        // address of this function's own parameter, which is valid only until Emit returns, so a
        // later answer needs a copy.
        BrowserPresenter::Find(key)->View()->EventSignal.Emit(code, &text);
    }
    void Event(const CString& key, int code, BrowserHostPair pair) {
        BrowserPresenter::Find(key)->View()->EventSignal.Emit(code, &pair);
    }
    // Swapping empties the log, so each check sees only the calls made since the one before.
    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        taken.swap(log);
        return taken;
    }

    win32::ManualTickSource ticks;
    std::unique_ptr<WebHandler> handler;
    std::vector<std::string> log;
    std::vector<RecordingLink*> links;
    int made = 0;
};

using Lines = std::vector<std::string>;

// Opening a key ends in one of three ways: no presenter makes a window, a nonzero handle gets
// ActiveWindow alone, and a zero handle closes the old link before the next one is created.
TEST_F(BrowserPresenterTest, OneWindowPerKeyAndAGoneWindowIsReplaced) {
    BrowserPresenter::OpenBrowserPage(Page(u"app1"));
    EXPECT_EQ(Take(), (Lines{"#1 CreateView 0 app1", "#1 InitBrowserInfo T https://apps.kx.test/ 00", "#1 SetLoginState 1"}));
    links[0]->handle = 77;
    BrowserPresenter::OpenBrowserPage(Page(u"app1"));
    BrowserPresenter::OpenBrowserPage(Page(u"app1"));
    EXPECT_EQ(Take(), (Lines{"#1 ActiveWindow", "#1 ActiveWindow"}));
    // the host closed the window: the old presenter goes, a new one takes the key
    links[0]->handle = 0;
    BrowserPresenter::OpenBrowserPage(Page(u"app1", u"https://apps.kx.test/2"));
    EXPECT_EQ(Take(), (Lines{"#1 CloseView", "#2 CreateView 0 app1", "#2 InitBrowserInfo T https://apps.kx.test/2 00",
                             "#2 SetLoginState 1"}));
    BrowserPresenter::UpdateToUrl(u"app1", u"https://apps.kx.test/3");
    BrowserPresenter::UpdateToUrl(u"nobody", u"https://apps.kx.test/4");
    BrowserPresenter::EraseByKey(u"nobody");
    EXPECT_EQ(Take(), (Lines{"#2 UpdateToUrl https://apps.kx.test/3"}));
}

// An application's identity link (it may carry the user's token) takes its window only to a web address.
TEST_F(BrowserPresenterTest, AnApplicationsLinkNavigatesItsWindowOnlyToAWebAddress) {
    BrowserPresenter::OpenBrowserPage(Page(u"oa@app"));
    Take();
    for (const char16_t* refused : {u"javascript:alert(1)", u"file:///etc/passwd", u"kx-local:/x"})
        MainConversations::OpenApplicationUrl(AppOpenUrl{u"oa@app", refused, u"T"}, u"T");
    EXPECT_EQ(Take(), Lines{});
    MainConversations::OpenApplicationUrl(AppOpenUrl{u"oa@app", u"https://oa.kx.test/?t=1", u"T"}, u"T");
    EXPECT_EQ(Take(), (Lines{"#1 UpdateToUrl https://oa.kx.test/?t=1"}));
}

// A page's request for another page ("OnOpenUrl", a new window) opens it with the page bridge only on a
// site the client opened a page of itself, until the user signs out.
TEST_F(BrowserPresenterTest, APageAskedForByAPageGetsTheBridgeOnlyOnTheClientsOwnSites) {
    BrowserPresenter::OpenBrowserPage(Page(u"oa", u"https://apps.kx.test/oa"));
    BrowserPresenter::OpenBrowserPage(Page(u"mail"));
    // The window itself was opened on the apps site; this navigation by the client is what makes
    // the mail site one of its own for the last row.
    BrowserPresenter::UpdateToUrl(u"mail", u"https://mail.kx.test/inbox?userIdentify=t");
    Take();
    // A site is scheme, host and port together. Upper case in the host and an explicit 443 still
    // match the https page opened above, while port 8443 or plain http make it a different site.
    struct Case {
        const char16_t* url;
        bool bridged;
    } cases[] = {
        {u"https://widget.test/self", false},
        {u"https://apps.kx.test/oa/notice", true},
        {u"https://APPS.kx.test:443/x", true},
        {u"https://apps.kx.test:8443/x", false},
        {u"http://apps.kx.test/x", false},
        {u"https://mail.kx.test/read", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.url));
        Event(u"oa", BrowserPresenter::OpenUrl, CString(uR"({"showMode":"inner","url":")") + c.url + u"\"}");
        // Read after the event, because the factory raises the counter while the event opens the
        // new page.
        const std::string link = "#" + std::to_string(made) + " ";
        Lines expected{link + "CreateView 0 "};
        // The bridge has to be off before InitBrowserInfo hands over the address, so the order is
        // checked. A page with the bridge gets no SetPageBridge line here. The new page has an
        // empty key and title, hence the trailing and double spaces.
        if (!c.bridged) expected.push_back(link + "SetPageBridge 0");
        expected.push_back(link + "InitBrowserInfo  " + U(CString(c.url)) + " 00");
        const Lines got = Take();
        // Only the leading lines matter here; more may follow, such as the login state. The length
        // is asserted first because the copy below would run past the end of a shorter list.
        ASSERT_GE(got.size(), expected.size());
        EXPECT_EQ(Lines(got.begin(), got.begin() + static_cast<long>(expected.size())), expected);
        // The opened page sits under the empty key. Left there with handle 0, it would be replaced
        // in the next row, and a CloseView line would come before the expected ones.
        BrowserPresenter::EraseByKey(CString());
        Take();
    }
    // signed out and in again: the sites of the session before are no longer the client's own
    Session().SignOut(0);
    Session().SignIn();
    BrowserPresenter::OpenBrowserPage(Page(u"other", u"https://other.kx.test/"));
    Take();
    Event(u"other", BrowserPresenter::OpenUrl, CString(uR"({"url":"https://apps.kx.test/oa/notice"})"));
    const Lines got = Take();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1], "#" + std::to_string(made) + " SetPageBridge 0");
}

TEST_F(BrowserPresenterTest, ExitDeletesOnceAndLogoutOrCloseAllDeleteEveryPresenter) {
    BrowserPresenter::OpenBrowserPage(Page(u"a"));
    BrowserPresenter::OpenBrowserPage(Page(u"b"));
    BrowserPresenter::OpenBrowserPage(Page(CString()));
    Take();
    // Both events arrive before any timer runs, so the second meets a presenter already due for
    // deletion and must not close it again.
    Event(u"a", BrowserPresenter::ExitWebApp, CString());
    Event(u"a", BrowserPresenter::ExitWebApp, CString());
    EXPECT_NE(BrowserPresenter::Find(u"a"), nullptr);  // not inside the event
    FireTimers();
    EXPECT_EQ(BrowserPresenter::Find(u"a"), nullptr);
    EXPECT_EQ(Take(), (Lines{"#1 CloseView"}));
    Session().SignOut(0);
    EXPECT_EQ(BrowserPresenter::Find(u"b"), nullptr);
    EXPECT_EQ(BrowserPresenter::Find(CString()), nullptr);
    Lines closed = Take();
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (Lines{"#2 CloseView", "#3 CloseView"}));
    BrowserPresenter::OpenBrowserPage(Page(u"c"));
    BrowserPresenter::OpenBrowserPage(Page(u"d"));
    Take();
    BrowserPresenter::CloseAll();
    EXPECT_EQ(Take(), (Lines{"#4 CloseView", "#5 CloseView"}));
}

TEST_F(BrowserPresenterTest, RepliesCarryTheirOwnCallbackIdsAndReachOnlyALivePresenter) {
    BrowserPresenter::OpenBrowserPage(Page(u"a"));
    Take();
    Event(u"a", BrowserPresenter::SelectSession, BrowserHostPair(u"{}", u"cb-select"));  // answered by the timer
    Event(u"a", BrowserPresenter::GetLanguage, CString(u"cb-lang"));
    Event(u"a", BrowserPresenter::OpenDialog, CString(u"unknown"));
    Event(u"a", BrowserPresenter::CopyUrl, CString(u"copied"));
    // The reply to cb-select is missing because it still waits for the timer, though it was asked
    // for first. The toast comes from the unknown dialog, and the copied address leaves no line on
    // the link.
    EXPECT_EQ(Take(), (Lines{R"(#1 ExeCallbackList cb-lang {"errCode":0,"errMsg":"","language":"zh-CN","result":"true"})",
                             "#1 ShowTotastTips 1"}));
    FireTimers();
    // no picker window here: a cancel
    EXPECT_EQ(Take(), (Lines{R"(#1 ExeCallbackList cb-select {"errCode":704,"errMsg":"用户取消选择","result":"false"})"}));
    // a reply after the presenter went is dropped
    Event(u"a", BrowserPresenter::SelectSession, BrowserHostPair(u"{}", u"cb-late"));
    // The presenter is erased with the answer to cb-late still pending. The timers fire afterwards
    // and must neither reach the deleted presenter nor write a line.
    BrowserPresenter::EraseByKey(u"a");
    FireTimers();
    EXPECT_EQ(Take(), (Lines{"#1 CloseView"}));
}

TEST_F(BrowserPresenterTest, OnlyTheBindingPageEndsTheBindingOrLogsOut) {
    int logouts = 0;
    // A local listener for the session's logout signal, counting in the variable above. It is
    // disconnected at the end of the test because the signal must not keep an object that is about
    // to go out of scope.
    struct Counter {
        int& n;
        void OnLogout(int) { ++n; }
    } counter{logouts};
    Session().LogoutSignal.Connect(&counter, &Counter::OnLogout);
    BrowserPresenter::OpenBrowserPage(Page(u"other"));
    BrowserPresenter::OpenMobileBindPage(Page(u"bind"));
    // Both counts are running totals over the whole table, not per row. The fourth row raises the
    // first to 1, and the fifth keeps it there.
    struct Case {
        const char16_t* key;
        const char16_t* json;
        int ended, logouts;
    } cases[] = {
        {u"other", uR"({"method":"notification.mobileBind","params":{"success":true}})", 0, 0},
        {u"bind", uR"({"method":"notification.other","params":{"success":true}})", 0, 0},
        {u"bind", u"{not json", 0, 0},
        {u"bind", uR"({"method":"notification.mobileBind","params":{"success":true}})", 1, 0},
        // the binding has ended: a second notice does nothing
        {u"bind", uR"({"method":"notification.mobileBind","params":{"success":false}})", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.json)));
        Event(c.key, BrowserPresenter::Rpc, CString(c.json));
        EXPECT_EQ(Session().ownTask2Ended, c.ended);
        EXPECT_EQ(logouts, c.logouts);
    }
    BrowserPresenter::OpenMobileBindPage(Page(u"bind2"));
    // Success counts only as a JSON true. The text "yes" is taken as a failed binding, which logs
    // the user out, and the page's presenter is gone afterwards.
    Event(u"bind2", BrowserPresenter::Rpc, CString(uR"({"method":"notification.mobileBind","params":{"success":"yes"}})"));
    EXPECT_EQ(logouts, 1);
    EXPECT_EQ(BrowserPresenter::Find(u"bind2"), nullptr);
    Session().LogoutSignal.Disconnect(&counter, &Counter::OnLogout);
}

// The presenters over the real link with kx_fake_browser_host in the browser host's place, and a plain
// window in the main window's.
class BrowserPresenterHostTest : public CommonCallFixture {
protected:
    // No view factory is set here, so the presenters make their real links. Waiting for the first
    // host to connect keeps a slow start from being mistaken for a missing message.
    void SetUp() override {
        RegisterModuleOf<ITimer, CTimer>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        CommonCallFixture::SetUp();
        Session().SignIn();
        ClearBrowserHostMaps();
        handler = std::make_unique<WebHandler>();
        WebHandler::SetInstanceForTesting(handler.get());
        driver = std::make_unique<FakeHostDriver>(env.dir / "App/bin");
        window = std::make_unique<MainWindowStandIn>();
        ASSERT_TRUE(win32::RunLoopUntil([&] { return driver->At(0).connected; }));
    }
    void TearDown() override {
        BrowserPresenter::CloseAll();
        window.reset();
        driver.reset();
        ClearBrowserHostMaps();
        WebHandler::SetInstanceForTesting(nullptr);
        handler.reset();
        CommonCallFixture::TearDown();
    }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    // What the host received for `key` since the last call, as "type" or "type value".
    std::vector<std::string> Received(const std::string& key) {
        // Each key keeps its own position in the host's full message list. After four messages
        // m_seen for "oa" is 4, so the next call starts at index 4; a key not asked about yet
        // starts at 0 and misses nothing.
        std::vector<std::string> out;
        const std::vector<Json::Value> got = driver->Got(0);
        for (std::size_t i = m_seen[key]; i < got.size(); ++i) {
            if (got[i]["serviceId"] != key) continue;
            std::string line = got[i]["type"].asString();
            // A member that is present but empty still adds its space, which gives
            // "SetWatermarkText ". Messages without any of the three are shown by type alone.
            for (const char* member : {"code", "json", "text"})
                if (got[i].isMember(member)) line += " " + got[i][member].asString();
            out.push_back(line);
        }
        m_seen[key] = got.size();
        return out;
    }
    // Counts the messages for all keys together, not only the new ones, so the numbers a test
    // passes keep growing. It returns false if the run loop gives up first.
    bool Arrived(std::size_t count) {
        return win32::RunLoopUntil([&] { return driver->Got(0).size() >= count; });
    }
    static BrowserInfo Page(const CString& key) {
        BrowserInfo info;
        info.key = key;
        info.title = u"T";
        info.url = u"https://apps.kx.test/";
        return info;
    }

    std::unique_ptr<WebHandler> handler;
    std::unique_ptr<FakeHostDriver> driver;
    std::unique_ptr<MainWindowStandIn> window;
    std::map<std::string, std::size_t> m_seen;
};

TEST_F(BrowserPresenterHostTest, OneWindowPerKeyRepliesUnderTheirOwnIdsAndExitClosesOnce) {
    BrowserPresenter::OpenBrowserPage(Page(u"oa"));
    ASSERT_TRUE(Arrived(4));
    EXPECT_EQ(Received("oa"), (Lines{"CreateView", "InitBrowserInfo", "SetLoginState", "SetWatermarkText "}));
    // The handle comes back from the host later. Opening the key again before that would find zero
    // and replace the window rather than bring it forward.
    ASSERT_TRUE(win32::RunLoopUntil([] { return BrowserPresenter::Find(u"oa")->View()->GetWindowHandle() == 1001; }));
    // the window reported: opening the key again brings it to the front
    BrowserPresenter::OpenBrowserPage(Page(u"oa"));
    BrowserPresenter::OpenBrowserPage(Page(u"oa"));
    ASSERT_TRUE(Arrived(6));
    EXPECT_EQ(Received("oa"), (Lines{"ActiveWindow", "ActiveWindow"}));

    // two requests at once: the language under its own id, the failed dialog as a toast with no callback
    Json::Value language, dialog;
    language["type"] = "OnGetLanguage";
    language["serviceId"] = "oa";
    language["callBackId"] = "cb-7";
    dialog["type"] = "OnOpenDialog";
    dialog["serviceId"] = "oa";
    dialog["id"] = "nobody@kx.test";
    driver->Send(0, language);
    driver->Send(0, dialog);
    ASSERT_TRUE(Arrived(8));
    EXPECT_EQ(Received("oa"),
              (Lines{R"(ExeCallbackList exeCallback('{\"errCode\":0,\"errMsg\":\"\",\"language\":\"zh-CN\",\"result\":\"true\"}', 'cb-7'))",
                     "ShowTotastTips 1"}));

    // the page exits twice: one presenter closes, once
    Json::Value exit;
    exit["type"] = "exitWebApp";
    exit["serviceId"] = "oa";
    driver->Send(0, exit);
    driver->Send(0, exit);
    ASSERT_TRUE(win32::RunLoopUntil([] { return BrowserPresenter::Find(u"oa") == nullptr; }));
    ASSERT_TRUE(Arrived(9));
    EXPECT_EQ(Received("oa"), (Lines{"CloseView"}));
}

TEST_F(BrowserPresenterHostTest, LogoutAndCloseAllCloseEveryWindow) {
    for (const char16_t* key : {u"a", u"b", u""}) BrowserPresenter::OpenBrowserPage(Page(key));
    // Three pages at four messages each make 12, and their closes 15. The two later pages add
    // eight and two closes, 25 in all.
    ASSERT_TRUE(Arrived(12));
    Session().SignOut(0);
    ASSERT_TRUE(Arrived(15));
    for (const char* key : {"a", "b", ""}) EXPECT_EQ(Received(key).back(), "CloseView") << key;
    BrowserPresenter::OpenBrowserPage(Page(u"c"));
    BrowserPresenter::OpenBrowserPage(Page(u"d"));
    BrowserPresenter::CloseAll();
    ASSERT_TRUE(Arrived(25));
    EXPECT_EQ(Received("c"), (Lines{"CreateView", "InitBrowserInfo", "SetLoginState", "SetWatermarkText ", "CloseView"}));
    EXPECT_EQ(Received("d").back(), "CloseView");
    EXPECT_EQ(BrowserPresenter::Find(u"c"), nullptr);
}

}  // namespace

namespace {

// The online preview of a chat file through the browser presenters: identity requests answered by the test.
class OnlinePreviewTest : public BrowserPresenterTest {
protected:
    void SetUp() override {
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        BrowserPresenterTest::SetUp();
        GetAccountInfo().runAddr.host = u"im.kx.test";
    }
    ScriptedConfigCtrl& Config() { return *ModuleSingleton<ScriptedConfigCtrl>::s_instance; }
};

TEST_F(OnlinePreviewTest, OneWindowPerFileNavigatedToThePreviewWithTheIdentity) {
    // Hides the fixture's member of the same name in this test; Take still empties the member,
    // while this one captures what the program writes to its own log.
    LogCapture log;
    CommonCall::OpenOnlinePreview(u"m1", u"f1", u"季度 report.pdf");
    // The window opens at once under message and file id, with no title or address. It is
    // navigated only after the identity request is answered.
    EXPECT_EQ(Take(), (Lines{"#1 CreateView 0 m1_f1", "#1 InitBrowserInfo   00", "#1 SetLoginState 1"}));
    ASSERT_TRUE(Config().AnswerIdentify(UserIdentifyReply{0, u"secret-token"}));
    const Lines first = Take();
    ASSERT_EQ(first.size(), 1u);
    const std::string prefix = "#1 UpdateToUrl https://im.kx.test:9091/viz/client/pages?userIdentify=";
    const std::string withToken = prefix + "secret-token&properties=";
    ASSERT_EQ(first[0].rfind(withToken, 0), 0u) << first[0];
    const std::string properties = first[0].substr(withToken.size());
    // These characters have a meaning in a URL query, so the properties use the URL-safe Base64
    // alphabet without padding.
    EXPECT_EQ(properties.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(Base64::DecodeUrlSafe(properties), R"({"actionKey":"onlinePreview","fileId":"f1","fileName":"季度 report.pdf","messageId":"m1",)"
                       R"("service":"ext.online.device"})");

    // the same file again: the same window to the front, navigated again; a failed identity leaves it empty
    links[0]->handle = 5;
    CommonCall::OpenOnlinePreview(u"m1", u"f1", u"季度 report.pdf");
    // A failed identity doesn't stop the navigation: the parameter is sent empty and the
    // properties are the same as before.
    ASSERT_TRUE(Config().AnswerIdentify(UserIdentifyReply{-1, CString()}));
    const Lines second = Take();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], "#1 ActiveWindow");
    EXPECT_EQ(second[1], prefix + "&properties=" + properties);
    EXPECT_EQ(made, 1);
    const std::string logged = log.Text();
    // Finding the call's name first shows that the navigation was logged at all; without it the
    // search for the token could pass on an empty log.
    EXPECT_NE(logged.find("UpdateToUrl"), std::string::npos);
    EXPECT_EQ(logged.find("secret-token"), std::string::npos);
}

TEST_F(OnlinePreviewTest, OfflineTheWindowShowsTheErrorPageOfTheLanguage) {
    Session().Drop();
    for (const auto& [language, page] : std::vector<std::pair<std::string, std::string>>{
             {"EN", "error_en.html"}, {"TW", "error_tw.html"}, {"CN", "error.html"}}) {
        SetLanguage(language);
        // The language goes into the message id ("mEN", "mTW", "mCN"), so each round has a key and
        // a window of its own.
        CommonCall::OpenOnlinePreview(u"m" + StringHelper::Utf8ToCString(language.c_str()), u"f", u"a.txt");
        const Lines lines = Take();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "#" + std::to_string(made) + " UpdateToUrl " + U(GetAppPaths().webFolder) + page);
    }
    // Offline no identity is asked for, so no request is left waiting.
    EXPECT_TRUE(Config().identify.empty());
}

}  // namespace
