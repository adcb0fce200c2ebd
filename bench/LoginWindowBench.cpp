// The sign-in as the user sees it, against the test company server, on an Xvfb of the run's own:
// - sign-in click to main window: the Kestrix program's login window with alice / alice-secret typed
//   through XTEST; the time from the XTEST click on "sign in" to the main window shown (the login window
//   closes once the directory has loaded), against the bare sign-in of the same account in this process
//   through the session controller to IOrgCtrl::OrgLoaded (the session's and the directory's modules
//   alone), in alternating rounds, each side on its own home that the first round has filled;
// - start to login page: the time from the program's start to its login window shown (the page has
//   reported that it loaded), against a bare WebKitWebView program loading the same page (start to load
//   finished), in alternating rounds.
// The counter "ratio" is the program's time over the reference's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "Module/Org/OrgCtrl.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "tests/Module/Org/OrgRoad.h"
#include "tests/support/XvfbDisplay.h"
// Last: Xlib's macros.
#include "tests/View/Login/ClientOnScreen.h"

namespace {

constexpr int kWaitMs = 120000;
constexpr const char* kLoginTitle = "\xE7\x99\xBB\xE5\xBD\x95";  // "登录"
// Where the login page has its controls (tests/View/references/login_window.png).
constexpr int kAccountX = 221, kAccountY = 130, kPasswordY = 176, kSignInY = 250;

struct Run {
    std::unique_ptr<kxtest::XvfbDisplay> xvfb;
    OrgRoad road;
    kxtest::ClientOnScreen client;
    int orgLoads = 0, logouts = 0;
    bool ok = false;

    bool Start() {
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        xvfb = std::make_unique<kxtest::XvfbDisplay>("1280x1024x24");
        if (!xvfb->Ok() || !road.Start([] { RegisterModuleOf<IOrgCtrl, OrgCtrl>(); })) return false;
        GetModule<IOrgCtrl>()->OrgLoaded.Connect(this, &Run::OnOrgLoaded);
        road.session->LogoutSignal.Connect(this, &Run::OnLogout);
        std::string error;
        if (!client.Prepare(true, &error, road.server)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        return ok = true;
    }
    void OnOrgLoaded() { ++orgLoads; }
    void OnLogout(int) { ++logouts; }

    // The reference: alice signs in through the session controller; the time to OrgLoaded, then the
    // logout (not timed). Negative when a step did not come.
    double BareSignIn() {
        const int loads = orgLoads, outs = logouts;
        const double seconds = kxbench::Seconds([&] {
            road.session->Login(u"alice", u"alice-secret");
            road.Until([&] { return orgLoads > loads; }, kWaitMs);
        });
        if (orgLoads == loads) return -1;
        road.session->Logout(1, 0);
        road.Until([&] { return logouts > outs; }, kWaitMs);
        return seconds;
    }
    // The program: started, alice typed in, then the time from the click on "sign in" to the main
    // window shown; then the program ends (not timed).
    double ClickToMainWindow() {
        if (!client.Start()) return -1;
        Window login = 0;
        client.WaitUntil([&] { return (login = client.FindWindow(kLoginTitle)) != 0; }, kWaitMs);
        if (!login) return -1;
        SOUI::SAutoRefPtr<SOUI::IBitmap> drawn;
        drawn.Attach(client.SteadyPicture(login));
        client.Click(login, kAccountX, kAccountY);
        client.SelectAll();
        client.Type("alice");
        client.Click(login, kAccountX, kPasswordY);
        client.Type("alice-secret");
        bool shown = false;
        const double seconds = kxbench::Seconds([&] {
            client.Click(login, kAccountX, kSignInY, false);
            shown = client.WaitUntil([&] { return client.FindWindow("Kestrix") != 0; }, kWaitMs);
        });
        client.Stop();
        return shown ? seconds : -1;
    }
    // The program's start to its login window shown; then it ends (not timed).
    double StartToLoginWindow() {
        bool shown = false;
        double seconds = 0;
        if (!client.Start()) return -1;
        shown = client.WaitUntil([&] { return client.FindWindow(kLoginTitle) != 0; }, kWaitMs);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - client.started).count();
        client.Stop();
        return shown ? seconds : -1;
    }
    // The reference: the bare program's start to its page loaded.
    double BarePage() {
        kxtest::ChildProcess bare;
        bool loaded = false;
        const double seconds = kxbench::Seconds([&] {
            loaded = bare.Start({KX_BARE_LOGIN_PAGE, "file://" KX_SOURCE_DIR "/res/web/login.html"}) &&
                     bare.WaitForOutput("loaded\n", kWaitMs);
        });
        bare.Wait(kWaitMs);
        return loaded ? seconds : -1;
    }
};

Run* g_run = nullptr;

bool Ready(benchmark::State& state) {
    if (!g_run) {
        g_run = new Run;
        kxbench::AtRunEnd([] {
            delete g_run;
            g_run = nullptr;
        });
        g_run->Start();
    }
    if (!g_run->ok) state.SkipWithError("Xvfb, the test company server or the program did not start");
    return g_run->ok;
}

// A round's time, or the benchmark's end with an error.
double Checked(benchmark::State& state, double seconds, const char* what) {
    if (seconds < 0) state.SkipWithError(what);
    return seconds < 0 ? 0 : seconds;
}

void BM_SignInClickToMainWindow(benchmark::State& state) {
    if (!Ready(state)) return;
    // the first sign-in of each side fills its home (the directory's store); not counted
    if (g_run->ClickToMainWindow() < 0 || g_run->BareSignIn() < 0) {
        state.SkipWithError("a first sign-in did not end");
        return;
    }
    kxbench::SideBySide(
        state, 1, [&] { return Checked(state, g_run->ClickToMainWindow(), "the main window did not show"); },
        [&] { return Checked(state, g_run->BareSignIn(), "OrgLoaded did not come"); });
}
BENCHMARK(BM_SignInClickToMainWindow)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

void BM_StartToLoginWindow(benchmark::State& state) {
    if (!Ready(state)) return;
    kxbench::SideBySide(
        state, 1, [&] { return Checked(state, g_run->StartToLoginWindow(), "the login window did not show"); },
        [&] { return Checked(state, g_run->BarePage(), "the bare page did not load"); });
}
BENCHMARK(BM_StartToLoginWindow)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kxbench::RunBenchmarks(argc, argv); }
