// The in-client browser window on the test's own X server with WebKit, made through the view registry:
// an HTTPS page of a server of the test's own CA (compared with its reference picture), the "more"
// menu's copy entry, a refused address showing the English error page whose reload button (pressed
// through XTEST) loads the address again, and a download listed with its progress and then finished,
// whose file a click hands to the desktop.
#include <gtest/gtest.h>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "View/Browser/SCefWebView.h"
#include "View/BrowserDlg/BrowserDlg.h"
#include "base/TlsTrust.h"
#include "platform/cef/Browser.h"
#include "platform/soui/SMenuEx.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Shell.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/server/PocoServer.h"
#include "tests/server/TestCertificate.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace SOUI {
namespace {

// Runs the browser window against a local HTTPS server and operates it with synthetic mouse input.
// Serve starts the server and returns its port, Url builds the address from it, and Open creates
// the window and starts recording. Web view notifications collect in `notes`, presenter events in
// `events` and addresses handed to the desktop in `launched`. Loading, painting and clicks take
// effect some time later, so tests wait with LoopUntil for a recorded result before they check it.
constexpr const char* kPage =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Quarterly report</title><style>"
    "body{margin:0;font:14px sans-serif;background:#F5F7FA;color:#1D2939}"
    ".card{margin:32px;padding:24px;background:#fff;border:1px solid #D0D5DD;border-radius:8px}"
    "h1{font-size:20px;margin:0 0 12px}a{color:#2D7FF9}</style></head><body><div class='card'>"
    "<h1>Quarterly report</h1><p>Figures of the third quarter.</p>"
    "<a id='dl' href='/report.pdf' download='report.pdf'>report.pdf</a></div></body></html>";

// The page, and a file of 2 MB sent in pieces as an attachment.
class SiteHandler : public Poco::Net::HTTPRequestHandler {
public:
    // The handler factory passes an int to each handler, and nothing here needs it.
    explicit SiteHandler(int) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        // Every address without "report.pdf" in it gets the page, so the path used in Url is a
        // free choice.
        if (request.getURI().find("report.pdf") != std::string::npos) {
            const std::string block(64 * 1024, '\x7f');
            response.setContentType("application/octet-stream");
            response.set("Content-Disposition", "attachment; filename=report.pdf");
            // 32 blocks of 65536 bytes make 2097152. The factor must equal the loop count below,
            // since the client takes the announced length as the size of the body.
            response.setContentLength(32 * static_cast<std::streamsize>(block.size()));
            std::ostream& out = response.send();
            // Flushing after each block sends the file piece by piece, which lets progress be
            // reported before the end.
            for (int i = 0; i < 32; ++i) out << block << std::flush;
            return;
        }
        const std::string page = kPage;
        response.setContentType("text/html; charset=utf-8");
        response.setContentLength(static_cast<std::streamsize>(page.size()));
        response.send() << page;
    }
};

class BrowserWindowScreenTest : public MainViewFixture {
protected:
    void SetUp() override {
        // TearDown runs even when an ASSERT here ends SetUp early, which is why it checks `view`
        // and `input` first.
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        StartUi(system.get(), "EN");
        RegisterView<IBrowserView, CBrowserDlg>();
        // A connection of the test's own for synthetic input, apart from the one the window system
        // uses.
        input = XOpenDisplay(screen.Name().c_str());
        ASSERT_NE(input, nullptr);
        std::string error;
        std::filesystem::create_directories(env.dir / "tls");
        // The certificate is made out to "localhost", so the addresses in Url must use that host
        // name and not an IP number.
        ASSERT_TRUE(kxtest::TestCertificate::Make(std::string(env.dir / "tls"), "localhost", cert, &error)) << error;
        // Kept so that TearDown can put the earlier trust settings back for the tests that follow.
        // The test CA has to be in place before the first page loads.
        saved = GetTlsTrust();
        SetTlsTrust(TlsTrust{cert.caFile, true});
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) -> std::intptr_t {
            launched.push_back(uri);
            return 42;
        });
    }
    void TearDown() override {
        // The window goes first, while its server and the window system still exist.
        if (view) view->CloseView();
        for (auto& s : servers) s->StopAll();
        win32::SetDefaultProgramLauncherForTesting(nullptr);
        // The download test's dialog stub refers to a local variable of that test, so it must not
        // stay installed.
        cef::SetSaveDialogForTesting(nullptr);
        SetTlsTrust(saved);
        MainViewFixture::TearDown();
        // The window system was lent to StartUi as a plain pointer and may go only after the base
        // class has taken the interface down.
        system.reset();
        if (input) XCloseDisplay(input);
    }
    // Port 0 lets the system choose a free port, and the return value is the one really bound.
    // Passing an earlier port brings a server back at the same address.
    int Serve(int port = 0) {
        std::string error;
        int bound = 0;
        auto server = kxtest::PocoServer::Start(new kxtest::HandlerFactory<SiteHandler, int>(unused), cert.certFile,
                                                cert.keyFile, port, 4, &bound, &error);
        EXPECT_NE(server, nullptr) << error;
        servers.push_back(std::move(server));
        return bound;
    }
    static CString Url(int port) { return W("https://localhost:" + std::to_string(port) + "/page.html"); }
    void Open(const CString& url) {
        view = NewView<IBrowserView>();
        ASSERT_NE(view, nullptr);
        dlg = dynamic_cast<CBrowserDlg*>(view);
        view->EventSignal.Connect(this, &BrowserWindowScreenTest::OnBrowserEvent);
        view->CreateView(2, 100);
        view->InitBrowserInfo(CString(), url, 0, 0);
        // Notes the name and just the first argument of each notification. A load gives "OnLoadEnd
        // 200". An empty first argument leaves a trailing space, as in "OnBtnErrorPageReload ",
        // whereas no arguments at all leave the bare name.
        dlg->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) {
            auto* n = static_cast<EventWebViewNotify*>(e);
            notes.push_back(U(n->name) + (n->args.empty() ? "" : " " + U(n->args[0])));
            return false;
        });
    }
    // Reads every argument as a CString, which holds for the copy event tested here. Events that
    // carry a pair would need the distinction made in BrowserDlgTest.
    void OnBrowserEvent(int code, void* argument) {
        events.push_back(std::to_string(code) + (argument ? " " + U(*static_cast<CString*>(argument)) : ""));
    }
    bool Seen(const std::string& note) { return std::find(notes.begin(), notes.end(), note) != notes.end(); }
    // Also succeeds at once on a note recorded earlier. To wait for a repeat, clear `notes` before
    // causing it.
    bool WaitFor(const std::string& note, DWORD ms = 20000) { return LoopUntil([&] { return Seen(note); }, ms); }
    // A click at a point of the window's client area, on the screen.
    void Click(int x, int y) {
        // XTEST works in screen coordinates, so the window's position is added to the point.
        const RECT win = dlg->GetWindowRect();
        XTestFakeMotionEvent(input, 0, win.left + x, win.top + y, CurrentTime);
        XTestFakeButtonEvent(input, 1, True, CurrentTime);
        XTestFakeButtonEvent(input, 1, False, CurrentTime);
        // Xlib buffers requests, and no reply is awaited here that would push them out, so without
        // the flush the click could stay unsent.
        XFlush(input);
    }
    // The window comes to show its reference, shot from a paint asked for now on: the page draws its
    // first frames, and a change of the library's drawing, some time after what the test waited for.
    ::testing::AssertionResult Shows(const std::string& name) {
        // The count is read before the repaint is requested, so only a later paint can satisfy the
        // wait. Invalidating one pixel is enough to cause it.
        const int painted = dlg->GetPaintCount();
        dlg->InvalidateRect(MakeRect(0, 0, 1, 1));
        if (!LoopUntil([&] { return dlg->GetPaintCount() > painted; }))
            return ::testing::AssertionFailure() << "no paint before the shot of " << name;
        // Captures afresh until the picture matches, for at most ten seconds, instead of judging a
        // single shot.
        return souitest::ComesToMatchReference([&] { return dlg->CaptureWindow(); }, "View/references/" + name,
                                               [](const std::function<bool()>& done, int ms) { return LoopUntil(done, ms); }, 10000);
    }
    void ClickCentre(SWindow* w) {
        // Control rectangles are relative to the window, which is what Click expects.
        const RECT rc = w->GetWindowRect();
        Click((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    Display* input = nullptr;
    kxtest::TestCertificate cert;
    TlsTrust saved;
    int unused = 0;
    std::vector<std::unique_ptr<kxtest::PocoServer>> servers;
    IBrowserView* view = nullptr;
    CBrowserDlg* dlg = nullptr;
    std::vector<std::string> notes, events, launched;
};

TEST_F(BrowserWindowScreenTest, ShowsAnHttpsPageAndItsMoreMenuCopiesTheAddress) {
    const CString url = Url(Serve());
    Open(url);
    ASSERT_TRUE(WaitFor("OnLoadEnd 200")) << ::testing::PrintToString(notes);
    // Waited for separately, because the title may reach the window's caption after the load has
    // ended.
    ASSERT_TRUE(LoopUntil([&] { return dlg->FindChildByName(u"BrowserTitle")->GetWindowText() == u"Quarterly report"; }));
    EXPECT_TRUE(Shows("browser_window"));

    // the "more" button through XTEST, then the menu's first entry
    bool chosen = false;
    // Set up before the click that opens the menu. It returns false, and so is tried again, until
    // a menu is shown, then clicks 40 pixels in and 23 down, inside the first entry.
    RepeatUntil([&] {
        SHostWnd* menu = SMenuEx::GetShownMenuWnd();
        if (!menu) return false;
        const RECT rc = menu->GetWindowRect();
        XTestFakeMotionEvent(input, 0, rc.left + 40, rc.top + 9 + 14, CurrentTime);
        XTestFakeButtonEvent(input, 1, True, CurrentTime);
        XTestFakeButtonEvent(input, 1, False, CurrentTime);
        XFlush(input);
        chosen = true;
        return true;
    });
    ClickCentre(dlg->FindChildByName(u"BtnMore"));
    // On failure the printed `chosen` tells whether the menu ever appeared or its entry did
    // nothing.
    ASSERT_TRUE(LoopUntil([&] { return !events.empty(); })) << chosen;
    EXPECT_EQ(events, std::vector<std::string>{"10 " + U(url)});
}

TEST_F(BrowserWindowScreenTest, ARefusedAddressShowsTheEnglishErrorPageWhoseReloadLoadsItAgain) {
    // Starting and stopping a server yields a port that was just free, so a connection to it is
    // refused.
    const int port = Serve();
    servers.back()->StopAll();
    servers.clear();
    Open(Url(port));
    ASSERT_TRUE(LoopUntil([&] {
        // Only the start is compared, since the first argument of the error follows the name in
        // the note.
        return std::any_of(notes.begin(), notes.end(), [](const std::string& n) { return n.rfind("OnLoadError", 0) == 0; });
    }, 20000)) << ::testing::PrintToString(notes);
    // the error page in English with its reload button
    std::vector<std::string> probes;
    // A second listener picks up the Probe message that the script below posts with the page's
    // language and the centre of the button.
    dlg->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [&](EventArgs* e) {
        auto* n = static_cast<EventWebViewNotify*>(e);
        if (n->name == u"Probe" && !n->args.empty()) probes.push_back(U(n->args[0]));
        return false;
    });
    std::string at;
    ASSERT_TRUE(LoopUntil([&] {
        // The error page may not be ready yet, and the script then returns without posting. So it
        // is run again about every 300 ms until one answer arrives or 20 seconds are over.
        dlg->WebView()->ExecuteJavaScript(
            u"(function(){var b=document.getElementById('btn_reload');if(!b||!window.browser)return;"
            u"var r=b.getBoundingClientRect();kx.post('Probe',document.documentElement.lang+' '+"
            u"Math.round(r.left+r.width/2)+' '+Math.round(r.top+r.height/2));})()");
        LoopUntil([&] { return !probes.empty(); }, 300);
        return !probes.empty();
    }, 20000));
    at = probes.back();
    ASSERT_EQ(at.rfind("en ", 0), 0u) << at;
    // The search starts behind "en ". For "en 120 340" it finds the space at index 6, which gives
    // x = 120 and y = 340.
    const size_t space = at.find(' ', 3);
    const int x = std::stoi(at.substr(3, space - 3)), y = std::stoi(at.substr(space + 1));
    // the server is back: the reload button brings the page
    Serve(port);
    notes.clear();
    // The script measured within the page, so the web view's own offset in the window is added
    // before clicking.
    const RECT web = dlg->WebView()->GetWindowRect();
    Click(web.left + x, web.top + y);
    ASSERT_TRUE(WaitFor("OnBtnErrorPageReload ")) << ::testing::PrintToString(notes);
    EXPECT_TRUE(WaitFor("OnLoadEnd 200")) << ::testing::PrintToString(notes);
    EXPECT_TRUE(LoopUntil([&] { return dlg->FindChildByName(u"BrowserTitle")->GetWindowText() == u"Quarterly report"; }));
}

TEST_F(BrowserWindowScreenTest, ADownloadIsListedWithProgressThenFinishedAndAClickHandsItsFileOn) {
    const std::string chosen = std::string(env.dir / "report.pdf");
    // Stands in for the save dialog and answers with a path in the test's directory, so that
    // nothing waits for a user.
    cef::SetSaveDialogForTesting([&](const std::u16string&) { return std::u16string(W(chosen).GetString()); });
    Open(Url(Serve()));
    ASSERT_TRUE(WaitFor("OnLoadEnd 200")) << ::testing::PrintToString(notes);
    dlg->WebView()->ExecuteJavaScript(u"document.getElementById('dl').click()");
    // Ends on either sign of completion, the row's value or the notification, so a slow one does
    // not hold up the other.
    ASSERT_TRUE(LoopUntil([&] { return dlg->DownloadValue(u"1") == 100 || Seen("OnFileDownloadUpdate 1"); }, 30000))
        << ::testing::PrintToString(notes);
    // The first argument is 0 while the download runs and 1 once it has finished.
    EXPECT_TRUE(Seen("OnFileDownloadUpdate 0"));  // progress came first
    // The wait above may have ended on the value alone, so the finishing note is awaited here on
    // its own.
    ASSERT_TRUE(LoopUntil([&] {
        for (const auto& n : notes)
            if (n == "OnFileDownloadUpdate 1") return true;
        return false;
    }));
    SWindow* list = dlg->FindChildByName(u"downloadWnd");
    ASSERT_TRUE(list->IsVisible());
    // Repeated progress updates must reuse one row instead of adding more.
    ASSERT_EQ(list->GetChildrenCount(), 1);
    SWindow* row = list->GetChild(0);
    EXPECT_EQ(U(row->FindChildByName(u"speed")->GetWindowText()), "download finish");
    EXPECT_EQ(U(row->FindChildByName(u"fileName")->GetWindowText()), "report.pdf");
    // The same 2097152 bytes that the handler sends, so a file cut short is noticed.
    EXPECT_EQ(std::filesystem::file_size(chosen), 32u * 64 * 1024);
    EXPECT_TRUE(Shows("browser_download"));
    ClickCentre(row);
    // The click travels through the X server, so the launch is waited for and not expected at
    // once.
    ASSERT_TRUE(LoopUntil([&] { return !launched.empty(); })) << "the finished item did not open its file";
    EXPECT_NE(launched[0].find("report.pdf"), std::string::npos) << launched[0];
}

}  // namespace
}  // namespace SOUI
