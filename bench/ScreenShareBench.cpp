// Sharing a window in a one-to-one call, two real user agents through the test company server's registrar
// (kamailio on 127.0.0.1) on an Xvfb of the run's own; alice's camera is the stack's static picture, the
// window she shares a still pattern of the run's:
// - the share's start (LocalSlidesSend, what the call window's choice reaches through the controller) to
//   bob's first decoded frame of it, against the camera's start (LocalVideoSend2) to his first decoded frame
//   of the camera, in alternating rounds, each from a call without video.
// - the sharer's UI thread's longest gap over 3 s of sharing with the drawing overlay over the shared
//   window (its page loaded, following the window), against 3 s of the camera without the overlay.
// - the sharer's CPU while sharing the still window against the same time sending the camera's stand-in,
//   with the call's peer a process of its own (baresip, decoding the video it gets): the CPU seconds per
//   minute of this process, which then holds alice's agent alone.
//
//   kx_screen_share_bench [--benchmark_filter=...]   (KX_SHARE_CPU_SECONDS: the CPU window, 20 by default)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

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
#include "Module/Service/Data_UserSession.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/Video/DrawAreaDlg.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RoundStats.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiGapWatch.h"
#include "bench/UiLoop.h"
#include "platform/win32/desktop/Desktop.h"
#include "tests/platform/qelsip/SipEngine.h"
#include "tests/server/ChildProcess.h"
#include "tests/server/SipPeers.h"
#include "tests/support/AppEnvironment.h"

// (named before Xlib comes with its macro "None")
constexpr AppEnvironment::Threads kNoThreads = AppEnvironment::Threads::None;

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/support/StandInWindows.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 40000;
constexpr int kWatchedMs = 3000;
// the still window shared, beside where the agents put their video windows (0, 0)
constexpr int kPatternX = 600, kPatternY = 300, kPatternWidth = 480, kPatternHeight = 360;

// Bob's slots, the time of his remote video's first decoded frame kept.
class FrameStamps : public qelsiptest::SlotRecorder {
public:
    std::atomic<Clock::rep> firstFrameAt{0};
    void OnMediaEvent13(int line, int stream, int window, bool on, int width, int height) override {
        if (on) firstFrameAt = Clock::now().time_since_epoch().count();
        SlotRecorder::OnMediaEvent13(line, stream, window, on, width, height);
    }
};

struct World {
    bool ok = false;
    std::string error;
    std::unique_ptr<AppEnvironment> env;
    qelsiptest::SipRoad road;
    qelsiptest::Engine* alice = nullptr;
    qelsiptest::Engine* bob = nullptr;
    FrameStamps bobSlots;
    int aliceLine = 0, bobLine = 0;
    std::unique_ptr<kxtest::StandInWindows> x;
    Window pattern = 0;
    TempDir partyDir;
    kxtest::BaresipParty frank;  // 8006: the peer of the CPU rounds

    bool Fail(const std::string& why) {
        error = why;
        return false;
    }
    bool Start() {
        if (!kxbench::StartGtkOnXvfb("1280x1024x24")) return Fail("no X server or GTK");
        env = std::make_unique<AppEnvironment>();
        std::filesystem::create_directories(env->dir / "App/res");
        for (const char* dir : {"icon", "web"})
            std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/") + dir, env->dir / ("App/res/" + std::string(dir)),
                                  std::filesystem::copy_options::recursive);
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        env->LoadModules<kNoThreads>();
        UIApplication::GetInstance()->Init();

        if (!road.Start(&error)) return false;
        const std::string picture = partyDir / "camera.jpg";
        if (kxtest::ChildProcess::Run({"convert", "-size", "352x288", "xc:#e0a020", picture}) != 0)
            return Fail("no camera picture");
        auto camera = [&](XQ::QelUaCfg& cfg) { cfg.SetStaticPicture(picture, 10); };
        alice = road.Registered("8001", 1000, camera, false);
        bob = road.Registered("8002", 1500, camera, false);
        if (!alice || !bob) return Fail(road.Error());
        if (alice->ua->SetVideoCamDevice(u"StaticImage: Static picture") != XQ::UA_SUCCESS) return Fail("no camera");
        bob->ua->RegisterListener(&bobSlots);

        x = std::make_unique<kxtest::StandInWindows>();
        if (!x->Ok()) return Fail("no X connection");
        pattern = x->Ordinary(kPatternX, kPatternY, kPatternWidth, kPatternHeight, 0xE020E0, "Pattern",
                              static_cast<long>(::getpid()));
        const Window half = x->Create(0, 0, kPatternWidth / 2, kPatternHeight, 0x20E0E0);
        XReparentWindow(x->Get(), half, pattern, kPatternWidth / 2, 0);
        XMapWindow(x->Get(), half);
        x->Map(pattern);

        // the call, without video
        if (alice->ua->MakeCall(0, "8002", &aliceLine) != XQ::UA_SUCCESS) return Fail("MakeCall failed");
        auto incoming = bobSlots.WaitForSlot(15, kWaitMs);
        if (!incoming || bob->ua->AnswerCall(bobLine = incoming->line) != XQ::UA_SUCCESS) return Fail("no answer");
        if (!alice->slots.WaitForSlotOfLine(6, aliceLine, kWaitMs)) return Fail("not connected");
        return true;
    }
};

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        w->ok = w->Start();
        kxbench::AtRunEnd([w] {
            w->frank.Stop();
            if (w->alice) w->alice->ua->EndCall(w->aliceLine);
            w->x.reset();
            if (UIApplication::Exists()) {
                UIApplication::GetInstance()->Uninit();
                UIApplication::DestroyInstance();
            }
            delete w;
        });
        return w;
    }();
    return world;
}

// A video operation of alice's retried while the call still settles its last change (-1 then).
template <class Operation>
int Retried(Operation op) {
    int status = XQ::kVideoFailed;
    for (int i = 0; i < 200 && status == XQ::kVideoFailed; ++i) {
        status = op();
        if (status == XQ::kVideoFailed) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return status;
}

int StartShare(World& w) {
    HWND preview = nullptr;
    return Retried([&] {
        return w.alice->ua->LocalSlidesSend(w.aliceLine, true, false, &preview, XQ::kSourceWindow,
                                            win32::ForeignWindow(w.pattern), 0, 0, 0, 0);
    });
}
int StopShare(World& w) {
    return Retried([&] { return w.alice->ua->LocalSlidesSend(w.aliceLine, false, false, nullptr, XQ::kSourceStopSlides,
                                                            nullptr, 0, 0, 0, 0); });
}
int StartCamera(World& w) {
    HWND preview = nullptr;
    return Retried([&] {
        return w.alice->ua->LocalVideoSend2(w.aliceLine, true, &preview, XQ::kSourceCamera, nullptr, 0, 0, 0, 0);
    });
}
int StopCamera(World& w) {
    return Retried([&] {
        return w.alice->ua->LocalVideoSend2(w.aliceLine, false, nullptr, XQ::kSourceStopVideo, nullptr, 0, 0, 0, 0);
    });
}

// From `start` to bob's first decoded frame of what it started; then `stop`, and bob's video gone.
template <class Start, class Stop>
double ToFirstFrame(World& w, Start start, Stop stop, bool& ok) {
    const std::size_t seen = w.bobSlots.Size();
    w.bobSlots.firstFrameAt = 0;
    const auto begin = Clock::now();
    ok = start(w) >= 0 && ok;
    const bool came = w.bobSlots.WaitFor([](const qelsiptest::Slot& s) { return s.slot == 10 && s.args[2] == 1; },
                                         kWaitMs, seen)
                          .has_value();
    ok = came && ok;
    const double seconds =
        came ? std::chrono::duration<double>(Clock::duration(w.bobSlots.firstFrameAt.load()) - begin.time_since_epoch()).count()
             : 0;
    const std::size_t stopped = w.bobSlots.Size();
    ok = stop(w) >= 0 && ok;
    ok = w.bobSlots.WaitFor([](const qelsiptest::Slot& s) { return s.slot == 10 && s.args[2] == 0; }, kWaitMs, stopped)
             .has_value() &&
         ok;
    return seconds;
}

void BM_ShareToPeersFirstFrameAgainstTheCamera(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) return state.SkipWithError(w->error.c_str());
    bool ok = true;
    std::vector<double> share, camera;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            share.push_back(ToFirstFrame(*w, StartShare, StopShare, ok));
            return share.back();
        },
        [&]() -> double {
            camera.push_back(ToFirstFrame(*w, StartCamera, StopCamera, ok));
            return camera.back();
        });
    state.counters["share_ms"] = kxbench::Median(share) * 1000;
    state.counters["camera_ms"] = kxbench::Median(camera) * 1000;
    if (!ok) state.SkipWithError("a video did not start or stop");
}
BENCHMARK(BM_ShareToPeersFirstFrameAgainstTheCamera)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

// The UI thread's loop for `ms`.
void Drain(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    kxbench::RunUntil([&] { return Clock::now() >= end; }, ms + 1000);
}

void BM_SharerUiGapWithTheOverlay(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) return state.SkipWithError(w->error.c_str());
    bool ok = true;
    std::vector<double> gaps, referenceGaps;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            ok = StartShare(*w) >= 0 && ok;
            auto overlay = std::make_unique<SOUI::DrawAreaDlg>(SOUI::DrawAreaDlg::kModeWindow, 100, 0,
                                                               win32::ForeignWindow(w->pattern), nullptr, 0, 0, 0, 0);
            ok = overlay->WebView() && kxbench::RunUntil([&] { return overlay->IsWindowVisible(); }) && ok;
            Drain(1000);  // its page loaded, the stream running
            double seconds = 0;
            {
                kxbench::GapWatch watch;
                seconds = kxbench::Seconds([] { Drain(kWatchedMs); });
                gaps.push_back(watch.longestMs);
            }
            overlay.reset();
            ok = StopShare(*w) >= 0 && ok;
            return seconds;
        },
        [&]() -> double {
            ok = StartCamera(*w) >= 0 && ok;
            Drain(1000);
            double seconds = 0;
            {
                kxbench::GapWatch watch;
                seconds = kxbench::Seconds([] { Drain(kWatchedMs); });
                referenceGaps.push_back(watch.longestMs);
            }
            ok = StopCamera(*w) >= 0 && ok;
            return seconds;
        });
    state.counters["ui_gap_ms"] = kxbench::Median(gaps);
    state.counters["ui_gap_max_ms"] = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    state.counters["reference_gap_ms"] = kxbench::Median(referenceGaps);
    if (!ok) state.SkipWithError("a share, the overlay or the camera did not start");
}
BENCHMARK(BM_SharerUiGapWithTheOverlay)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Last: bob's agent goes, so that this process holds alice's alone; her peer is baresip.
void BM_SharerCpuStillWindowAgainstTheCamera(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) return state.SkipWithError(w->error.c_str());
    const char* window = std::getenv("KX_SHARE_CPU_SECONDS");
    const double seconds = window ? std::atof(window) : 20;
    const std::size_t ended = w->alice->slots.Size();
    w->alice->ua->EndCall(w->aliceLine);
    w->alice->slots.WaitFor([&](const qelsiptest::Slot& s) { return s.slot == 8 && s.line == w->aliceLine; }, kWaitMs,
                            ended);
    w->bob->ua->Stop();
    const std::string tone = w->partyDir / "tone.wav";
    std::filesystem::create_directories(w->partyDir / "8006");
    // baresip ends its call when its microphone's file ends: a tone longer than the rounds
    const int rounds = static_cast<int>(state.max_iterations) * 2;
    if (!qelsiptest::WriteTone(tone, 700, static_cast<int>(rounds * (seconds + 10) + 30)) ||
        !w->frank.Start(w->partyDir / "8006", w->road.Server(), "8006", tone, true))
        return state.SkipWithError(("baresip did not start:\n" + w->frank.Output()).c_str());
    const std::size_t seen = w->alice->slots.Size();
    if (w->alice->ua->MakeCall(0, "8006", &w->aliceLine) != XQ::UA_SUCCESS ||
        !w->alice->slots.WaitFor([&](const qelsiptest::Slot& s) { return s.slot == 6 && s.line == w->aliceLine; },
                                 kWaitMs, seen))
        return state.SkipWithError("the call to baresip did not connect");
    bool ok = true;
    std::vector<double> share, camera;
    auto perMinute = [&](auto start, auto stop) {
        ok = start(*w) >= 0 && ok;
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the stream settled
        const double cpu0 = ProcessCpuSeconds();
        const auto begin = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        const double cpu = ProcessCpuSeconds() - cpu0;
        ok = stop(*w) >= 0 && ok;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return cpu * 60 / elapsed;
    };
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            share.push_back(perMinute(StartShare, StopShare));
            return share.back();
        },
        [&]() -> double {
            camera.push_back(perMinute(StartCamera, StopCamera));
            return camera.back();
        });
    state.counters["share_cpu_s_per_min"] = kxbench::Median(share);
    state.counters["camera_cpu_s_per_min"] = kxbench::Median(camera);
    if (!ok) state.SkipWithError("a share or the camera did not start or stop");
}
BENCHMARK(BM_SharerCpuStillWindowAgainstTheCamera)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
