// The company's application in the browser host end to end: the Kestrix program, with the real Tessiv
// beside it, signed in as alice on the test's own X server against the test company server, the watermark
// switched on by the server. "审批" in her applications tab opens its page in Tessiv's window under its
// title; the page shows the language its request got from the client; its button for bob opens bob's
// conversation in the chat window, the one for a colleague who is gone shows the toast "会话已不存在"; its
// item of the More menu runs its callback; alice's watermark lies over the page until the server switches
// it off; its file downloads through the save dialog into the bar; the first close asks the page, the
// second closes. Tessiv killed, the watchdog starts another and "审批" opens again; signing out closes
// Tessiv's windows. Pictures against the references. A widget of another site in a company page gets no
// bridge by opening a window, for itself or through the page's link.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

namespace {

constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
constexpr const char* kOa = "\xE5\xAE\xA1\xE6\x89\xB9";  // "审批", the application's name and its window's title
// Where things are: in the main window, the applications tab and "审批" in its list; in
// Tessiv's window (6 pixels of margin around it), the page's origin, its buttons and links, the More
// button and the close button (from the right).
constexpr POINT kOaApp{160, 192};
constexpr POINT kPage{8, 68};
constexpr POINT kChatBob{67, 223};
constexpr POINT kChatGone{185, 223};
constexpr POINT kDownload{447, 223};
constexpr int kMoreFromRight = 36;
constexpr int kCloseFromRight = 27;
constexpr int kToolbarY = 50;
constexpr int kCaptionY = 20;
// The presence text of the main window's head, and "注销" (sign out) in the menu it opens (below the
// presence items and alice's customer-service item).
constexpr POINT kPresence{206, 64};
constexpr POINT kLogoutItem{60, 172};
// The page's background (#f5f7fa) and its empty area at the bottom, where only the watermark draws.
constexpr std::uint32_t kPageGround = 0xF5F7FA;
// The line of the page's status, below its buttons.
constexpr RECT kStatus{kPage.x + 24, kPage.y + 252, kPage.x + 300, kPage.y + 272};
// The page's question before it closes (on #fef0c7), below its status: a part without its text.
constexpr RECT kAsk{kPage.x + 300, kPage.y + 290, kPage.x + 700, kPage.y + 320};
// The page's header (#2d7ff9), at its origin's (200, 20).
constexpr POINT kHeader{200, 20};
constexpr std::uint32_t kHeaderBlue = 0x2D7FF9;
// The approval application's icon in the applications tab (the demo draws it red).
constexpr std::uint32_t kOaIcon = 0xFF0000;
// What the program logs when what it sends the browser host does not reach it.
constexpr const char* kHostLost = "writing to the browser host failed";

class TessivRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
        ASSERT_TRUE(client.LinkBrowserHost());
        // the watermark on: the general configuration and the system property
        server.SetSystemProperty("custom.desktop.watermark", "true");
        server.Https().SetResult("utils.client.getGeneralConfig",
                                 R"({"properties":[{"name":"onlinePreview.enable","value":"false"},)"
                                 R"({"name":"conference.member.minCount","value":"2"},)"
                                 R"({"name":"conference.member.maxCount","value":"50"},)"
                                 R"({"name":"watermark.enable","value":"true"}]})");
    }
    void TearDown() override {
        client.Stop();
        // no browser host outlives the test
        if (const pid_t host = client.HostPid()) ::kill(host, SIGKILL);
    }
    ::testing::AssertionResult Looks(Window w, const std::string& reference) {
        return souitest::ComesToMatchReference(
            [&] { return client.Picture(w); }, "View/references/" + reference,
            [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 20000 * win32::kTestWaitScale);
    }
    // Tessiv's window of the application; 0 while there is none.
    Window OaWindow() { return client.FindHostWindowWhere([](const std::string& title) { return title == kOa; }); }
    // Whether the window's pixel at `at` is close to `rgb` (and so not under another window).
    bool Shows(Window w, POINT at, std::uint32_t rgb) { return Unlike(w, {at.x, at.y, at.x + 1, at.y + 1}, rgb) == 0; }
    // Pixels of a rectangle of the window that are far from the colour.
    int Unlike(Window w, RECT rc, std::uint32_t rgb) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.Picture(w));
        if (!shot) return 0;
        int count = 0;
        for (int y = rc.top; y < rc.bottom && y < shot->Height(); ++y)
            for (int x = rc.left; x < rc.right && x < shot->Width(); ++x) {
                const std::uint32_t p = shot->Pixels()[y * shot->Width() + x];
                for (int shift = 0; shift < 24; shift += 8)
                    if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) > 40) {
                        ++count;
                        break;
                    }
            }
        return count;
    }
    // Whether the applications tab lists the companies' applications (the organisation's companies came).
    bool AppsListed() {
        const std::string log = client.Log();
        const std::string mark = "InitInfo=>Tenement Size:";
        for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
            if (log.size() > at + mark.size() && log[at + mark.size()] != '0') return true;
        return false;
    }
    // Opens "审批" from the applications tab; its window once its page shows.
    Window OpenOa(Window main) {
        client.WaitUntil([&] { return AppsListed(); }, kWaitMs);
        // the applications tab, clicked until the application's red icon shows where it is clicked (a click
        // the page was not ready for is lost; the window may already show the tab)
        const RECT icon{kOaApp.x - 10, kOaApp.y - 10, kOaApp.x + 10, kOaApp.y + 10};
        const auto shown = [&] { return Unlike(main, icon, kOaIcon) < 40; };
        if (!shown())
            client.Again([&] { client.Click(main, client.Width(main) * 7 / 8, client.Height(main) - 25); }, shown, kWaitMs);
        // a click the list was not ready for (drawn, or filled again as the directory or the texts came) is
        // lost: clicked again until the browser's view is made for it (its log line); a view made while the
        // browser host is replaced goes to the ended one and is lost too: made again
        Window oa = 0;
        for (int attempt = 0; attempt < 3 && !oa; ++attempt) {
            const int made = client.LogCount("create view"), lost = client.LogCount(kHostLost);
            client.Again([&] { client.Click(main, kOaApp.x, kOaApp.y, false); },
                         [&] { return client.LogCount("create view") > made; }, kWaitMs, 10000 * win32::kTestWaitScale);
            client.WaitUntil([&] { return (oa = OaWindow()) != 0 || client.LogCount(kHostLost) > lost; }, kWaitMs);
        }
        return oa;
    }
    void ClickHost(Window w, int x, int y) { client.Click(w, x, y, false); }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::ClientOnScreen client;
};

TEST_F(TessivRoadScreenTest, TheApprovalApplicationRunsInTessiv) {
    ASSERT_TRUE(client.Start());
    const Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return client.HostPid() != 0; }, kWaitMs)) << "no browser host";
    const pid_t firstHost = client.HostPid();

    // "审批" opens in Tessiv under its title; the page's language came from the client
    Window oa = OpenOa(main);
    ASSERT_NE(oa, 0u) << client.LogLinesWith({"InitInfo", "OnAllAppUpdate", "OnGetApps", "DoGetApps", "Apply", "Browser"});
    const int width = client.Width(oa);
    // alice's watermark over the page's empty bottom, until the server switches it off
    const RECT bottom{kPage.x + 20, client.Height(oa) - 120, width - 40, client.Height(oa) - 20};
    EXPECT_TRUE(client.WaitUntil([&] { return Unlike(oa, bottom, kPageGround) > 200; }, kWaitMs)) << "no watermark";
    ASSERT_TRUE(server.PushUpdateProperty("alice@localhost", {{"watermark.enable", "false"}}));
    EXPECT_TRUE(client.WaitUntil([&] { return Unlike(oa, bottom, kPageGround) == 0; }, kWaitMs)) << "the watermark stays";
    EXPECT_TRUE(Looks(oa, "tessiv-road-oa")) << "the page with zh-CN from its language request";

    // bob's conversation in the chat window
    // (the first click asks the server for bob's card; when it comes after the client's one retry, the
    // request fails as it would for a user, who clicks again)
    Window chat = 0;
    EXPECT_TRUE(client.WaitUntil([&] {
        ClickHost(oa, kPage.x + kChatBob.x, kPage.y + kChatBob.y);
        return client.WaitUntil([&] { return (chat = client.ChatWindow()) != 0; }, 5000 * win32::kTestWaitScale);
    }, kWaitMs)) << client.LogTail();
    constexpr const char* kBob = "\xE9\xB2\x8D\xE5\x8B\x83";  // "鲍勃", bob's name in the directory
    EXPECT_TRUE(client.WaitUntil([&] { return client.Title(chat).find(kBob) != std::string::npos; }, kWaitMs))
        << client.Title(chat);
    // the chat window closed (Esc in its input) and Tessiv's window above the others again (the tests'
    // screens have no window manager to raise it)
    client.Click(chat, 600, 480);
    client.Press(XK_Escape);
    EXPECT_TRUE(client.WaitUntil([&] { return client.ChatWindow() == 0; }, kWaitMs)) << "the chat window stays";
    ASSERT_TRUE(client.WaitUntil([&] {
        client.Raise(oa);
        return Shows(oa, {kPage.x + kHeader.x, kPage.y + kHeader.y}, kHeaderBlue);
    }, kWaitMs)) << "Tessiv's window stays below";
    // a colleague who is gone: the toast in the page
    // the toast: 50 % down the page, across its middle
    const RECT middle{width / 2 - 60, kPage.y + (client.Height(oa) - kPage.y - 8) / 2 + 8, width / 2 + 60,
                      kPage.y + (client.Height(oa) - kPage.y - 8) / 2 + 24};
    EXPECT_EQ(Unlike(oa, middle, kPageGround), 0) << "the page's middle before the toast";
    ClickHost(oa, kPage.x + kChatGone.x, kPage.y + kChatGone.y);
    EXPECT_TRUE(client.WaitUntil([&] { return Unlike(oa, middle, kPageGround) > 1000; }, kWaitMs)) << "no toast";

    // the page's item of the More menu runs its callback (once the toast has gone from over its answer)
    EXPECT_TRUE(client.WaitUntil([&] { return Unlike(oa, middle, kPageGround) == 0; }, kWaitMs)) << "the toast stays";
    ClickHost(oa, width - kMoreFromRight, kToolbarY);
    Window menu = 0;
    ASSERT_TRUE(client.WaitUntil([&] {
        return (menu = client.FindTopLevel([&](Window w, pid_t pid) { return pid == client.HostPid() && w != oa; })) != 0;
    }, kWaitMs)) << "no menu" << client.LogLinesWith({"BrowserDlg", "Tessiv", "Menu", "BrowserManager"});
    ClickHost(menu, 40, 24);
    EXPECT_TRUE(client.WaitUntil([&] { return Unlike(oa, kStatus, kPageGround) > 50; }, kWaitMs)) << "no answer";
    EXPECT_TRUE(Looks(oa, "tessiv-road-menu")) << "the callback's answer in the page";

    // the file downloads through the save dialog into the bar
    ClickHost(oa, kPage.x + kDownload.x, kPage.y + kDownload.y);
    Window save = 0;
    ASSERT_TRUE(client.WaitUntil([&] {
        return (save = client.FindTopLevel([&](Window w, pid_t pid) { return pid == client.HostPid() && w != oa; })) != 0;
    }, kWaitMs)) << "no save dialog";
    client.WaitUntil([] { return false; }, 500);  // the dialog takes keys once it has the focus
    client.Press(XK_Return);
    const std::filesystem::path file = client.home / "Documents/approval.pdf";
    ASSERT_TRUE(client.WaitUntil([&] {
        std::error_code ec;
        return std::filesystem::file_size(file, ec) == kxtest::TestServer::kOaDownloadBytes;
    }, kWaitMs));
    // the bar under the page, its entry finished
    const RECT bar{kPage.x + 10, client.Height(oa) - 50, kPage.x + 200, client.Height(oa) - 15};
    EXPECT_TRUE(client.WaitUntil([&] { return Unlike(oa, bar, kPageGround) > 200; }, kWaitMs)) << "no download bar";
    EXPECT_TRUE(Looks(oa, "tessiv-road-download")) << "the finished download in the bar";

    // the first close asks the page, the second closes
    ClickHost(oa, width - kCloseFromRight, kCaptionY);
    EXPECT_TRUE(client.WaitUntil([&] { return Unlike(oa, kAsk, kPageGround) > 6000; }, kWaitMs))
        << "the page does not ask";
    EXPECT_TRUE(Looks(oa, "tessiv-road-ask")) << "the page's question";
    ClickHost(oa, width - kCloseFromRight, kCaptionY);
    EXPECT_TRUE(client.WaitUntil([&] { return OaWindow() == 0; }, kWaitMs)) << "the window stays";

    // Tessiv killed: the watchdog starts another, and "审批" opens there
    ASSERT_EQ(::kill(firstHost, SIGKILL), 0);
    ASSERT_TRUE(client.WaitUntil([&] { return client.HostPid() != 0 && client.HostPid() != firstHost; }, kWaitMs))
        << "no new browser host";
    oa = OpenOa(main);
    EXPECT_NE(oa, 0u) << client.LogTail();

    // signing out (the presence menu of the head, the main window above Tessiv's) closes Tessiv's windows
    client.Raise(main);
    client.Click(main, kPresence.x, kPresence.y, false);
    Window presenceMenu = 0;
    ASSERT_TRUE(client.WaitUntil([&] {
        return (presenceMenu = client.FindWindowIf([&](Window w) { return w != main && w != chat && client.Role(w).empty(); })) != 0;
    }, kWaitMs)) << "no presence menu";
    client.Click(presenceMenu, kLogoutItem.x, kLogoutItem.y, false);
    EXPECT_TRUE(client.WaitUntil([&] { return OaWindow() == 0; }, kWaitMs)) << "Tessiv's window stays";
    EXPECT_TRUE(client.WaitUntil([&] { return client.FindWindow(kxtest::ClientOnScreen::kLoginTitle) != 0; }, kWaitMs));
}

// A company page with a widget of another site: the company page's link to the widget's site, clicked,
// opens in a window of Tessiv without the bridge; the widget in a frame (no bridge there) opening a window
// for itself without a click gets none. Either way the widget cannot ask the client to dial.
TEST_F(TessivRoadScreenTest, AWidgetOfAnotherSiteGetsNoBridgeByOpeningAWindow) {
    // the widget's site: the server under another name (the same port, another origin)
    const std::string widget = "https://127.0.0.1:" + server.AppsUrl().substr(server.AppsUrl().rfind(':') + 1) + "/widget";
    // the link, and a button that puts the widget into a frame (once the link's window has shown: the engine
    // takes the test's certificate for a site in a frame only after a window of that site took it)
    server.Https().Route("/apps/oa", [widget](const kxtest::JsonRpcServer::Request&, kxtest::JsonRpcServer::Response& r) {
        r.headers["Content-Type"] = "text/html; charset=utf-8";
        r.body = "<!DOCTYPE html><html><head><meta charset='utf-8'><title>OA</title></head><body style='margin:0'>"
                 "<a id='away' href='" + widget + "?window=1' target='_blank' style='position:absolute;left:20px;"
                 "top:20px;width:240px;height:60px;background:#2d7ff9'></a>"
                 "<button id='frame' style='position:absolute;left:300px;top:20px;width:240px;height:60px' "
                 "onclick=\"var f=document.createElement('iframe');f.src='" + widget + "?frame=1';"
                 "f.style='position:absolute;left:20px;top:120px;width:300px;height:120px;border:0';"
                 "document.body.appendChild(f);this.disabled=true\"></button></body></html>";
    });
    // with the bridge it dials at once; in a frame it opens a window for itself, unasked
    server.Https().Route("/apps/widget", [](const kxtest::JsonRpcServer::Request&, kxtest::JsonRpcServer::Response& r) {
        r.headers["Content-Type"] = "text/html; charset=utf-8";
        r.body = "<!DOCTYPE html><html><head><meta charset='utf-8'><title>widget</title></head><body style='background:#fde'>"
                 "<script>var bridged = !!window.browser;"
                 "document.title = (bridged ? 'widget-bridged ' : 'widget-plain ') + location.search;"
                 "if (bridged) browser.OnMakeCallToNumber('8002');"
                 "if (window.top !== window) setTimeout(function () {"
                 "  window.open(location.href.replace('frame=1', 'self=1')); }, 0);</script></body></html>";
    });
    ASSERT_TRUE(client.Start());
    const Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return client.HostPid() != 0; }, kWaitMs)) << "no browser host";
    const Window oa = OpenOa(main);
    ASSERT_NE(oa, 0u) << client.LogTail();
    const auto widgetWindow = [&](const std::string& query) {
        return client.FindHostWindowWhere(
            [&](const std::string& title) { return title.rfind("widget-", 0) == 0 && title.find(query) != std::string::npos; });
    };

    // the user's click on the company page's link: a window of Tessiv, its page without the bridge
    Window away = 0;
    ASSERT_TRUE(client.WaitUntil([&] {
        client.Raise(oa);
        ClickHost(oa, kPage.x + 100, kPage.y + 40);
        return client.WaitUntil([&] { return (away = widgetWindow("window=1")) != 0; }, 5000 * win32::kTestWaitScale);
    }, kWaitMs)) << client.LogLinesWith({"SimpleHandler", "BrowserPresenter", "WebHandler"});
    EXPECT_EQ(client.Title(away).rfind("widget-plain ?window=1", 0), 0u) << client.Title(away);
    EXPECT_NE(client.LogCount("no bridge in its window"), 0);

    // the widget in a frame opens its own window: refused by Tessiv, nothing opens
    ASSERT_TRUE(client.WaitUntil([&] {
        client.Raise(oa);
        ClickHost(oa, kPage.x + 420, kPage.y + 50);
        return client.WaitUntil([&] { return client.LogCount("a new window without the user: refused") > 0 || widgetWindow("self=1"); },
                                5000 * win32::kTestWaitScale);
    }, kWaitMs)) << client.LogLinesWith({"SimpleHandler", "BrowserPresenter", "WebHandler"});
    EXPECT_EQ(widgetWindow("self=1"), 0u) << client.Title(widgetWindow("self=1"));
    // and nothing was dialled
    EXPECT_EQ(client.FindWindowOfRole("CallingControlWindowLayout"), 0u);
}

}  // namespace
