// Tessiv's web-view control and its client handler over the headless browser: what the control does
// before its browser exists, which engine reports and page requests reach the host window as events
// (and which do not), keys, popups, context menus and downloads.
#include "browser-host/SCefWebView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"
#include "tests/browser-host/BrowserHostFixture.h"

namespace tessiv {
namespace {

// A host window that records the keys posted to it.
class KeyHost : public SOUI::SHostWnd {
public:
    // Filled on the thread that runs the message loop, so a test has to run the loop before it
    // reads what was posted.
    std::vector<WPARAM> keys;

protected:
    // Only key-down messages are noted, and the message goes on to the base class either way, so
    // the host window still behaves as it does in the program.
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        if (msg == WM_KEYDOWN) keys.push_back(wParam);
        return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
    }
};

// Gives each test a host window with one web-view control in it. A test calls Open, then
// CreateBrowserWindow, and only then Page or Asked, since both of these reach through the
// control's browser. What the control raises is compared through the base fixture's Take.
class TessivWebViewTest : public BrowserHostFixture {
protected:
    void SetUp() override { StartHost(nullptr); }
    void TearDown() override {
        // As a member, the host would otherwise live until the fixture object is destroyed, after
        // the base TearDown. Resetting it here takes the window and its control down while the
        // base fixture is still up.
        host.reset();
        BrowserHostFixture::TearDown();
    }
    // Builds the host from a one-control layout, hands the control its host's window and has its
    // events recorded. The control has no browser yet, so tests can look at the time before it. A
    // second call replaces the host, so a view returned earlier must not be used after it.
    SCefWebView* Open() {
        EXPECT_TRUE(doc.load_string(R"(<SOUI width="300" height="200"><root><cef name="web" pos="0,0,-0,-0"/></root></SOUI>)"));
        host = std::make_unique<KeyHost>();
        EXPECT_NE(host->CreateFromXml(doc.child("SOUI")), nullptr);
        auto* view = host->FindChildByName2<SCefWebView>(u"web");
        EXPECT_NE(view, nullptr);
        view->SetHostWindow(host->m_hWnd);
        Record(view);
        return view;
    }
    // The cast holds because these tests run over the headless engine. It needs a browser, so
    // CreateBrowserWindow has to come first.
    static cef::HeadlessBrowser& Page(SCefWebView* view) { return *static_cast<cef::HeadlessBrowser*>(view->GetBrowser()); }
    // What the control asked of its browser, its placing left out.
    static std::vector<std::u16string> Asked(SCefWebView* view) {
        std::vector<std::u16string> out;
        // A reverse search from position 0 can match only at the very start, so this is a prefix
        // test: every operation beginning with SetBounds is left out, whatever its numbers. Layout
        // may then place the control without changing the lists the tests compare.
        for (const auto& op : Page(view).Operations())
            if (op.rfind(u"SetBounds", 0) != 0) out.push_back(op);
        return out;
    }
    // One number serves as both key code and character, which suits the keys used here: 'A' is 65
    // in both roles and Esc is 27.
    static cef::KeyEvent Key(int code, cef::KeyEvent::Type type = cef::KeyEvent::RawKeyDown) {
        cef::KeyEvent key;
        key.type = type;
        key.windowsKeyCode = code;
        key.character = static_cast<char16_t>(code);
        return key;
    }

    pugi::xml_document doc;
    std::unique_ptr<KeyHost> host;
};

TEST_F(TessivWebViewTest, BeforeItsBrowserTheControlLoadsAndRunsNothing) {
    SCefWebView* view = Open();
    // An empty address is refused with false. The next call returns true although there is no
    // browser, so the result tells that the address was accepted, not that a page is loading.
    EXPECT_FALSE(view->LoadUrl(u""));
    EXPECT_TRUE(view->LoadUrl(u"https://apps.kx.test/a"));
    view->ExecuteJavaScript(u"f()");
    EXPECT_TRUE(view->GetUrl().IsEmpty());
    EXPECT_TRUE(view->StartUrl().IsEmpty());

    // The load and the script asked for earlier were not kept: after creation the page's name is
    // the only operation, and the address has to be given again.
    view->CreateBrowserWindow(std::string());
    ASSERT_NE(view->GetBrowser(), nullptr);
    EXPECT_EQ(Asked(view), (std::vector<std::u16string>{u"SetPageName browser"}));
    EXPECT_FALSE(view->LoadUrl(u""));
    // The refused empty address never reached the browser, so the count stays at one.
    EXPECT_EQ(Asked(view).size(), 1u);
    EXPECT_TRUE(view->LoadUrl(u"https://apps.kx.test/a"));
    view->ExecuteJavaScript(u"f()");
    EXPECT_EQ(view->StartUrl(), u"https://apps.kx.test/a");
    EXPECT_EQ(view->GetUrl(), u"https://apps.kx.test/a");
    EXPECT_EQ(Asked(view), (std::vector<std::u16string>{u"SetPageName browser", u"LoadUrl https://apps.kx.test/a",
                                                                     u"ExecuteJavaScript f()"}));
    // Asking for a load raises nothing by itself; events come from what the engine reports or the
    // page requests.
    EXPECT_TRUE(Take().empty());
}

// Each engine report and page request, played by the page, and what the host hears of it.
TEST_F(TessivWebViewTest, ReportsAndRequestsReachTheHostAsEvents) {
    SCefWebView* view = Open();
    view->CreateBrowserWindow(std::string());
    view->LoadUrl(u"https://apps.kx.test/a");
    cef::HeadlessBrowser& page = Page(view);
    // The download rows start from this item: 250 of 1000 bytes gives the 25 percent expected
    // below, and 1500000 / 1024 gives 1464.84 KB/s.
    cef::DownloadItem running;
    running.id = 7;
    running.inProgress = true;
    running.fullPath = u"/home/u/Documents/report.final.pdf";
    running.receivedBytes = 250;
    running.totalBytes = 1000;
    running.currentSpeed = 1500000;
    // With a total of 0 there is nothing to divide by, and the percentage is expected as 0. The
    // speed, 3145728 / 1048576, is shown as 3.00 MB/s.
    cef::DownloadItem unknownTotal = running;
    unknownTotal.totalBytes = 0;
    unknownTotal.currentSpeed = 3145728;
    cef::DownloadItem unnamed = running;
    unnamed.fullPath.clear();
    // The copy keeps the running item's speed of 1500000, yet the finished report is expected to
    // say 0 KB/s: completion overrides the last measured speed.
    cef::DownloadItem done = running;
    done.inProgress = false;
    done.complete = true;
    done.receivedBytes = 1000;
    // The rows run in order on the same page. An empty event list is a check too: the act must
    // raise nothing, as for a child frame's load end, an aborted load or a download without a
    // path.
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> events;
    } cases[] = {
        {"load start", [&] { page.PageLoadStart(); }, {"OnLoadStart"}},
        {"title", [&] { page.PageTitle(u"标题 Title"); }, {"OnTitleChange [标题 Title]"}},
        {"load end", [&] { page.PageLoadEnd(200); }, {"OnLoadEnd [200]"}},
        {"a frame's load end", [&] { page.PageFrameLoadEnd(u""); }, {}},
        {"navigation state", [&] { page.PageLoadingState(false); }, {"OnBrowserUrlChangeEvent [0] [0]"}},
        {"refused", [&] { page.PageLoadError(-102, u"Connection refused", u"https://127.0.0.1:9/"); },
         {"OnLoadError [-102] [Connection refused] [https://127.0.0.1:9/]"}},
        {"aborted", [&] { page.PageLoadError(-3, u"Cancelled", u"https://apps.kx.test/b"); }, {}},
        {"a request", [&] { page.PageCall(u"OnRpc", {u"{\"a\":1}"}); }, {"OnRpc [{\"a\":1}]"}},
        {"a request without arguments", [&] { page.PageCall(u"OnPageLoaded", {}); }, {"OnPageLoaded"}},
        {"window.open", [&] { EXPECT_EQ(page.PageOpenPopup(u"https://apps.kx.test/new"), nullptr); },
         {"OnOpenUrlEvent [https://apps.kx.test/new]"}},
        {"a link to a new tab",
         [&] { EXPECT_EQ(page.PageOpenPopup(u"https://x.kx.test/", cef::WindowDisposition::NewForegroundTab), nullptr); },
         {"OnOpenUrlEvent [https://x.kx.test/]"}},
        {"a download running", [&] { page.PageDownloadUpdate(running); },
         {"OnFileDownloadUpdate [0] [/home/u/Documents/report.final.pdf] [7] [25] [1464.84 KB/s]"}},
        {"of unknown total", [&] { page.PageDownloadUpdate(unknownTotal); },
         {"OnFileDownloadUpdate [0] [/home/u/Documents/report.final.pdf] [7] [0] [3.00 MB/s]"}},
        {"before its place is chosen", [&] { page.PageDownloadUpdate(unnamed); }, {}},
        {"done", [&] { page.PageDownloadUpdate(done); },
         {"OnFileDownloadUpdate [1] [/home/u/Documents/report.final.pdf] [7] [100] [0 KB/s]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops whatever is left over, so that each row is compared with its own events alone.
        Take();
        c.act();
        EXPECT_EQ(Take(), c.events);
    }
    // the page's own call of an engine report's name is marked as the page's
    pageMarks.clear();
    // The arguments copy the form of a finished download's report, so name and text alone could
    // not tell the two apart. The title that follows comes from the engine, hence true and then
    // false.
    page.PageCall(u"OnFileDownloadUpdate", {u"1", u"/etc/passwd", u"8", u"100", u"0 KB/s"});
    page.PageTitle(u"t");
    EXPECT_EQ(pageMarks, (std::vector<bool>{true, false}));
}

TEST_F(TessivWebViewTest, APageRequestTellsWhetherTheHostHandledIt) {
    SCefWebView* view = Open();
    view->CreateBrowserWindow(std::string());
    for (bool handled : {true, false}) {
        handles = handled;
        // The handler is called directly because its return value is what is tested: it has to
        // pass on the host's answer, both ways.
        EXPECT_EQ(view->OnProcessMessage(*view->GetBrowser(), u"OnRpc", {u"{}"}), handled);
    }
}

// A window a page opened itself follows nothing of the control's: its state changes raise no event.
TEST_F(TessivWebViewTest, APopupsNavigationStateIsNotReported) {
    SCefWebView* view = Open();
    view->CreateBrowserWindow(std::string());
    cef::BrowserParams params;
    // A browser other than the control's own. Both calls below pass the same three flags, so only
    // the browser's identity can account for the difference; the event carries the last two flags,
    // as 1 and 0.
    cef::HeadlessBrowser popup(nullptr, params, std::u16string(), true);
    view->OnLoadingStateChange(popup, false, true, false);
    EXPECT_TRUE(Take().empty());
    view->OnLoadingStateChange(*view->GetBrowser(), false, true, false);
    EXPECT_EQ(Take(), (std::vector<std::string>{"OnBrowserUrlChangeEvent [1] [0]"}));
}

TEST_F(TessivWebViewTest, KeysWaitForTheFirstLoadEndThenEscGoesToTheHost) {
    SCefWebView* view = Open();
    view->CreateBrowserWindow(std::string());
    view->LoadUrl(u"https://apps.kx.test/a");
    cef::HeadlessBrowser& page = Page(view);
    // Removes the page's name and the load from the list, so that only keys can appear in it from
    // here on.
    page.ClearOperations();
    page.PageKey(Key('A'));
    page.PageKey(Key(27));
    page.PageLoadError(-102, u"refused", u"https://apps.kx.test/a");  // an error is no load end
    page.PageKey(Key('B'));
    // These keys are dropped, not held back: neither 'A' nor 'B' turns up after the load end, and
    // the early Esc is missing from the host's list as well.
    EXPECT_TRUE(page.Operations().empty());

    page.PageLoadEnd(200);
    page.PageKey(Key('C'));
    page.PageKey(Key(27));
    page.PageKey(Key(27, cef::KeyEvent::KeyUp));
    // 67 is 'C'. Neither the press nor the release of Esc is passed to the page.
    EXPECT_EQ(page.Operations(), (std::vector<std::u16string>{u"Key 0 67"}));
    // The key is posted, not sent, so it arrives only once the loop runs. The further turn after
    // it gives an unwanted second Esc time to arrive before the list is compared.
    EXPECT_TRUE(SOUI::LoopUntil([&] { return !host->keys.empty(); }));
    SOUI::LoopUntilDueTimersRan();
    EXPECT_EQ(host->keys, (std::vector<WPARAM>{27}));
}

TEST_F(TessivWebViewTest, APageShowsNoContextMenu) {
    SCefWebView* view = Open();
    view->CreateBrowserWindow(std::string());
    cef::HeadlessBrowser& page = Page(view);
    EXPECT_FALSE(page.PageContextMenu(cef::kContextPage));
    // A link or a selection under the pointer makes no difference, and below, a field that comes
    // with the frame flag gets no menu either.
    EXPECT_FALSE(page.PageContextMenu(cef::kContextPage | cef::kContextLink | cef::kContextSelection));
    EXPECT_FALSE(page.PageContextMenu(cef::kContextFrame | cef::kContextEditable));
    EXPECT_TRUE(page.PageContextMenu(cef::kContextEditable));  // nothing but a field: its own menu
}

// Company pages keep the binding as they move within their origin; other sites and child frames never
// get it; the program's own pages (the error pages) have it.
TEST_F(TessivWebViewTest, TheBindingGoesToTheLoadedOriginsMainFrameAndTheProgramsPages) {
    SCefWebView* view = Open();
    view->CreateBrowserWindow(std::string());
    view->LoadUrl(u"https://apps.kx.test/app/index.html");
    cef::HeadlessBrowser& page = Page(view);
    const std::u16string webFolder = CefCurrentSettings().web_folder;
    // An origin is scheme, host and port together. The first row changes only path and query and
    // keeps the binding; the others change the port, the host and the scheme in turn, and each
    // loses it.
    struct Case {
        const char16_t* url;
        bool takes;
    } cases[] = {{u"https://apps.kx.test/app/other.html?x=1", true},
                 {u"https://apps.kx.test:8443/app/index.html", false},
                 {u"https://evil.test/app/index.html", false},
                 {u"http://apps.kx.test/app/index.html", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.url));
        // The page moves by itself here, without LoadUrl, so the origin that counts stays the one
        // loaded above.
        page.PageNavigate(c.url);
        EXPECT_EQ(page.PageCall(u"OnRpc", {u"{}"}), c.takes);
        // Refused in every row, even though the frame's address has the loaded origin: being a
        // child frame is enough.
        EXPECT_FALSE(page.PageCall(u"OnRpc", {u"{}"}, u"frame", u"https://apps.kx.test/app/index.html"));
    }
    // This page is not of the loaded origin either; it is accepted because it lies in the
    // program's own web folder.
    page.PageNavigate(cef::ToUrl(webFolder + u"error_en.html"));
    EXPECT_TRUE(page.PageCall(u"OnBtnErrorPageReload", {}));
}

// A window of the host (which the client opens with the page bridge) comes only of the user's click on a
// document of the page's own site; another site's frame gets the desktop's browser, a script on its own
// nothing at all.
TEST_F(TessivWebViewTest, ANewWindowIsTheUsersOnThePagesOwnSite) {
    std::vector<std::string> launched;
    // Keeps the test from starting a real program and notes the address instead. The function
    // refers to the local list, so it has to be taken out again before the test returns.
    win32::SetDefaultProgramLauncherForTesting([&](const std::string& uri) -> std::intptr_t {
        launched.push_back(uri);
        return 42;
    });
    SCefWebView* view = Open();
    view->CreateBrowserWindow(std::string());
    view->LoadUrl(u"https://apps.kx.test/a");
    // Each row gives the address, whether the user clicked and whether the page's own origin
    // asked, then the events and launches expected. The last two rows are clicked in a frame just
    // like the one before them, but their script and file addresses reach neither the host nor the
    // desktop.
    struct Case {
        const char16_t* url;
        bool gesture;
        bool pageOrigin;
        std::vector<std::string> events;
        std::vector<std::string> launched;
    } cases[] = {
        {u"https://apps.kx.test/new", true, true, {"OnOpenUrlEvent [https://apps.kx.test/new]"}, {}},
        {u"https://widget.test/self", false, true, {}, {}},
        {u"https://widget.test/self", false, false, {}, {}},
        {u"https://widget.test/more", true, false, {}, {"https://widget.test/more"}},
        {u"javascript:alert(1)", true, false, {}, {}},
        {u"file:///etc/passwd", true, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.url) + (c.gesture ? " clicked" : " unasked") + (c.pageOrigin ? " by the page" : " by a frame"));
        Take();
        launched.clear();
        // No popup browser comes back in any row, including the accepted one: there the host gets
        // an event and opens the window itself.
        EXPECT_EQ(Page(view).PageOpenPopup(c.url, cef::WindowDisposition::NewPopup, c.gesture, c.pageOrigin), nullptr);
        EXPECT_EQ(Take(), c.events);
        EXPECT_EQ(launched, c.launched);
    }
    win32::SetDefaultProgramLauncherForTesting(nullptr);
}

// Without the binding no page of the control calls the program, also of the origin it loaded.
TEST_F(TessivWebViewTest, WithoutTheBindingNoPageCallsTheProgram) {
    // The binding is given up once before the browser exists and once after, as either order has
    // to work. The page calls from the very origin that was loaded, which would otherwise be
    // accepted. The second Open destroys the first host, so the first view is finished with by
    // then.
    SCefWebView* before = Open();
    before->WithoutBinding();
    before->CreateBrowserWindow(std::string());
    before->LoadUrl(u"https://apps.kx.test/a");
    EXPECT_FALSE(Page(before).PageCall(u"OnMakeCallToNumber", {u"8002"}));
    SCefWebView* after = Open();
    after->CreateBrowserWindow(std::string());
    after->WithoutBinding();
    after->LoadUrl(u"https://apps.kx.test/a");
    EXPECT_FALSE(Page(after).PageCall(u"OnMakeCallToNumber", {u"8002"}));
    EXPECT_FALSE(after->HasBinding());
    EXPECT_TRUE(Take().empty());
}

TEST_F(TessivWebViewTest, DownloadsAreOfferedInTheDocumentsFolder) {
    SCefWebView* view = Open();
    view->CreateBrowserWindow(std::string());
    // The page suggests only a bare name; the control supplies the folder, which has to exist by
    // the time the place is offered.
    const cef::DownloadItem item = Page(view).PageDownload(3, u"report.pdf");
    EXPECT_EQ(U(item.fullPath), env.dir / "home/Documents/report.pdf");
    EXPECT_TRUE(std::filesystem::is_directory(env.dir / "home/Documents"));
}

}  // namespace
}  // namespace tessiv
