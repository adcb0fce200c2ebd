// A browser window of Tessiv on screen (Xvfb), its pages from HTTPS servers of the test's own CA: what the
// page's loads, navigation, popups, requests and downloads raise, the keys before and after the first
// load end, the context menu, certificates, the watermark over the page (clicks go through it), the
// shadow in the window's margin as the window changes size, and the download bar; each state against its
// reference picture.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "View/ExtendedControls/SWatermark.h"
#include "base/TlsTrust.h"
#include "browser-host/BrowserDlg.h"
#include "browser-host/ShadowDlg.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"
#include "tests/browser-host/BrowserHostFixture.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/server/PocoServer.h"
#include "tests/server/TestCertificate.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/platform/soui/XtestInput.h"

namespace tessiv {
namespace {

using SOUI::LoopUntil;

// Answers held requests once the test opens it (or after a minute).
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::minutes(1), [&] { return open; });
    }
};

// The site: pages by path, "/held" answered once the gate opens, "/report.final.pdf" a download.
struct Site {
    std::map<std::string, std::string> pages;
    Gate gate;
    std::string download = std::string(256 * 1024, 'k');
};

class SiteHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit SiteHandler(Site& site) : m_site(site) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        const std::string path = request.getURI().substr(0, request.getURI().find('?'));
        if (path == "/held") m_site.gate.Wait();
        if (path == "/report.final.pdf") {
            response.setContentType("application/octet-stream");
            response.set("Content-Disposition", "attachment; filename=\"report.final.pdf\"");
            response.setContentLength(static_cast<std::streamsize>(m_site.download.size()));
            response.send() << m_site.download;
            return;
        }
        auto it = m_site.pages.find(path);
        const std::string body = it == m_site.pages.end() ? std::string() : it->second;
        if (it == m_site.pages.end()) response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.setContentType("text/html; charset=utf-8");
        response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.send() << body;
    }

private:
    Site& m_site;
};

// A page that tells the program what the user does on it: keys, typing, clicks, the pointer, a context
// menu asked for.
std::string Page(const std::string& title, const std::string& colour, const std::string& extra = "") {
    return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>" + title + "</title><style>"
           "body{margin:0;background:" + colour + ";font:16px sans-serif}"
           "#b{position:absolute;left:40px;top:40px;width:200px;height:80px;background:#2d7ff9;color:#fff;border:0}"
           "#f{position:absolute;left:40px;top:160px;width:200px}</style></head><body>"
           "<button id='b' onclick='window.browser&&browser.Clicked()'>Press</button><input id='f'>"
           "<a id='l' target='_blank' href='/tab.html' style='position:absolute;left:40px;top:200px'>tab</a>" + extra +
           "<script>var f=document.getElementById('f');"
           "f.addEventListener('input',function(){window.browser&&browser.Typed(f.value)});"
           "document.addEventListener('keydown',function(e){window.browser&&browser.Key(e.key)});"
           "document.addEventListener('mousemove',function(e){window.browser&&browser.Moved(''+e.clientX,''+e.clientY)});"
           "document.addEventListener('contextmenu',function(){window.browser&&browser.Context()});"
           "</script></body></html>";
}

// A port of 127.0.0.1 nobody listens on: one the system gave and took back.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    ::close(fd);
    return bound ? ntohs(a.sin_port) : 9;
}

// Records the keys posted to the window.
class RecordingBrowserDlg : public CBrowserDlg {
public:
    using CBrowserDlg::CBrowserDlg;
    std::vector<WPARAM> keys;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        if (msg == WM_KEYDOWN) keys.push_back(wParam);
        return CBrowserDlg::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
    }
};

class TessivWindowScreenTest : public BrowserHostFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        std::string error;
        std::filesystem::create_directories(env.dir / "ca");
        ASSERT_TRUE(kxtest::TestCertificate::Make(env.dir / "ca", "localhost", cert, &error)) << error;
        // the installation trusts the test's CA (no other)
        env.WriteAppConfig("[BasicInfo]\r\nTlsCaFile=" + cert.caFile + "\r\n");
        StartHost(system.get());
        server = kxtest::PocoServer::Start(new kxtest::HandlerFactory<SiteHandler, Site>(site), cert.certFile, cert.keyFile, 0, 8,
                                           &port, &error);
        ASSERT_NE(server, nullptr) << error;
        origin = "https://127.0.0.1:" + std::to_string(port);
        site.pages["/a.html"] = Page("Page A", "#e8f0fe");
        site.pages["/b.html"] = Page("Page B", "#fdf2e9");
        site.pages["/tab.html"] = Page("Tab", "#ffffff");
        site.pages["/held.html"] = Page("Held", "#f2f4f7", "<iframe src='/held' style='position:absolute;top:260px'></iframe>");
        site.pages["/download.html"] = Page("Download", "#ffffff", "<a id='d' href='/report.final.pdf'>file</a>");
        site.pages["/opener.html"] = Page("Opener", "#e8f0fe", "<script>window.open('/b.html?popup=1');"
                                                               "document.getElementById('l').click();"
                                                               "browser.Opened();</script>");
        cef::SetSaveDialogForTesting([this](const std::u16string& proposed) {
            offered = proposed;
            return proposed;
        });
        dlg = new RecordingBrowserDlg("service-1");
        dlg->CreateView(2, 100);
        ASSERT_NE(dlg->WebView(), nullptr);
        Record(dlg->WebView());
        ASSERT_TRUE(LoopUntil([&] { return dlg->IsWindowVisible() && dlg->GetPaintCount() > 0; }));
    }
    void TearDown() override {
        site.gate.Open();  // no request stays held as the server stops
        if (dlg) dlg->DestroyView();
        BrowserHostFixture::TearDown();
        if (server) server->StopAll();
        cef::SetSaveDialogForTesting(nullptr);
        SOUI::SWatermark::SetText(u"");
        system.reset();
    }

    void Load(const std::string& path) { dlg->WebView()->LoadUrl(W(origin + path)); }
    bool WaitFor(const std::string& event, DWORD ms = 20000) {
        return LoopUntil([&] { return Count(event) > 0; }, ms);
    }
    // Events seen whose line starts with `prefix`.
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const auto& e : seen) n += e.rfind(prefix, 0) == 0;
        return n;
    }
    std::string Last(const std::string& prefix) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->rfind(prefix, 0) == 0) return *it;
        return std::string();
    }
    // Moves what was recorded into `seen` at each turn of the waits.
    bool LoadEnded(const std::string& title) {
        return LoopUntil([&] { return Count("OnLoadEnd") > 0 && Count("OnTitleChange [" + title + "]") > 0; }, 30000);
    }
    std::string Dump() const {
        std::string out;
        for (const auto& e : seen) out += e + "\n";
        return out;
    }
    // The page has drawn what came before (souitest::PageDrawnScript).
    bool Drawn() {
        const int before = Count("Drawn");
        dlg->WebView()->ExecuteJavaScript(souitest::PageDrawnScript(u"browser.Drawn()"));
        return LoopUntil([&] { return Count("Drawn") > before; }, 20000);
    }
    ::testing::AssertionResult Shows(const std::string& reference) {
        dlg->InvalidateRect(SOUI::MakeRect(0, 0, 1, 1));
        return souitest::ComesToMatchReference([&] { Drawn(); return dlg->CaptureWindow(); }, "browser-host/references/" + reference,
                                               [](const std::function<bool()>& done, int ms) { return LoopUntil(done, ms); },
                                               20000);
    }
    // The windows shown on the screen.
    unsigned ShownWindows(souitest::XtestInput& input) {
        Window root, parent, *children = nullptr;
        unsigned count = 0, shown = 0;
        XQueryTree(input.Get(), DefaultRootWindow(input.Get()), &root, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            shown += XGetWindowAttributes(input.Get(), children[i], &a) && a.map_state == IsViewable;
        }
        if (children) XFree(children);
        return shown;
    }
    // Where a point of the page lies on the screen.
    POINT OnScreen(int x, int y) {
        const RECT win = dlg->GetWindowRect();
        const RECT page = dlg->WebView()->GetClientRect();
        return POINT{win.left + page.left + x, win.top + page.top + y};
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<SOUI::IWindowSystem> system;
    kxtest::TestCertificate cert;
    Site site;
    std::unique_ptr<kxtest::PocoServer> server;
    int port = 0;
    std::string origin;
    RecordingBrowserDlg* dlg = nullptr;
    std::u16string offered;
    std::vector<std::string>& seen = events;
};

// Each page action and what it raises, in one window.
TEST_F(TessivWindowScreenTest, PageActionsRaiseTheirEvents) {
    souitest::XtestInput input(screen.Name());
    ASSERT_TRUE(input.Ok());

    Load("/a.html");
    ASSERT_TRUE(LoadEnded("Page A")) << Dump();
    const auto at = [&](const std::string& e) { return std::find(seen.begin(), seen.end(), e) - seen.begin(); };
    // the title comes when the page has it, before or after its load's end
    EXPECT_LT(at("OnLoadStart"), at("OnTitleChange [Page A]")) << Dump();
    EXPECT_LT(at("OnLoadStart"), at("OnLoadEnd [200]")) << Dump();
    EXPECT_EQ(Last("OnBrowserUrlChangeEvent"), "OnBrowserUrlChangeEvent [0] [0]") << Dump();

    seen.clear();
    Load("/b.html");
    ASSERT_TRUE(LoadEnded("Page B")) << Dump();
    EXPECT_EQ(Last("OnBrowserUrlChangeEvent"), "OnBrowserUrlChangeEvent [1] [0]") << Dump();
    seen.clear();
    dlg->WebView()->GetBrowser()->GoBack();
    ASSERT_TRUE(LoopUntil([&] { return Last("OnBrowserUrlChangeEvent") == "OnBrowserUrlChangeEvent [0] [1]" && Count("OnLoadEnd"); },
                          20000))
        << Dump();

    // requests of the page: with their arguments, none at all
    seen.clear();
    dlg->WebView()->ExecuteJavaScript(u"browser.OnRpc('{\"a\":1}'); browser.OnPageLoaded();");
    ASSERT_TRUE(WaitFor("OnPageLoaded")) << Dump();
    EXPECT_EQ(seen, (std::vector<std::string>{"OnRpc [{\"a\":1}]", "OnPageLoaded"}));

    // a new window: by the page's script on its own (its click too) none; by the user's click on a link
    // of the page, the host hears of it; no window is made either way
    const unsigned windows = ShownWindows(input);
    Load("/opener.html");
    ASSERT_TRUE(LoadEnded("Opener")) << Dump();
    ASSERT_TRUE(WaitFor("Opened")) << Dump();
    const POINT link = OnScreen(50, 208);
    ASSERT_TRUE(LoopUntil([&] {
        input.Click(link.x, link.y);
        return LoopUntil([&] { return Count("OnOpenUrlEvent") > 0; }, 2000);
    })) << Dump();
    EXPECT_EQ(Last("OnOpenUrlEvent"), "OnOpenUrlEvent [" + origin + "/tab.html]") << Dump();
    EXPECT_EQ(Count("OnOpenUrlEvent [" + origin + "/b.html"), 0) << Dump();
    EXPECT_EQ(ShownWindows(input), windows);

    // a refused port; a load another took over raises nothing
    seen.clear();
    const std::string closed = "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/closed.html";
    dlg->WebView()->LoadUrl(W(closed));
    ASSERT_TRUE(WaitFor("OnLoadError")) << Dump();
    const std::string refused = Last("OnLoadError");
    EXPECT_EQ(refused.rfind("OnLoadError [-102] [", 0), 0u) << refused;
    EXPECT_NE(refused.find("] [" + closed + "]"), std::string::npos) << refused;
    seen.clear();
    Load("/held");
    Load("/a.html");
    ASSERT_TRUE(LoadEnded("Page A")) << Dump();
    EXPECT_EQ(Count("OnLoadError"), 0) << Dump();

    // a right click shows no menu (a menu would take the pointer's moves from the page; the engine at times
    // drops the first move after the click, so the pointer goes on moving until the page sees one)
    const POINT inside = OnScreen(400, 300);
    input.MoveTo(inside.x, inside.y);
    input.Button(3, true);
    input.Button(3, false);
    ASSERT_TRUE(WaitFor("Context")) << Dump();
    seen.clear();
    int step = 0;
    ASSERT_TRUE(LoopUntil([&] {
        ++step;
        input.MoveTo(inside.x + step % 20, inside.y + step % 20);
        return LoopUntil([&] { return Count("Moved") > 0; }, 200);
    })) << Dump();
    EXPECT_EQ(ShownWindows(input), windows);
}

// A frame of another site asks for a new window: at the user's click the desktop's browser shows it; its
// script on its own gets nothing; the host hears of neither.
TEST_F(TessivWindowScreenTest, AFrameOfAnotherSiteOpensNoWindowOfTheHost) {
    souitest::XtestInput input(screen.Name());
    ASSERT_TRUE(input.Ok());
    std::vector<std::string> launched;
    win32::SetDefaultProgramLauncherForTesting([&](const std::string& uri) -> std::intptr_t {
        launched.push_back(uri);
        return 42;
    });
    // the same server under another name: another site
    const std::string other = "https://localhost:" + std::to_string(port);
    site.pages["/widget.html"] = "<!DOCTYPE html><body style='margin:0;background:#fde'>"
                                 "<a id='w' target='_blank' href='" + other + "/more.html' style='display:block;"
                                 "width:300px;height:100px'>more</a><script>window.open('" + other + "/self.html');"
                                 "</script></body>";
    site.pages["/framed.html"] = Page("Framed", "#ffffff", "<iframe src='" + other + "/widget.html' style='position:"
                                      "absolute;left:300px;top:40px;width:300px;height:100px;border:0'></iframe>");
    // (a page of that site first: the engine takes the test's certificate for it then, in frames too)
    dlg->WebView()->LoadUrl(W(other + "/a.html"));
    ASSERT_TRUE(LoadEnded("Page A")) << Dump();
    seen.clear();
    Load("/framed.html");
    ASSERT_TRUE(LoadEnded("Framed")) << Dump();
    const POINT inside = OnScreen(400, 80);
    ASSERT_TRUE(LoopUntil([&] {
        input.Click(inside.x, inside.y);
        return LoopUntil([&] { return !launched.empty(); }, 2000);
    })) << Dump();
    EXPECT_EQ(launched, (std::vector<std::string>{other + "/more.html"}));
    EXPECT_EQ(Count("OnOpenUrlEvent"), 0) << Dump();
    win32::SetDefaultProgramLauncherForTesting(nullptr);
}

// Keys typed before the first load has ended reach no field; after it, Esc goes to the window (not the
// page) and the other keys to the page.
TEST_F(TessivWindowScreenTest, KeysWaitForTheFirstLoadEndAndEscGoesToTheWindow) {
    souitest::XtestInput input(screen.Name());
    ASSERT_TRUE(input.Ok());
    Load("/held.html");  // its frame is held: its load does not end
    ASSERT_TRUE(WaitFor("OnTitleChange [Held]")) << Dump();
    const POINT field = OnScreen(100, 170);
    input.Click(field.x, field.y);
    input.Type("abc");
    input.Keys({XK_Escape});
    // the keys have gone by once the page saw the pointer move after them
    input.MoveTo(field.x + 3, field.y);
    ASSERT_TRUE(LoopUntil([&] { return Last("Moved") == "Moved [103] [170]"; })) << Dump();
    EXPECT_EQ(Count("Key"), 0) << Dump();
    EXPECT_EQ(Count("Typed"), 0) << Dump();
    EXPECT_EQ(Count("OnLoadEnd"), 0) << "the load ended before the keys came";

    site.gate.Open();
    ASSERT_TRUE(WaitFor("OnLoadEnd")) << Dump();
    input.Type("xy");  // the field has kept the focus of the click
    input.Keys({XK_Escape});
    input.Type("z");
    ASSERT_TRUE(LoopUntil([&] { return Last("Typed") == "Typed [xyz]"; })) << Dump();
    EXPECT_EQ(Count("Key [Escape]"), 0) << Dump();
    EXPECT_TRUE(LoopUntil([&] { return !dlg->keys.empty(); })) << Dump();
    EXPECT_EQ(dlg->keys, (std::vector<WPARAM>{27}));
}

// A download of the page lands in the documents folder through the save dialog, reported as it runs
// and once as done; its item shows in the bar.
TEST_F(TessivWindowScreenTest, ADownloadLandsInTheDocumentsFolderAndShowsInTheBar) {
    Load("/download.html");
    ASSERT_TRUE(LoadEnded("Download")) << Dump();
    dlg->WebView()->ExecuteJavaScript(u"document.getElementById('d').click()");
    ASSERT_TRUE(WaitFor("OnFileDownloadUpdate [1]", 30000)) << Dump();
    const std::string file = env.dir / "home/Documents/report.final.pdf";
    EXPECT_EQ(U(CString(offered)), file);
    EXPECT_EQ(Count("OnFileDownloadUpdate [1]"), 1) << Dump();
    const std::string done = Last("OnFileDownloadUpdate [1]");
    EXPECT_EQ(done.substr(0, done.find(" [", 25)), "OnFileDownloadUpdate [1] [" + file + "]") << done;
    EXPECT_NE(done.find("] [100] [0 KB/s]"), std::string::npos) << done;
    for (const auto& e : seen) {
        if (e.rfind("OnFileDownloadUpdate [0]", 0) == 0) {
            EXPECT_NE(e.find("[" + file + "]"), std::string::npos) << e;
        }
    }
    EXPECT_EQ(std::filesystem::file_size(file), site.download.size());
    EXPECT_TRUE(LoopUntil([&] { return dlg->FindChildByName(u"downloadWnd")->IsVisible(); }));
}

// A certificate of another CA fails the load, whatever the page.
TEST_F(TessivWindowScreenTest, ACertificateOfAnotherAuthorityFailsTheLoad) {
    kxtest::TestCertificate other;
    std::string error;
    std::filesystem::create_directories(env.dir / "other-ca");
    ASSERT_TRUE(kxtest::TestCertificate::Make(env.dir / "other-ca", "localhost", other, &error)) << error;
    int otherPort = 0;
    auto stranger = kxtest::PocoServer::Start(new kxtest::HandlerFactory<SiteHandler, Site>(site), other.certFile, other.keyFile, 0,
                                              4, &otherPort, &error);
    ASSERT_NE(stranger, nullptr) << error;
    dlg->WebView()->LoadUrl(W("https://127.0.0.1:" + std::to_string(otherPort) + "/a.html"));
    ASSERT_TRUE(WaitFor("OnLoadError")) << Dump();
    EXPECT_EQ(Last("OnLoadError").rfind("OnLoadError [-202] ", 0), 0u) << Dump();
    EXPECT_EQ(Count("OnTitleChange [Page A]"), 0) << Dump();
    stranger->StopAll();
}

// The watermark: a text set before it shows appears when it is made visible and stays when it is hidden;
// a click on the page under it reaches the page.
TEST_F(TessivWindowScreenTest, TheWatermarkLiesOverThePageAndLetsClicksThrough) {
    Load("/a.html");
    ASSERT_TRUE(LoadEnded("Page A")) << Dump();
    dlg->SetWatermarkVisible(false);
    dlg->SetWatermarkText(u"alice 水印 1234");
    EXPECT_TRUE(Shows("tessiv_page"));
    dlg->SetWatermarkVisible(true);
    EXPECT_TRUE(Shows("tessiv_watermark"));

    souitest::XtestInput input(screen.Name());
    ASSERT_TRUE(input.Ok());
    const POINT button = OnScreen(140, 80);
    input.Click(button.x, button.y);
    EXPECT_TRUE(WaitFor("Clicked")) << Dump();

    dlg->SetWatermarkVisible(false);
    EXPECT_TRUE(Shows("tessiv_page"));
    EXPECT_EQ(SOUI::SWatermark::GetText(), u"alice 水印 1234");
}

// The shadow stays in the window's margin as the window grows, up to the whole screen (as maximised).
TEST_F(TessivWindowScreenTest, TheShadowFollowsTheWindowsSize) {
    Load("/a.html");
    ASSERT_TRUE(LoadEnded("Page A")) << Dump();
    dlg->SetWatermarkText(u"alice 1234");
    dlg->SetWatermarkVisible(true);
    const RECT rc = dlg->GetWindowRect();
    dlg->MoveWindow(rc.left, rc.top, 600, 400);
    ASSERT_TRUE(LoopUntil([&] {
        const SIZE layer = dlg->Shadow()->GetClientSize();
        return layer.cx == 600 && layer.cy == 400;
    })) << "the layer did not follow";
    EXPECT_TRUE(Shows("tessiv_resized"));
    const RECT area = system->GetWorkArea();
    dlg->MoveWindow(area.left, area.top, SOUI::RectWidth(area), SOUI::RectHeight(area));
    EXPECT_TRUE(LoopUntil([&] {
        const SIZE layer = dlg->Shadow()->GetClientSize();
        return layer.cx == SOUI::RectWidth(area) && layer.cy == SOUI::RectHeight(area);
    })) << "the layer did not follow";
}

// The download bar with a running download and a finished one.
TEST_F(TessivWindowScreenTest, TheDownloadBarShowsRunningAndFinishedDownloads) {
    Load("/a.html");
    ASSERT_TRUE(LoadEnded("Page A")) << Dump();
    const std::string folder = env.dir / "home/Documents/";
    dlg->OnDownloadUpdate(u"0", W(folder + "quarterly report.final.pdf"), u"1", u"35", u"1464.84 KB/s");
    dlg->OnDownloadUpdate(u"0", W(folder + "photos.zip"), u"2", u"80", u"3.00 MB/s");
    dlg->OnDownloadUpdate(u"1", W(folder + "photos.zip"), u"2", u"100", u"0 KB/s");
    // the page has made room for the bar: it has its new height
    dlg->UpdateWindow();
    const std::string height = std::to_string(SOUI::RectHeight(dlg->WebView()->GetClientRect()));
    ASSERT_TRUE(LoopUntil([&] {
        dlg->WebView()->ExecuteJavaScript(u"browser.Height(''+innerHeight)");
        return LoopUntil([&] { return Count("Height") > 0; }, 5000) && Last("Height") == "Height [" + height + "]";
    }, 20000)) << Dump();
    EXPECT_TRUE(Shows("tessiv_downloads"));
}

}  // namespace
}  // namespace tessiv
