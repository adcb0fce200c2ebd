// Tessiv's browser window on an Xvfb of the run's own: an HTTPS page's load in its web view to the load
// end, against a bare WebKitWebView in a GTK window of its own loading the same page, in alternating
// rounds; and a long page scrolled by the wheel (XTEST, 60 steps a second) with the watermark shown
// against hidden, in alternating rounds: the UI thread's processor time per page frame (the frame time
// the layer can add to), the page's own frame interval, and the UI thread's longest gap with its own
// processor time in it.
#include <benchmark/benchmark.h>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/ModuleRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RoundStats.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiGapWatch.h"
#include "bench/UiWait.h"
#include "browser-host/BrowserDlg.h"
#include "browser-host/ModuleList.h"
#include "browser-host/SCefWebView.h"
#include "browser-host/SimpleApp.h"
#include "browser-host/UIApplication.h"
#include "platform/cef/Cef.h"
#include "platform/cef/testing/BareWebView.h"
#include "tests/server/PocoServer.h"
#include "tests/server/TestCertificate.h"
#include "tests/support/AppEnvironment.h"

// Last: Xlib's macros would clash with the headers above.
#include "tests/platform/soui/XtestInput.h"

namespace {

constexpr unsigned kTimeoutMs = 20000;
constexpr int kWheelSteps = 90;

// A report page and a long page of text and coloured blocks that counts its animation frames while asked
// (from its third at the top, which it tells).
std::string ReportPage() {
    std::string body;
    for (int i = 0; i < 40; ++i) body += "<p>Quarterly figures " + std::to_string(i) + ": " + std::string(300, 'x') + "</p>";
    return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Report</title></head><body style='font:14px sans-serif'>"
           "<h1>Quarterly report</h1>" + body + "</body></html>";
}
std::string LongPage() {
    std::string body;
    for (int i = 0; i < 400; ++i)
        body += "<div style='height:60px;background:hsl(" + std::to_string(i * 37 % 360) + ",60%,85%)'>Row " + std::to_string(i) +
                " — 第" + std::to_string(i) + "行 " + std::string(80, 'w') + "</div>";
    return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Long</title></head><body style='margin:0;font:14px sans-serif'>" +
           body +
           // each recording's own chain of frames (a frame still asked for by the last one counts nothing),
           // counted from its third, when the jump to the top has been drawn
           "<script>var frames=0,last=0,rec=0,t0=0;"
           "function tick(r,n){return function(t){if(r!==rec)return;if(n===2){t0=t;frames=0;browser.Started();}"
           "frames++;last=t;requestAnimationFrame(tick(r,n+1));};}"
           "window.startRec=function(){scrollTo(0,0);frames=0;requestAnimationFrame(tick(++rec,0));};"
           "window.stopRec=function(){++rec;browser.Frames(''+frames,''+(last-t0),''+scrollY);};"
           "</script></body></html>";
}

class SiteHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit SiteHandler(int) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        static const std::string report = ReportPage(), longPage = LongPage();
        const std::string& page = request.getURI().rfind("/long.html", 0) == 0 ? longPage : report;
        response.setContentType("text/html; charset=utf-8");
        response.set("Cache-Control", "no-store");
        response.setContentLength(static_cast<std::streamsize>(page.size()));
        response.send() << page;
    }
};

struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
    kxtest::TestCertificate cert;
    std::unique_ptr<kxtest::PocoServer> server;
    std::string origin;
    int unused = 0;
    tessiv::CBrowserDlg* dlg = nullptr;
    std::unique_ptr<cef::BareWebView> bare;
    int loads = 0, errors = 0, started = 0, frames = 0;
    std::vector<std::string> lastFrames;  // frames, milliseconds, scroll position
};

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        if (!kxbench::StartGtkOnXvfb("1280x1024x24")) return w;
        w->env = std::make_unique<AppEnvironment>();
        kxbench::AtRunEnd([w] {
            w->bare.reset();
            if (w->dlg) w->dlg->DestroyView();
            tessiv::UIApplication::GetInstance()->Uninit();
            tessiv::UIApplication::DestroyInstance();
            if (w->server) w->server->StopAll();
            w->env.reset();
            delete w;
        });
        std::string error;
        int port = 0;
        std::filesystem::create_directories(w->env->dir / "tls");
        if (!kxtest::TestCertificate::Make(w->env->dir / "tls", "localhost", w->cert, &error)) return w;
        w->env->WriteAppConfig("[BasicInfo]\r\nTlsCaFile=" + w->cert.caFile + "\r\n");
        w->server = kxtest::PocoServer::Start(new kxtest::HandlerFactory<SiteHandler, int>(w->unused), w->cert.certFile,
                                              w->cert.keyFile, 0, 4, &port, &error);
        if (!w->server) return w;
        w->origin = "https://localhost:" + std::to_string(port);
        tessiv::RegisterStaticModules();
        ModuleRegistry::Instance().LoadAll();
        if (!CefInitialize(CefMainArgs(), tessiv::SimpleApp::Configure(tessiv::ProgramFolder(), u"6.3.1"), nullptr)) return w;
        tessiv::UIApplication::GetInstance()->Init();
        w->dlg = new tessiv::CBrowserDlg("bench");
        w->dlg->CreateView(0, 100);
        if (!w->dlg->WebView()) return w;
        w->dlg->WebView()->SubscribeEvent(SOUI::EVT_WEBVIEW_NOTIFY, [w](SOUI::EventArgs* e) {
            auto* n = static_cast<SOUI::EventWebViewNotify*>(e);
            if (n->name == u"OnLoadEnd") ++w->loads;
            else if (n->name == u"OnLoadError") ++w->errors;
            else if (n->name == u"Started") ++w->started;
            else if (n->name == u"Frames") {
                w->lastFrames.clear();
                for (const auto& a : n->args) w->lastFrames.push_back(StringHelper::CStringToUtf8(a));
                ++w->frames;
            } else {
                return false;
            }
            kxbench::WakeUiWait();
            return false;
        });
        w->bare = std::make_unique<cef::BareWebView>(772, 592);
        if (!w->bare->AllowCertificate(w->cert.certFile, "localhost")) return w;
        w->ok = true;
        return w;
    }();
    return world;
}

bool TessivLoad(World* w, const std::string& path) {
    const int before = w->loads;
    w->dlg->WebView()->LoadUrl(StringHelper::Utf8ToWide((w->origin + path).c_str()));
    return kxbench::RunUntil(w->loads, before, kTimeoutMs) && w->errors == 0;
}

void BM_TessivHttpsLoadToLoadEnd(benchmark::State& state) {
    World* w = Setup();
    // each side's first load meets the certificate and the engine's start: a round of each before
    if (!w->ok || !TessivLoad(w, "/report.html") || !w->bare->Load(w->origin + "/report.html", kTimeoutMs)) {
        state.SkipWithError("Xvfb, GTK, WebKit or the HTTPS server did not start");
        return;
    }
    bool ok = true;
    int round = 0;
    std::vector<double> client, reference;
    kxbench::SideBySide(
        state, 1,
        [&] {
            const std::string path = "/report.html?" + std::to_string(++round);
            const double s = kxbench::Seconds([&] { ok = TessivLoad(w, path) && ok; });
            client.push_back(s);
            return s;
        },
        [&] {
            const std::string path = "/report.html?" + std::to_string(++round);
            const double s = kxbench::Seconds([&] { ok = w->bare->Load(w->origin + path, kTimeoutMs) && ok; });
            reference.push_back(s);
            return s;
        });
    if (!ok) state.SkipWithError("a load did not end");
    const double cm = kxbench::Median(client), rm = kxbench::Median(reference);
    state.counters["client_median_ms"] = cm * 1e3;
    state.counters["reference_median_ms"] = rm * 1e3;
    state.counters["median_ratio"] = rm > 0 ? cm / rm : 0;
}
BENCHMARK(BM_TessivHttpsLoadToLoadEnd)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// One scroll of the long page by the wheel: the UI thread's processor seconds per page frame, the page's
// frame interval in milliseconds, and the UI thread's longest gap with its own processor time in it; false
// when the page did not answer or did not scroll.
struct Scroll {
    double uiCpuPerFrameMs = 0, frameMs = 0, longestGapMs = 0, longestGapCpuMs = 0;
};
bool ScrollOnce(World* w, souitest::XtestInput& input, Scroll& out) {
    tessiv::SCefWebView* view = w->dlg->WebView();
    // the page back at its top and drawn (and the watermark's change) before the wheel turns
    const int started = w->started;
    view->ExecuteJavaScript(u"startRec()");
    if (!kxbench::RunUntil(w->started, started, kTimeoutMs)) return false;
    kxbench::GapWatch gaps;
    const double cpu = kxbench::GapWatch::ThreadCpuMs();
    // a wheel step each 16 ms from the UI thread's own loop, then a moment for the last frames
    static int steps = 0;
    static souitest::XtestInput* wheel = nullptr;
    steps = 0;
    wheel = &input;
    int done = 0;
    UINT_PTR timer = SetTimer(nullptr, 0, 16, [](HWND, UINT, UINT_PTR, DWORD) {
        if (steps++ < kWheelSteps) {
            wheel->Button(5, true);
            wheel->Button(5, false);
        }
    });
    SOUI::SMessageLoop settle;
    kxbench::UiWaitLoop() = &settle;
    UINT_PTR end = SetTimer(nullptr, 0, kWheelSteps * 16 + 300, [](HWND, UINT, UINT_PTR, DWORD) { kxbench::WakeUiWait(); });
    settle.Run();
    kxbench::UiWaitLoop() = nullptr;
    KillTimer(nullptr, end);
    KillTimer(nullptr, timer);
    (void)done;
    const int before = w->frames;
    view->ExecuteJavaScript(u"stopRec()");
    if (!kxbench::RunUntil(w->frames, before, kTimeoutMs) || w->lastFrames.size() != 3) return false;
    const double frames = std::atof(w->lastFrames[0].c_str()), ms = std::atof(w->lastFrames[1].c_str());
    if (frames < 2 || std::atof(w->lastFrames[2].c_str()) <= 0) return false;  // it did not scroll
    out.uiCpuPerFrameMs = (kxbench::GapWatch::ThreadCpuMs() - cpu) / frames;
    out.frameMs = ms / (frames - 1);
    out.longestGapMs = gaps.longestMs;
    out.longestGapCpuMs = gaps.longestCpuMs;
    return true;
}

// Whether the X window under the pointer is Tessiv's window or one inside it (the wheel goes there).
bool PointerOverTessiv(World* w, souitest::XtestInput& input) {
    const Window tessiv = w->dlg->GetNative() ? static_cast<Window>(w->dlg->GetNative()->DesktopId()) : 0;
    Display* d = input.Get();
    input.Sync();
    Window at = DefaultRootWindow(d), root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned keys = 0;
    for (int depth = 0; depth < 16 && XQueryPointer(d, at, &root, &child, &rx, &ry, &wx, &wy, &keys) && child; ++depth) {
        if (child == tessiv) return true;
        at = child;
    }
    return false;
}

void BM_TessivWheelScrollWatermarkShownAgainstHidden(benchmark::State& state) {
    World* w = Setup();
    souitest::XtestInput input(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    if (!w->ok || !input.Ok()) {
        state.SkipWithError("Xvfb, GTK, WebKit or the HTTPS server did not start");
        return;
    }
    // The reference's bare window came up after Tessiv's, over it where the pointer goes: Tessiv's window
    // is brought forward (the load's loop sends that on), and the wheel turned only over its page.
    w->dlg->ActiveWindow();
    if (!TessivLoad(w, "/long.html")) {
        state.SkipWithError("the long page did not load");
        return;
    }
    const RECT win = w->dlg->GetWindowRect(), page = w->dlg->WebView()->GetClientRect();
    input.MoveTo(win.left + page.left + 200, win.top + page.top + 200);
    if (!PointerOverTessiv(w, input)) {
        state.SkipWithError("another window lies over Tessiv's page");
        return;
    }
    w->dlg->SetWatermarkText(u"alice 水印 1234");
    bool ok = true;
    std::vector<double> shownCpu, hiddenCpu, shownFrame, hiddenFrame;
    Scroll shownGap, hiddenGap;  // the round with the longest gap of each side
    kxbench::SideBySide(
        state, 1,
        [&] {
            w->dlg->SetWatermarkVisible(true);
            Scroll s;
            ok = ScrollOnce(w, input, s) && ok;
            shownCpu.push_back(s.uiCpuPerFrameMs);
            shownFrame.push_back(s.frameMs);
            if (s.longestGapMs > shownGap.longestGapMs) shownGap = s;
            return s.uiCpuPerFrameMs / 1e3;
        },
        [&] {
            w->dlg->SetWatermarkVisible(false);
            Scroll s;
            ok = ScrollOnce(w, input, s) && ok;
            hiddenCpu.push_back(s.uiCpuPerFrameMs);
            hiddenFrame.push_back(s.frameMs);
            if (s.longestGapMs > hiddenGap.longestGapMs) hiddenGap = s;
            return s.uiCpuPerFrameMs / 1e3;
        });
    if (!ok) state.SkipWithError("a scroll did not come back");
    const double sc = kxbench::Median(shownCpu), hc = kxbench::Median(hiddenCpu);
    const double sf = kxbench::Median(shownFrame), hf = kxbench::Median(hiddenFrame);
    state.counters["ui_cpu_per_frame_shown_ms"] = sc;
    state.counters["ui_cpu_per_frame_hidden_ms"] = hc;
    state.counters["ui_cpu_per_frame_ratio"] = hc > 0 ? sc / hc : 0;
    state.counters["page_frame_shown_ms"] = sf;
    state.counters["page_frame_hidden_ms"] = hf;
    state.counters["page_frame_ratio"] = hf > 0 ? sf / hf : 0;
    state.counters["longest_gap_shown_ms"] = shownGap.longestGapMs;
    state.counters["longest_gap_hidden_ms"] = hiddenGap.longestGapMs;
    state.counters["longest_gap_cpu_shown_ms"] = shownGap.longestGapCpuMs;
    state.counters["longest_gap_cpu_hidden_ms"] = hiddenGap.longestGapCpuMs;
}
BENCHMARK(BM_TessivWheelScrollWatermarkShownAgainstHidden)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
