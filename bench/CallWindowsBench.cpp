// The call windows on an Xvfb of the run's own, over the scripted call controller and session:
// - a dialled number to its call window drawn (what the dial pad's call button reaches: the window made,
//   call.6.3.html loaded, the party and the first state sent, the page's next frame drawn), against a bare
//   WebKitWebView of the window's size loading call.6.3.html and running the same two calls to its next
//   frame drawn.
// - an incoming call's event 1, as the controller emits it to the main window's routing, to the popup
//   drawn (its first paint), against the popup's layout in a plain host window (no presenter, no routing)
//   shown and drawn.
// - the UI thread's longest gap in a connected call with both videos shown (stand-in stream windows for
//   the camera's and the peer's pictures), three seconds of it with the duration counting, against the
//   same window without videos.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/RecordingSound.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/CallPhone/CallNotifyPresenter.h"
#include "Presenter/CallPhone/CallPresenter.h"
#include "Presenter/Main/MainCalls.h"
#include "Presenter/Set/ThemePresenter.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/callphone/CallDlg.h"
#include "View/callphone/CallNotifyDlg.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RoundStats.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiGapWatch.h"
#include "bench/UiWait.h"
#include "common/Utility/JsString.h"
#include "platform/cef/testing/BareWebView.h"
#include "platform/win32/desktop/Desktop.h"
#include "tests/support/AppEnvironment.h"

// (named before Xlib comes with its macro "None")
constexpr AppEnvironment::Threads kManualThreads = AppEnvironment::Threads::Manual;

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/support/StandInWindows.h"

namespace {

using namespace SOUI;

constexpr unsigned kTimeoutMs = 20000;
constexpr const char16_t* kNumber = u"8002";
constexpr int kCallWidth = 640, kCallHeight = 475;
constexpr int kPopupWidth = 260, kPopupHeight = 150;
constexpr int kWatchedCallMs = 3000;
// The page's next frame drawn, reported through the page's binding.
constexpr const char16_t* kDrawnScript =
    u"requestAnimationFrame(function(){setTimeout(function(){kx.post('Drawn');},0);});";

struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
    std::unique_ptr<kxtest::StandInWindows> x;
    std::string page;
    int drawn = 0;
};

ScriptedCallCtrl& Calls() { return *ModuleSingleton<ScriptedCallCtrl>::s_instance; }

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        if (!kxbench::StartGtkOnXvfb("1280x1024x24")) return w;
        w->env = std::make_unique<AppEnvironment>();
        std::filesystem::create_directories(w->env->dir / "App/res");
        for (const char* dir : {"icon", "web", "image", "theme", "voice"})
            std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/") + dir, w->env->dir / ("App/res/" + std::string(dir)),
                                  std::filesystem::copy_options::recursive);
        w->page = w->env->dir / "App/res/web/call.6.3.html";
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        RegisterModuleOf<ISound, RecordingSound>();
        w->env->LoadModules<kManualThreads>();
        GetUserFolders().bareJid = u"alice@localhost";
        GetUserFolders().domain = u"localhost";
        UIApplication::GetInstance()->Init();
        RegisterView<ICallView, CCallDlg>();
        RegisterView<ICallNotifyView, CCallNotifyDlg>();
        ThemePresenter::GetInstance()->LoadBuildinThemes();
        ModuleSingleton<ScriptedUserSession>::s_instance->SignIn();
        Calls().sipRegistered = 1;
        Calls().callOutResult = 0;
        w->x = std::make_unique<kxtest::StandInWindows>();
        kxbench::AtRunEnd([w] {
            CallPresenter::CloseAll();
            w->x.reset();
            ThemePresenter::DestroyInstance();
            ViewRegistry::Instance().Reset();
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
            delete w;
        });
        w->ok = w->x->Ok();
        return w;
    }();
    return world;
}

// Lets closed windows and their presenters go (their timers).
void Drain(unsigned ms = 100) {
    int never = 0;
    kxbench::RunUntil(never, 0, ms);
}

// Asks for the next frame once the presenter has filled the loaded page (connected after it).
struct DrawnProbe {
    World* w = nullptr;
    CCallDlg* dlg = nullptr;
    void OnEvent(int code, void*) {
        if (code == ICallView::kPageLoaded) dlg->RunScript(kDrawnScript);
    }
};

void BM_DialledCallToCallWindowDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) return state.SkipWithError("Xvfb, GTK or WebKit did not start");
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            DrawnProbe probe{w, nullptr};
            const int before = w->drawn;
            const double seconds = kxbench::Seconds([&] {
                CallWindowParam param;
                param.type = CallWindowParam::kPlace;
                param.number = kNumber;
                CallPresenter::ShowCall(param);
                CallPresenter* presenter = CallPresenter::Find(kNumber);
                auto* dlg = presenter ? dynamic_cast<CCallDlg*>(presenter->GetView()) : nullptr;
                if (!dlg || !dlg->WebView()) {
                    ok = false;
                    return;
                }
                probe.dlg = dlg;
                dlg->EventSignal.Connect(&probe, &DrawnProbe::OnEvent);
                dlg->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [w](EventArgs* e) {
                    if (static_cast<EventWebViewNotify*>(e)->name != u"Drawn") return false;
                    ++w->drawn;
                    kxbench::WakeUiWait();
                    return true;
                });
                ok = kxbench::RunUntil(w->drawn, before, kTimeoutMs) && ok;
            });
            if (CallPresenter* presenter = CallPresenter::Find(kNumber)) {
                presenter->GetView()->EventSignal.Disconnect(&probe, &DrawnProbe::OnEvent);
                CallPresenter::Close(kNumber);
            }
            Drain();
            return seconds;
        },
        [&]() -> double {
            std::unique_ptr<cef::BareWebView> bare;
            // the presenter's two calls, as the bare page gets them
            const std::string script =
                StringHelper::CStringToUtf8(JsString::Call(u"InitCallInfo", {u"8002", u"", u"false", u"false", u"false"})) + ";" +
                StringHelper::CStringToUtf8(JsString::Call(u"UpdateCallState", {u"Calling", u"false", u"true"})) +
                ";requestAnimationFrame(function(){setTimeout(function(){webkit.messageHandlers.kx.postMessage('Ping');},0);});";
            return kxbench::Seconds([&] {
                bare = std::make_unique<cef::BareWebView>(kCallWidth, kCallHeight);
                ok = bare->Load("file://" + w->page, kTimeoutMs) &&
                     bare->RoundTrip(script, "webkit.messageHandlers.kx.postMessage('Pong')", kTimeoutMs) && ok;
            });
        });
    if (!ok) state.SkipWithError("a window or the page did not finish");
}
BENCHMARK(BM_DialledCallToCallWindowDrawn)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// Runs until the window has painted more than `before` times.
bool RunUntilPainted(SHostWnd* window, int before) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (window->GetPaintCount() <= before && std::chrono::steady_clock::now() < end) {
        int never = 0;
        kxbench::RunUntil(never, 0, 1);
    }
    return window->GetPaintCount() > before;
}

void BM_IncomingCallToPopupDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) return state.SkipWithError("Xvfb, GTK or WebKit did not start");
    MainCalls routing(nullptr);
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            CallInfo ringing;
            ringing.number = u"8001";
            ringing.event = kCallIncoming;
            const double seconds = kxbench::Seconds([&] {
                Calls().CallEvent.Emit(ringing);
                CallNotifyPresenter* popup = CallNotifyPresenter::Find(CallNotifyPresenter::kCall);
                auto* dlg = popup ? dynamic_cast<CCallNotifyDlg*>(popup->GetView()) : nullptr;
                ok = dlg && RunUntilPainted(dlg, 0) && ok;
            });
            CallNotifyPresenter::CloseCallNotify(CallNotifyPresenter::kCall);
            Drain();
            return seconds;
        },
        [&]() -> double {
            // the popup's layout alone, shown and painted once
            SHostWnd* bare = nullptr;
            const double seconds = kxbench::Seconds([&] {
                bare = new SHostWnd(u"LAYOUT:CallNotificationWindowLayout");
                bare->CreateEx(nullptr, WS_POPUP, WS_EX_TOOLWINDOW, 0, 0, kPopupWidth, kPopupHeight);
                bare->ShowWindow(SW_SHOWNOACTIVATE);
                ok = RunUntilPainted(bare, 0) && ok;
            });
            bare->DestroyWindow();
            delete bare;
            Drain();
            return seconds;
        });
    if (!ok) state.SkipWithError("a popup did not draw");
}
BENCHMARK(BM_IncomingCallToPopupDrawn)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// A connected call of kNumber with its window drawn; with `videos`, the camera's and the peer's stream
// windows shown in it (the peer's a second after it came, as the presenter waits).
bool ConnectedCall(World* w, bool videos) {
    CallWindowParam param;
    param.type = CallWindowParam::kPlace;
    param.number = kNumber;
    CallPresenter::ShowCall(param);
    CallPresenter* presenter = CallPresenter::Find(kNumber);
    auto* dlg = presenter ? dynamic_cast<CCallDlg*>(presenter->GetView()) : nullptr;
    if (!dlg) return false;
    RunUntilPainted(dlg, 0);
    Drain(500);  // its page loaded
    CallPresenter::OnCallState(kNumber, kCallConnected);
    if (videos) {
        const Window local = w->x->Create(0, 0, 320, 240, 0x3060A0);
        const Window remote = w->x->Create(0, 0, 640, 480, 0x60A030);
        CallPresenter::OnLocalVideoChanged(kNumber, true, win32::ForeignWindow(local));
        CallPresenter::OnRemoteVideoChanged(kNumber, true, win32::ForeignWindow(remote));
    }
    Drain(1500);
    return true;
}

void BM_CallUiGapWithBothVideos(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) return state.SkipWithError("Xvfb, GTK or WebKit did not start");
    bool ok = true;
    std::vector<double> gaps, referenceGaps;
    auto watched = [&](bool videos, std::vector<double>& out) -> double {
        if (!ConnectedCall(w, videos)) {
            ok = false;
            return 0;
        }
        double seconds = 0;
        {
            kxbench::GapWatch watch;
            seconds = kxbench::Seconds([&] { Drain(kWatchedCallMs); });
            out.push_back(watch.longestMs);
        }
        CallPresenter::Close(kNumber);
        Drain(300);
        return seconds;
    };
    kxbench::SideBySide(
        state, 1, [&]() -> double { return watched(true, gaps); }, [&]() -> double { return watched(false, referenceGaps); });
    state.counters["ui_gap_ms"] = kxbench::Median(gaps);
    state.counters["ui_gap_max_ms"] = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    state.counters["reference_gap_ms"] = kxbench::Median(referenceGaps);
    if (!ok) state.SkipWithError("a call window did not open");
}
BENCHMARK(BM_CallUiGapWithBothVideos)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
