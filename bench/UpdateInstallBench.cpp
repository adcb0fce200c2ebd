// The update's install as the user sees it, on an Xvfb of the run's own against the test company server:
// from the click on "install" in the update window (the package downloaded and checked) to the new
// client's login window drawn, through kx-update ending the client, swapping the installation and
// starting the new client; against a cold start of the same client from the same installation to its
// login window drawn, in the same run, alternating (bench/SideBySide.h). Each round signs in, has the
// version service announce the update (the window opens) and downloads (not timed). Prints the ratio (the goal is <= 1.5)
// and both times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "tests/View/UpDate/UpdateRoad.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using kxtest::UpdateRoad;

constexpr int kWaitMs = 120000;

struct Run {
    std::unique_ptr<kxtest::XvfbDisplay> xvfb;
    TempDir dir;
    std::unique_ptr<kxtest::TestServer> server;
    kxtest::ClientOnScreen client;
    kxtest::TestServer::VersionOffer offer;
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
        UpdateRoad::Install(client, KX_CLIENT, KX_UPDATE);
        const std::string package = UpdateRoad::Package(client, dir.path(), &error);
        if (package.empty()) {
            std::fprintf(stderr, "no package: %s\n", error.c_str());
            return false;
        }
        offer = {"2.0.0", package, "force", {"Faster"}, true, {}};
        return ok = true;
    }
    // The login window drawn (its picture steady): the seconds since `from`, or -1.
    double LoginDrawn(std::chrono::steady_clock::time_point from) {
        Window login = 0;
        if (!client.WaitUntil([&] { return (login = client.FindWindow(kxtest::ClientOnScreen::kLoginTitle)) != 0; }, kWaitMs))
            return -1;
        SOUI::SAutoRefPtr<SOUI::IBitmap> drawn;
        drawn.Attach(client.SteadyPicture(login, kWaitMs));
        return drawn ? std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count() : -1;
    }
    double Failed(const char* what) {
        std::fprintf(stderr, "%s\n%s\n%s\n", what, client.Output().c_str(), client.LogTail().c_str());
        return -1;
    }
    // The installation back at 1.0.0, the client stopped.
    void Reset() {
        client.Stop();
        UpdateRoad::SetVersion(client.app, "1.0.0");
    }
    double Install() {
        Reset();
        if (!client.Start()) return -1;
        const Window main = client.SignIn("alice", "alice-secret", kWaitMs);
        const Window window =
            main && server->PushVersionOffer("alice@localhost/kx", offer) ? UpdateRoad::Shown(client, kWaitMs) : 0;
        if (!window) return Failed("no update window");
        // its page drawn before its button is pressed
        if (!client.WaitUntil([&] { return UpdateRoad::ButtonDrawn(client, window); }, kWaitMs)) return Failed("no button");
        client.Click(window, UpdateRoad::kButtonX, UpdateRoad::kButtonY);
        if (!client.WaitUntil([&] { return UpdateRoad::Checked(client); }, kWaitMs)) return Failed("not downloaded");
        if (!client.WaitUntil([&] { return UpdateRoad::ButtonDrawn(client, window); }, kWaitMs)) return Failed("no install button");
        const auto clicked = std::chrono::steady_clock::now();
        client.Click(window, UpdateRoad::kButtonX, UpdateRoad::kButtonY, false);
        // the old client ends first: the login window after it is the new client's
        if (!client.WaitForEnd(kWaitMs)) return Failed("the client did not end");
        const double seconds = LoginDrawn(clicked);
        if (seconds < 0) Failed("no new login window");
        Reset();
        return seconds;
    }
    double ColdStart() {
        Reset();
        if (!client.Start()) return -1;
        const double seconds = LoginDrawn(client.started);
        Reset();
        return seconds;
    }
};

Run* g_run = nullptr;

using kxbench::Checked;

void BM_InstallClickToNewLoginWindowAgainstColdStart(benchmark::State& state) {
    if (!g_run) {
        g_run = new Run;
        kxbench::AtRunEnd([] {
            delete g_run;
            g_run = nullptr;
        });
        g_run->Start();
    }
    if (!g_run->ok) {
        state.SkipWithError("Xvfb, the test company server or the package did not start");
        return;
    }
    // the first start fills the home; not counted
    g_run->ColdStart();
    kxbench::SideBySide(
        state, 1, [&] { return Checked(state, g_run->Install(), "the new client's login window did not show"); },
        [&] { return Checked(state, g_run->ColdStart(), "the login window did not show"); });
    std::printf("install click to the new login window %.3f s, cold start %.3f s, ratio %.2f (goal <= 1.5)\n",
                state.counters["client_ns"] / 1e9, state.counters["reference_ns"] / 1e9, state.counters["ratio"].value);
}
BENCHMARK(BM_InstallClickToNewLoginWindowAgainstColdStart)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kxbench::RunBenchmarks(argc, argv); }
