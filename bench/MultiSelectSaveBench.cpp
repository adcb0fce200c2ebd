// The multi-selection's save of one ticked 512 MiB file into a folder, headless with the real dispatcher
// and timers: from the save's page event to its success toast, with the UI thread's longest gap
// meanwhile (goal below 16 ms), against `cp` copying the same file into the same folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/testing/InMemoryImHistory.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/MultiSelect/MultiSelectPresenter.h"
#include "Presenter/MultiSelect/testing/RecordingMultiSelectView.h"
#include "Presenter/Set/ThemePresenter.h"
#include "UI/UIApplication.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiGapWatch.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Process.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/Base/HelperModules.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;
using namespace SOUI;

constexpr std::uint64_t kFileBytes = 512ull << 20;
constexpr const char16_t* kBob = u"bob@kx.test";

// The window system is installed by raw pointer, so headless has to outlive every use of it; that
// holds because the one World is never deleted.
struct World {
    AppEnvironment env;
    std::unique_ptr<IWindowSystem> headless = CreateHeadlessWindowSystem();
    std::string source;
    std::string folder;
    World() {
        SetWindowSystemForTesting(headless.get());
        kxtest::RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Im, InMemoryImHistory>();
        env.LoadModules<AppEnvironment::Threads::Real>();
        GetUserFolders().bareJid = u"me@kx.test";
        GetUserFolders().domain = u"kx.test";
        UIApplication::GetInstance()->Init();
        RegisterView<IMultiSelectView, RecordingMultiSelectView>();
        ModuleSingleton<ScriptedUserSession>::s_instance->SignIn();

        // a file of 512 MiB that is not all of one byte
        source = env.dir / "store-video.mp4";
        {
            // The inner scope closes the stream, so all 512 blocks are flushed to disk before any
            // save or cp reads the file.
            std::ofstream out(source, std::ios::binary);
            std::string block(1 << 20, '\0');
            for (std::uint64_t i = 0; i < kFileBytes / block.size(); ++i) {
                // Only one byte in every 4096 is set. As j is a multiple of 4096 its low byte is
                // zero, so the cast leaves the low byte of i: block 3 carries 3s, and so does
                // block 259.
                for (std::size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        // The trailing slash matters: the benchmark builds its target by appending "video.mp4"
        // directly to this string.
        folder = env.dir / "saved/";
        fs::create_directories(folder);
        InMemoryImHistory& im = *ModuleSingleton<InMemoryImHistory>::s_instance;
        ImMsg m;
        m.Id = u"m1";
        m.SessionId = kBob;
        m.From = kBob;
        m.DateTime = Poco::LocalDateTime() - Poco::Timespan(0, 0, 5, 0, 0);
        // The item's Id ties the message to the entry stored below under im.files[u"f1"], whose
        // Path is the 512 MiB source.
        m.CItems = {ImItem{{u"Type", u"File"}, {u"Id", u"f1"}}};
        im.stored = {m};
        ImFileInfo info;
        info.Id = u"f1";
        info.State = 4;
        info.Name = u"video.mp4";
        info.Path = W(source);
        im.files[u"f1"] = info;
    }
};

// Made once for the run; its folder (the 512 MiB file among it) goes at the run's end.
World& TheWorld() {
    static World* world = [] {
        auto* w = new World;
        // The path is captured by value, and the error_code overload keeps a failed removal from
        // throwing while the run ends.
        kxbench::AtRunEnd([folder = w->env.dir.path()] {
            std::error_code ec;
            fs::remove_all(folder, ec);
        });
        return w;
    }();
    return *world;
}

// Both sides produce the same target file and return their own wall time in seconds. The view's
// opening, the idle comparison and the clean-up stay outside the save's clock. A failure in any
// round clears ok for good.
void BM_MultiSelectSave512MiBAgainstCp(benchmark::State& state) {
    World& w = TheWorld();
    bool ok = true;
    double longestGap = 0, longestGapCpu = 0, idleGap = 0;
    const std::string target = w.folder + "video.mp4";
    kxbench::SideBySide(
        state, 1, [&] { fs::remove(target); },
        [&]() -> double {
            fs::remove(target);
            MultiSelectPresenter::Open(kBob, u"m1");
            RecordingMultiSelectView& view = *RecordingMultiSelectView::Made().back();
            view.Raise(IMultiSelectView::kPageLoaded);
            // The list has to be filled before the save is raised, and waiting here keeps that
            // work out of the measured time.
            win32::RunLoopUntil([&] { return !view.CallsOf("InitMultiSelectInfo").empty(); }, 10000);
            MultiSelectSaveRequest request{W(w.folder), {u"m1"}};
            kxbench::GapWatch gap;
            const double s = kxbench::Seconds([&] {
                view.Raise(IMultiSelectView::kSave, &request);
                ok = ok && win32::RunLoopUntil([&] { return !view.toasts.empty(); }, 120000);
            });
            // The CPU figure belongs to the longest gap and is not a maximum of its own: gaps of 9
            // ms with 8 ms CPU, then 12 ms with 3 ms CPU, report 12 and 3.
            if (gap.longestMs > longestGap) {
                longestGap = gap.longestMs;
                longestGapCpu = gap.longestCpuMs;
            }
            // Exactly one toast, the success one, is accepted; a second or different toast fails
            // the run. The size is read only after that check.
            ok = ok && view.toasts == std::vector<int>{IMultiSelectView::kSaveSuccess} && fs::file_size(target) == kFileBytes;
            MultiSelectPresenter::Remove(kBob);
            // the same loop left idle as long: what the machine's load alone does to the ticks
            kxbench::GapWatch idle;
            // The condition is never true, so the loop runs to its timeout: a save of 0.3505 s
            // gives 351 ms. Adding 1 makes up for the truncation and keeps the timeout above zero.
            win32::RunLoopUntil([] { return false; }, static_cast<DWORD>(s * 1000) + 1);
            idleGap = std::max(idleGap, idle.longestMs);
            fs::remove(target);
            return s;
        },
        [&]() -> double {
            fs::remove(target);
            return kxbench::Seconds([&] {
                PROCESS_INFORMATION cp;
                ok = ok && CreateProcessW(u"cp", {W(w.source).Str(), W(target).Str()}, nullptr, &cp);
                if (!cp.hProcess) return;
                // This blocks the UI thread, but no GapWatch exists on this side, so the reported
                // gaps are unaffected.
                WaitForSingleObject(cp.hProcess, INFINITE);
                // Starting from 1 makes an exit code that could not be read count as a failure.
                DWORD code = 1;
                GetExitCodeProcess(cp.hProcess, &code);
                CloseHandle(cp.hProcess);
                CloseHandle(cp.hThread);
                ok = ok && code == 0 && fs::file_size(target) == kFileBytes;
            });
        });
    state.counters["ui_longest_gap_ms"] = longestGap;
    state.counters["ui_cpu_in_gap_ms"] = longestGapCpu;
    state.counters["idle_longest_gap_ms"] = idleGap;
    if (!ok) state.SkipWithError("a save did not end with its file");
}
// Manual time is needed because the seconds come from the two lambdas, which also do untimed work.
BENCHMARK(BM_MultiSelectSave512MiBAgainstCp)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kxbench::RunBenchmarks(argc, argv); }
