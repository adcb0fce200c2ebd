// The main window's figures against a bare WebKitWebView doing the same job in the same run (on an Xvfb of
// the run's own): the time from CreateView to the main page reporting "OnPageLoaded" with 100 page calls
// made before it and run after it (until the page answers a last call), against the bare view loading
// main.html, running the same 100 calls and answering one round trip; and the memory of a main window with
// its page against a bare view with the same page (the proportional set size of this process and of the
// engine's helper processes the windows started, shared pages split among the processes mapping them).
// And 1,000 conversation rows: the skeleton list and 1,000 row updates built by the list builders and sent
// through the view, against plain concatenation of the same HTML sent to the same web view; the time from
// the skeleton call to the rows painted, against a bare view running the same calls on the same page; the
// UI thread's longest gap meanwhile.
// And the in-client browser window: from CreateView and InitBrowserInfo to the load end of an HTTPS page
// of a local server (a certificate of the run's own CA, trusted by the client's setting), against a bare
// view in a window of the same size loading it (the certificate allowed for the host); and the memory each
// open browser window adds against a bare view with the same page.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/ViewRegistry.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/BrowserDlg/BrowserDlg.h"
#include "View/Main/MainDlg.h"
#include "base/TlsTrust.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/HtmlListBuilder.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiGapWatch.h"
#include "platform/cef/testing/BareWebView.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Window.h"
#include "tests/server/PocoServer.h"
#include "tests/server/TestCertificate.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/XvfbDisplay.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace {

using namespace SOUI;

constexpr int kTimeoutMs = 20000;
constexpr int kCalls = 100;

SMessageLoop* g_waiting = nullptr;

void TimeUp(HWND, UINT, UINT_PTR, DWORD) {
    if (g_waiting) g_waiting->Quit();
}

// Runs the UI thread's loop until `done` (looked at when a page event arrives, and every 100 ms) or the
// time is up.
bool RunUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (!done() && std::chrono::steady_clock::now() < end) {
        SMessageLoop loop;
        g_waiting = &loop;
        UINT_PTR timer = SetTimer(nullptr, 0, 100, &TimeUp);
        loop.Run();
        KillTimer(nullptr, timer);
        g_waiting = nullptr;
    }
    return done();
}

// The 100 calls: toasts and tab changes, as the presenter makes them right after the window is made.
std::vector<std::u16string> Calls() {
    std::vector<std::u16string> calls;
    for (int i = 0; i < kCalls; ++i)
        calls.push_back(i % 2 ? u"ShowMainTab('" + std::u16string(i % 4 == 1 ? u"call" : u"message") + u"')"
                              : u"ShowToastTips('第 " + StringHelper::Utf8ToWide(std::to_string(i).c_str()) + u" 条')");
    return calls;
}

struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
    std::string page;
    int done = 0;
};

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        if (!kxbench::StartGtkOnXvfb("1024x768x24")) return w;
        w->env = std::make_unique<AppEnvironment>();
        std::filesystem::create_directories(w->env->dir / "App/res");
        for (const char* dir : {"icon", "web"})
            std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/") + dir, w->env->dir / ("App/res/" + std::string(dir)),
                                  std::filesystem::copy_options::recursive);
        w->page = w->env->dir / "App/res/web/main.html";
        RegisterModuleOf<IConfig, CConfig>();
        w->env->LoadModules<AppEnvironment::Threads::None>();
        UIApplication::GetInstance()->Init();
        // the window system and the engine go before the X server
        kxbench::AtRunEnd([w] {
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
            delete w;
        });
        w->ok = true;
        return w;
    }();
    return world;
}

// A main window made, its page loaded and the calls run: the seconds it took, or -1.
struct OpenWindow {
    CMainDlg* window = nullptr;
    ~OpenWindow() {
        if (window) {
            window->CloseView();
            window->ReleaseView();
        }
    }
};

double ClientRound(World* w, OpenWindow& open) {
    // shared with the window's subscription, which outlives this call
    auto done = std::make_shared<int>(0);
    return kxbench::Seconds([&] {
        open.window = new CMainDlg;
        open.window->CreateView(0, 100);
        for (const auto& call : Calls()) open.window->RunJavaScript(call);
        open.window->RunJavaScript(u"main.Done()");
        open.window->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [done](EventArgs* e) {
            if (static_cast<EventWebViewNotify*>(e)->name == u"Done") ++*done;
            if (g_waiting) g_waiting->Quit();
            return false;
        });
        if (!RunUntil([&] { return *done > 0; })) *done = -1;
    });
}

double ReferenceRound(World* w, std::unique_ptr<cef::BareWebView>& bare) {
    std::string script;
    for (const auto& call : Calls()) script += StringHelper::CStringToUtf8(call) + ";";
    script += "webkit.messageHandlers.kx.postMessage('Ping')";
    bool ok = true;
    double seconds = kxbench::Seconds([&] {
        bare = std::make_unique<cef::BareWebView>(320, 640);
        ok = bare->Load("file://" + w->page, kTimeoutMs) &&
             bare->RoundTrip(script, "webkit.messageHandlers.kx.postMessage('Pong')", kTimeoutMs);
    });
    return ok ? seconds : -1;
}

void BM_MainWindowCreateToPageLoadedWith100Calls(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            OpenWindow open;
            double s = ClientRound(w, open);
            ok = ok && open.window && open.window->IsPageLoaded() && open.window->PendingScripts() == 0;
            return s;
        },
        [&]() -> double {
            std::unique_ptr<cef::BareWebView> bare;
            double s = ReferenceRound(w, bare);
            ok = ok && s >= 0;
            return s;
        });
    if (!ok) state.SkipWithError("a page did not load or did not answer");
}
BENCHMARK(BM_MainWindowCreateToPageLoadedWith100Calls)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// Proportional memory (PSS: shared pages split among the processes that map them) in KiB of a process.
long long PssKiB(const std::string& pid) {
    std::ifstream rollup("/proc/" + pid + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        std::istringstream in(line);
        std::string key;
        long long kib = 0;
        in >> key >> kib;
        if (key == "Pss:") return kib;
    }
    return 0;
}

// The children of this process (the engine's web and network processes), by pid.
std::set<std::string> Children() {
    std::set<std::string> out;
    const std::string self = std::to_string(::getpid());
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            std::ifstream status(std::string("/proc/") + e->d_name + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("PPid:", 0) == 0) {
                    std::istringstream in(line.substr(5));
                    std::string ppid;
                    in >> ppid;
                    if (ppid == self) out.insert(e->d_name);
                    break;
                }
        }
        closedir(d);
    }
    return out;
}

void Settle() {
    RunUntil([start = std::chrono::steady_clock::now()] {
        return std::chrono::steady_clock::now() - start > std::chrono::seconds(2);
    });
}

long long SumPss(const std::set<std::string>& pids) {
    long long kib = 0;
    for (const std::string& pid : pids) kib += PssKiB(pid);
    return kib;
}

void BM_MainWindowMemory(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    // both engines' shared processes (network, first web process) are up before either side is counted
    OpenWindow warm;
    std::unique_ptr<cef::BareWebView> warmBare;
    if (ClientRound(w, warm) < 0 || ReferenceRound(w, warmBare) < 0) {
        state.SkipWithError("a page did not load");
        return;
    }
    constexpr int kWindows = 3;
    for (auto _ : state) {
        // each side's growth of this process when it opens, and the helper processes it started, weighed
        // when both sides are open (so that they split the shared pages alike)
        const std::set<std::string> before = Children();
        const long long self0 = PssKiB("self");
        std::vector<std::unique_ptr<cef::BareWebView>> bare(kWindows);
        for (auto& b : bare) ReferenceRound(w, b);
        Settle();
        const long long self1 = PssKiB("self");
        std::set<std::string> referenceKids;
        for (const std::string& pid : Children())
            if (!before.count(pid)) referenceKids.insert(pid);
        std::vector<OpenWindow> windows(kWindows);
        for (auto& open : windows) ClientRound(w, open);
        Settle();
        const long long self2 = PssKiB("self");
        std::set<std::string> clientKids;
        for (const std::string& pid : Children())
            if (!before.count(pid) && !referenceKids.count(pid)) clientKids.insert(pid);
        const long long reference = self1 - self0 + SumPss(referenceKids);
        const long long client = self2 - self1 + SumPss(clientKids);
        state.counters["client_KiB_per_window"] = static_cast<double>(client) / kWindows;
        state.counters["reference_KiB_per_view"] = static_cast<double>(reference) / kWindows;
        state.counters["ratio"] = reference > 0 ? static_cast<double>(client) / reference : 0;
    }
}
BENCHMARK(BM_MainWindowMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the in-client browser window

// One page, whatever the path.
class ArticleHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit ArticleHandler(int) {}
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
        static const std::string page =
            "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Report</title></head><body style='font:14px "
            "sans-serif'><h1>Quarterly report</h1><p>" + std::string(200, 'x') + "</p></body></html>";
        response.setContentType("text/html; charset=utf-8");
        response.setContentLength(static_cast<std::streamsize>(page.size()));
        response.send() << page;
    }
};

struct Site {
    bool ok = false;
    kxtest::TestCertificate cert;
    std::unique_ptr<kxtest::PocoServer> server;
    std::string url;
    int unused = 0;
};

Site* SetupSite(World* w) {
    static Site* site = [w] {
        auto* s = new Site;
        std::string error;
        int port = 0;
        std::filesystem::create_directories(w->env->dir / "tls");
        if (!kxtest::TestCertificate::Make(std::string(w->env->dir / "tls"), "localhost", s->cert, &error)) return s;
        s->server = kxtest::PocoServer::Start(new kxtest::HandlerFactory<ArticleHandler, int>(s->unused), s->cert.certFile,
                                              s->cert.keyFile, 0, 4, &port, &error);
        if (!s->server) return s;
        s->url = "https://localhost:" + std::to_string(port) + "/report.html";
        SetTlsTrust(TlsTrust{s->cert.caFile, true});
        RegisterView<IBrowserView, CBrowserDlg>();
        kxbench::AtRunEnd([s] {
            s->server->StopAll();
            delete s;
        });
        s->ok = true;
        return s;
    }();
    return site;
}

// A browser window from the registry with the page loaded: the seconds from CreateView to its load end.
double BrowserRound(Site* site, IBrowserView*& view) {
    auto ended = std::make_shared<int>(0);
    const double seconds = kxbench::Seconds([&] {
        view = NewView<IBrowserView>();
        view->CreateView(0, 100);
        view->InitBrowserInfo(CString(), StringHelper::Utf8ToWide(site->url.c_str()), 0, 0);
        static_cast<CBrowserDlg*>(view)->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [ended](EventArgs* e) {
            auto* n = static_cast<EventWebViewNotify*>(e);
            if (n->name == u"OnLoadEnd") *ended = 1;
            if (n->name == u"OnLoadError") *ended = -1;
            if (g_waiting) g_waiting->Quit();
            return false;
        });
        RunUntil([&] { return *ended != 0; });
    });
    return *ended > 0 ? seconds : -1;
}

double BareBrowserRound(Site* site, std::unique_ptr<cef::BareWebView>& bare) {
    bool ok = false;
    const double seconds = kxbench::Seconds([&] {
        bare = std::make_unique<cef::BareWebView>(773, 593);
        ok = bare->AllowCertificate(site->cert.certFile, "localhost") && bare->Load(site->url, kTimeoutMs);
    });
    return ok ? seconds : -1;
}

void BM_BrowserWindowCreateToHttpsLoadEnd(benchmark::State& state) {
    World* w = Setup();
    Site* site = w->ok ? SetupSite(w) : nullptr;
    if (!site || !site->ok) {
        state.SkipWithError("Xvfb, GTK, WebKit or the HTTPS server did not start");
        return;
    }
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            IBrowserView* view = nullptr;
            const double s = BrowserRound(site, view);
            if (view) view->CloseView();
            ok = ok && s >= 0;
            return s < 0 ? 0 : s;
        },
        [&]() -> double {
            std::unique_ptr<cef::BareWebView> bare;
            const double s = BareBrowserRound(site, bare);
            ok = ok && s >= 0;
            return s < 0 ? 0 : s;
        });
    if (!ok) state.SkipWithError("a page did not load");
}
BENCHMARK(BM_BrowserWindowCreateToHttpsLoadEnd)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_BrowserWindowMemory(benchmark::State& state) {
    World* w = Setup();
    Site* site = w->ok ? SetupSite(w) : nullptr;
    if (!site || !site->ok) {
        state.SkipWithError("Xvfb, GTK, WebKit or the HTTPS server did not start");
        return;
    }
    IBrowserView* warm = nullptr;
    std::unique_ptr<cef::BareWebView> warmBare;
    if (BrowserRound(site, warm) < 0 || BareBrowserRound(site, warmBare) < 0) {
        if (warm) warm->CloseView();
        state.SkipWithError("a page did not load");
        return;
    }
    constexpr int kWindows = 3;
    for (auto _ : state) {
        const std::set<std::string> before = Children();
        const long long self0 = PssKiB("self");
        std::vector<std::unique_ptr<cef::BareWebView>> bare(kWindows);
        for (auto& b : bare) BareBrowserRound(site, b);
        Settle();
        const long long self1 = PssKiB("self");
        std::set<std::string> referenceKids;
        for (const std::string& pid : Children())
            if (!before.count(pid)) referenceKids.insert(pid);
        std::vector<IBrowserView*> windows(kWindows, nullptr);
        for (auto& view : windows) BrowserRound(site, view);
        Settle();
        const long long self2 = PssKiB("self");
        std::set<std::string> clientKids;
        for (const std::string& pid : Children())
            if (!before.count(pid) && !referenceKids.count(pid)) clientKids.insert(pid);
        const long long reference = self1 - self0 + SumPss(referenceKids);
        const long long client = self2 - self1 + SumPss(clientKids);
        state.counters["client_KiB_per_window"] = static_cast<double>(client) / kWindows;
        state.counters["reference_KiB_per_view"] = static_cast<double>(reference) / kWindows;
        state.counters["ratio"] = reference > 0 ? static_cast<double>(client) / reference : 0;
        for (IBrowserView* view : windows)
            if (view) view->CloseView();
    }
    warm->CloseView();
}
BENCHMARK(BM_BrowserWindowMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- 1,000 conversation rows

constexpr int kRows = 1000;

std::vector<ConvListItem> Rows() {
    std::vector<ConvListItem> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
        ConvListItem& r = rows[i];
        const std::u16string n = StringHelper::Utf8ToWide(std::to_string(i).c_str());
        r.id = u"conv" + n + u"@kx.test";
        r.title = u"会话 " + n;
        r.text = u"最后一条消息 " + n + u" <b>&</b>";
        r.time = u"12:" + n.substr(0, 2);
        r.unread = i % 7 == 0 ? i % 130 : 0;
        r.top = i < 3;
        r.mentioned = i % 50 == 0;
    }
    return rows;
}

// The rows' HTML by plain concatenation, the texts escaped beforehand: the same text the builder makes.
struct Concatenated {
    std::vector<std::u16string> ids, titles, texts, times, unread;
};
Concatenated Prepare(const std::vector<ConvListItem>& rows) {
    Concatenated c;
    for (const ConvListItem& r : rows) {
        c.ids.push_back(HtmlHelper::EscapeJsonUnicode(r.id).Str());
        c.titles.push_back(HtmlHelper::EscapeJsonUnicode(r.title).Str());
        c.texts.push_back(HtmlHelper::EscapeJsonUnicode(r.text).Str());
        c.times.push_back(HtmlHelper::EscapeJsonUnicode(r.time).Str());
        std::u16string unread;
        if (r.unread >= 100) unread = u"<em class=\"cls_unread\">...</em>";
        else if (r.unread > 0) unread = u"<em class=\"cls_unread\">" + StringHelper::Utf8ToWide(std::to_string(r.unread).c_str()) + u"</em>";
        c.unread.push_back(unread);
    }
    return c;
}
std::vector<std::u16string> ConcatenatedScripts(const std::vector<ConvListItem>& rows, const Concatenated& c) {
    static const std::u16string tabs = u"\t\t\t\t\t\t\t\t\t", end = u"\t\t\t\t\t\t\t\t";
    std::vector<std::u16string> scripts;
    std::u16string skeleton = u"initConvList('";
    for (std::size_t i = 0; i < rows.size(); ++i)
        skeleton += u"<a href=\"javascript:void(0)\" class=\"" + c.ids[i] +
                    u"\" ondblclick=\"onDbClickConv(this)\" oncontextmenu=\"onRClickConv(this)\">" + tabs +
                    u"<img src=\"\" class=\"headIcon\" style=\"visibility:hidden;\">" + tabs +
                    u"<h4><div class=\"conv_title\"></div><em></em></h4>" + tabs + u"<p></p>" + end + u"</a>";
    scripts.push_back(skeleton + u"')");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ConvListItem& r = rows[i];
        std::u16string text = c.texts[i];
        if (r.mentioned) text = u"<span style=\"color:red;\">[@]</span>" + text;
        scripts.push_back(u"updateConvList('" + r.id.Str() + u"', '<a href=\"javascript:void(0)\" class=\"" + c.ids[i] +
                          (r.top ? u"\" style=\"background: #fbf7e3;\"" : u"\"") +
                          u" ondblclick=\"onDbClickConv(this)\" oncontextmenu=\"onRClickConv(this)\">" + tabs +
                          u"<img src=\"\" class=\"headIcon\" style=\"border-radius:0px;\">" + tabs +
                          u"<h4><div class=\"conv_title\">" + c.titles[i] + u"</div><em>" + c.times[i] + u"</em></h4>" +
                          tabs + u"<p>" + text + u"</p>" + c.unread[i] + end + u"</a>')");
    }
    return scripts;
}


const char16_t* const kPainted = u"requestAnimationFrame(function () { requestAnimationFrame(function () { main.Done(); }); })";

void BM_MainPageThousandConversationRows(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    OpenWindow open;
    if (ClientRound(w, open) < 0) {
        state.SkipWithError("the main page did not load");
        return;
    }
    CMainDlg* dlg = open.window;
    dlg->Show(true);  // a page paints (and runs its animation frames) only when shown
    int done = 0;
    dlg->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [&done](EventArgs* e) {
        if (static_cast<EventWebViewNotify*>(e)->name == u"Done") ++done;
        if (g_waiting) g_waiting->Quit();
        return false;
    });
    auto painted = [&] {
        const int before = done;
        dlg->RunJavaScript(kPainted);
        return RunUntil([&] { return done > before; });
    };
    const std::vector<ConvListItem> rows = Rows();
    const Concatenated prepared = Prepare(rows);
    const std::vector<ImMessageRecord> groups{ImMessageRecord{0, 0, [&] {
        std::vector<CString> ids;
        for (const auto& r : rows) ids.push_back(r.id);
        return ids;
    }(), u"", u""}};
    // the same text on both sides (the view turns no line break here)
    std::vector<std::u16string> same = ConcatenatedScripts(rows, prepared);
    bool ok = same.front() == u"initConvList('" + HtmlListBuilder::MakeConvList(groups).Str() + u"')" &&
              same[1].find(HtmlListBuilder::MakeConvItem(rows[0]).Str()) != std::u16string::npos;

    double buildClient = 0, buildReference = 0, paintClient = 0, paintReference = 0, gap = 0, held = 0, idleGap = 0;
    std::unique_ptr<cef::BareWebView> bare = std::make_unique<cef::BareWebView>(320, 640);
    ok = ok && bare->Load("file://" + w->page, kTimeoutMs);
    std::string bareScript;
    for (const auto& script : same) bareScript += StringHelper::CStringToUtf8(CString(script)) + ";";
    bareScript += "requestAnimationFrame(function () { requestAnimationFrame(function () { webkit.messageHandlers.kx.postMessage('Ping'); }); })";
    int rounds = 0;
    for (auto _ : state) {
        ++rounds;
        // built and sent: the builders through the view against concatenation handed to the same web view
        const double client = kxbench::Seconds([&] {
            dlg->InitConvList(groups);
            dlg->UpdateConvList(rows);
        });
        ok = ok && painted();
        const double reference = kxbench::Seconds([&] {
            for (const auto& script : ConcatenatedScripts(rows, prepared)) dlg->WebView()->ExecuteJavaScript(script);
        });
        ok = ok && painted();
        buildClient += client;
        buildReference += reference;
        // from the skeleton call to the rows painted; the UI thread's longest gap while the page takes them
        // (after the calls were handed over) and the time the calls themselves held it
        double sent = 0;
        paintClient += kxbench::Seconds([&] {
            sent = kxbench::Seconds([&] {
                dlg->InitConvList(groups);
                dlg->UpdateConvList(rows);
            });
            kxbench::GapWatch watch;
            ok = ok && painted();
            gap = std::max(gap, watch.longestMs);
        });
        held = std::max(held, sent * 1e3);
        {
            // the same wait with nothing to do: what the machine's own load makes of the timer
            kxbench::GapWatch watch;
            RunUntil([start = std::chrono::steady_clock::now()] {
                return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(400);
            });
            idleGap = std::max(idleGap, watch.longestMs);
        }
        paintReference += kxbench::Seconds([&] {
            ok = ok && bare->RoundTrip(bareScript, "webkit.messageHandlers.kx.postMessage('Pong')", kTimeoutMs);
        });
        state.SetIterationTime(client);
    }
    if (!ok) {
        state.SkipWithError("a page did not answer, or the two sides' HTML differ");
        return;
    }
    state.counters["build_send_ms"] = buildClient / rounds * 1e3;
    state.counters["concat_send_ms"] = buildReference / rounds * 1e3;
    state.counters["ratio_build_send"] = buildClient / buildReference;
    state.counters["paint_ms"] = paintClient / rounds * 1e3;
    state.counters["bare_paint_ms"] = paintReference / rounds * 1e3;
    state.counters["ratio_paint"] = paintClient / paintReference;
    // goal: below 16 ms
    state.counters["ui_gap_while_page_works_ms"] = gap;
    state.counters["ui_gap_idle_ms"] = idleGap;
    state.counters["ratio_ui_gap"] = idleGap > 0 ? gap / idleGap : 0;
    state.counters["ui_held_by_the_calls_ms"] = held;
}
BENCHMARK(BM_MainPageThousandConversationRows)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
