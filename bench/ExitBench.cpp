// The client's exit as the user sees it, on an Xvfb of the run's own against the test company server: the
// signed-in client (the main window and its pages drawn) asked to end as the tray's exit and a session's
// end ask it (the end signal), to the program and every web engine process it started gone; against the
// same client asked to end at its login window, where no engine process outlives the page, in the same run,
// alternating (bench/SideBySide.h). Prints both times and the ratio (the goal: <= 1.5 and under 2 s).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/XvfbDisplay.h"

namespace {

constexpr int kWaitMs = 120000;

// The web engine's processes among the children of `parent`.
std::vector<long> EngineProcessesOf(long parent) {
    std::vector<long> found;
    ProcessEntry entry;
    for (long pid : ChildProcesses(parent))
        if (ReadProcess(pid, entry) && entry.name.rfind("WebKit", 0) == 0) found.push_back(pid);
    return found;
}

struct Run {
    std::unique_ptr<kxtest::XvfbDisplay> xvfb;
    TempDir dir;
    std::unique_ptr<kxtest::TestServer> server;
    kxtest::ClientOnScreen client;
    bool ok = false;

    bool Start() {
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        xvfb = std::make_unique<kxtest::XvfbDisplay>("1280x1024x24");
        server = std::make_unique<kxtest::TestServer>(dir.path());
        std::string error;
        if (!xvfb->Ok() || !server->Start(&error) || !client.Prepare(true, &error, server.get())) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        return ok = true;
    }
    double Failed(const char* what) {
        std::fprintf(stderr, "%s\n%s\n%s\n", what, client.Output().c_str(), client.LogTail().c_str());
        client.Stop();
        return -1;
    }
    // The end signal to the program and its engine processes gone: the seconds, or -1.
    double Exit() {
        const pid_t pid = client.Pid();
        const std::vector<long> engine = EngineProcessesOf(pid);
        const auto asked = std::chrono::steady_clock::now();
        ::kill(pid, SIGTERM);
        // looked at every 2 ms (the client's own waits look every 50 ms)
        bool ended = false;
        while (!(ended = !ProcessAlive(pid) && std::none_of(engine.begin(), engine.end(), ProcessAlive)) &&
               std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(kWaitMs))
            ::usleep(2000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        client.Stop();  // reaps it
        return ended ? seconds : Failed("the client did not end");
    }
    double SignedIn() {
        client.Stop();
        if (!client.Start()) return -1;
        const Window main = client.SignIn("alice", "alice-secret", kWaitMs);
        if (!main) return Failed("no main window");
        SOUI::SAutoRefPtr<SOUI::IBitmap> drawn;
        drawn.Attach(client.SteadyPicture(main, kWaitMs));
        if (!drawn) return Failed("the main window was not drawn");
        return Exit();
    }
    double AtLogin() {
        client.Stop();
        if (!client.Start()) return -1;
        Window login = 0;
        if (!client.WaitUntil([&] { return (login = client.FindWindow(kxtest::ClientOnScreen::kLoginTitle)) != 0; }, kWaitMs))
            return Failed("no login window");
        SOUI::SAutoRefPtr<SOUI::IBitmap> drawn;
        drawn.Attach(client.SteadyPicture(login, kWaitMs));
        if (!drawn) return Failed("the login window was not drawn");
        return Exit();
    }
};

Run* g_run = nullptr;

using kxbench::Checked;

void BM_SignedInExitAgainstExitAtLogin(benchmark::State& state) {
    if (!g_run) {
        g_run = new Run;
        kxbench::AtRunEnd([] {
            delete g_run;
            g_run = nullptr;
        });
        g_run->Start();
    }
    if (!g_run->ok) {
        state.SkipWithError("Xvfb or the test company server did not start");
        return;
    }
    // the first start fills the home; not counted
    g_run->AtLogin();
    kxbench::SideBySide(
        state, 1, [&] { return Checked(state, g_run->SignedIn(), "the signed-in client did not end"); },
        [&] { return Checked(state, g_run->AtLogin(), "the client at its login window did not end"); });
    std::printf("signed-in exit %.3f s, exit at the login window %.3f s, ratio %.2f (goal <= 1.5, < 2 s)\n",
                state.counters["client_ns"] / 1e9, state.counters["reference_ns"] / 1e9, state.counters["ratio"].value);
}
BENCHMARK(BM_SignedInExitAgainstExitAtLogin)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kxbench::RunBenchmarks(argc, argv); }
