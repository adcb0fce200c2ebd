// The settings' cache clearing: the settings presenter's whole job (the user confirmed "clear cache"; the
// files counted and deleted on the settings thread, the progress reports handled on the UI thread, the
// sign-out at the end) over a cache of 10,000 files, against `rm -r` of a copy of the same tree in the
// same round; and the UI thread's longest gap meanwhile (a 1 ms timer of that thread, goal < 16 ms), against
// the same loop idle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Set/SetPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "Presenter/Set/testing/RecordingSetView.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiGapWatch.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 10000;

// 10,000 small files in 100 folders.
void MakeTree(const std::string& root) {
    for (int folder = 0; folder < 100; ++folder) {
        const std::string dir = root + "/d" + std::to_string(folder);
        fs::create_directories(dir);
        for (int file = 0; file < kFiles / 100; ++file) TempDir::Write(dir + "/f" + std::to_string(file), "0123456789");
    }
}

void BM_ClearCacheOf10000Files(benchmark::State& state) {
    AppEnvironment env;
    RegisterModuleOf<IConfig, CConfig>();
    RegisterModuleOf<IData_UserSession, CData_UserSession>();
    RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
    env.LoadModules();
    const std::string home = env.dir / "home/user";
    fs::create_directories(home);
    CurrentUserInfo& me = GetUserFolders();
    me.userFolder = W(home + "/");
    me.imageTempFolder = W(home + "/temp/Imgtemp/");
    me.voiceTempFolder = W(home + "/temp/Voicetemp/");
    me.videoTempFolder = W(home + "/temp/Videotemp/");
    me.fileRecvFolder = W(home + "/FileRecv/");
    GetUserConfig()->SetPath(W(home + "/config.ini"));
    RegisterView<ISetView, RecordingSetView>();
    auto* session = ModuleSingleton<ScriptedUserSession>::s_instance;
    const std::string copy = env.dir / "copy";
    double longestGap = 0;
    kxbench::SideBySide(
        state, kFiles,
        [&] {
            MakeTree(home + "/FileRecv");
            MakeTree(copy);
        },
        [&] {
            session->SignIn();
            SetPresenter::Show();
            RecordingSetView* view = RecordingSetView::Made().back();
            const auto start = std::chrono::steady_clock::now();
            {
                kxbench::GapWatch gaps;
                view->Raise(ISetView::kClearCacheConfirmed);
                win32::RunLoopUntil([&] { return SetPresenter::Instance() == nullptr; }, 600000);
                longestGap = std::max(longestGap, gaps.longestMs);
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (fs::exists(home + "/FileRecv")) state.SkipWithError("the cache is still there");
            return seconds;
        },
        [&] {
            if (std::system(("rm -r '" + copy + "'").c_str()) != 0) state.SkipWithError("rm -r failed");
        });
    state.counters["longest_gap_ms"] = longestGap;
    SetPresenter::Close();
    ViewRegistry::Instance().Reset();
    RecordingSetView::DeleteMade();
    ThemePresenter::DestroyInstance();
}
BENCHMARK(BM_ClearCacheOf10000Files)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// The reference of the gap: the same UI loop with nothing to do for half a second (what the machine's
// load alone holds the thread).
void BM_UiGapIdle(benchmark::State& state) {
    double longestGap = 0;
    for (auto _ : state) {
        kxbench::GapWatch gaps;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        win32::RunLoopUntil([&] { return std::chrono::steady_clock::now() >= end; }, 5000);
        longestGap = std::max(longestGap, gaps.longestMs);
    }
    state.counters["longest_gap_ms"] = longestGap;
}
BENCHMARK(BM_UiGapIdle)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kxbench::RunBenchmarks(argc, argv); }
