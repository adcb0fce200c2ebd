// The conference window on an Xvfb of the run's own, over the scripted conference, call and session
// controllers with a conference of 120 members:
// - a member push (the controller's member-state signal) to the page redrawn with the new list (the
//   presenter's 100 ms coalescing, the whole record rebuilt, the member list written and sent, the page's
//   next frame drawn), against the refresh's record alone in the same run (the same presenter over a
//   recording window: the page's load runs the refresh at once).
// - the UI thread's longest gap while 10 volume pushes a second arrive for the 120 members (each member
//   one sample a push: 1,200 page calls a second), three seconds of it, against the same window without
//   pushes.
// - the popup's accept (the conference call answered: the main window's routing of event 8) to the
//   conference window drawn with its members, against a bare WebKitWebView of the window's size loading
//   conf.6.3.html and running the same InitConfInfo call.
// - the page's camera click (the button's own handler run in the page) to the local tile drawn in the
//   video window (the window made and placed beside the conference window, the camera's stream window
//   adopted and shown: viewable as the X server has it), against the call controller's LocalVideoSend with
//   the layer's window shown alone. The layer is the scripted controller handing out a stand-in X window
//   (unmapped, as the SIP layer makes its preview).
// - the UI thread's longest gap while that preview runs for a minute (another connection paints the
//   stand-in 30 times a second, as the SIP layer's own thread draws its frames), against the same
//   conference window for a minute without the camera (goal < 16 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Service/Ctrl_/testing/ScriptedConfCtrl.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/RecordingSound.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Base/MessageFragments.h"
#include "Presenter/Conf/ConfPresenter.h"
#include "Presenter/Conf/MultiVideoPresenter.h"
#include "Presenter/Conf/testing/RecordingConfView.h"
#include "Presenter/Main/MainCalls.h"
#include "Presenter/Set/ThemePresenter.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/Conf/ConfDlg.h"
#include "View/Video/RemoteVideoDlg.h"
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
constexpr const char16_t* kId = u"100";
constexpr int kMembers = 120;
constexpr int kConfWidth = 651, kConfHeight = 487;
constexpr int kWatchedMs = 3000;
constexpr int kPushesPerSecond = 10;
constexpr const char16_t* kDrawnScript =
    u"requestAnimationFrame(function(){setTimeout(function(){kx.post('Drawn');},0);});";

struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
    std::unique_ptr<kxtest::StandInWindows> x;
    std::string page;
    int drawn = 0;
};

// The conference window that reports each filled page's next frame.
class DrawnConfDlg : public CConfDlg {
public:
    static inline World* world = nullptr;
    void InitConfInfo(const ConfWindowInfo& info) override {
        CConfDlg::InitConfInfo(info);
        if (!PageLoaded() || !WebView()) return;
        if (!subscribed) {
            subscribed = true;
            WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [](EventArgs* e) {
                if (static_cast<EventWebViewNotify*>(e)->name != u"Drawn") return false;
                ++world->drawn;
                kxbench::WakeUiWait();
                return true;
            });
        }
        RunScript(kDrawnScript);
    }
    bool subscribed = false;
};

ScriptedConfCtrl& Confs() { return *ModuleSingleton<ScriptedConfCtrl>::s_instance; }

ConfInfo& BigConference() {
    ConfInfo& conf = Confs().confs[kId];
    conf.Id = kId;
    conf.serialNumber = 100;
    conf.subject = u"All hands";
    conf.conferenceId = u"conf-100";
    conf.confWireNumber = u"met100";
    conf.chairman = u"8001";
    conf.sipLine = 1;
    conf.members.clear();
    for (int i = 1; i <= kMembers; ++i) {
        ConfMember m;
        m.id = i;
        m.state = i % 7 == 0 ? 0 : 3;
        m.errorCode = i % 7 == 0 ? 2 : 0;
        m.role = i % 3 == 0 ? 0 : 1;
        m.sipAccount = u"80" + StringHelper::IntToCString(i);
        m.callNumber = m.sipAccount;
        m.name = u"Member " + StringHelper::IntToCString(i);
        if (i == 1) m.jid = u"alice@localhost";
        conf.members.push_back(m);
    }
    return conf;
}

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        DrawnConfDlg::world = w;
        if (!kxbench::StartGtkOnXvfb("1280x1024x24")) return w;
        w->env = std::make_unique<AppEnvironment>();
        std::filesystem::create_directories(w->env->dir / "App/res");
        for (const char* dir : {"icon", "web", "image", "theme", "voice"})
            std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/") + dir, w->env->dir / ("App/res/" + std::string(dir)),
                                  std::filesystem::copy_options::recursive);
        w->page = w->env->dir / "App/res/web/conf.6.3.html";
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        RegisterModuleOf<ICtrl_Conf, ScriptedConfCtrl>();
        RegisterModuleOf<ISound, RecordingSound>();
        w->env->LoadModules<kManualThreads>();
        GetUserFolders().bareJid = u"alice@localhost";
        GetUserFolders().domain = u"localhost";
        UIApplication::GetInstance()->Init();
        ThemePresenter::GetInstance()->LoadBuildinThemes();
        ModuleSingleton<ScriptedUserSession>::s_instance->SignIn();
        BigConference();
        ModuleSingleton<ScriptedCallCtrl>::s_instance->confVideoEnabled = 1;
        ModuleSingleton<ScriptedCallCtrl>::s_instance->localVideoResult = 0;
        w->x = std::make_unique<kxtest::StandInWindows>();
        kxbench::AtRunEnd([w] {
            ConfPresenter::CloseAll();
            MultiVideoPresenter::EraseAll();
            w->x.reset();
            RecordingConfView::DeleteMade();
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

void Drain(unsigned ms = 100) {
    int never = 0;
    kxbench::RunUntil(never, 0, ms);
}

// The conference window made by the registry: the real one reporting its frames, or the recording double.
template <class View>
void UseView() {
    ViewRegistry::Instance().Reset();
    RegisterView<IConfView, View>();
    RegisterView<IRemoteVideoView, RemoteVideoDlg>();
}

// The conference's window on screen with its members drawn; false when it did not come.
bool OpenDrawn(World* w) {
    UseView<DrawnConfDlg>();
    const int before = w->drawn;
    ConfPresenter::ShowConf(1, kId);
    return kxbench::RunUntil(w->drawn, before, kTimeoutMs);
}

void Close() {
    ConfPresenter::CloseAll();
    Drain(200);
    RecordingConfView::DeleteMade();
}

void BM_MemberPushToPageRedrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w || !w->ok) return state.SkipWithError("Xvfb, GTK or WebKit did not start");
    bool ok = OpenDrawn(w);
    if (!ok) return state.SkipWithError("the conference window did not draw");
    int round = 0;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            MemberStateEvent event;
            event.Id = kId;
            ConfMember& m = Confs().confs[kId].members[5];
            m.role = m.role == 1 ? 0 : 1;
            const int before = w->drawn;
            return kxbench::Seconds([&] {
                Confs().MemberStateChanged.Emit(event, m, m.state);
                ok = kxbench::RunUntil(w->drawn, before, kTimeoutMs) && ok;
            });
        },
        [&]() -> double {
            // the same refresh over a window that only records: its page's load runs it at once
            ConfPresenter::CloseAll();
            UseView<RecordingConfView>();
            const CString id = u"r" + StringHelper::IntToCString(++round);
            ConfInfo copy = Confs().confs[kId];
            copy.Id = id;
            Confs().confs[id] = copy;
            ConfPresenter::ShowConf(1, id);
            RecordingConfView* view = RecordingConfView::Made().back();
            const double seconds = kxbench::Seconds([&] { view->Raise(IConfView::kPageLoaded); });
            ConfPresenter::CloseAll();
            RecordingConfView::DeleteMade();
            Confs().confs.erase(id);
            Confs().requests.clear();
            ok = OpenDrawn(w) && ok;
            return seconds;
        });
    Close();
    if (!ok) state.SkipWithError("a redraw did not come");
}
BENCHMARK(BM_MemberPushToPageRedrawn)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_ConfUiGapWithVolumePushes(benchmark::State& state) {
    World* w = Setup();
    if (!w || !w->ok) return state.SkipWithError("Xvfb, GTK or WebKit did not start");
    bool ok = true;
    std::vector<double> gaps, referenceGaps;
    auto watched = [&](bool pushes, std::vector<double>& out) -> double {
        if (!OpenDrawn(w)) {
            ok = false;
            return 0;
        }
        Drain(300);
        VolumeStateEvent event;
        event.serialNumber = kId;
        event.interval = 1000 / kPushesPerSecond;
        for (int i = 1; i <= kMembers; ++i) event.participators.push_back({i, {i % 16}});
        double seconds = 0;
        {
            kxbench::GapWatch watch;
            seconds = kxbench::Seconds([&] {
                for (int push = 0; push < kWatchedMs * kPushesPerSecond / 1000; ++push) {
                    if (pushes) Confs().VolumeChanged.Emit(event);
                    Drain(1000 / kPushesPerSecond);
                }
            });
            out.push_back(watch.longestMs);
        }
        Close();
        return seconds;
    };
    kxbench::SideBySide(
        state, 1, [&]() -> double { return watched(true, gaps); }, [&]() -> double { return watched(false, referenceGaps); });
    state.counters["ui_gap_ms"] = kxbench::Median(gaps);
    state.counters["ui_gap_max_ms"] = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    state.counters["reference_gap_ms"] = kxbench::Median(referenceGaps);
    if (!ok) state.SkipWithError("a conference window did not open");
}
BENCHMARK(BM_ConfUiGapWithVolumePushes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AcceptToConfWindowDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w || !w->ok) return state.SkipWithError("Xvfb, GTK or WebKit did not start");
    bool ok = true;
    MainCalls calls(nullptr);
    // the record the window gets, as the bare page gets it
    std::string script;
    {
        UseView<RecordingConfView>();
        ConfPresenter::ShowConf(1, kId);
        RecordingConfView::Made().back()->Raise(IConfView::kPageLoaded);
        ConfWindowInfo info = RecordingConfView::Made().back()->infos.back();
        Close();
        for (ConfMemberItem& item : info.members) item.stateText = CConfDlg::StateText(item.state);
        const CString members = HtmlListBuilder::MakeConfMemberList(CConfDlg::MemberData(info), 0);
        script = StringHelper::CStringToUtf8(JsString::CallWithFragment(u"InitConfInfo", {CConfDlg::ConfJson(info)}, members)) +
                 ";requestAnimationFrame(function(){setTimeout(function(){webkit.messageHandlers.kx.postMessage('Ping');},0);});";
        Confs().requests.clear();
    }
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            UseView<DrawnConfDlg>();
            CallInfo call;
            call.event = kCallAnswering;
            call.line = 1;
            call.number = u"met100";
            const int before = w->drawn;
            const double seconds = kxbench::Seconds([&] {
                Confs().ConfCallEvent.Emit(Confs().confs[kId], call);
                ok = kxbench::RunUntil(w->drawn, before, kTimeoutMs) && ok;
            });
            Close();
            Confs().requests.clear();
            return seconds;
        },
        [&]() -> double {
            std::unique_ptr<cef::BareWebView> bare;
            return kxbench::Seconds([&] {
                bare = std::make_unique<cef::BareWebView>(kConfWidth, kConfHeight - 58);
                ok = bare->Load("file://" + w->page, kTimeoutMs) &&
                     bare->RoundTrip(script, "webkit.messageHandlers.kx.postMessage('Pong')", kTimeoutMs) && ok;
            });
        });
    if (!ok) state.SkipWithError("a window or the page did not finish");
}
BENCHMARK(BM_AcceptToConfWindowDrawn)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// The camera's stand-in stream window: the static picture's orange, not mapped (as the layer makes it).
Window NewPreview(World* w) {
    const Window preview = w->x->Create(0, 0, 320, 240, 0xF8AD36);
    ModuleSingleton<ScriptedCallCtrl>::s_instance->localVideoWindow = win32::ForeignWindow(preview);
    return preview;
}

bool Viewable(World* w, Window window) {
    XWindowAttributes a{};
    return XGetWindowAttributes(w->x->Get(), window, &a) && a.map_state == IsViewable;
}

// Runs until the conference's video window has painted with the preview adopted and viewable.
bool RunUntilLocalTile(World* w, Window preview) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    auto shown = [&] {
        MultiVideoPresenter* video = MultiVideoPresenter::Find(kId);
        auto* dlg = video ? dynamic_cast<RemoteVideoDlg*>(video->GetView()) : nullptr;
        return dlg && dlg->GetPaintCount() > 0 && Viewable(w, preview);
    };
    while (!shown() && std::chrono::steady_clock::now() < end) {
        int never = 0;
        kxbench::RunUntil(never, 0, 1);
    }
    return shown();
}

// The page's own camera button clicked.
void ClickCamera() {
    ConfPresenter* presenter = ConfPresenter::FindPresenter(kId);
    auto* dlg = presenter ? dynamic_cast<CConfDlg*>(presenter->GetView()) : nullptr;
    if (dlg) dlg->RunScript(u"document.querySelector('.cf-btn[data-key=camera]').click();");
}

// The camera off and the video window gone, as the user's close of it does.
void CameraOff(World* w, Window preview) {
    ConfPresenter::StopLocalVideo(kId);
    MultiVideoPresenter::Erase(kId);
    Drain(200);
    w->x->Destroy(preview);
}

void BM_CameraClickToLocalTileDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w || !w->ok) return state.SkipWithError("Xvfb, GTK or WebKit did not start");
    bool ok = OpenDrawn(w);
    if (!ok) return state.SkipWithError("the conference window did not draw");
    Drain(300);
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            const Window preview = NewPreview(w);
            const double seconds = kxbench::Seconds([&] {
                ClickCamera();
                ok = RunUntilLocalTile(w, preview) && ok;
            });
            CameraOff(w, preview);
            return seconds;
        },
        [&]() -> double {
            const Window own = NewPreview(w);
            const double seconds = kxbench::Seconds([&] {
                HWND window = nullptr;
                ModuleSingleton<ScriptedCallCtrl>::s_instance->LocalVideoSend(true, &window);
                w->x->Map(own);
                ok = Viewable(w, own) && ok;
            });
            w->x->Destroy(own);
            return seconds;
        });
    Close();
    if (!ok) state.SkipWithError("a local tile did not show");
}
BENCHMARK(BM_CameraClickToLocalTileDrawn)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

constexpr int kPreviewWatchedMs = 60000;

void BM_ConfUiGapWithPreview(benchmark::State& state) {
    World* w = Setup();
    if (!w || !w->ok) return state.SkipWithError("Xvfb, GTK or WebKit did not start");
    bool ok = true;
    std::vector<double> gaps, referenceGaps;
    auto watched = [&](bool camera, std::vector<double>& out) -> double {
        if (!OpenDrawn(w)) {
            ok = false;
            return 0;
        }
        Drain(300);
        Window preview = 0;
        std::atomic<bool> stop{false};
        std::thread painter;
        if (camera) {
            preview = NewPreview(w);
            ClickCamera();
            ok = RunUntilLocalTile(w, preview) && ok;
            // the layer's thread drawing frames over a connection of its own
            painter = std::thread([&stop, preview] {
                Display* d = XOpenDisplay(std::getenv("DISPLAY"));
                if (!d) return;
                GC gc = XCreateGC(d, preview, 0, nullptr);
                for (unsigned frame = 0; !stop; ++frame) {
                    XSetForeground(d, gc, frame % 2 ? 0xF8AD36 : 0xE0962A);
                    XFillRectangle(d, preview, gc, 0, 0, 320, 240);
                    XFlush(d);
                    std::this_thread::sleep_for(std::chrono::milliseconds(33));
                }
                XFreeGC(d, gc);
                XCloseDisplay(d);
            });
        }
        double seconds = 0;
        {
            kxbench::GapWatch watch;
            // the whole minute: a page's frame report ends a drain early
            seconds = kxbench::Seconds([&] {
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPreviewWatchedMs);
                while (std::chrono::steady_clock::now() < end) Drain(100);
            });
            out.push_back(watch.longestMs);
        }
        if (camera) {
            stop = true;
            painter.join();
            CameraOff(w, preview);
        }
        Close();
        return seconds;
    };
    kxbench::SideBySide(
        state, 1, [&]() -> double { return watched(true, gaps); }, [&]() -> double { return watched(false, referenceGaps); });
    state.counters["ui_gap_ms"] = kxbench::Median(gaps);
    state.counters["ui_gap_max_ms"] = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    state.counters["reference_gap_ms"] = kxbench::Median(referenceGaps);
    if (!ok) state.SkipWithError("the preview did not show");
}
BENCHMARK(BM_ConfUiGapWithPreview)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
