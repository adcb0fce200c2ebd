// The real Tessiv program on an X server (Xvfb), started as the client starts it: the client's own side of
// the pipes (CNamePipeServer, the links, the main window's part played by MainWindowStandIn), pages from an
// HTTPS server of the test's CA. "CreateView" gives one "WindowHandle" naming a mapped X window of the
// program; "InitBrowserInfo" loads its page under its title and the page reaches the client and back; two
// messages in one write both act; pipes whose listener is another process are refused and Tessiv ends
// with an error; "CloseView" closes past the page's exit callback and reports "exitWebApp", and a window
// closed while its download runs, or under its open save dialog, leaves Tessiv running; the client's end
// ends Tessiv and its engine's processes.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Presenter/SeparateBrowserInterface/NamePipeServer.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "base/Format.h"
#include "base/PipeFrames.h"
#include "browser-host/BrowserManager.h"
#include "platform/win32/NamedPipe.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"
#include "platform/win32/testing/RunLoop.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/Presenter/SeparateBrowserInterface/MainWindowStandIn.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/server/PocoServer.h"
#include "tests/server/TestCertificate.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/Text.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "tests/platform/soui/XtestInput.h"

namespace {

using win32::RunLoopUntil;
constexpr DWORD kWait = 30000 * win32::kTestWaitScale;

// Pages by path; every request's path and query are kept. "/held.bin" is a download whose first part comes
// at once and the rest once the test lets it (or after a minute).
struct Site {
    static constexpr std::size_t kHeldFirst = 64 * 1024, kHeldBytes = 1024 * 1024;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::string> pages;
    std::vector<std::string> requests;
    bool released = false;
    bool heldAnswered = false;  // the held download's answer has ended (sent whole, or its reader gone)
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool HeldAnswered() {
        std::lock_guard<std::mutex> lock(mutex);
        return heldAnswered;
    }
};

class SiteHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit SiteHandler(Site& site) : m_site(site) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        if (request.getURI() == "/held.bin") {
            response.setContentType("application/octet-stream");
            response.set("Content-Disposition", "attachment; filename=\"held.bin\"");
            response.setContentLength(static_cast<std::streamsize>(Site::kHeldBytes));
            std::ostream& out = response.send();
            out << std::string(Site::kHeldFirst, 'h') << std::flush;
            std::unique_lock<std::mutex> lock(m_site.mutex);
            m_site.changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_site.released; });
            lock.unlock();
            out << std::string(Site::kHeldBytes - Site::kHeldFirst, 'h') << std::flush;
            lock.lock();
            m_site.heldAnswered = true;
            return;
        }
        std::string body;
        {
            std::lock_guard<std::mutex> lock(m_site.mutex);
            m_site.requests.push_back(request.getURI());
            auto it = m_site.pages.find(request.getURI().substr(0, request.getURI().find('?')));
            if (it != m_site.pages.end()) body = it->second;
        }
        if (body.empty()) response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.setContentType("text/html; charset=utf-8");
        response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.send() << body;
    }

private:
    Site& m_site;
};

// A page that asks for its language at once, registers an exit callback, and answers the reply by
// naming the language back (as the contact item it opens).
const char* const kPage =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Page title</title></head>"
    "<body style='background:#e8f0fe'><h1>OA</h1><script>"
    "window.exeCallback=function(reply,id){if(id==='lang1')browser.OnOpenContactItem(JSON.parse(reply).language);};"
    "browser.OnWindowClose('','cb-close');"
    "browser.OnGetLanguage('','lang1');"
    "</script></body></html>";

// Processes whose parent is `parent`.
std::set<long> ChildrenOf(long parent) {
    const std::vector<long> children = ChildProcesses(parent);
    return std::set<long>(children.begin(), children.end());
}

class TessivProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        namespace fs = std::filesystem;
        fs::create_symlink(KX_TESSIV, env.dir / "App/bin/Tessiv");
        fs::create_directories(env.dir / "App/res");
        for (const char* dir : {"icon", "web"})
            fs::copy(std::string(KX_SOURCE_DIR "/res/") + dir, env.dir / ("App/res/" + std::string(dir)), fs::copy_options::recursive);
        fs::create_directories(env.dir / "ca");
        std::string error;
        ASSERT_TRUE(kxtest::TestCertificate::Make(env.dir / "ca", "localhost", cert, &error)) << error;
        env.WriteAppConfig("[BasicInfo]\r\nTlsCaFile=" + cert.caFile + "\r\n");
        site.pages["/oa"] = kPage;
        server = kxtest::PocoServer::Start(new kxtest::HandlerFactory<SiteHandler, Site>(site), cert.certFile,
                                           cert.keyFile, 0, 4, &port, &error);
        ASSERT_NE(server, nullptr) << error;
        ClearBrowserHostMaps();
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // a window may go while it is asked about
        x = XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        const long host = static_cast<long>(BrowserHostProcessId());
        window.reset();
        // no process outlives the test
        if (host > 0 && !RunLoopUntil([&] { return !ProcessAlive(host); }, kWait)) ::kill(static_cast<pid_t>(host), SIGKILL);
        ClearBrowserHostMaps();
        if (server) server->StopAll();
        if (x) XCloseDisplay(x);
    }
    std::string Url(const std::string& path) const { return "https://localhost:" + std::to_string(port) + path; }
    // Tessiv's logs, and the crash dumps it wrote.
    std::string Log() const {
        std::string all;
        std::error_code ec;
        for (const char* folder : {"App/bin/log", "App/bin/Log/DumpLog/browser"})
            for (const auto& e : std::filesystem::directory_iterator(env.dir / folder, ec)) {
                std::ifstream in(e.path());
                all.append(std::istreambuf_iterator<char>(in), {});
            }
        return all;
    }
    // The messages of Tessiv of a type, as the main window received them.
    std::vector<Json::Value> Received(const std::string& type) const {
        std::vector<Json::Value> out;
        for (const std::string& text : window->messages) {
            Json::Value m;
            if (Json::Reader().parse(text, m) && m["type"] == type) out.push_back(m);
        }
        return out;
    }
    std::string Property(Window w, const char* name, Atom type) {
        Atom actual;
        int format;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string value;
        if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 1024, False, type, &actual, &format, &items, &after,
                               &data) == Success && data) {
            // Xlib hands 32-bit items as longs
            value.assign(reinterpret_cast<char*>(data), items * (format == 32 ? sizeof(long) : format / 8));
            XFree(data);
        }
        return value;
    }
    bool Viewable(Window w) {
        XWindowAttributes a;
        return XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable;
    }
    // The shown save dialog of the process `pid` (the engine's file chooser); 0 while there is none.
    Window SaveDialog(long pid) {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
        for (unsigned i = 0; i < count && !found; ++i) {
            const std::string owner = Property(children[i], "_NET_WM_PID", XA_CARDINAL);
            if (owner.size() >= sizeof(unsigned long) && *reinterpret_cast<const unsigned long*>(owner.data()) ==
                                                              static_cast<unsigned long>(pid) &&
                Viewable(children[i]) && Property(children[i], "WM_WINDOW_ROLE", XA_STRING) == "GtkFileChooserDialog")
                found = children[i];
        }
        if (children) XFree(children);
        return found;
    }
    // Return in the save dialog until it has gone (its Save: the file offered in the documents folder).
    bool Save(long pid) {
        souitest::XtestInput input(screen.Name());
        return input.Ok() && RunLoopUntil([&] {
            const Window dialog = SaveDialog(pid);
            if (!dialog) return true;
            XSetInputFocus(x, dialog, RevertToParent, CurrentTime);
            XSync(x, False);
            input.Keys({XK_Return});
            return RunLoopUntil([&] { return SaveDialog(pid) == 0; }, 2000);
        }, kWait);
    }
    // Tessiv still runs and serves the client: a new window of it answers with its handle.
    bool StillServes(long host) {
        CSeparateBrowserInterface other;
        other.CreateView(0, u"another");
        const bool answered = RunLoopUntil([&] { return other.GetWindowHandle() != 0; }, kWait);
        other.CloseView();
        return answered && ProcessAlive(host);
    }
    std::string Documents() const { return env.dir / "home/Documents"; }
    // A window of Tessiv (`host` its process, `shown` its X window) whose page starts the held download at
    // once, its save dialog shown.
    ::testing::AssertionResult OpenDownload(CSeparateBrowserInterface& link, long& host, Window& shown) {
        site.pages["/download"] = "<!DOCTYPE html><title>Download</title><a id='d' href='/held.bin'>file</a>"
                                  "<script>document.getElementById('d').click()</script>";
        window = std::make_unique<MainWindowStandIn>();
        link.CreateView(0, u"download");
        link.InitBrowserInfo(u"", W(Url("/download")), 0, 0);
        if (!RunLoopUntil([&] { return link.GetWindowHandle() != 0; }, kWait)) return ::testing::AssertionFailure() << Log();
        host = static_cast<long>(BrowserHostProcessId());
        shown = static_cast<Window>(static_cast<unsigned>(link.GetWindowHandle()));
        if (!RunLoopUntil([&] { return SaveDialog(host) != 0; }, kWait))
            return ::testing::AssertionFailure() << "no save dialog" << Log();
        return ::testing::AssertionSuccess();
    }
    // Starts Tessiv for the client `pid` the way the client does, outside the client's own side.
    bool StartTessiv(long pid, PROCESS_INFORMATION& started) {
        const std::u16string program = W(env.dir / "App/bin/Tessiv").Str();
        if (!CreateProcessW(program.c_str(), {W("/pid=" + std::to_string(pid)).Str(), u"/version=1.0"}, nullptr, &started))
            return false;
        CloseHandle(started.hThread);
        return true;
    }

    AppEnvironment env;
    souitest::Screen& screen = souitest::Screen::Get();
    kxtest::TestCertificate cert;
    Site site;
    std::unique_ptr<kxtest::PocoServer> server;
    int port = 0;
    Display* x = nullptr;
    std::unique_ptr<MainWindowStandIn> window;
};

// One window per "CreateView", named by its X window id; its page loads under the client's title and
// talks with the client both ways; "CloseView" closes past the page's exit callback.
TEST_F(TessivProgramTest, AWindowOpensLoadsItsPageAndClosesForTheClient) {
    window = std::make_unique<MainWindowStandIn>();
    CSeparateBrowserInterface link;
    std::vector<std::pair<int, CString>> events;
    struct Events {
        std::vector<std::pair<int, CString>>* out;
        void On(int code, void* argument) { out->emplace_back(code, *static_cast<CString*>(argument)); }
    } listener{&events};
    link.EventSignal.Connect(&listener, &Events::On);
    link.CreateView(0, u"oa@raroz.localhost");
    link.InitBrowserInfo(u"审批", W(Url("/oa")), 0, 0);
    link.SetLoginState(1);
    ASSERT_TRUE(RunLoopUntil([&] { return link.GetWindowHandle() != 0; }, kWait)) << Log();
    const long host = static_cast<long>(BrowserHostProcessId());
    const Window shown = static_cast<Window>(static_cast<unsigned>(link.GetWindowHandle()));
    ASSERT_TRUE(RunLoopUntil([&] { return Viewable(shown); }, kWait));
    // (the title comes with "InitBrowserInfo", after the window has shown)
    EXPECT_TRUE(RunLoopUntil([&] { return Property(shown, "_NET_WM_NAME", XInternAtom(x, "UTF8_STRING", False)) == "审批"; }, kWait))
        << Property(shown, "_NET_WM_NAME", XInternAtom(x, "UTF8_STRING", False));
    const std::string pid = Property(shown, "_NET_WM_PID", XA_CARDINAL);
    ASSERT_GE(pid.size(), 4u);
    EXPECT_EQ(*reinterpret_cast<const unsigned long*>(pid.data()), static_cast<unsigned long>(host));

    // page → Tessiv → client; the client's reply → Tessiv → page → Tessiv → client
    ASSERT_TRUE(RunLoopUntil([&] { return !events.empty(); }, kWait)) << Log();
    EXPECT_EQ(events[0], std::make_pair(9, CString(u"lang1")));
    link.ExeCallbackList(uR"({"language":"zh-CN"})", u"lang1");
    ASSERT_TRUE(RunLoopUntil([&] { return events.size() == 2; }, kWait)) << Log();
    EXPECT_EQ(events[1], std::make_pair(3, CString(u"zh-CN")));
    {
        std::lock_guard<std::mutex> lock(site.mutex);
        EXPECT_EQ(site.requests.front(), "/oa?_lang=zh-CN");
    }
    EXPECT_EQ(Received("WindowHandle").size(), 1u);

    // the page asked to be asked before a close; the client's close does not ask
    link.CloseView();
    ASSERT_TRUE(RunLoopUntil([&] { return !Received("exitWebApp").empty(); }, kWait)) << Log();
    EXPECT_EQ(Received("exitWebApp")[0]["serviceId"], "oa@raroz.localhost");
    EXPECT_TRUE(RunLoopUntil([&] { return !Viewable(shown); }, kWait));
    EXPECT_TRUE(ProcessAlive(host));  // Tessiv runs on for the next window
}

// A window closed by the client while its page's download runs: Tessiv runs on (the download's reports
// went to the closed browser), and the download is cancelled, nothing of it left.
TEST_F(TessivProgramTest, AWindowClosedMidDownloadCancelsItsDownload) {
    CSeparateBrowserInterface link;
    long host = 0;
    Window shown = 0;
    ASSERT_TRUE(OpenDownload(link, host, shown));
    ASSERT_TRUE(Save(host)) << "the save dialog stays";
    const std::string file = Documents() + "/held.bin";
    // its first part written
    ASSERT_TRUE(RunLoopUntil([&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Documents(), ec))
            if (e.path().filename().string().rfind("held.bin", 0) == 0 && e.file_size(ec) > 0) return true;
        return false;
    }, kWait)) << Log();

    link.CloseView();
    ASSERT_TRUE(RunLoopUntil([&] { return !Viewable(shown); }, kWait));
    site.Release();  // the rest comes, for a browser that is gone
    ASSERT_TRUE(RunLoopUntil([&] { return site.HeldAnswered(); }, kWait));
    EXPECT_TRUE(StillServes(host)) << Log();
    std::error_code ec;
    EXPECT_NE(std::filesystem::file_size(file, ec), Site::kHeldBytes) << "the download went on";
}

// The client's "CloseView" while the window's save dialog is open: the dialog closes with the window, and
// Tessiv runs on.
TEST_F(TessivProgramTest, AWindowClosedUnderItsSaveDialogTakesTheDialogAlong) {
    site.Release();
    CSeparateBrowserInterface link;
    long host = 0;
    Window shown = 0;
    ASSERT_TRUE(OpenDownload(link, host, shown));

    link.CloseView();
    ASSERT_TRUE(RunLoopUntil([&] { return !Viewable(shown); }, kWait));
    EXPECT_TRUE(RunLoopUntil([&] { return SaveDialog(host) == 0; }, kWait)) << "the save dialog stays";
    Save(host);  // a Save in a dialog that stayed would use the browser closed under it
    EXPECT_TRUE(StillServes(host)) << Log();
    EXPECT_FALSE(std::filesystem::exists(Documents() + "/held.bin"));
}

// The client's end (its pipes closed) ends Tessiv at once, and the engine's processes with it.
TEST_F(TessivProgramTest, TheClientsEndEndsTessivAndLeavesNoProcess) {
    window = std::make_unique<MainWindowStandIn>();
    CSeparateBrowserInterface link;
    link.CreateView(2, u"svc");
    link.InitBrowserInfo(u"", W(Url("/oa")), 0, 0);
    ASSERT_TRUE(RunLoopUntil([&] { return link.GetWindowHandle() != 0; }, kWait)) << Log();
    const long host = static_cast<long>(BrowserHostProcessId());
    ASSERT_TRUE(RunLoopUntil([&] { return !ChildrenOf(host).empty(); }, kWait));  // the engine's web process
    const std::set<long> engine = ChildrenOf(host);
    window.reset();
    ASSERT_TRUE(RunLoopUntil([&] { return !ProcessAlive(host); }, kWait)) << Log();
    for (long pid : engine) EXPECT_TRUE(RunLoopUntil([&] { return !ProcessAlive(pid); }, kWait)) << pid;
    const std::string log = Log();
    EXPECT_NE(log.find("every window closed; ending with 0"), std::string::npos) << log;
    // at once: the engine's processes ended with their views, no stop waited them out
    EXPECT_EQ(log.find("an engine process still runs after"), std::string::npos) << log;
}

// Two messages in one write both act: two windows, two handles.
TEST_F(TessivProgramTest, TwoMessagesInOneWriteBothAct) {
    const std::u16string name = FormatW(u"QRNBrowserPipe%d", static_cast<int>(::getpid()));
    auto toHost = win32::PipeListener::Create(name);
    auto fromHost = win32::PipeListener::Create(name + u"_1");
    ASSERT_TRUE(toHost && fromHost);
    PROCESS_INFORMATION tessiv;
    ASSERT_TRUE(StartTessiv(::getpid(), tessiv));
    win32::PipeStop stop;
    const auto any = [](const win32::PipePeer&) { return true; };
    auto toTessiv = toHost->Accept(stop, any, nullptr);
    auto fromTessiv = fromHost->Accept(stop, any, nullptr);
    ASSERT_TRUE(toTessiv && fromTessiv);
    const std::string both = EncodePipeFrame(R"({"type":"CreateView","serviceId":"a","language":0})") +
                             EncodePipeFrame(R"({"type":"CreateView","serviceId":"b","language":1})");
    ASSERT_TRUE(toTessiv->Write(both.data(), both.size()));
    std::vector<std::string> handles;
    PipeFrameReader frames(1 << 20);
    char chunk[4096];
    while (handles.size() < 2) {
        const long n = fromTessiv->Read(chunk, sizeof chunk);
        ASSERT_GT(n, 0) << Log();
        frames.Feed(chunk, static_cast<std::size_t>(n), [&](std::string&& text) {
            Json::Value m;
            ASSERT_TRUE(Json::Reader().parse(text, m)) << text;
            EXPECT_EQ(m["type"], "WindowHandle");
            EXPECT_TRUE(Viewable(static_cast<Window>(m["value"].asUInt()))) << text;
            handles.push_back(m["serviceId"].asString());
        }, [](std::uint32_t) {});
    }
    EXPECT_EQ(handles, (std::vector<std::string>{"a", "b"}));
    toTessiv.reset();  // the client's end
    EXPECT_EQ(WaitForSingleObject(tessiv.hProcess, kWait), WAIT_OBJECT_0) << Log();
    DWORD code = 99;
    GetExitCodeProcess(tessiv.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(tessiv.hProcess);
}

// Pipes under the client's name whose listener is another process: Tessiv reads nothing, writes nothing
// and ends with its error status.
TEST_F(TessivProgramTest, AListenerOfAnotherProcessIsRefused) {
    PROCESS_INFORMATION client;
    ASSERT_TRUE(CreateProcessW(u"sleep", {u"60"}, nullptr, &client));
    CloseHandle(client.hThread);
    const std::u16string name = FormatW(u"QRNBrowserPipe%u", static_cast<unsigned>(client.dwProcessId));
    auto toHost = win32::PipeListener::Create(name);
    auto fromHost = win32::PipeListener::Create(name + u"_1");
    ASSERT_TRUE(toHost && fromHost);
    PROCESS_INFORMATION tessiv;
    ASSERT_TRUE(StartTessiv(client.dwProcessId, tessiv));
    // each pipe is taken if Tessiv comes at all, until it has ended
    win32::PipeStop stop;
    const auto any = [](const win32::PipePeer&) { return true; };
    std::unique_ptr<win32::PipeStream> toTessiv, fromTessiv;
    std::thread reader([&] { toTessiv = toHost->Accept(stop, any, nullptr); });
    std::thread writer([&] { fromTessiv = fromHost->Accept(stop, any, nullptr); });
    EXPECT_EQ(WaitForSingleObject(tessiv.hProcess, kWait), WAIT_OBJECT_0) << Log();
    stop.Signal();
    reader.join();
    writer.join();
    DWORD code = 0;
    GetExitCodeProcess(tessiv.hProcess, &code);
    EXPECT_EQ(code, static_cast<DWORD>(tessiv::CBrowserManager::kExitPeerRefused)) << Log();
    EXPECT_NE(Log().find("its listener is process " + std::to_string(::getpid())), std::string::npos) << Log();
    char byte;
    if (fromTessiv) {
        EXPECT_EQ(fromTessiv->Read(&byte, 1), 0);  // closed without a word
    }
    ASSERT_NE(toTessiv, nullptr);
    const std::string create = EncodePipeFrame(R"({"type":"CreateView","serviceId":"a","language":0})");
    EXPECT_FALSE(toTessiv->Write(create.data(), create.size()) && toTessiv->Read(&byte, 1) != 0);
    CloseHandle(tessiv.hProcess);
    TerminateProcess(client.hProcess, 1);
    WaitForSingleObject(client.hProcess, INFINITE);
    CloseHandle(client.hProcess);
}

}  // namespace
