// The web view over the headless browser: the order windows follow (browser, page name, page), what
// reaches the window as EventWebViewNotify, and what the view keeps from the page.
#include "View/Browser/SCefWebView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/cef/Cef.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/SHostWnd.h"
#include "platform/win32/Display.h"
#include "platform/win32/desktop/testing/FakeDesktop.h"
#include "tests/platform/soui/UiTestSupport.h"

namespace SOUI {
namespace {

using Args = std::vector<SStringW>;

// Runs the web view against the headless browser, with no page engine drawing anything. Open
// builds a host window holding one view and records each notification it raises, while Page
// reaches the browser behind that view so a test can act as the page: call the binding, end a
// load, press keys, report a download. What the window sends to the browser is read back as text
// from Operations, and what the view reports is read from names and args. A test creates the
// browser before it uses Page, unless a url attribute has already done so.
class SCefWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = souitest::MakeApp();
        app->RegisterWindowClass<SCefWebView>();
        CefSettings settings;
        settings.web_folder = u"/opt/kx/res/web/";
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr));
    }
    // Undoes SetUp in reverse: the window with its view goes while the browser framework is still
    // running, and the application that registered the window class goes last.
    void TearDown() override {
        host.reset();
        cef_shutdown();
        app.reset();
    }
    // The attributes are pasted into the cef element as they stand, so they must be written as
    // XML. Opening again replaces the previous window but leaves names and args as they were.
    SCefWebView* Open(const std::string& attributes = "") {
        std::string xml = R"(<SOUI width="200" height="100"><root><cef name="web" pos="0,0,-0,-0" )" + attributes +
                          "/></root></SOUI>";
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        host = std::make_unique<SHostWnd>();
        EXPECT_NE(host->CreateFromXml(doc.child("SOUI")), nullptr);
        auto* view = host->FindChildByName2<SCefWebView>(u"web");
        // Subscribed once the window exists, so notifications raised while it was being created
        // are not recorded.
        view->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) {
            auto* n = static_cast<EventWebViewNotify*>(e);
            names.push_back(n->name);
            args.push_back(n->args);
            return true;
        });
        return view;
    }
    // A key down whose code is also its character.
    static cef::KeyEvent Key(int code) {
        // The type keeps its default, so a test that wants another kind of key event sets it
        // afterwards.
        cef::KeyEvent key;
        key.windowsKeyCode = code;
        key.character = static_cast<char16_t>(code);
        return key;
    }
    // Null while the view has no browser, and also if its browser is not the headless one.
    static cef::HeadlessBrowser* Page(SCefWebView* view) {
        return dynamic_cast<cef::HeadlessBrowser*>(view->GetBrowserForTesting());
    }

    std::unique_ptr<SApplication> app;
    pugi::xml_document doc;
    std::unique_ptr<SHostWnd> host;
    std::vector<SStringW> names;
    // Kept in step with names: args[i] belongs to names[i].
    std::vector<Args> args;
};

// LoadUrl and SetPageName answer true even with no browser, so their result does not tell that a
// page was loaded. The address is not kept either: Url stays empty after LoadUrl.
TEST_F(SCefWebViewTest, WithoutBrowserCallsAnswerAndDoNothing) {
    SCefWebView* view = Open();
    EXPECT_EQ(view->GetBrowserForTesting(), nullptr);
    EXPECT_TRUE(view->LoadUrl(u"/opt/kx/res/web/main.html"));
    EXPECT_TRUE(view->SetPageName(u"main"));
    EXPECT_TRUE(view->Url().IsEmpty());
    EXPECT_TRUE(view->GetUrl().IsEmpty());
    EXPECT_FALSE(view->CanGoBack());
    view->ExecuteJavaScript(u"f()");
    view->ExecuteJavaScriptInNamedFrames(u"f()");
    EXPECT_TRUE(names.empty());
}

TEST_F(SCefWebViewTest, WindowsOrderReachesTheBrowser) {
    SCefWebView* view = Open(R"(bindingFrames="qrcode_iframe, public_iframe")");
    ASSERT_TRUE(view->CreateBrowser());
    cef::Browser* first = view->GetBrowserForTesting();
    ASSERT_TRUE(view->CreateBrowser());
    EXPECT_EQ(view->GetBrowserForTesting(), first);  // one browser
    auto* page = Page(view);
    ASSERT_NE(page, nullptr);
    // Drops what making the browser recorded, so the list below holds just the calls that follow.
    page->ClearOperations();
    view->SetPageName(u"login");
    view->LoadUrl(u"/opt/kx/res/web/login.html");
    view->ExecuteJavaScript(u"OnInit()");
    view->ExecuteJavaScriptInFrame(u"qrcode_iframe", u"exeCallback('', '1')");
    // The middle frame has no name. A script for the named frames skips it and becomes one
    // operation for each of the other two, in the page's order.
    page->PageSetFrames({u"qrcode_iframe", u"", u"public_iframe"});
    view->ExecuteJavaScriptInNamedFrames(u"g()");
    EXPECT_EQ(page->Operations(), (std::vector<std::u16string>{
                                      u"SetPageName login",
                                      u"LoadUrl file:///opt/kx/res/web/login.html",
                                      u"ExecuteJavaScript OnInit()",
                                      u"ExecuteJavaScriptInFrame qrcode_iframe: exeCallback('', '1')",
                                      u"ExecuteJavaScriptInFrame qrcode_iframe: g()",
                                      u"ExecuteJavaScriptInFrame public_iframe: g()",
                                  }));
    // Url gives back the path as the window passed it, GetUrl the file URL the browser was sent.
    EXPECT_EQ(view->Url(), u"/opt/kx/res/web/login.html");
    EXPECT_EQ(view->GetUrl(), u"file:///opt/kx/res/web/login.html");
}

TEST_F(SCefWebViewTest, UrlAttributeLoadsWhenTheWindowIsMade) {
    // No CreateBrowser call here: the attribute alone makes the browser. The later call spells the
    // attribute in capitals and still reaches it.
    SCefWebView* view = Open(R"(url="/opt/kx/res/web/about.html")");
    ASSERT_NE(Page(view), nullptr);
    EXPECT_EQ(view->GetUrl(), u"file:///opt/kx/res/web/about.html");
    view->SetAttribute(u"URL", u"/opt/kx/res/web/other.html");  // later: loads at once
    EXPECT_EQ(view->GetUrl(), u"file:///opt/kx/res/web/other.html");
}

TEST_F(SCefWebViewTest, PageCallsBecomeNotifications) {
    SCefWebView* view = Open(R"(bindingFrames="qrcode_iframe")");
    view->CreateBrowser();
    view->SetPageName(u"main");
    view->LoadUrl(u"/opt/kx/res/web/main.html");
    auto* page = Page(view);
    EXPECT_TRUE(page->PageCall(u"OnPageLoaded", {}));
    EXPECT_TRUE(page->PageCall(u"OnOpenContact", {u"alice@example.com", u""}));
    // Accepted but never notified: the view keeps this call to itself. So five accepted calls
    // leave four names, and args[2] is already cancelSsoLogin.
    EXPECT_TRUE(page->PageCall(u"_UpdateCaretPos", {u"1", u"2", u"3", u"4"}));
    EXPECT_TRUE(page->PageCall(u"cancelSsoLogin", {u"cb1"}, u"qrcode_iframe"));
    // Refused by name, as ad_iframe is not listed in bindingFrames.
    EXPECT_FALSE(page->PageCall(u"Sneaky", {}, u"ad_iframe"));
    // a page from elsewhere in the named frame only once the program put its origin there
    EXPECT_FALSE(page->PageCall(u"Early", {}, u"qrcode_iframe", u"https://sso.example.com/qr"));
    // What counts is the origin, not the page: trust given for /qr with a query lets /done of the
    // same host call below.
    view->TrustFrameUrl(u"qrcode_iframe", u"https://sso.example.com/qr?lang=zh-CN");
    EXPECT_EQ(page->Operations().back(), u"TrustFrameUrl qrcode_iframe https://sso.example.com/qr?lang=zh-CN");
    EXPECT_TRUE(page->PageCall(u"ssoLogin", {u"t"}, u"qrcode_iframe", u"https://sso.example.com/done"));
    EXPECT_FALSE(page->PageCall(u"Evil", {}, u"qrcode_iframe", u"https://evil.example/"));
    EXPECT_EQ(names, (std::vector<SStringW>{u"OnPageLoaded", u"OnOpenContact", u"cancelSsoLogin", u"ssoLogin"}));
    // The view appends the calling frame's name as the last argument, empty for the main frame, so
    // a call without arguments still arrives with one.
    EXPECT_EQ(args[0], Args{u""});
    EXPECT_EQ(args[1], (Args{u"alice@example.com", u"", u""}));
    EXPECT_EQ(args[2], (Args{u"cb1", u"qrcode_iframe"}));

}

TEST_F(SCefWebViewTest, PagesOutsideTheWebFolderAndNotLoadedAreRefused) {
    SCefWebView* view = Open();
    view->CreateBrowser();
    auto* page = Page(view);
    // Without a page name even the main frame's call is refused.
    EXPECT_FALSE(page->PageCall(u"NoName", {}));  // no page name yet
    view->SetPageName(u"main");
    // Outside the web folder, yet allowed because the program itself loaded it. The navigation
    // below goes to an address the program never loaded, and the page loses its say although the
    // browser and page name are the same.
    view->LoadUrl(u"https://sso.example.com/login");
    EXPECT_TRUE(page->PageCall(u"Loaded", {}));
    page->PageNavigate(u"https://evil.example/");  // a link of the page, not the program
    EXPECT_FALSE(page->PageCall(u"Evil", {}));
    EXPECT_EQ(names, std::vector<SStringW>{u"Loaded"});
}

TEST_F(SCefWebViewTest, TitleLoadAndFilteredErrors) {
    SCefWebView* view = Open();
    view->CreateBrowser();
    auto* page = Page(view);
    page->PageTitle(u"Kestrix");
    page->PageLoadEnd(200);
    // The aborted load is not reported.
    page->PageLoadError(-3, u"aborted", u"file:///a.html");
    page->LoadUrl(u"spotify:track:1");
    // The code alone does not decide: -302 is dropped here, for the spotify address the page was
    // just sent to, but reported below for foo:bar in the frame "sub".
    page->PageLoadError(-302, u"unknown scheme", u"spotify:track:1");
    page->LoadUrl(u"file:///x.html");
    page->PageLoadError(-302, u"unknown scheme", u"foo:bar", u"sub");
    page->PageLoadError(-105, u"name not resolved", u"https://nowhere.invalid/");
    EXPECT_EQ(names, (std::vector<SStringW>{u"OnTitleChange", u"OnLoadEnd", u"OnLoadError", u"OnLoadError"}));
    EXPECT_EQ(args[0], Args{u"Kestrix"});
    EXPECT_EQ(args[1], Args{u"200"});
    // An error's arguments are its code, its text, the failed URL and the frame's name, which is
    // empty for the main frame.
    EXPECT_EQ(args[2], (Args{u"-302", u"unknown scheme", u"foo:bar", u"sub"}));
    EXPECT_EQ(args[3], (Args{u"-105", u"name not resolved", u"https://nowhere.invalid/", u""}));
}

TEST_F(SCefWebViewTest, DownloadReports) {
    ::setenv("XDG_DOCUMENTS_DIR", "/tmp", 1);
    SCefWebView* view = Open();
    view->CreateBrowser();
    auto* page = Page(view);
    cef::DownloadItem item = page->PageDownload(7, u"report.pdf");
    // The proposed path is the documents folder set above plus the suggested file name.
    EXPECT_EQ(item.fullPath, u"/tmp/report.pdf");
    item.inProgress = true;
    item.receivedBytes = 250;
    item.totalBytes = 1000;
    item.currentSpeed = 5000;
    page->PageDownloadUpdate(item);
    item.totalBytes = 0;  // not known yet
    page->PageDownloadUpdate(item);
    // A copy, so that the item itself can still go on to complete below.
    cef::DownloadItem cancelled = item;
    cancelled.inProgress = false;
    cancelled.canceled = true;
    page->PageDownloadUpdate(cancelled);
    item.inProgress = false;
    item.complete = true;
    page->PageDownloadUpdate(item);
    // Three reports come from four updates, as the cancelled one gives none. The arguments are the
    // finished mark, path, id, percent and speed. 250 of 1000 bytes is 25, and 5000 / 1024 is 4.88
    // KB/s. An unknown total gives 0 percent rather than a division by zero. The finished report
    // says 100 and 0 KB/s although the item still carries a total of 0 and a speed of 5000.
    EXPECT_EQ(args, (std::vector<Args>{{u"0", u"/tmp/report.pdf", u"7", u"25", u"4.88 KB/s"},
                                       {u"0", u"/tmp/report.pdf", u"7", u"0", u"4.88 KB/s"},
                                       {u"1", u"/tmp/report.pdf", u"7", u"100", u"0 KB/s"}}));
}

// Large speeds get two decimals, small ones whole KB cut down. 3000000 / 1048576 gives 2.86 MB/s.
// 2097151, one below 2 x 1048576, still counts in KB, and its 2047.999 rounds to 2048.00. 2047 is
// 1.999 KB and shows as 1, and 1000 shows as 0.
TEST_F(SCefWebViewTest, SpeedTexts) {
    struct Case {
        int speed;
        const char16_t* text;
    } cases[] = {{3000000, u"2.86 MB/s"}, {2097151, u"2048.00 KB/s"}, {5000, u"4.88 KB/s"},
                 {2047, u"1 KB/s"},       {1000, u"0 KB/s"},          {0, u"0 KB/s"}};
    for (const auto& c : cases) EXPECT_EQ(FormatDownloadSpeed(c.speed), c.text) << c.speed;
}

TEST_F(SCefWebViewTest, KeysWaitForTheFirstPageAndEscGoesToTheWindow) {
    SCefWebView* view = Open();
    view->CreateBrowser();
    auto* page = Page(view);
    page->ClearOperations();
    const cef::KeyEvent tab = Key(9);
    page->PageKey(tab);
    EXPECT_TRUE(page->Operations().empty());  // swallowed before the first load end
    page->PageLoadEnd(200);
    page->PageKey(tab);
    cef::KeyEvent esc = Key(27);
    page->PageKey(esc);
    esc.type = cef::KeyEvent::Char;
    page->PageKey(esc);
    // One Tab, not two: the key pressed before the load ended was dropped, not held back for
    // later. Neither the Esc key down nor its character reached the page.
    EXPECT_EQ(page->Operations(), std::vector<std::u16string>{u"Key 0 9"});
    // a window sends keys to its page, with the modifiers of the key state; its Esc, too, goes to the window
    view->OnKeyEvent(WM_KEYDOWN, 9, 0);
    EXPECT_EQ(page->Operations().back(), u"Key 0 9");
    win32::FakeDesktop desktop;
    // Windows reports a held right Shift under both the general code and the code of its side, so
    // the fake key state holds both.
    desktop.down = {VK_SHIFT, VK_RSHIFT};
    view->OnKeyEvent(WM_KEYDOWN, VK_SHIFT, 0);
    view->OnKeyEvent(WM_KEYDOWN, 'A', 0);
    view->OnKeyEvent(WM_KEYDOWN, 27, 0);
    // The last number is the modifiers, left out when there are none. 'A' gets 2 for the held
    // Shift. The Shift key itself gets 2050, which is 2048 + 2, the extra part telling its side.
    // The Esc sent last adds nothing.
    EXPECT_EQ(page->Operations(), (std::vector<std::u16string>{u"Key 0 9", u"Key 0 9", u"Key 0 16 2050", u"Key 0 65 2"}));
}

// The page is zoomed to the screen's scale step as the control was made.
TEST_F(SCefWebViewTest, ThePageTakesTheScreensScaleStep) {
    // The scale is dpi / 96 brought to a step: 120 gives 1.25 and 192 gives 2, while 110 gives
    // about 1.15 and stays at 1.
    for (auto [dpi, zoom] : {std::pair{120, 1.25}, {110, 1.0}, {192, 2.0}}) {
        win32::SetScreenDpi(dpi);
        SCefWebView* view = Open();
        win32::SetScreenDpi(96);  // read once, as the control is made
        ASSERT_TRUE(view->CreateBrowser());
        EXPECT_EQ(Page(view)->Zoom(), zoom) << dpi;
    }
}

TEST_F(SCefWebViewTest, AFailedFirstLoadEndsTheKeysWaitButAnAbortedOneDoesNot) {
    SCefWebView* view = Open();
    view->CreateBrowser();
    auto* page = Page(view);
    page->ClearOperations();
    const cef::KeyEvent tab = Key(9);
    // An aborted load leaves the wait in place, so the Tab after it is swallowed. The failure with
    // -105 ends the wait, and the next Tab gets through.
    page->PageLoadError(-3, u"aborted", u"file:///a.html");
    page->PageKey(tab);
    EXPECT_TRUE(page->Operations().empty());
    page->PageLoadError(-105, u"name not resolved", u"https://nowhere.invalid/");
    page->PageKey(tab);
    EXPECT_EQ(page->Operations(), std::vector<std::u16string>{u"Key 0 9"});
}

// The main page's call ends the wait as its load's end does (a window shown at that call takes the keys
// typed next); a child frame's call does not, and Esc still goes to the window.
TEST_F(SCefWebViewTest, TheMainPagesCallEndsTheKeysWaitButAFramesDoesNot) {
    SCefWebView* view = Open(R"(bindingFrames="qrcode_iframe")");
    view->CreateBrowser();
    view->SetPageName(u"login");
    view->LoadUrl(u"/opt/kx/res/web/login.html");
    auto* page = Page(view);
    page->ClearOperations();
    const cef::KeyEvent tab = Key(9);
    // The call is accepted, so the Tab swallowed next shows that it is the calling frame that
    // matters, not a refusal.
    ASSERT_TRUE(page->PageCall(u"cancelSsoLogin", {u"cb1"}, u"qrcode_iframe"));
    page->PageKey(tab);
    EXPECT_TRUE(page->Operations().empty());
    ASSERT_TRUE(page->PageCall(u"OnPageLoaded", {}));
    page->PageKey(tab);
    page->PageKey(Key(27));
    EXPECT_EQ(page->Operations(), std::vector<std::u16string>{u"Key 0 9"});
}

TEST_F(SCefWebViewTest, PopupClosesWhenItsDownloadEnds) {
    SCefWebView* view = Open();
    view->CreateBrowser();
    auto* page = Page(view);
    cef::HeadlessBrowser* popup = page->PageOpenPopup(u"https://files.example/get");
    ASSERT_NE(popup, nullptr);
    cef::DownloadItem item = popup->PageDownload(3, u"a.zip");
    // Completion closes the popup that started the download and leaves the page that opened it.
    // The popup object must outlive its closing, as it is asked about it below.
    item.complete = true;
    popup->PageDownloadUpdate(item);
    EXPECT_TRUE(popup->IsClosed());
    EXPECT_FALSE(page->IsClosed());
}

TEST_F(SCefWebViewTest, CloseBrowserStopsReports) {
    SCefWebView* view = Open();
    view->CreateBrowser();
    view->CloseBrowser();
    EXPECT_EQ(view->GetBrowserForTesting(), nullptr);
    // After closing, the view answers as it did before it had a browser: true, with nothing loaded
    // and nothing notified.
    EXPECT_TRUE(view->LoadUrl(u"/x.html"));
    EXPECT_TRUE(names.empty());
}

// The drag rectangle at 150 %: 0,0,400,40 covers 0 < x < 600 and 0 < y < 60, its border outside.
TEST_F(SCefWebViewTest, DragRectangleScalesWithTheControlAndExcludesItsBorder) {
    SCefWebView* view = Open(R"(dragrect="0,0,400,40")");
    struct Case {
        int scale, x, y;
        // The point 450,50 at 150 % lies outside the unscaled 400 x 40, so it passes only if the
        // rectangle is scaled.
        bool inside;
    } cases[] = {{100, 1, 1, true},     {100, 399, 39, true},  {100, 400, 20, false}, {100, 0, 20, false},
                 {150, 599, 59, true},  {150, 600, 30, false}, {150, 300, 60, false}, {150, 450, 50, true}};
    for (const Case& c : cases) {
        view->OnScaleChanged(c.scale);
        EXPECT_EQ(view->IsInDragRect(POINT{c.x, c.y}), c.inside) << c.scale << "% " << c.x << "," << c.y;
    }
    // Two numbers replace left and top, while right 400 and bottom 40 stay. Inside is now 10 < x <
    // 400 and 20 < y < 40, so 5,30 fails on the left and 11,15 at the top.
    view->SetAttribute(u"dragrect", u"10,20");  // the numbers missing keep their values
    view->OnScaleChanged(100);
    EXPECT_FALSE(view->IsInDragRect(POINT{5, 30}));
    EXPECT_TRUE(view->IsInDragRect(POINT{11, 30}));
    EXPECT_FALSE(view->IsInDragRect(POINT{11, 15}));
}

// A press inside the rectangle moves the window by the pointer's travel until the release, kept from the
// page; a double click and a press outside reach the page and move nothing.
TEST_F(SCefWebViewTest, APressInTheDragRectangleMovesTheWindow) {
    SCefWebView* view = Open(R"(dragrect="0,0,200,30")");
    ASSERT_TRUE(view->CreateBrowser());
    auto* page = Page(view);
    RECT start = host->GetWindowRect();
    using P = cef::PointerEvent;
    // PagePointer answers true when the view takes the event for itself and false when it is left
    // to the page. The last number is the click count.
    EXPECT_TRUE(page->PagePointer({P::Press, 10, 10, 1}));
    // From 10,10 to 25,17 the pointer travels 15 across and 7 down, and the window follows by as
    // much.
    EXPECT_TRUE(page->PagePointer({P::Move, 25, 17, 0}));
    EXPECT_EQ(host->GetWindowRect().left, start.left + 15);
    EXPECT_EQ(host->GetWindowRect().top, start.top + 7);
    // Positions are relative to the view. The window has moved under the pointer by its travel, so
    // the pointer is back at 10,10 in the view.
    EXPECT_TRUE(page->PagePointer({P::Release, 10, 10, 0}));
    // The release ended the drag, so this move goes to the page and the window stays where it is.
    EXPECT_FALSE(page->PagePointer({P::Move, 40, 20, 0}));
    EXPECT_EQ(host->GetWindowRect().left, start.left + 15);

    EXPECT_FALSE(page->PagePointer({P::Press, 10, 50, 1}));  // below the rectangle
    EXPECT_FALSE(page->PagePointer({P::Move, 30, 60, 0}));
    EXPECT_FALSE(page->PagePointer({P::Release, 30, 60, 0}));
    EXPECT_FALSE(page->PagePointer({P::Press, 10, 10, 2}));  // a double click
    EXPECT_FALSE(page->PagePointer({P::Move, 30, 20, 0}));
    EXPECT_EQ(host->GetWindowRect().left, start.left + 15);
}

}  // namespace
}  // namespace SOUI
