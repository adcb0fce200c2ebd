// The web view on screen: WebKit pages inside a host window of the UI library, on an X server of the
// test's own (Xvfb). Local pages call the program through their binding, the program answers with
// scripts in the main frame and in named frames, load failures and downloads are reported, and the
// page shows among the library's own controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "View/Browser/CefStartup.h"
#include "View/Browser/SCefWebView.h"
#include "Module/Service/IApp.h"
#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Presenter/Chat/MessageExporter.h"
#include "Presenter/WebHandler.h"
#include "common/Utility/JsString.h"
#include "common/Utility/JsonHelper.h"
#include "platform/win32/Display.h"
#include "platform/win32/desktop/testing/FakeDesktop.h"
#include "platform/cef/Cef.h"
#include "platform/cef/PageTrust.h"
#include "platform/soui/Controls.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/testing/FileDragSource.h"
#include "platform/soui/testing/GtkOwnWindows.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Process.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Thread.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"
#include "tests/support/Text.h"
#include "tests/server/FileService.h"
#include "tests/server/PocoServer.h"
#include "tests/server/TestCertificate.h"
#include "tests/support/LargePicture.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TempDir.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/URI.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "tests/platform/soui/XtestInput.h"

namespace SOUI {
namespace {

const std::string kWeb = KX_SOURCE_DIR "/tests/View/Browser/web/";

// Children of this process running one of the engine's programs.
int EngineProcesses() {
    int n = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        n += entry.th32ParentProcessID == GetCurrentProcessId() && std::u16string(entry.szExeFile).rfind(u"WebKit", 0) == 0;
    CloseHandle(snapshot);
    return n;
}

struct Note {
    SStringW name;
    std::vector<SStringW> args;
};

class WebViewScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        SetWindowSystemForTesting(system.get());
        app = souitest::MakeApp();
        app->RegisterWindowClass<SCefWebView>();
        CefSettings settings;
        settings.on_screen = true;
        settings.web_folder = StringHelper::Utf8ToWide(kWeb.c_str());
        settings.data_path = StringHelper::Utf8ToWide((temp.path() + "/profile").c_str());
        settings.user_agent_suffix = BuildUserAgent(u"6.3.1").Str();
        AppPaths paths;
        paths.accountsFolder = StringHelper::Utf8ToWide((temp.path() + "/accounts/").c_str());
        paths.smileyFolder = StringHelper::Utf8ToWide((temp.path() + "/res/smiley/").c_str());
        paths.rootFolder = StringHelper::Utf8ToWide((temp.path() + "/").c_str());
        settings.picture_folders = PictureFolders(paths);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr));
        ASSERT_TRUE(CefIsOnScreen());
    }
    void TearDown() override {
        host.reset();
        cef_shutdown();
        // the engine's processes have ended: none writes the profile folder as the test removes it
        EXPECT_EQ(EngineProcesses(), 0);
        cef::SetSaveDialogForTesting(nullptr);
        app.reset();
        SetWindowSystemForTesting(nullptr);
        system.reset();
    }

    // A window with the view between two bars of the library's own drawing.
    SCefWebView* Open(const char* viewAttributes = "") {
        std::string xml = std::string(R"(<SOUI title="Web" width="320" height="240" resizable="0">
  <root colorBkgnd="#FFFFFF">
    <window name="top" pos="0,0,-0,40" colorBkgnd="#E08020"/>
    <cef name="web" pos="0,40,-0,-40" )") + viewAttributes + R"(/>
    <window name="bottom" pos="0,-40,-0,-0" colorBkgnd="#8020E0"/>
  </root>
</SOUI>)";
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        host = std::make_unique<SHostWnd>();
        EXPECT_NE(host->CreateFromXml(doc.child("SOUI"), nullptr, 30, 30), nullptr);
        host->ShowWindow(SW_SHOW);
        EXPECT_TRUE(LoopUntil([&] { return host->IsWindowVisible() && host->GetPaintCount() > 0; }));
        auto* view = host->FindChildByName2<SCefWebView>(u"web");
        EXPECT_NE(view, nullptr);
        view->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) {
            auto* n = static_cast<EventWebViewNotify*>(e);
            notes.push_back({n->name, n->args});
            return true;
        });
        return view;
    }
    const Note* FindLast(const char16_t* name) const {
        for (auto it = notes.rbegin(); it != notes.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
    const Note* Find(const char16_t* name) const {
        for (const auto& n : notes)
            if (n.name == name) return &n;
        return nullptr;
    }
    bool WaitFor(const char16_t* name, DWORD ms = 20000) {
        return LoopUntil([&] { return Find(name) != nullptr; }, ms);
    }
    std::string Dump() const {
        std::string out;
        for (const auto& n : notes) {
            out += StringHelper::WideToUtf8(n.name.Str().c_str());
            for (const auto& a : n.args) out += " [" + StringHelper::WideToUtf8(a.Str().c_str()) + "]";
            out += "\n";
        }
        return out;
    }
    int Count(const char16_t* name) const {
        int c = 0;
        for (const auto& n : notes) c += n.name == name;
        return c;
    }
    // The page has drawn what came before, its pictures too (souitest::PageDrawnScript).
    bool Drawn(SCefWebView* view) {
        const int before = Count(u"Drawn");
        view->ExecuteJavaScript(souitest::PageDrawnScript(u"test.Drawn()"));
        return LoopUntil([&] { return Count(u"Drawn") > before; }, 20000);
    }
    // The window comes to show what its reference shows: the page's frame reaches the window some time
    // after the page has drawn it, later under load. Each shot after the page's next frames.
    ::testing::AssertionResult Shows(SCefWebView* view, const std::string& reference) {
        host->InvalidateRect(MakeRect(0, 0, 1, 1));
        return souitest::ComesToMatchReference([&] { Drawn(view); return host->CaptureWindow(); }, reference,
                                               [](const std::function<bool()>& done, int ms) { return LoopUntil(done, ms); }, 20000);
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    TempDir temp;
    std::unique_ptr<SApplication> app;
    pugi::xml_document doc;
    std::unique_ptr<SHostWnd> host;
    std::vector<Note> notes;
};

// The page calls its binding with arguments, the program answers through exeCallback, the page shows
// the answer and says so; named frames run scripts, and only the frame named for it reaches the program.
TEST_F(WebViewScreenTest, BindingRoundTripAndNamedFrames) {
    SCefWebView* view = Open(R"(bindingFrames="qrcode_iframe")");
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide((kWeb + "bridge.html").c_str())));
    ASSERT_TRUE(WaitFor(u"Ask"));
    const Note* ask = Find(u"Ask");
    ASSERT_EQ(ask->args.size(), 4u);
    EXPECT_EQ(ask->args[0], u"hello");
    EXPECT_EQ(ask->args[1], u"42");
    EXPECT_EQ(ask->args[2], u"");
    EXPECT_EQ(ask->args[3], u"");  // the main frame
    // the two child frames and the main frame end loading, each reported
    ASSERT_TRUE(LoopUntil([&] { return Count(u"OnLoadEnd") == 3; }, 20000));
    EXPECT_EQ(Find(u"OnTitleChange")->args, std::vector<SStringW>{u"Bridge"});

    view->ExecuteJavaScript(u"exeCallback('world', '7')");
    ASSERT_TRUE(WaitFor(u"Shown"));
    EXPECT_EQ(Find(u"Shown")->args, (std::vector<SStringW>{u"world", u"7", u""}));

    // the named frame runs the script and its call is taken with the frame's name
    view->ExecuteJavaScriptInFrame(u"qrcode_iframe", u"exeCallback('framed', '8')");
    ASSERT_TRUE(WaitFor(u"FrameSaid"));
    EXPECT_EQ(Find(u"FrameSaid")->args, (std::vector<SStringW>{u"framed", u"8", u"qrcode_iframe"}));

    // a frame not named for the binding runs scripts, but its calls never arrive
    view->ExecuteJavaScriptInFrame(u"stranger", u"exeCallback('nobody', '9')");
    view->ExecuteJavaScriptInFrame(u"missing", u"exeCallback('nobody', '10')");
    view->ExecuteJavaScript(u"test.Done()");
    ASSERT_TRUE(WaitFor(u"Done"));
    EXPECT_EQ(Count(u"FrameSaid"), 1);

    // every named frame: the named one reports again, the stranger still cannot
    view->ExecuteJavaScriptInNamedFrames(u"exeCallback('all', '11')");
    view->ExecuteJavaScript(u"test.Done2()");
    ASSERT_TRUE(WaitFor(u"Done2"));
    EXPECT_EQ(Count(u"FrameSaid"), 2);

    // the page composed between the library's bars: orange above, the page's green, the frames' red
    // (named) and white-then-red (stranger) corners, purple below
    EXPECT_TRUE(Shows(view, "webview_composed"));
}

// Serves pages by path (404 for others).
class PagesHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit PagesHandler(const std::map<std::string, std::string>& pages) : m_pages(pages) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        auto it = m_pages.find(Poco::URI(request.getURI()).getPath());
        if (it == m_pages.end()) {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
            response.send();
            return;
        }
        response.setContentType("text/html; charset=utf-8");
        response.setContentLength(static_cast<std::streamsize>(it->second.size()));
        response.send() << it->second;
    }

private:
    const std::map<std::string, std::string>& m_pages;
};

// A frame is trusted for what it holds, checked in the web process: the QR frame with the page the
// program put into it calls the program; a frame of another origin that gives itself the QR frame's name
// (and reloads to start under it), also inside the QR frame, gets no binding and reaches nothing.
TEST_F(WebViewScreenTest, AFrameThatBorrowsATrustedNameGetsNoBinding) {
    std::map<std::string, std::string> pages;
    int port = 0;
    std::string error;
    auto server = kxtest::PocoServer::Start(new kxtest::HandlerFactory<PagesHandler, std::map<std::string, std::string>>(pages),
                                            "", "", 0, 8, &port, &error);
    ASSERT_NE(server, nullptr) << error;
    const std::string trusted = "http://127.0.0.1:" + std::to_string(port), other = "http://localhost:" + std::to_string(port);
    // reports to the main page what it has, then tries the binding
    const std::string probe = "top.postMessage(location.pathname + ':' + typeof window.test, '*');"
                              "try { test.FrameSaid(location.pathname); } catch (e) {}";
    pages["/qr.html"] = "<script>" + probe + "</script><iframe name='qrcode_iframe' src='" + other + "/inner.html'></iframe>";
    pages["/ad.html"] = "<script>if (window.name !== 'qrcode_iframe') { window.name = 'qrcode_iframe'; location.reload(); }"
                        " else { " + probe + " }</script>";
    pages["/inner.html"] = "<script>" + probe + "</script>";
    const std::string page = temp.path() + "/frames.html";
    std::ofstream(page) << "<html><body><script>window.addEventListener('message', function (e) { test.Report(String(e.data)); });"
                           "</script><iframe name='qrcode_iframe' src='" + trusted + "/qr.html'></iframe>"
                           "<iframe name='ad_iframe' src='" + other + "/ad.html'></iframe></body></html>";
    SCefWebView* view = Open(R"(bindingFrames="qrcode_iframe")");
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    view->TrustFrameUrl(u"qrcode_iframe", StringHelper::Utf8ToWide((trusted + "/qr.html?lang=zh-CN").c_str()));
    view->LoadUrl(StringHelper::Utf8ToWide(page.c_str()));
    ASSERT_TRUE(LoopUntil([&] { return Count(u"Report") == 3; }, 30000)) << Dump();
    std::vector<std::string> reports;
    for (const auto& n : notes)
        if (n.name == u"Report") reports.push_back(StringHelper::WideToUtf8(n.args[0].Str().c_str()));
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<std::string>{"/ad.html:undefined", "/inner.html:undefined", "/qr.html:object"}));
    // calls made before their reports came: all in by now
    view->ExecuteJavaScript(u"test.Done()");
    ASSERT_TRUE(WaitFor(u"Done"));
    ASSERT_EQ(Count(u"FrameSaid"), 1) << Dump();
    EXPECT_EQ(Find(u"FrameSaid")->args, (std::vector<SStringW>{u"/qr.html", u"qrcode_iframe"}));
    server->StopAll();
}

// Pages the program did not load get no say: after a navigation away from the program's pages to a
// page outside the web folder, calls of the binding are dropped.
TEST_F(WebViewScreenTest, OnlyPagesTheProgramLoadedReachIt) {
    std::string outside = temp.path() + "/outside.html";
    std::ofstream(outside) << "<html><body><script>test.Outside('x')</script><script>document.title = 'outside'</script></body></html>";
    std::string inside = temp.path() + "/inside.html";
    std::ofstream(inside) << "<html><body><script>test.Inside('y'); location.href = 'outside.html';</script></body></html>";
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    view->SetPageName(u"test");
    view->LoadUrl(StringHelper::Utf8ToWide(inside.c_str()));
    ASSERT_TRUE(WaitFor(u"Inside"));
    // The outside page in place, its call made: the title it sets after. (Neither its address, which names
    // it as soon as its load starts, nor a load's end, which may be the inside page's, says so: a script
    // run then could still run in the inside page.) A page's calls go out before the title it sets next.
    auto titled = [&](const char16_t* title) {
        return std::any_of(notes.begin(), notes.end(), [&](const Note& n) {
            return n.name == u"OnTitleChange" && n.args == std::vector<SStringW>{title};
        });
    };
    ASSERT_TRUE(LoopUntil([&] { return titled(u"outside"); }, 20000)) << Dump();
    view->ExecuteJavaScript(u"try { test.Late(); } catch (e) {} document.title = 'late'");
    ASSERT_TRUE(LoopUntil([&] { return titled(u"late"); }, 20000)) << Dump();
    EXPECT_EQ(Find(u"Outside"), nullptr);
    EXPECT_EQ(Find(u"Late"), nullptr);
}

// With "linksToDesktop", the page's link to another site goes to the desktop's browser and the page
// stays; a link of its own site is followed in the view.
TEST_F(WebViewScreenTest, ALinkToAnotherSiteGoesToTheDesktopAndThePageStays) {
    std::vector<std::string> launched;
    win32::SetDefaultProgramLauncherForTesting([&](const std::string& uri) {
        launched.push_back(uri);
        return std::intptr_t{42};
    });
    std::ofstream(temp.path() + "/next.html") << "<html><body><script>document.title = 'next'</script></body></html>";
    const std::string start = temp.path() + "/start.html";
    std::ofstream(start) << "<html><body><a id='away' href='https://example.com/faq'>away</a><a id='next' href='next.html'>next</a>"
                            "<script>document.title = 'start'</script></body></html>";
    SCefWebView* view = Open("linksToDesktop=\"1\"");
    ASSERT_TRUE(view->CreateBrowser());
    view->SetPageName(u"test");
    view->LoadUrl(StringHelper::Utf8ToWide(start.c_str()));
    auto titled = [&](const char16_t* title) {
        return std::any_of(notes.begin(), notes.end(), [&](const Note& n) {
            return n.name == u"OnTitleChange" && n.args == std::vector<SStringW>{title};
        });
    };
    ASSERT_TRUE(LoopUntil([&] { return titled(u"start"); }, 20000)) << Dump();
    view->ExecuteJavaScript(u"document.getElementById('away').click()");
    ASSERT_TRUE(LoopUntil([&] { return !launched.empty(); }, 20000)) << Dump();
    EXPECT_EQ(launched, std::vector<std::string>{"https://example.com/faq"});
    // still the page it was: its binding answers
    view->ExecuteJavaScript(u"test.Here(location.pathname)");
    ASSERT_TRUE(WaitFor(u"Here")) << Dump();
    EXPECT_EQ(U(CString(Find(u"Here")->args.at(0).Str())), temp.path() + "/start.html");
    view->ExecuteJavaScript(u"document.getElementById('next').click()");
    EXPECT_TRUE(LoopUntil([&] { return titled(u"next"); }, 20000)) << Dump();
    EXPECT_EQ(launched.size(), 1u);
    win32::SetDefaultProgramLauncherForTesting(nullptr);
}

// A file dragged from the desktop (another program's drag) onto a page: a page that takes drops gets the
// drop; a page that does not keeps showing, the engine's own answer to such a drop (going to the file in
// the page's place) refused.
TEST_F(WebViewScreenTest, AFileDroppedOnAPageReachesItAndNeverReplacesIt) {
    const std::string dropped = temp.path() + "/notes.txt";
    std::ofstream(dropped) << "notes";
    auto write = [&](const char* name, bool take) {
        std::ofstream(temp.path() + "/" + name)
            << "<html><body style='margin:0'><div style='height:160px;background:#80E080'></div><script>"
               "var take = " << (take ? "true" : "false") << ";"
               "['dragenter', 'dragover'].forEach(function (t) { document.addEventListener(t, function (e) { if (take) e.preventDefault(); }); });"
               "document.addEventListener('drop', function (e) { e.preventDefault(); test.Dropped(e.dataTransfer.types.join(',')); });"
               "document.title = 'ready';</script></body></html>";
    };
    write("take.html", true);
    write("leave.html", false);
    souitest::XtestInput input(screen.Name());
    ASSERT_TRUE(input.Ok());
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    view->SetPageName(u"test");
    FileDragSource source(MakeRect(700, 100, 800, 200), {W(dropped)});
    ASSERT_TRUE(LoopUntil([&] { return source.IsShown(); }));
    for (const char* page : {"take.html", "leave.html"}) {
        SCOPED_TRACE(page);
        notes.clear();
        const std::string path = temp.path() + "/" + page;
        view->LoadUrl(StringHelper::Utf8ToWide(path.c_str()));
        ASSERT_TRUE(LoopUntil([&] { return FindLast(u"OnTitleChange") && FindLast(u"OnTitleChange")->args.at(0) == u"ready"; }, 20000))
            << Dump();
        const int loads = Count(u"OnLoadEnd");
        // pressed on the source, moved away until the drag starts, then over the page and released there
        input.MoveTo(750, 150);
        input.Sync();
        input.Button(1, true);
        for (int step = 1; step <= 4 && !source.DragStarted(); ++step) {
            input.MoveTo(750 - 10 * step, 150);
            LoopUntil([&] { return source.DragStarted(); }, 300);
        }
        ASSERT_TRUE(source.DragStarted());
        const RECT win = host->GetWindowRect(), web = view->GetWindowRect();
        const int x = win.left + (web.left + web.right) / 2, y = win.top + web.top + 60;
        input.MoveTo(x, y);
        input.Sync();
        input.MoveTo(x + 2, y + 2);
        ASSERT_TRUE(LoopUntil([&] { return source.DropAccepted(); }, 10000));
        input.Button(1, false);
        ASSERT_TRUE(LoopUntil([&] { return source.DragEnded(); }, 10000));
        if (std::string(page) == "take.html") {
            ASSERT_TRUE(WaitFor(u"Dropped")) << Dump();
        }
        // still the page it was, after the engine's decision about the drop: its binding answers from it
        view->ExecuteJavaScript(u"test.Here(location.pathname)");
        ASSERT_TRUE(WaitFor(u"Here")) << Dump();
        EXPECT_EQ(U(CString(Find(u"Here")->args.at(0).Str())), path);
        EXPECT_EQ(Count(u"OnLoadEnd"), loads) << Dump();
        EXPECT_EQ(U(CString(view->GetUrl())), "file://" + path);
    }
}

// A page that fails to load is reported with its error code and the failed URL.
TEST_F(WebViewScreenTest, LoadErrorGivesItsCode) {
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    std::string missing = temp.path() + "/missing.html";
    view->LoadUrl(StringHelper::Utf8ToWide(missing.c_str()));
    ASSERT_TRUE(WaitFor(u"OnLoadError"));
    const Note* e = Find(u"OnLoadError");
    ASSERT_EQ(e->args.size(), 4u);
    EXPECT_EQ(e->args[0], u"-6");
    EXPECT_EQ(e->args[2], StringHelper::Utf8ToWide(("file://" + missing).c_str()));
    EXPECT_EQ(Find(u"OnLoadEnd"), nullptr);
}

// The camera for the one page allowed it, while it shows: the camera alone, never the microphone; a
// capture stops as the view hides, and it may ask again once shown; another page of the same view, and
// the page once the grant is taken back, get nothing (the engine's stand-in camera).
TEST_F(WebViewScreenTest, OnlyThePageAllowedItGetsTheCameraAndOnlyWhileItShows) {
    const std::string script = "<html><body><script>function ask(kind, c) {"
        " if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) return test.Media(kind, 'none');"
        " navigator.mediaDevices.getUserMedia(c).then(function (s) {"
        "   window.track = s.getTracks()[0]; track.onended = function () { test.Ended(); }; test.Media(kind, 'granted'); },"
        "   function (e) { test.Media(kind, 'refused ' + e.name); }); }</script></body></html>";
    const std::string page = temp.path() + "/camera.html", other = temp.path() + "/other.html";
    std::ofstream(page) << script;
    std::ofstream(other) << script;
    cef::UseMockCaptureDevicesForTesting(true);
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    view->SetPageName(u"test");
    view->AllowCamera(StringHelper::Utf8ToWide(page.c_str()));
    auto load = [&](const std::string& file) {
        const int loads = Count(u"OnLoadEnd");
        view->LoadUrl(StringHelper::Utf8ToWide(file.c_str()));
        return LoopUntil([&] { return Count(u"OnLoadEnd") > loads; }, 20000);
    };
    auto ask = [&](const char* kind, const char* constraints) {
        const int before = Count(u"Media");
        view->ExecuteJavaScript(StringHelper::Utf8ToWide((std::string("ask('") + kind + "', " + constraints + ")").c_str()));
        if (!LoopUntil([&] { return Count(u"Media") > before; }, 20000)) return std::string("no answer");
        const Note* n = FindLast(u"Media");
        return StringHelper::WideToUtf8(n->args[0].Str().c_str()) + " " + StringHelper::WideToUtf8(n->args[1].Str().c_str());
    };
    ASSERT_TRUE(load(page));
    EXPECT_EQ(ask("audio", "{audio: true}"), "audio refused NotAllowedError");
    EXPECT_EQ(ask("both", "{audio: true, video: true}"), "both refused NotAllowedError");
    EXPECT_EQ(ask("video", "{video: true}"), "video granted") << Dump();

    // hidden: the running capture ends (the engine holds a hidden page's new requests until it shows)
    host->ShowWindow(SW_HIDE);
    EXPECT_TRUE(WaitFor(u"Ended")) << Dump();
    host->ShowWindow(SW_SHOW);
    EXPECT_TRUE(LoopUntil([&] { return host->IsWindowVisible(); }));
    EXPECT_EQ(ask("shown", "{video: true}"), "shown granted");

    ASSERT_TRUE(load(other));
    EXPECT_EQ(ask("other", "{video: true}"), "other refused NotAllowedError");
    view->AllowCamera(u"");
    ASSERT_TRUE(load(page));
    EXPECT_EQ(ask("taken back", "{video: true}"), "taken back none");
    cef::UseMockCaptureDevicesForTesting(false);
}

// Views of the program's own pages that ask for it share one web process (the second opens without a
// process of its own), each page with its own binding; a view that does not ask gets its own process.
TEST_F(WebViewScreenTest, ViewsOfOwnPagesShareOneProcessEachWithItsOwnBinding) {
    ASSERT_TRUE(doc.load_string(R"(<SOUI title="Web" width="320" height="240" resizable="0"><root>
    <cef name="first" pos="0,0,-0,80" sharedProcess="1"/><cef name="second" pos="0,80,-0,160" sharedProcess="1"/>
    <cef name="own" pos="0,160,-0,-0"/></root></SOUI>)"));
    host = std::make_unique<SHostWnd>();
    ASSERT_NE(host->CreateFromXml(doc.child("SOUI"), nullptr, 30, 30), nullptr);
    host->ShowWindow(SW_SHOW);
    std::map<std::u16string, std::vector<Note>> heard;
    // the view's page loaded and asked: the engine's processes then
    const auto load = [&](const char16_t* name) {
        auto* view = host->FindChildByName2<SCefWebView>(name);
        EXPECT_NE(view, nullptr);
        if (!view) return -1;
        view->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [&heard, name](EventArgs* e) {
            auto* n = static_cast<EventWebViewNotify*>(e);
            heard[name].push_back({n->name, n->args});
            return true;
        });
        EXPECT_TRUE(view->CreateBrowser());
        view->SetPageName(u"test");
        view->LoadUrl(StringHelper::Utf8ToWide((kWeb + "bridge.html").c_str()));
        const auto asked = [&] {
            for (const Note& n : heard[name])
                if (n.name == u"Ask") return true;
            return false;
        };
        EXPECT_TRUE(LoopUntil(asked, 20000)) << U(std::u16string(name));
        return EngineProcesses();
    };
    const int first = load(u"first");
    EXPECT_EQ(load(u"second"), first);
    EXPECT_EQ(load(u"own"), first + 1);

    // each page's calls reach its own view
    host->FindChildByName2<SCefWebView>(u"second")->ExecuteJavaScript(u"exeCallback('two', '2')");
    host->FindChildByName2<SCefWebView>(u"first")->ExecuteJavaScript(u"exeCallback('one', '1')");
    const auto shown = [&](const char16_t* name) -> const Note* {
        for (const Note& n : heard[name])
            if (n.name == u"Shown") return &n;
        return nullptr;
    };
    ASSERT_TRUE(LoopUntil([&] { return shown(u"first") && shown(u"second"); }, 20000));
    EXPECT_EQ(shown(u"first")->args[0], u"one");
    EXPECT_EQ(shown(u"second")->args[0], u"two");
    EXPECT_EQ(shown(u"own"), nullptr);
}

// A closed view is let go at a later turn of the loop than the one that closed it (its release is long
// work of its own); the engine's stop lets go of those still held (TearDown: its processes end).
TEST_F(WebViewScreenTest, AClosedViewIsLetGoAtALaterTurnOrWhenTheEngineStops) {
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    host.reset();
    EXPECT_EQ(cef::HeldClosedViewsForTesting(), 1);
    EXPECT_TRUE(LoopUntil([] { return cef::HeldClosedViewsForTesting() == 0; }));

    view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    host.reset();
    EXPECT_EQ(cef::HeldClosedViewsForTesting(), 1);
}

// A download the page starts goes through the save dialog to the chosen place, with progress reports
// ending in one complete report.
TEST_F(WebViewScreenTest, DownloadLandsWithProgressReports) {
    std::string dir = temp.path();
    {
        std::ofstream page(dir + "/download.html");
        page << "<html><body><a id='link' href='payload.bin' download='payload.bin'>payload</a></body></html>";
        std::ofstream payload(dir + "/payload.bin", std::ios::binary);
        // bytes no sniffing takes for text: the engine cannot show it and downloads it
        std::string block(64 * 1024, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
        for (int i = 0; i < 16; ++i) payload << block;
    }
    ::setenv("XDG_DOCUMENTS_DIR", (dir + "/Documents").c_str(), 1);
    std::u16string offered;
    std::string chosen = dir + "/saved.bin";
    cef::SetSaveDialogForTesting([&](const std::u16string& proposed) {
        offered = proposed;
        return StringHelper::Utf8ToWide(chosen.c_str());
    });
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    view->LoadUrl(StringHelper::Utf8ToWide((dir + "/download.html").c_str()));
    ASSERT_TRUE(WaitFor(u"OnLoadEnd"));
    view->ExecuteJavaScript(u"document.getElementById('link').click()");
    ASSERT_TRUE(LoopUntil([&] {
        for (const auto& n : notes)
            if (n.name == u"OnFileDownloadUpdate" && n.args[0] == u"1") return true;
        return false;
    }, 30000));
    EXPECT_EQ(offered, StringHelper::Utf8ToWide((dir + "/Documents/payload.bin").c_str()));
    const Note& last = notes.back();
    ASSERT_EQ(last.name, u"OnFileDownloadUpdate");
    EXPECT_EQ(last.args, (std::vector<SStringW>{u"1", StringHelper::Utf8ToWide(chosen.c_str()), last.args[2], u"100", u"0 KB/s"}));
    int progress = 0;
    for (const auto& n : notes)
        if (n.name == u"OnFileDownloadUpdate" && n.args[0] == u"0") {
            ++progress;
            EXPECT_EQ(n.args[1], last.args[1]);
        }
    EXPECT_GE(progress, 1);
    EXPECT_EQ(std::filesystem::file_size(chosen), 16u * 64 * 1024);
}

// A press on the page inside the view's drag rectangle drags the window (no window manager here: the
// view moves it as the pointer moves); the page's own area below it takes the pointer as before.
TEST_F(WebViewScreenTest, APressInTheDragRectangleDragsTheWindow) {
    SCefWebView* view = Open(R"(dragrect="0,40,320,80")");  // the page's top 40 pixels
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide((kWeb + "bridge.html").c_str())));
    ASSERT_TRUE(LoopUntil([&] { return Count(u"OnLoadEnd") == 3; }, 20000));
    ASSERT_TRUE(Drawn(view)) << Dump();
    Display* input = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(input, nullptr);
    // the desktop's events reach the view in the order they are made
    auto pointer = [&](int x, int y) {
        XTestFakeMotionEvent(input, 0, x, y, CurrentTime);
        XSync(input, False);
    };
    auto button = [&](bool down) {
        XTestFakeButtonEvent(input, 1, down ? True : False, CurrentTime);
        XSync(input, False);
    };
    RECT before = host->GetWindowRect();
    int x = before.left + 200, y = before.top + 60;
    pointer(x, y);
    button(true);
    // each step moves the window before the next is made: the server places the next one by it
    for (int i = 1; i <= 5; ++i) {
        pointer(x + 10 * i, y + 6 * i);
        LoopUntil([&] { return host->GetWindowRect().left == before.left + 10 * i; });
    }
    button(false);
    EXPECT_TRUE(LoopUntil([&] { return host->GetWindowRect().left == before.left + 50; }))
        << host->GetWindowRect().left << " from " << before.left;
    EXPECT_EQ(host->GetWindowRect().top, before.top + 30);

    // below the rectangle the page keeps the pointer: the window stays
    RECT moved = host->GetWindowRect();
    pointer(moved.left + 200, moved.top + 150);
    button(true);
    pointer(moved.left + 230, moved.top + 170);
    button(false);
    // the page's note of the release comes after the press and the move
    EXPECT_TRUE(WaitFor(u"Released")) << Dump();
    EXPECT_EQ(host->GetWindowRect().left, moved.left);
    XCloseDisplay(input);
}

// A page of the web folder reads the folder's files and the picture folders', and no other file of the disk.
TEST_F(WebViewScreenTest, LocalPagesReadOnlyTheWebFolderAndThePictureFolders) {
    std::string outside = temp.path() + "/outside.js";
    std::ofstream(outside) << "test.Script('outside', 'ran');";
    // a script in each picture folder and one beside them in an account's folder
    std::string add;
    for (const char* file : {"res/smiley/smiley.js", "res/theme/theme.js", "accounts/HeadLogo/copy.js", "accounts/alice#x.cn/temp/HeadLogo/cache.js",
                             "accounts/alice_x.cn/Emoticon/emoticon.js", "accounts/alice#x.cn/account.js"}) {
        std::filesystem::path path = temp.path() + "/" + file;
        std::filesystem::create_directories(path.parent_path());
        std::string name = path.stem().string();
        std::ofstream(path) << "test.Script('" << name << "', 'ran');";
        add += "add('" + StringHelper::WideToUtf8(cef::ToUrl(StringHelper::Utf8ToWide(path.c_str())).c_str()) + "', '" + name + "');";
    }
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide((kWeb + "bridge.html").c_str())));
    ASSERT_TRUE(LoopUntil([&] { return Count(u"OnLoadEnd") == 3; }, 20000));
    std::string script = R"(function add(src, name) {
  var s = document.createElement("script");
  s.src = src;
  s.onload = function () { test.Script(name, "loaded"); };
  s.onerror = function () { test.Script(name, "refused"); };
  document.head.appendChild(s);
}
add("inside.js", "inside"); add("file://)" + outside + R"(", "outside"); add("../web/inside.js", "inside again");)" + add;
    view->ExecuteJavaScript(StringHelper::Utf8ToWide(script.c_str()));
    ASSERT_TRUE(LoopUntil([&] { return Count(u"Script") == 16; }, 20000)) << Dump();
    std::vector<std::string> seen;
    for (const auto& n : notes)
        if (n.name == u"Script")
            seen.push_back(StringHelper::WideToUtf8(n.args[0].Str().c_str()) + " " + StringHelper::WideToUtf8(n.args[1].Str().c_str()));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"account refused", "cache loaded", "cache ran", "copy loaded", "copy ran",
                                              "emoticon loaded", "emoticon ran", "inside again loaded", "inside loaded",
                                              "inside ran", "inside ran", "outside refused", "smiley loaded", "smiley ran",
                                              "theme loaded", "theme ran"}));
}

// A folder allowed while the engine runs (an exported conversation's pictures): its files load in the
// page already open and in a page loaded later; a folder beside it, one above it, and an unsound path
// stay refused.
TEST_F(WebViewScreenTest, AFolderAllowedLaterIsReadByTheOpenPageAndLaterOnes) {
    for (const char* file : {"export/chat_files/pic.js", "export/chat_files2/beside.js", "export/above.js"}) {
        std::filesystem::path path = temp.path() + "/" + file;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "test.Script('" << path.stem().string() << "', 'ran');";
    }
    const std::string base = StringHelper::WideToUtf8(cef::ToUrl(StringHelper::Utf8ToWide((temp.path() + "/export/").c_str())).c_str());
    const std::string script = R"(function add(src, name) {
  var s = document.createElement("script");
  s.src = src;
  s.onerror = function () { test.Script(name, "refused"); };
  document.head.appendChild(s);
}
add(")" + base + R"(chat_files/pic.js", "pic"); add(")" + base + R"(chat_files2/beside.js", "beside");
add(")" + base + R"(above.js", "above"); add(")" + base + R"(chat_files/../above.js", "dotted");)";
    const auto results = [&] {
        std::vector<std::string> seen;
        for (const auto& n : notes)
            if (n.name == u"Script")
                seen.push_back(StringHelper::WideToUtf8(n.args[0].Str().c_str()) + " " + StringHelper::WideToUtf8(n.args[1].Str().c_str()));
        std::sort(seen.begin(), seen.end());
        notes.clear();
        return seen;
    };
    const std::vector<std::string> refusedAll{"above refused", "beside refused", "dotted refused", "pic refused"};
    const std::vector<std::string> picOnly{"above refused", "beside refused", "dotted refused", "pic ran"};
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide((kWeb + "bridge.html").c_str())));
    ASSERT_TRUE(LoopUntil([&] { return Count(u"OnLoadEnd") == 3; }, 20000));
    view->ExecuteJavaScript(StringHelper::Utf8ToWide(script.c_str()));
    ASSERT_TRUE(LoopUntil([&] { return Count(u"Script") == 4; }, 20000)) << Dump();
    EXPECT_EQ(results(), refusedAll);

    EXPECT_FALSE(CefAllowLocalFolder(StringHelper::Utf8ToWide((temp.path() + "/export/chat_files/../").c_str())));
    EXPECT_FALSE(CefAllowLocalFolder(u"relative/chat_files/"));
    ASSERT_TRUE(CefAllowLocalFolder(StringHelper::Utf8ToWide((temp.path() + "/export/chat_files/").c_str())));
    view->ExecuteJavaScript(StringHelper::Utf8ToWide(script.c_str()));
    ASSERT_TRUE(LoopUntil([&] { return Count(u"Script") == 4; }, 20000)) << Dump();
    EXPECT_EQ(results(), picOnly);

    // a page loaded afterwards, in a browser of its own
    host.reset();
    view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide((kWeb + "bridge.html").c_str())));
    ASSERT_TRUE(LoopUntil([&] { return Count(u"OnLoadEnd") == 3; }, 20000));
    notes.clear();
    view->ExecuteJavaScript(StringHelper::Utf8ToWide(script.c_str()));
    ASSERT_TRUE(LoopUntil([&] { return Count(u"Script") == 4; }, 20000)) << Dump();
    EXPECT_EQ(results(), picOnly);
}

// The message store of an export: the conversation at once, its pictures on disk.
class ExportedIm : public RecordingImFilesCtrl {
public:
    std::vector<ImMsg> stored;
    void Release() override { ModuleSingleton<ExportedIm>::Destroy(); }
    void GetLocalMsg(const CString&, const Poco::LocalDateTime&, MsgsFn done, const CString&, int, int, bool,
                     AsyContext* context) override {
        std::vector<ImMsg> answer = stored;
        done(context, answer);
        delete context;
    }
};

// A conversation exported by the exporter (code page 936, CR LF, its picture copied beside it) and
// opened in the view: the Chinese text and the emoji CP936 lacks read as sent, the picture loads from
// the pictures folder the exporter allowed (a "#" in the chosen name once cut its address short), the
// news titles show; on screen as the reference. (The messages are today's, so no date line; their
// stamps, which change with the day, are hidden for the shot.)
TEST_F(WebViewScreenTest, AnExportedConversationShowsItsTextsPicturesAndEmoji) {
    AppEnvironment env;
    RegisterModuleOf<IConfig, CConfig>();
    RegisterModuleOf<IData_UserSession, CData_UserSession>();
    RegisterModuleOf<ICtrl_Im, ExportedIm>();
    env.LoadModules<AppEnvironment::Threads::Manual>();
    GetUserFolders().bareJid = u"me@kx.test";
    ExportedIm& im = *ModuleSingleton<ExportedIm>::s_instance;
    const Poco::LocalDateTime now;
    ImMsg text, news;
    text.From = news.From = u"bob@kx.test";
    text.DateTime = news.DateTime = Poco::LocalDateTime(now.year(), now.month(), now.day(), 9, 30, 0);
    text.CItems = {ImItem{{u"Type", u"Text"}, {u"Text", u"早上好 😀 <b>"}}, ImItem{{u"Type", u"Image"}, {u"Id", u"p1"}}};
    news.NewsItems = {ImNews{u"n1", u"", {ImItem{{u"Title", u"周报"}}, ImItem{{u"Title", u"A&B"}}}}};
    im.stored = {text, news};
    kxtest::MakePicture(temp.path() + "/p1.png", 60, 30);
    ImFileInfo info;
    info.Path = StringHelper::Utf8ToWide((temp.path() + "/p1.png").c_str());
    info.State = 4;
    im.files[u"p1"] = info;
    std::filesystem::create_directories(temp.path() + "/out");
    const std::string file = temp.path() + "/out/对话 #1 chat.html";
    ExportRequest request;
    request.SessionId = u"bob@kx.test";
    request.FilePath = StringHelper::Utf8ToWide(file.c_str());
    ASSERT_TRUE(MessageExporter::Export(request));
    env.Dispatcher().RunUntilIdle();
    ASSERT_FALSE(MessageExporter::IsRunning());
    ASSERT_TRUE(std::filesystem::exists(temp.path() + "/out/对话 #1 chat_files/p1.png"));

    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide(file.c_str())));
    ASSERT_TRUE(WaitFor(u"OnLoadEnd")) << Dump();
    view->ExecuteJavaScript(u"document.querySelectorAll('.title').forEach(function (e) { e.style.visibility = 'hidden'; });" +
                            souitest::PageDrawnScript(u"var im = document.images[0]; test.Shown(document.title,"
                                                      u" document.body.innerText, im ? im.naturalWidth + 'x' + im.naturalHeight : 'none')"));
    ASSERT_TRUE(WaitFor(u"Shown")) << Dump();
    const Note* shown = Find(u"Shown");
    ASSERT_EQ(shown->args.size(), 4u) << Dump();
    EXPECT_EQ(shown->args[0], u"对话 #1 chat.html");
    EXPECT_NE(shown->args[1].Find(u"早上好 😀 <b>"), -1) << Dump();
    EXPECT_NE(shown->args[1].Find(u"[周报]"), -1) << Dump();
    EXPECT_NE(shown->args[1].Find(u"[A&B]"), -1) << Dump();
    EXPECT_EQ(shown->args[2], u"60x30");
    EXPECT_TRUE(Shows(view, "webview_exported_conversation"));
}

// A window of the program forwards its page's requests to the request handler and answers each with
// exeCallback under the request's own callback id, as the main window does.
class RequestForwarder {
public:
    explicit RequestForwarder(SCefWebView* view) : m_view(view) {}
    // A page call: its argument, its callback id, then the frame's name.
    bool Forward(const SStringW& name, const std::vector<SStringW>& args) {
        if (name.Left(2) != u"On" || args.size() < 2) return false;
        WebHandler::GetInstance()->HandleRequest(name, args[0], nullptr, WebHandler::ReplyFn(this, &RequestForwarder::OnReply),
                                                 new Id(args[1]));
        return true;
    }
    void Reply(const CString& id, const CString& json) { m_view->ExecuteJavaScript(JsString::Call(u"exeCallback", {json, id})); }

private:
    struct Id : AsyContext {
        explicit Id(CString id) : id(std::move(id)) {}
        CString id;
    };
    void OnReply(AsyContext* context, WebReply* reply) { Reply(static_cast<Id*>(context)->id, reply->json); }
    SCefWebView* m_view;
};

// The page asks for its language and environment and copies a text: each reply reaches its exeCallback
// with its own callback id, the text the desktop's clipboard; a reply of any characters arrives intact.
TEST_F(WebViewScreenTest, PageRequestsReachTheHandlerAndTheRepliesThePage) {
    SCefWebView* view = Open();
    RequestForwarder forwarder(view);
    view->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [&](EventArgs* e) {
        auto* n = static_cast<EventWebViewNotify*>(e);
        forwarder.Forward(n->name, n->args);
        return true;
    });
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide((kWeb + "requests.html").c_str())));
    ASSERT_TRUE(WaitFor(u"OnLoadEnd"));
    view->ExecuteJavaScript(u"ask()");
    ASSERT_TRUE(LoopUntil([&] { return Count(u"Reply") == 3; }, 20000)) << Dump();
    std::map<SStringW, SStringW> replies;
    for (const auto& n : notes)
        if (n.name == u"Reply") replies[n.args[0]] = n.args[1];
    EXPECT_EQ(replies[u"lang-1"], uR"({"errCode":0,"errMsg":"","language":"zh-CN","result":"true"})");
    Json::Value environment;
    ASSERT_TRUE(JsonHelper::Parse(StringHelper::CStringToUtf8(replies[u"env-2"]), environment)) << Dump();
    EXPECT_EQ(environment["result"], "true");
    EXPECT_TRUE(environment.isMember("version") && environment.isMember("clientType"));
    EXPECT_FALSE(environment.isMember("apiList"));
    EXPECT_EQ(replies[u"copy-3"], uR"({"errCode":0,"errMsg":"","result":"true"})");
    EXPECT_EQ(WindowSystem().GetClipboard().text, u"https://apps.kx.test/复制?a='b'");

    const SStringW awkward = u"{\"text\":\"it's \\\\ a\nb\u2028c</script><script>test.Pwned()</script>\"}";
    forwarder.Reply(u"odd'id\\", awkward);
    ASSERT_TRUE(LoopUntil([&] { return Count(u"Reply") == 4; }, 20000)) << Dump();
    EXPECT_EQ(notes.back().args[0], u"odd'id\\");
    EXPECT_EQ(notes.back().args[1], awkward);
    EXPECT_EQ(Find(u"Pwned"), nullptr);
}

// At 125 % the page's CSS pixel is 1.25 pixels of the screen; keys a window sends carry Shift and the
// key's side and keypad as the key state has them.
TEST_F(WebViewScreenTest, ThePageAtTheScreensScaleAndKeysWithTheirModifiers) {
    win32::SetScreenDpi(120);
    SCefWebView* view = Open();
    win32::SetScreenDpi(96);
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide((kWeb + "requests.html").c_str())));
    ASSERT_TRUE(WaitFor(u"OnLoadEnd"));
    // taken again until the page's first frame, its green bar, has reached the window
    host->InvalidateRect(MakeRect(0, 0, 1, 1));
    SAutoRefPtr<IBitmap> shot;
    LoopUntil([&] {
        shot.Attach(host->CaptureWindow());
        return shot && souitest::HoldsColour(shot, MakeRect(0, 40 + 15, shot->Width(), 40 + 16), 0x00FF00, 0);
    }, 20000);
    ASSERT_NE(shot, nullptr);
    // the green bar: 100 x 20 CSS pixels at (8, 8) of the page, which starts 40 pixels down
    auto green = [&](int x, int y) { return (shot->Pixels()[y * shot->Width() + x] & 0xFFFFFF) == 0x00FF00; };
    int left = -1, width = 0, top = -1, height = 0;
    for (int x = 0; x < shot->Width(); ++x)
        if (green(x, 40 + 15)) {
            if (left < 0) left = x;
            ++width;
        }
    for (int y = 40; y < shot->Height(); ++y)
        if (green(40, y)) {
            if (top < 0) top = y;
            ++height;
        }
    EXPECT_EQ(left, 10);
    EXPECT_EQ(width, 125);
    EXPECT_EQ(top, 50);
    EXPECT_EQ(height, 25);

    view->SetFocus();
    {
        win32::FakeDesktop desktop;
        desktop.down = {VK_SHIFT, VK_RSHIFT};
        view->OnKeyEvent(WM_KEYDOWN, VK_SHIFT, 0);
        view->OnKeyEvent(WM_KEYDOWN, 'A', 0);
        desktop.down.clear();
        view->OnKeyEvent(WM_KEYDOWN, VK_RETURN, 1 << 24);
        view->OnKeyEvent(WM_KEYDOWN, VK_RETURN, 0);
    }
    ASSERT_TRUE(LoopUntil([&] { return Count(u"Key") == 4; }, 20000)) << Dump();
    std::vector<std::string> keys;
    for (const auto& n : notes)
        if (n.name == u"Key")
            keys.push_back(StringHelper::WideToUtf8(n.args[0].Str().c_str()) + " " + StringHelper::WideToUtf8(n.args[1].Str().c_str()) +
                           " " + StringHelper::WideToUtf8(n.args[2].Str().c_str()));
    // locations: 0 standard, 2 right, 3 keypad
    EXPECT_EQ(keys, (std::vector<std::string>{"Shift shift 2", "A shift 0", "Enter  3", "Enter  0"}));
}

// Answers once the test lets it (or after a minute): a page's load that waits for it stays open until then.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};
class HeldHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit HeldHandler(Gate& gate) : m_gate(gate) {}
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
        std::unique_lock<std::mutex> lock(m_gate.mutex);
        m_gate.changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_gate.open; });
        response.setContentType("text/html; charset=utf-8");
        response.setContentLength(0);
        response.send();
    }

private:
    Gate& m_gate;
};

// A page that called the program is there and takes the user's keys, also while its load is still
// under way (a frame of it not yet answered): a window shown at the page's call loses none of them.
TEST_F(WebViewScreenTest, KeysReachAPageThatCalledBeforeItsLoadEnds) {
    Gate gate;
    int port = 0;
    std::string error;
    auto server = kxtest::PocoServer::Start(new kxtest::HandlerFactory<HeldHandler, Gate>(gate), "", "", 0, 4, &port, &error);
    ASSERT_NE(server, nullptr) << error;
    struct OpenAtEnd {
        Gate& gate;
        ~OpenAtEnd() { gate.Open(); }
    } openAtEnd{gate};  // a failed step leaves no request held as the server stops
    const std::string page = temp.path() + "/held.html";
    std::ofstream(page) << "<html><body style='margin:0'><input id='text' style='position:absolute;left:10px;top:10px'>"
                           "<iframe style='position:absolute;top:60px' src='http://127.0.0.1:" << port << "/held'></iframe>"
                           "<script>var t = document.getElementById('text');"
                           "t.addEventListener('input', function () { test.Typed(t.value); });"
                           "t.focus(); test.Ready();</script></body></html>";
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide(page.c_str())));
    ASSERT_TRUE(WaitFor(u"Ready")) << Dump();
    souitest::XtestInput input(screen.Name());
    ASSERT_TRUE(input.Ok());
    const RECT win = host->GetWindowRect();
    input.Click(win.left + 40, win.top + 40 + 20);  // into the input, which has the focus already
    input.Type("kestrix");
    EXPECT_TRUE(LoopUntil([&] { return Count(u"Typed") > 0 && FindLast(u"Typed")->args[0] == u"kestrix"; }, 10000)) << Dump();
    EXPECT_EQ(Find(u"OnLoadEnd"), nullptr) << "the load ended before the keys came";
    gate.Open();
    EXPECT_TRUE(WaitFor(u"OnLoadEnd")) << Dump();
    server->StopAll();
}

// A user's input through the desktop (XTEST): a <select> list opens and picks, Chinese composed through
// GTK's simple input method lands in an input, and Shift with the wheel scrolls sideways, never down.
TEST_F(WebViewScreenTest, APageTakesTheUsersInputFromTheDesktop) {
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide((kWeb + "input.html").c_str())));
    ASSERT_TRUE(WaitFor(u"OnLoadEnd"));
    ASSERT_TRUE(Drawn(view)) << Dump();
    souitest::XtestInput input(screen.Name());
    ASSERT_TRUE(input.Ok());
    const RECT win = host->GetWindowRect();
    const int pageLeft = win.left, pageTop = win.top + 40;
    auto focused = [&](const char16_t* id) {
        return LoopUntil([&] { return Count(u"Focused") > 0 && FindLast(u"Focused")->args[0] == id; }, 10000);
    };
    // the page saw the pointer at x, y of its viewport
    auto moved = [&](const char16_t* x, const char16_t* y) {
        return LoopUntil([&] { return Count(u"Moved") > 0 && FindLast(u"Moved")->args[0] == x && FindLast(u"Moved")->args[1] == y; },
                         10000);
    };

    // the windows shown on the screen: the list's menu is one of its own
    auto shownWindows = [&] {
        Window root, parent, *children = nullptr;
        unsigned count = 0, shown = 0;
        XQueryTree(input.Get(), DefaultRootWindow(input.Get()), &root, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            shown += XGetWindowAttributes(input.Get(), children[i], &a) && a.map_state == IsViewable;
        }
        if (children) XFree(children);
        return shown;
    };
    const unsigned windows = shownWindows();

    // the list opens on a click; Down and Return pick its second entry
    input.Click(pageLeft + 60, pageTop + 22);
    ASSERT_TRUE(LoopUntil([&] { return shownWindows() > windows; }, 10000)) << "the list's menu did not open";
    input.Keys({XK_Down});
    input.Keys({XK_Return});
    ASSERT_TRUE(WaitFor(u"Picked", 10000)) << Dump();
    EXPECT_EQ(Find(u"Picked")->args[0], u"second");
    ASSERT_TRUE(LoopUntil([&] { return shownWindows() == windows; }, 10000)) << "the list's menu stayed";

    // Ctrl+Shift+U, the code, Space: one character in the input
    // the input method takes keys once the program knows an input has the focus: from the page's next frame
    input.Click(pageLeft + 200, pageTop + 22);
    ASSERT_TRUE(focused(u"text")) << Dump();
    ASSERT_TRUE(Drawn(view)) << Dump();
    input.Keys({XK_Control_L, XK_Shift_L, XK_u});
    input.Type("4e2d");
    input.Keys({XK_space});
    EXPECT_TRUE(LoopUntil([&] { return Count(u"Typed") > 0 && FindLast(u"Typed")->args[0] == u"中"; }, 10000)) << Dump();


    // Shift with the wheel: sideways, never down
    input.MoveTo(pageLeft + 160, pageTop + 80);
    ASSERT_TRUE(moved(u"160", u"80")) << Dump();
    XTestFakeKeyEvent(input.Get(), XKeysymToKeycode(input.Get(), XK_Shift_L), True, CurrentTime);
    for (int i = 0; i < 3; ++i) {
        input.Button(5, true);
        input.Button(5, false);
    }
    XTestFakeKeyEvent(input.Get(), XKeysymToKeycode(input.Get(), XK_Shift_L), False, CurrentTime);
    input.Sync();
    ASSERT_TRUE(WaitFor(u"Scrolled", 10000)) << Dump();
    // every scroll reported: a move made after the wheel has reached the page, and the page has stood
    // still for three frames since
    input.MoveTo(pageLeft + 170, pageTop + 80);
    ASSERT_TRUE(moved(u"170", u"80")) << Dump();
    view->ExecuteJavaScript(u"(function () { var x = -1, still = 0; (function f() {"
                            u" if (scrollX === x && ++still === 3) return test.Settled();"
                            u" if (scrollX !== x) { x = scrollX; still = 0; }"
                            u" requestAnimationFrame(f); })(); })()");
    ASSERT_TRUE(WaitFor(u"Settled", 10000)) << Dump();
    EXPECT_NE(FindLast(u"Scrolled")->args[0], u"0") << Dump();
    for (const auto& n : notes) {
        if (n.name == u"Scrolled") {
            EXPECT_EQ(n.args[1], u"0") << Dump();
        }
    }

}

// A control's tip in a page (its title) goes when the control is pressed, a key is typed or the wheel
// turned, and stays away while the pointer moves on over that control; the next control's tip shows, and
// the pointer leaving the page takes a tip away.
TEST_F(WebViewScreenTest, APagesTipGoesOnAPressAKeyOrTheWheelAndStaysAwayOverItsControl) {
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide((kWeb + "tips.html").c_str())));
    ASSERT_TRUE(WaitFor(u"OnLoadEnd"));
    ASSERT_TRUE(Drawn(view)) << Dump();
    souitest::XtestInput input(screen.Name());
    ASSERT_TRUE(input.Ok());
    const RECT win = host->GetWindowRect();
    // the buttons' places on the screen (the page starts 40 pixels down)
    const POINT first{win.left + 20, win.top + 60}, second{win.left + 170, win.top + 60};
    std::string text;
    RECT place{};
    const auto tipShown = [&](const char* wanted) {
        return LoopUntil([&] { return ShownToolTip(text, place) && text == wanted; }, 10000);
    };
    // a hand's walk from control to control, over the page between them (the engine tells a control's
    // tip on the way into it)
    POINT pointer{win.left + 5, first.y + 30};
    const auto pointAt = [&](POINT control, int x, int y) {
        const POINT to{control.x + x, control.y + y};
        for (int step = 1; step <= 12; ++step) {
            input.MoveTo(pointer.x + (to.x - pointer.x) * step / 12, pointer.y + (to.y - pointer.y) * step / 12);
            LoopUntilDueTimersRan();
        }
        pointer = to;
    };
    const struct {
        const char* what;
        std::function<void()> act;
    } ways[] = {{"a press", [&] { input.Button(1, true); input.Button(1, false); }},
                {"a key", [&] { input.Keys({XK_Shift_L}); }},
                {"the wheel", [&] { input.Button(5, true); input.Button(5, false); }}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        pointAt(first, 30, 20);
        ASSERT_TRUE(tipShown("first tip")) << text;
        way.act();
        EXPECT_TRUE(LoopUntil([&] { return !ShownToolTip(text, place); }, 5000));
        for (int step = 0; step < 10; ++step) {
            input.MoveTo(first.x + 34 + step * 4, first.y + 30 + step);
            LoopUntilDueTimersRan();
        }
        pointer = POINT{first.x + 70, first.y + 39};
        EXPECT_FALSE(LoopUntil([&] { return ShownToolTip(text, place); }, 1500)) << "back after " << way.what << ": " << text;
        // the next control's tip
        pointAt(second, 40, 30);
        EXPECT_TRUE(tipShown("second tip")) << text;
    }
    EXPECT_GE(Count(u"Pressed"), 1) << Dump();
    // out of the page, over the window's own bar: the tip goes
    input.MoveTo(win.left + 100, win.top + 10);
    EXPECT_TRUE(LoopUntil([&] { return !ShownToolTip(text, place); }, 5000)) << text;
}

// The client's trust setting as it was before the test.
struct RestoreTrust {
    TlsTrust saved = GetTlsTrust();
    ~RestoreTrust() { SetTlsTrust(saved); }
};

// Serves one page, whatever the path.
class PageHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit PageHandler(const std::string& page) : m_page(page) {}
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
        response.setContentType("text/html; charset=utf-8");
        response.setContentLength(static_cast<std::streamsize>(m_page.size()));
        response.send() << m_page;
    }

private:
    const std::string& m_page;
};

// A page over HTTPS is decided by the client's trust setting: a certificate of the test's own CA is
// refused (-202) while the client trusts the system's certificates, taken once the setting names that
// CA, and refused (-200) when it names another host. All in one view, the last two in turn a few times:
// each load after a shown one ends (the engine at times cancelled a refused load itself, which then
// never ended for the program).
TEST_F(WebViewScreenTest, CertificatesAreDecidedByTheClientsTrustSetting) {
    kxtest::TestCertificate cert, other;
    std::string error;
    ASSERT_TRUE(kxtest::TestCertificate::Make(temp.path(), "localhost", cert, &error)) << error;
    ASSERT_TRUE(cert.IssueFor("elsewhere.test", other, &error)) << error;
    RestoreTrust restore;
    std::string page;  // titled after its case
    struct Case {
        const char* what;
        const kxtest::TestCertificate& served;
        TlsTrust trust;
        const char16_t* error;  // null: shown
    } cases[] = {{"system's certificates", cert, TlsTrust{}, u"-202"},
                 {"the test's CA", cert, TlsTrust{cert.caFile, true}, nullptr},
                 {"another host's certificate", other, TlsTrust{cert.caFile, true}, u"-200"},
                 {"the test's CA again", cert, TlsTrust{cert.caFile, true}, nullptr},
                 {"another host's certificate again", other, TlsTrust{cert.caFile, true}, u"-200"},
                 {"the test's CA a third time", cert, TlsTrust{cert.caFile, true}, nullptr},
                 {"another host's certificate a third time", other, TlsTrust{cert.caFile, true}, u"-200"}};
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string title = std::string("Secure: ") + c.what;
        page = "<html><head><title>" + title + "</title></head><body>ok</body></html>";
        int port = 0;
        auto server = kxtest::PocoServer::Start(new kxtest::HandlerFactory<PageHandler, std::string>(page),
                                                c.served.certFile, c.served.keyFile, 0, 4, &port, &error);
        ASSERT_NE(server, nullptr) << error;
        SetTlsTrust(c.trust);
        notes.clear();
        view->LoadUrl(StringHelper::Utf8ToWide(("https://127.0.0.1:" + std::to_string(port) + "/page.html").c_str()));
        if (c.error) {
            ASSERT_TRUE(WaitFor(u"OnLoadError")) << Dump();
            EXPECT_EQ(Find(u"OnLoadError")->args[0], c.error);
            EXPECT_EQ(Find(u"OnLoadEnd"), nullptr);
        } else {
            EXPECT_TRUE(WaitFor(u"OnLoadEnd")) << Dump();
            EXPECT_TRUE(LoopUntil([&] {
                return std::any_of(notes.begin(), notes.end(), [&](const Note& n) {
                    return n.name == u"OnTitleChange" && n.args[0] == StringHelper::Utf8ToWide(title.c_str());
                });
            })) << Dump();
            EXPECT_EQ(Find(u"OnLoadError"), nullptr);
        }
        server->StopAll();
    }
}

// A frame over HTTPS in one of the program's pages is decided by the client's trust setting as a page is:
// refused while the client trusts the system's certificates or the certificate names another host, its
// page shown (green) once the setting names the certificate's CA.
TEST_F(WebViewScreenTest, AFramesCertificateIsDecidedByTheClientsTrustSetting) {
    kxtest::TestCertificate cert, other;
    std::string error;
    ASSERT_TRUE(kxtest::TestCertificate::Make(temp.path(), "localhost", cert, &error)) << error;
    ASSERT_TRUE(cert.IssueFor("elsewhere.test", other, &error)) << error;
    RestoreTrust restore;
    std::string page = "<html><body style='background: #00cc44'></body></html>";
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    ASSERT_TRUE(view->LoadUrl(StringHelper::Utf8ToWide((kWeb + "secureframe.html").c_str())));
    ASSERT_TRUE(WaitFor(u"OnLoadEnd")) << Dump();
    struct Case {
        const char* what;
        const kxtest::TestCertificate& served;
        TlsTrust trust;
        bool shown;
    } cases[] = {{"system's certificates", cert, TlsTrust{}, false},
                 {"another host's certificate", other, TlsTrust{cert.caFile, true}, false},
                 {"the test's CA", cert, TlsTrust{cert.caFile, true}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int port = 0;
        auto server = kxtest::PocoServer::Start(new kxtest::HandlerFactory<PageHandler, std::string>(page),
                                                c.served.certFile, c.served.keyFile, 0, 4, &port, &error);
        ASSERT_NE(server, nullptr) << error;
        SetTlsTrust(c.trust);
        notes.clear();
        const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/card.html";
        view->ExecuteJavaScript(StringHelper::Utf8ToWide(("document.getElementById('frame').src = '" + url + "';").c_str()));
        // the frame's page in the window: taken again until the page's next frames reached it
        const auto green = [&] {
            host->InvalidateRect(MakeRect(0, 0, 1, 1));
            SAutoRefPtr<IBitmap> shot;
            shot.Attach(host->CaptureWindow());
            return shot && souitest::HoldsColour(shot, MakeRect(40, 100, 200, 101), 0x00CC44, 0);
        };
        if (c.shown) EXPECT_TRUE(LoopUntil(green, 20000)) << Dump();
        else EXPECT_FALSE(LoopUntil(green, 3000)) << Dump();  // the refused frame stays empty
        server->StopAll();
    }
}

// The browser identification the server gets as its page's title.
class UserAgentHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit UserAgentHandler(int) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        const std::string page = "<html><head><title>" + request.get("User-Agent", "none") + "</title></head></html>";
        response.setContentType("text/html; charset=utf-8");
        response.setContentLength(static_cast<std::streamsize>(page.size()));
        response.send() << page;
    }
};

// Requests carry the engine's own browser identification with the client's mark and version after it
// (a text the engine refused would leave the mark out).
TEST_F(WebViewScreenTest, RequestsCarryTheEnginesIdentificationWithTheClientsMark) {
    int port = 0, unused = 0;
    std::string error;
    auto server = kxtest::PocoServer::Start(new kxtest::HandlerFactory<UserAgentHandler, int>(unused), "", "", 0, 2,
                                            &port, &error);
    ASSERT_NE(server, nullptr) << error;
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    view->LoadUrl(StringHelper::Utf8ToWide(("http://127.0.0.1:" + std::to_string(port) + "/ua").c_str()));
    std::string agent;
    EXPECT_TRUE(LoopUntil([&] {
        for (const Note& n : notes)
            if (n.name == u"OnTitleChange" && !n.args.empty() && n.args[0].Find(u"Mozilla") == 0)
                agent = StringHelper::WideToUtf8(n.args[0].Str().c_str());
        return !agent.empty();
    })) << Dump();
    EXPECT_NE(agent.find("AppleWebKit/"), std::string::npos) << agent;
    EXPECT_EQ(agent.find("Windows"), std::string::npos) << agent;
    EXPECT_TRUE(agent.ends_with(" (/QRN/6.3.1)")) << agent;
    server->StopAll();
}

// Pages that load images from the file service over HTTPS, whose certificate the client trusts.
class NetworkImagesTest : public WebViewScreenTest {
protected:
    void SetUp() override {
        WebViewScreenTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(kxtest::TestCertificate::Make(temp.path(), "localhost", cert, &error)) << error;
        SetTlsTrust(TlsTrust{cert.caFile, true});
        std::filesystem::create_directories(temp.path() + "/secure");
        ASSERT_TRUE(files.Start(temp.path() + "/secure", cert.certFile, cert.keyFile, 0, &error)) << error;
    }
    void TearDown() override {
        files.Stop();
        WebViewScreenTest::TearDown();
    }

    RestoreTrust restore;
    kxtest::TestCertificate cert;
    std::string error;
    kxtest::FileService files;
};

// Images from the network reach the page through the browser: a picture above 36,000,000 pixels as a
// PNG of 6000 pixels on its longer side (over https with the client's trust setting, and over http), a
// small one unchanged (the same pixels as its bytes give in a data URL), also after redirects; a
// missing one and one whose redirect goes from https down to http are broken images, as is a page's
// own load of the browser's image scheme; a local image is read by the engine itself.
TEST_F(NetworkImagesTest, ComeThroughTheBrowserShrunkWhenVeryLarge) {
    std::filesystem::create_directories(temp.path() + "/plain");
    kxtest::FileService plain;
    ASSERT_TRUE(plain.Start(temp.path() + "/plain", "", "", 0, &error)) << error;
    kxtest::MakePicture(temp.path() + "/big.png", 6001, 6001);
    kxtest::MakePicture(temp.path() + "/small.jpg", 40, 30);
    std::string small = TempDir::Read(temp.path() + "/small.jpg");
    std::string big = TempDir::Read(temp.path() + "/big.png");
    files.PutPublicFile("big", big);
    plain.PutPublicFile("big", big);
    files.PutPublicFile("small", small);
    plain.PutPublicFile("small", small);
    std::ostringstream base64;
    {
        Poco::Base64Encoder encoder(base64);
        encoder.rdbuf()->setLineLength(0);
        encoder << small;
    }
    std::string downgrade;
    Poco::URI::encode(plain.DownloadUrl("small", ""), "&=?/:", downgrade);

    std::string page = temp.path() + "/images.html";
    std::ofstream(page) << R"(<html><body><script>
function digest(im) {
  try {
    var c = document.createElement("canvas");
    c.width = im.naturalWidth; c.height = im.naturalHeight;
    var g = c.getContext("2d");
    g.drawImage(im, 0, 0);
    var d = g.getImageData(0, 0, c.width, c.height).data, h = 0;
    for (var i = 0; i < d.length; ++i) h = (h * 31 + d[i]) >>> 0;
    return String(h);
  } catch (e) { return "unreadable"; }
}
function probe(name, src, cors, read) {
  var im = new Image();
  if (cors) im.crossOrigin = "anonymous";
  im.onload = function () { test.Image(name, im.naturalWidth + "x" + im.naturalHeight, read ? digest(im) : ""); };
  im.onerror = function () { test.Image(name, "error", ""); };
  im.src = src;
}
</script></body></html>)";
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    view->LoadUrl(StringHelper::Utf8ToWide(page.c_str()));
    ASSERT_TRUE(WaitFor(u"OnLoadEnd")) << Dump();
    std::string script = "probe('big', '" + files.DownloadUrl("big", "") + "', true, false);" +
                         "probe('big over http', '" + plain.DownloadUrl("big", "") + "', true, false);" +
                         "probe('small', '" + files.DownloadUrl("small", "") + "', true, true);" +
                         "probe('reference', 'data:image/jpeg;base64," + base64.str() + "', true, true);" +
                         "probe('redirected', '" + files.DownloadUrl("small", "") + "&redirects=2', true, true);" +
                         "probe('missing', '" + files.DownloadUrl("missing", "") + "', true, false);" +
                         "probe('downgraded', '" + files.DownloadUrl("small", "") + "&redirectTo=" + downgrade + "', true, false);" +
                         "probe('local', 'file://" + kWeb + "local.png', false, false);" +
                         "probe('forged', 'kx-image:' + encodeURIComponent('" + plain.DownloadUrl("small", "") + "'), false, false);";
    view->ExecuteJavaScript(StringHelper::Utf8ToWide(script.c_str()));
    ASSERT_TRUE(LoopUntil([&] { return Count(u"Image") == 9; }, 60000)) << Dump();
    std::map<std::string, std::pair<std::string, std::string>> seen;
    for (const auto& n : notes)
        if (n.name == u"Image")
            seen[StringHelper::WideToUtf8(n.args[0].Str().c_str())] = {StringHelper::WideToUtf8(n.args[1].Str().c_str()),
                                                                       StringHelper::WideToUtf8(n.args[2].Str().c_str())};
    EXPECT_EQ(seen["big"].first, "6000x6000");
    EXPECT_EQ(seen["big over http"].first, "6000x6000");
    EXPECT_EQ(seen["small"].first, "40x30");
    EXPECT_NE(seen["reference"].second, "unreadable");
    EXPECT_EQ(seen["small"].second, seen["reference"].second);
    EXPECT_EQ(seen["redirected"], seen["small"]);
    EXPECT_EQ(seen["missing"].first, "error");
    EXPECT_EQ(seen["downgraded"].first, "error");
    EXPECT_EQ(seen["forged"].first, "error");  // only the browser's own loads use its image scheme
    EXPECT_EQ(plain.CountOf(kxtest::FileService::kDownloadPath), 1);  // the big picture's
    EXPECT_EQ(seen["local"].first, "3x2");
    plain.Stop();
}

// Picture bombs above the image layer's own bound: the page gets a PNG of 6000 pixels on its longer
// side, or a broken image where no row-by-row shrink is there (an interlaced PNG, a GIF).
TEST_F(NetworkImagesTest, PictureBombsReachThePageOnlyShrunk) {
    ASSERT_TRUE(kxtest::MakeLargePicture(temp.path() + "/bomb.png", 12000, 12000, kxtest::LargeKind::Png));
    ASSERT_TRUE(kxtest::MakeLargePicture(temp.path() + "/bomb.jpg", 12000, 12000, kxtest::LargeKind::Jpeg));
    ASSERT_TRUE(kxtest::MakeLargePicture(temp.path() + "/interlaced.png", 12000, 12000, kxtest::LargeKind::InterlacedPng));
    // a GIF of one pixel on a screen of 6100 x 6000
    TempDir::Write(temp.path() + "/wide.gif", std::string("GIF89a\xD4\x17\x70\x17\0\0\0,\0\0\0\0\1\0\1\0\0\2\2D\1\0;", 29));
    for (const char* name : {"bomb.png", "bomb.jpg", "interlaced.png", "wide.gif"})
        files.PutPublicFile(name, TempDir::Read(temp.path() + "/" + name));
    std::string page = temp.path() + "/bombs.html";
    std::ofstream(page) << "<html><body><script>function probe(name, src) { var im = new Image();"
                           "im.onload = function () { test.Image(name, im.naturalWidth + 'x' + im.naturalHeight); };"
                           "im.onerror = function () { test.Image(name, 'error'); }; im.src = src; }</script></body></html>";
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    view->LoadUrl(StringHelper::Utf8ToWide(page.c_str()));
    ASSERT_TRUE(WaitFor(u"OnLoadEnd")) << Dump();
    std::string script;
    for (const char* name : {"bomb.png", "bomb.jpg", "interlaced.png", "wide.gif"})
        script += std::string("probe('") + name + "', '" + files.DownloadUrl(name, "") + "');";
    view->ExecuteJavaScript(StringHelper::Utf8ToWide(script.c_str()));
    ASSERT_TRUE(LoopUntil([&] { return Count(u"Image") == 4; }, 90000)) << Dump();
    std::map<std::string, std::string> seen;
    for (const auto& n : notes)
        if (n.name == u"Image")
            seen[StringHelper::WideToUtf8(n.args[0].Str().c_str())] = StringHelper::WideToUtf8(n.args[1].Str().c_str());
    EXPECT_EQ(seen["bomb.png"], "6000x6000");
    EXPECT_EQ(seen["bomb.jpg"], "6000x6000");
    EXPECT_EQ(seen["interlaced.png"], "error");
    EXPECT_EQ(seen["wide.gif"], "error");
}

// The page, with a session cookie set by its response (the engine has stored it before the page's
// scripts run; one set by a script reaches the engine's store later, on a channel of its own).
class CookiePageHandler : public PageHandler {
public:
    using PageHandler::PageHandler;
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        response.add("Set-Cookie", "kx-session=abc123; Path=/");
        PageHandler::handleRequest(request, response);
    }
};

// The browser's fetch of an image carries the cookies the engine keeps for the image's URL: a page of
// the server sets one, and the image from another port of the same host is asked for with it.
TEST_F(NetworkImagesTest, CarryTheEnginesCookiesForTheirUrl) {
    kxtest::MakePicture(temp.path() + "/small.png", 4, 3);
    files.PutPublicFile("small", TempDir::Read(temp.path() + "/small.png"));
    std::string page = "<html><body><script>var im = new Image();"
                       "im.onload = function () { test.Image('loaded'); }; im.onerror = function () { test.Image('error'); };"
                       "im.src = '" + files.DownloadUrl("small", "") + "';</script></body></html>";
    int port = 0;
    auto server = kxtest::PocoServer::Start(new kxtest::HandlerFactory<CookiePageHandler, std::string>(page),
                                            cert.certFile, cert.keyFile, 0, 4, &port, &error);
    ASSERT_NE(server, nullptr) << error;
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    view->LoadUrl(StringHelper::Utf8ToWide(("https://localhost:" + std::to_string(port) + "/page.html").c_str()));
    ASSERT_TRUE(WaitFor(u"Image", 30000)) << Dump();
    EXPECT_EQ(Find(u"Image")->args[0], u"loaded");
    std::vector<std::string> cookies;
    for (const auto& r : files.Requests())
        if (r.path == kxtest::FileService::kDownloadPath) cookies.push_back(r.cookie);
    EXPECT_EQ(cookies, std::vector<std::string>{"kx-session=abc123"});
    server->StopAll();
}

// A page of the pictures' own site, setting a cookie of each SameSite kind.
class SameSiteCookiesHandler : public PageHandler {
public:
    using PageHandler::PageHandler;
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        response.add("Set-Cookie", "kx-strict=s; Path=/; SameSite=Strict");
        response.add("Set-Cookie", "kx-lax=l; Path=/; SameSite=Lax");
        response.add("Set-Cookie", "kx-none=n; Path=/; SameSite=None; Secure");
        PageHandler::handleRequest(request, response);
    }
};

// A picture carries the cookies the engine itself would send with it from the page that shows it: from a
// page of its own site all of them, from another site's page only those made for other sites' requests
// (SameSite=None), never the Strict and Lax ones that keep other sites from forging requests.
TEST_F(NetworkImagesTest, CarryOnlyTheCookiesTheEngineWouldSendFromThatPage) {
    kxtest::MakePicture(temp.path() + "/small.png", 4, 3);
    files.PutPublicFile("small", TempDir::Read(temp.path() + "/small.png"));
    auto page = [&](const std::string& name) {
        return "<html><body><script>var im = new Image();"
               "im.onload = function () { test.Image('" + name + "'); }; im.onerror = function () { test.Image('error'); };"
               "im.src = '" + files.DownloadUrl("small", "") + "&from=" + name + "';</script></body></html>";
    };
    std::string own = page("own"), other = page("other");
    int ownPort = 0, otherPort = 0;
    auto ownSite = kxtest::PocoServer::Start(new kxtest::HandlerFactory<SameSiteCookiesHandler, std::string>(own),
                                             cert.certFile, cert.keyFile, 0, 4, &ownPort, &error);
    ASSERT_NE(ownSite, nullptr) << error;
    auto otherSite = kxtest::PocoServer::Start(new kxtest::HandlerFactory<PageHandler, std::string>(other), "", "", 0, 4,
                                               &otherPort, &error);
    ASSERT_NE(otherSite, nullptr) << error;
    SCefWebView* view = Open();
    ASSERT_TRUE(view->CreateBrowser());
    ASSERT_TRUE(view->SetPageName(u"test"));
    view->LoadUrl(StringHelper::Utf8ToWide(("https://localhost:" + std::to_string(ownPort) + "/own.html").c_str()));
    ASSERT_TRUE(LoopUntil([&] { return Count(u"Image") == 1; }, 30000)) << Dump();
    view->LoadUrl(StringHelper::Utf8ToWide(("http://127.0.0.1:" + std::to_string(otherPort) + "/other.html").c_str()));
    ASSERT_TRUE(LoopUntil([&] { return Count(u"Image") == 2; }, 30000)) << Dump();
    std::map<std::string, std::vector<std::string>> sent;  // by the page that asked
    for (const auto& r : files.Requests()) {
        if (r.path != kxtest::FileService::kDownloadPath) continue;
        std::vector<std::string> cookies;
        std::istringstream in(r.cookie);
        for (std::string one; std::getline(in, one, ';');) cookies.push_back(one.substr(one.find_first_not_of(' ')));
        std::sort(cookies.begin(), cookies.end());
        sent[r.target.find("from=own") != std::string::npos ? "own" : "other"] = cookies;
    }
    EXPECT_EQ(sent["own"], (std::vector<std::string>{"kx-lax=l", "kx-none=n", "kx-strict=s"}));
    EXPECT_EQ(sent["other"], std::vector<std::string>{"kx-none=n"});
    for (const auto& n : notes) {
        if (n.name == u"Image") {
            EXPECT_NE(n.args[0], u"error") << Dump();
        }
    }
    ownSite->StopAll();
    otherSite->StopAll();
}

}  // namespace
}  // namespace SOUI
