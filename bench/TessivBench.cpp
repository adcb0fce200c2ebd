// Tessiv, the browser host, on an Xvfb of the run's own:
// - click to page drawn: the Kestrix program with the real Tessiv beside it, signed in as alice to the test
//   company server; the time from the XTEST click on "审批" in her applications tab to Tessiv's window
//   showing the application's page (its blue header drawn on the screen), against kx_bare_login_page (a bare
//   WebKitWebView program) started and loading the same page to the same point, in alternating rounds; the
//   window is closed between rounds (the page's own "exitWebApp"); the first of each side is not counted;
// - memory: Tessiv with that one window, its engine's processes included (VmRSS summed), against the bare
//   program showing the same page with its engine's processes, each once it has shown the page and settled;
// - a page request's round trip: this process as the client (its pipes, a link, a stand-in of the main
//   window answering "OnGetLanguage" as the browser presenter does) with the real Tessiv showing a page that
//   asks 200 times, each timed by the page from the call to its callback, against the same page in the
//   client's own browser window in this process answered the same way; medians, 99th percentiles, ratio.
// The counter "ratio" is Tessiv's figure over the reference's.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "UI/UIApplication.h"
#include "View/BrowserDlg/BrowserDlg.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RoundStats.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/SeparateBrowserInterface/MainWindowStandIn.h"
#include "tests/server/PocoServer.h"
#include "tests/server/TestCertificate.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/ProcessTable.h"
// Last: Xlib's macros.
#include "tests/View/Login/ClientOnScreen.h"
#undef None  // Xlib's, in the way of AppEnvironment::Threads::None below

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 120000;
constexpr const char* kOa = "\xE5\xAE\xA1\xE6\x89\xB9";  // "审批"
// The main window's applications tab (from the right of its tab bar) and its first application; in
// Tessiv's window the page's origin; in the page its header (#2d7ff9) and its button "退出审批".
constexpr POINT kOaApp{160, 192};
constexpr POINT kPage{8, 68};
constexpr POINT kHeader{200, 20};
constexpr POINT kExit{550, 223};
constexpr std::uint32_t kHeaderBlue = 0x2D7FF9;
constexpr std::uint32_t kOaIconRed = 0xFF0000;
constexpr int kRoundTrips = 200;

// Whether the window's pixel at (x, y) is close to `rgb`.
bool Shows(kxtest::ClientOnScreen& screen, Window w, POINT at, std::uint32_t rgb) {
    SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
    shot.Attach(screen.Picture(w));
    if (!shot || at.x >= shot->Width() || at.y >= shot->Height()) return false;
    const std::uint32_t p = shot->Pixels()[at.y * shot->Width() + at.x];
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) > 16) return false;
    return true;
}

// The process and every process below it.
std::vector<long> Tree(long root) {
    std::vector<long> all{root};
    for (std::size_t i = 0; i < all.size(); ++i)
        for (long child : ChildProcesses(all[i])) all.push_back(child);
    return all;
}

long TreeRssKiB(long root) {
    long total = 0;
    for (long pid : Tree(root)) total += std::max(0L, StatusKiB("VmRSS", std::to_string(pid)));
    return total;
}

// ---- the program and the bare program

struct Road {
    bool ok = false;
    TempDir dir;
    std::unique_ptr<kxtest::TestServer> server;
    kxtest::ClientOnScreen client;
    Window main = 0;
    std::string url;

    bool Start() {
        std::string error;
        server = std::make_unique<kxtest::TestServer>(dir.path());
        if (!server->Start(&error) || !client.Prepare(true, &error, server.get()) || !client.LinkBrowserHost()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        url = server->AppsUrl() + "/oa";
        if (!client.Start()) return false;
        main = client.SignIn("alice", "alice-secret", kWaitMs);
        // the applications tab showing "审批" (its red icon) once the companies' applications have come
        const auto listed = [&] {
            if (Shows(client, main, kOaApp, kOaIconRed)) return true;
            client.Click(main, client.Width(main) * 7 / 8, client.Height(main) - 25);
            return false;
        };
        return ok = main && client.WaitUntil([&] { return client.HostPid() != 0; }, kWaitMs) && client.WaitUntil(listed, kWaitMs);
    }
    ~Road() {
        client.Stop();
        if (const pid_t host = client.HostPid()) ::kill(host, SIGKILL);
    }
    Window OaWindow() { return client.FindHostWindowWhere([](const std::string& t) { return t == kOa; }); }
    // The click on "审批" to its page's header drawn in Tessiv's window; the window stays open.
    double ClickToPageDrawn() {
        client.Click(main, client.Width(main) * 7 / 8, client.Height(main) - 25);  // the applications tab
        Window oa = 0;
        const auto start = Clock::now();
        client.Click(main, kOaApp.x, kOaApp.y, false);
        const POINT header{kPage.x + kHeader.x, kPage.y + kHeader.y};
        const bool drawn =
            client.WaitUntil([&] { return (oa = OaWindow()) != 0 && Shows(client, oa, header, kHeaderBlue); }, kWaitMs);
        return drawn ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
    }
    // The page's own exit closes the window.
    bool CloseOa() {
        const Window oa = OaWindow();
        if (!oa) return true;
        client.Click(oa, kPage.x + kExit.x, kPage.y + kExit.y, false);
        return client.WaitUntil([&] { return OaWindow() == 0; }, kWaitMs);
    }
    // The bare program started to the same page's header drawn; it is left running in *bare.
    double BareToPageDrawn(std::unique_ptr<kxtest::ChildProcess>& bare) {
        bare = std::make_unique<kxtest::ChildProcess>();
        const auto start = Clock::now();
        if (!bare->Start({KX_BARE_LOGIN_PAGE, url, "--cert=" + server->Certificate().certFile, "--host=localhost",
                          "--size=760x512", "--stay"}))
            return -1;
        const pid_t pid = bare->Pid();
        const bool drawn = client.WaitUntil([&] {
            const Window w = client.FindTopLevel([&](Window, pid_t owner) { return owner == pid; });
            return w && Shows(client, w, kHeader, kHeaderBlue);
        }, kWaitMs);
        return drawn ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
    }
    static void End(std::unique_ptr<kxtest::ChildProcess>& bare) {
        if (!bare) return;
        bare->Signal(SIGKILL);
        bare->Wait(kWaitMs);
        bare.reset();
    }
};

Road* g_road = nullptr;

Road* Ready(benchmark::State& state) {
    if (!g_road) {
        if (!kxbench::StartGtkOnXvfb("1280x1024x24")) {
            state.SkipWithError("Xvfb or GTK did not start");
            return nullptr;
        }
        g_road = new Road;
        kxbench::AtRunEnd([] {
            delete g_road;
            g_road = nullptr;
        });
        g_road->Start();
    }
    if (!g_road->ok) state.SkipWithError("the test company server, the program or Tessiv did not start");
    return g_road->ok ? g_road : nullptr;
}

void BM_ClickToPageDrawnInTessiv(benchmark::State& state) {
    Road* road = Ready(state);
    if (!road) return;
    std::unique_ptr<kxtest::ChildProcess> bare;
    // the first of each side: the engine's caches and the program's first window
    const bool warm = road->ClickToPageDrawn() >= 0 && road->CloseOa() && road->BareToPageDrawn(bare) >= 0;
    Road::End(bare);
    if (!warm) {
        state.SkipWithError("a first page was not drawn");
        return;
    }
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            const double s = road->ClickToPageDrawn();
            ok = ok && s >= 0 && road->CloseOa();
            return std::max(s, 0.0);
        },
        [&]() -> double {
            const double s = road->BareToPageDrawn(bare);
            Road::End(bare);
            ok = ok && s >= 0;
            return std::max(s, 0.0);
        });
    if (!ok) state.SkipWithError("a page was not drawn");
}
BENCHMARK(BM_ClickToPageDrawnInTessiv)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

void BM_TessivMemoryWithOneWindow(benchmark::State& state) {
    Road* road = Ready(state);
    if (!road) return;
    for (auto _ : state) {
        std::unique_ptr<kxtest::ChildProcess> bare;
        if (road->ClickToPageDrawn() < 0 || road->BareToPageDrawn(bare) < 0) {
            Road::End(bare);
            state.SkipWithError("a page was not drawn");
            return;
        }
        road->client.WaitUntil([] { return false; }, 3000);  // both settle
        const long tessiv = TreeRssKiB(road->client.HostPid());
        const long reference = TreeRssKiB(bare->Pid());
        state.SetIterationTime(1);
        state.counters["tessiv_KiB"] = static_cast<double>(tessiv);
        state.counters["reference_KiB"] = static_cast<double>(reference);
        state.counters["ratio"] = reference ? static_cast<double>(tessiv) / static_cast<double>(reference) : 0;
        Road::End(bare);
        road->CloseOa();
    }
}
BENCHMARK(BM_TessivMemoryWithOneWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- a page request's round trip

// The page that asks: kRoundTrips requests "OnGetLanguage", each timed from its call to its callback; the
// times (ms) go back as the text of one "OnOpenContactItem".
std::string RoundTripPage() {
    return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>rtt</title></head><body><script>"
           "var times=[],n=0,t0=0;"
           "function next(){t0=performance.now();window.browser.OnGetLanguage('','rt'+n);}"
           "window.exeCallback=function(r,id){times.push(performance.now()-t0);"
           "if(++n<" + std::to_string(kRoundTrips) + ")next();else window.browser.OnOpenContactItem(times.join(','));};"
           "window.addEventListener('load',function(){setTimeout(next,300);});"
           "</script></body></html>";
}

class RoundTripHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit RoundTripHandler(int&) {}
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
        const std::string body = RoundTripPage();
        response.setContentType("text/html; charset=utf-8");
        response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.send() << body;
    }
};

// The reply the client gives the page, as the web bridge writes it.
const char16_t* const kLanguageReply = uR"({"errCode":0,"errMsg":"","language":"zh-CN","result":"true"})";

struct Side {
    std::vector<double> ms;
    bool done = false;
    void OnEvent(int code, void* argument) {
        if (code != BrowserPresenter::OpenContactItem || !argument) return;
        std::stringstream times(StringHelper::CStringToUtf8(*static_cast<CString*>(argument)));
        for (std::string t; std::getline(times, t, ',');) ms.push_back(std::atof(t.c_str()));
        done = true;
    }
};

struct LinkAnswers {
    CSeparateBrowserInterface* link = nullptr;
    void OnEvent(int code, void* argument) {
        if (code == BrowserPresenter::GetLanguage && argument) link->ExeCallbackList(kLanguageReply, *static_cast<CString*>(argument));
    }
};

struct WindowAnswers {
    SOUI::CBrowserDlg* dlg = nullptr;
    void OnEvent(int code, void* argument) {
        if (code == BrowserPresenter::GetLanguage && argument) dlg->ExeCallbackList(kLanguageReply, *static_cast<CString*>(argument));
    }
};

void Report(benchmark::State& state, const char* name, std::vector<double> ms) {
    std::vector<long long> ns;
    for (double m : ms) ns.push_back(static_cast<long long>(m * 1e6));
    state.counters[std::string(name) + "_median_ms"] = kxbench::Median(ms);
    state.counters[std::string(name) + "_p99_ms"] = kxbench::Percentile(ns, 0.99);
}

void BM_PageRequestRoundTrip(benchmark::State& state) {
    if (!Ready(state)) return;  // the run's Xvfb and GTK
    AppEnvironment env;
    namespace fs = std::filesystem;
    fs::create_symlink(KX_TESSIV, env.dir / "App/bin/Tessiv");
    fs::create_directories(env.dir / "App/res");
    for (const char* dir : {"icon", "web"})
        fs::copy(std::string(KX_SOURCE_DIR "/res/") + dir, env.dir / ("App/res/" + std::string(dir)), fs::copy_options::recursive);
    kxtest::TestCertificate cert;
    std::string error;
    fs::create_directories(env.dir / "tls");
    int unused = 0, port = 0;
    std::unique_ptr<kxtest::PocoServer> server;
    if (kxtest::TestCertificate::Make(env.dir / "tls", "localhost", cert, &error))
        server = kxtest::PocoServer::Start(new kxtest::HandlerFactory<RoundTripHandler, int>(unused), cert.certFile,
                                           cert.keyFile, 0, 4, &port, &error);
    if (!server) {
        state.SkipWithError(error.c_str());
        return;
    }
    env.WriteAppConfig("[BasicInfo]\r\nTlsCaFile=" + cert.caFile + "\r\n");
    SetTlsTrust(TlsTrust{cert.caFile, true});
    const CString url = StringHelper::Utf8ToCString(("https://localhost:" + std::to_string(port) + "/rtt.html").c_str());
    RegisterModuleOf<IConfig, CConfig>();
    env.LoadModules<AppEnvironment::Threads::None>();
    UIApplication::GetInstance()->Init();

    std::vector<double> tessivMs, windowMs;
    for (auto _ : state) {
        {  // Tessiv, through the pipes
            ClearBrowserHostMaps();
            MainWindowStandIn window;
            CSeparateBrowserInterface link;
            Side side;
            LinkAnswers answers{&link};
            link.EventSignal.Connect(&answers, &LinkAnswers::OnEvent);
            link.EventSignal.Connect(&side, &Side::OnEvent);
            link.CreateView(0, u"rtt");
            link.InitBrowserInfo(CString(), url, 0, 0);
            win32::RunLoopUntil([&] { return side.done; }, kWaitMs);
            tessivMs.insert(tessivMs.end(), side.ms.begin(), side.ms.end());
            link.CloseView();
        }
        {  // the client's own browser window, in this process
            auto* dlg = new SOUI::CBrowserDlg;
            dlg->CreateView(0, 100);
            Side side;
            WindowAnswers answers{dlg};
            dlg->EventSignal.Connect(&answers, &WindowAnswers::OnEvent);
            dlg->EventSignal.Connect(&side, &Side::OnEvent);
            dlg->InitBrowserInfo(CString(), url, 0, 0);
            win32::RunLoopUntil([&] { return side.done; }, kWaitMs);
            windowMs.insert(windowMs.end(), side.ms.begin(), side.ms.end());
            dlg->CloseView();
        }
        state.SetIterationTime(1);
    }
    Report(state, "tessiv", tessivMs);
    Report(state, "window", windowMs);
    state.counters["ratio"] = kxbench::Median(windowMs) > 0 ? kxbench::Median(tessivMs) / kxbench::Median(windowMs) : 0;
    state.counters["requests"] = static_cast<double>(tessivMs.size());
    if (tessivMs.empty() || windowMs.empty()) state.SkipWithError("a side's page did not answer");
    UIApplication::GetInstance()->Uninit();
    UIApplication::DestroyInstance();
    server->StopAll();
}
BENCHMARK(BM_PageRequestRoundTrip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
