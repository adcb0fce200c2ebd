// The installer plug-in under wine64, on an Xvfb and in a wine prefix of the run's own (made at start,
// removed at the end):
// - BM_SilentInstaller: the sample installer run with /S, calling every export and script command of the
//   plug-in, against the same script built without the plug-in's calls; every run cold (the prefix's
//   wine processes ended before it), the two in alternating rounds. Ratio: with / without.
// - BM_ClickToVerdict: the shown installer with a path on a drive that does not exist; a click on
//   "install" to the error drawn, against a click on the desktop-shortcut box to its tick drawn, in
//   alternating order. Medians of the rounds; worst_ms: the slowest verdict.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "bench/RoundStats.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "installer-plugin/SetupLayout.h"
#include "tests/installer-plugin/WinePrefix.h"
#include "tests/server/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbDisplay.h"
// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/installer-plugin/WineScreen.h"

namespace {

namespace fs = std::filesystem;
namespace names = instrel::names;
constexpr int kWaitMs = 120000;

// What the run shares: the display, the prefix made by a first run of the bare installer, the installers.
struct WineRun {
    WineRun() : wine(dir / "wine") {
        for (const char* exe : {"setup-amd64-unicode.exe", "bare-amd64-unicode.exe"})
            fs::copy_file(std::string(KX_INSTREL_DIR "/sample/") + exe, dir / exe);
        ready = display.Ok() && !instreltest::WinePrefix::Wine().empty() && Silent("bare-amd64-unicode.exe") == 0;
        wine.Stop();
    }
    int Silent(const std::string& exe) {
        return kxtest::ChildProcess::Run(wine.Command(dir / exe, {"/S"}), nullptr, kWaitMs);
    }

    kxtest::XvfbDisplay display;
    TempDir dir;
    instreltest::WinePrefix wine;
    bool ready = false;
};

WineRun* Run(benchmark::State& state) {
    static std::unique_ptr<WineRun> run;
    if (!run) {
        if (!fs::exists(KX_INSTREL_DIR "/sample/bare-amd64-unicode.exe")) {
            state.SkipWithError("the sample installers are not built (mingw-w64 or makensis missing)");
            return nullptr;
        }
        run = std::make_unique<WineRun>();
        kxbench::AtRunEnd([] { run.reset(); });
    }
    if (!run->ready) {
        state.SkipWithError("wine64 did not run the installer");
        return nullptr;
    }
    return run.get();
}

void BM_SilentInstaller(benchmark::State& state) {
    WineRun* run = Run(state);
    if (!run) return;
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&] {
            run->wine.Stop();
            // the plug-in's run ends in the dialog's close before the end: cancelled
            return kxbench::Seconds([&] { ok = run->Silent("setup-amd64-unicode.exe") == 1 && ok; });
        },
        [&] {
            run->wine.Stop();
            return kxbench::Seconds([&] { ok = run->Silent("bare-amd64-unicode.exe") == 0 && ok; });
        });
    run->wine.Stop();
    if (!ok) state.SkipWithError("an installer run failed");
}
BENCHMARK(BM_SilentInstaller)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

void BM_ClickToVerdict(benchmark::State& state) {
    WineRun* run = Run(state);
    if (!run) return;
    kxtest::ChildProcess installer;
    instreltest::WineScreen screen(run->display.Name());
    Window w = 0;
    if (screen.Ok() && installer.Start(run->wine.Command(run->dir / "setup-amd64-unicode.exe")))
        w = screen.WaitForWindow("安装", kWaitMs);
    const auto& custom = *instrel::FindControl(names::kCustomInstall);
    const auto& edit = *instrel::FindControl(names::kPathEdit);
    const auto& setup = *instrel::FindControl(names::kSetup);
    const auto& error = *instrel::FindControl(names::kErrorMsg);
    if (w) {
        screen.Click(w, custom.x + custom.width - 20, custom.y + custom.height / 2);
        // the options drawn, the default path in their edit
        w = screen.WaitForPixels(
                w,
                [&](const instreltest::Shot& s) {
                    return s.height == 540 && s.Count(edit.x, edit.y, edit.width, edit.height, [](int r, int g, int b) {
                        return r < 120 && g < 120 && b < 120;
                    }) > 50;
                },
                kWaitMs)
                ? w
                : 0;
    }
    if (!w) {
        state.SkipWithError("the installer's window did not show");
        run->wine.Stop();
        return;
    }
    screen.Click(w, edit.x + 10, edit.y + edit.height / 2);
    screen.Keys({XK_Home});
    screen.Keys({XK_Shift_L, XK_End});
    screen.Type("Q:\\QRN");
    const auto& tick = *instrel::FindControl(names::kShortcut);
    std::vector<double> verdicts, ticks;
    int round = 0;
    for (auto _ : state) {
        // clicks at places 40 pixels apart, so that two on one control are never taken for a double click
        const int side = ++round % 2 ? -1 : 1;
        const auto verdict = [&] {
            return screen.ClickToDrawn(w, setup.x + setup.width / 2 + 20 * side, setup.y + setup.height / 2,
                                       {{error.x, error.y, error.width, error.height}}, kWaitMs)[0];
        };
        const auto ticked = [&] {
            return screen.ClickToDrawn(w, tick.x + 30 + 20 * side, tick.y + tick.height / 2,
                                       {{tick.x, tick.y, tick.width, tick.height}}, kWaitMs)[0];
        };
        double v = 0, t = 0;
        if (side < 0) {
            v = verdict();
            t = ticked();
        } else {
            t = ticked();
            v = verdict();
        }
        if (v < 0 || t < 0) {
            state.SkipWithError("a click's drawing did not come");
            break;
        }
        verdicts.push_back(v);
        ticks.push_back(t);
        state.SetIterationTime(v);
    }
    run->wine.Stop();
    if (verdicts.empty()) return;
    const double verdict = kxbench::Median(verdicts), reference = kxbench::Median(ticks);
    state.counters["client_ns"] = verdict * 1e9;
    state.counters["reference_ns"] = reference * 1e9;
    state.counters["ratio"] = verdict / reference;
    state.counters["worst_ms"] = *std::max_element(verdicts.begin(), verdicts.end()) * 1e3;
}
BENCHMARK(BM_ClickToVerdict)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) { return kxbench::RunBenchmarks(argc, argv); }
