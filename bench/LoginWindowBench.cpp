// The sign-in as the user sees it, against the test company server, on an Xvfb of the run's own:
// - sign-in click to main window: the Kestrix program's login window with alice / alice-secret typed
//   through XTEST; the time from the XTEST click on "sign in" to the main window shown (the login window
//   closes once the directory has loaded), against the bare sign-in of the same account in this process
//   through the session controller to IOrgCtrl::OrgLoaded (the session's and the directory's modules
//   alone), in alternating rounds, each side on its own home that the first round has filled;
// - start to login page: the time from the program's start to its login window shown (the page has
//   reported that it loaded), against a bare WebKitWebView program loading the same page (start to load
//   finished), in alternating rounds.
// - scripts/run to login window: the script (its build done, KESTRIX_RUN_BUILT=1) from its start to its
//   client's login window shown, against the program alone started to its login window, in alternating
//   rounds.
// - bob's message to alice's row: the program signed in as alice (its main window on the conversations),
//   bob a kx_file_peer --im client; the time from bob's send to alice's main window showing it (the first
//   change of the window's picture after the send), against the same message
//   reaching alice's message controller in the same round (the time stamp of the program's log line
//   "im arrived", written where ImArrived reaches the main presenter);
// - sign-in click to 1,000 conversations drawn: the server's archive holds a message to alice from each of
//   1,000 peers (her first sign-in, not counted, stores the 1,000 conversations); the time from the XTEST
//   click on "sign in" to the main window showing a conversation row (not the empty list's tip), against
//   the bare sign-in through the session controller to its directory loaded (IOrgCtrl::OrgLoaded), in
//   alternating rounds; the counter "window_to_row_ms" is the median part from the main window shown to
//   the row, "bare_to_login_ms" the bare sign-in's to LoginSignal alone;
// - memory: the program signed in as alice with its main window open on the organisation of the test
//   company (20,000 members), its resident memory (VmRSS) against kx_idle_client's (the same modules signed
//   in as alice without any window) sampled in the same run at the end of its idle window, when the program
//   is sampled too (both settled; also printed: the program when the organisation's first members showed);
//   also the program with its web engine's helper processes;
// - department click to first members: the organisation of the third company (whose departments hold the
//   members of those below them: some 1,300 each at the top); the time from the XTEST click on a top
//   department to the log line of its first page of 100 members sent to the page, against the same click to
//   the window's first change (the branch folding, the page's own answer), in the same rounds.
// - the UI thread's longest gap: the program of the 1,000 conversations started with KESTRIX_UI_GAPS=1; from
//   the click on "sign in" through the contacts tab and the third company's organisation to 15 s after its
//   first members shown, the longest gap between two ticks of its 10 ms UI-thread timer (real and CPU time),
//   against the same program left alone as long on that page afterwards.
// The counter "ratio" is the program's time (or gap) over the reference's.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Module/Org/OrgCtrl.h"
#include "bench/RoundStats.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/Module/Org/OrgRoad.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TempDir.h"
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
    int orgLoads = 0, logouts = 0, logins = 0;
    bool ok = false;

    bool Start() {
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        xvfb = std::make_unique<kxtest::XvfbDisplay>("1280x1024x24");
        if (!xvfb->Ok() || !road.Start([] { RegisterModuleOf<IOrgCtrl, OrgCtrl>(); })) return false;
        GetModule<IOrgCtrl>()->OrgLoaded.Connect(this, &Run::OnOrgLoaded);
        road.session->LogoutSignal.Connect(this, &Run::OnLogout);
        road.session->LoginSignal.Connect(this, &Run::OnLogin);
        std::string error;
        if (!client.Prepare(true, &error, road.server)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        return ok = true;
    }
    void OnOrgLoaded() { ++orgLoads; }
    void OnLogin() { ++logins; }
    void OnLogout(int) { ++logouts; }

    // The reference: alice signs in through the session controller; the time until `counter` (a count
    // of OnOrgLoaded or OnLogin) has grown, then the logout (not timed). Negative when a step did not come.
    // Its parts in the last: to the session up (LoginSignal) and to its store open (IDbManager::Opened).
    double lastToLogin = 0, lastToStores = 0;
    double BareSignInUntil(const int& counter) {
        const int before = counter, outs = logouts, loginsBefore = logins, storesBefore = road.opened;
        const auto start = std::chrono::steady_clock::now();
        const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        lastToLogin = lastToStores = 0;
        const double seconds = kxbench::Seconds([&] {
            road.session->Login(u"alice", u"alice-secret");
            road.Until([&] {
                if (!lastToLogin && logins > loginsBefore) lastToLogin = since();
                if (!lastToStores && road.opened > storesBefore) lastToStores = since();
                return counter > before;
            }, kWaitMs);
        });
        if (counter == before) return -1;
        road.session->Logout(1, 0);
        road.Until([&] { return logouts > outs; }, kWaitMs);
        return seconds;
    }
    // The reference: the bare sign-in to OrgLoaded.
    double BareSignIn() { return BareSignInUntil(orgLoads); }
    // The program's login window once its page is drawn, with alice and her password typed in; 0 when it
    // did not show.
    static Window TypedLogin(kxtest::ClientOnScreen& program) {
        Window login = 0;
        program.WaitUntil([&] { return (login = program.FindWindow(kLoginTitle)) != 0; }, kWaitMs);
        if (!login) return 0;
        SOUI::SAutoRefPtr<SOUI::IBitmap> drawn;
        drawn.Attach(program.SteadyPicture(login));
        program.Click(login, kAccountX, kAccountY);
        program.SelectAll();
        program.Type("alice");
        program.Click(login, kAccountX, kPasswordY);
        program.Type("alice-secret");
        return login;
    }
    // The program: started, alice typed in, then the time from the click on "sign in" to the main
    // window shown; then the program ends (not timed).
    double ClickToMainWindow() {
        if (!client.Start()) return -1;
        const Window login = TypedLogin(client);
        if (!login) return -1;
        bool shown = false;
        const double seconds = kxbench::Seconds([&] {
            client.Click(login, kAccountX, kSignInY, false);
            shown = client.WaitUntil([&] { return client.MainWindow() != 0; }, kWaitMs);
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
    // scripts/run (its build done) to its client's login window shown, with the demo peers as a person has
    // them; then the script ends, and with it the server and the client (not timed).
    double RunScriptToLoginWindow() {
        TempDir dir;
        kxtest::ClientOnScreen script;
        bool shown = false;
        if (!script.OpenDisplay() ||
            !script.RunCommand({"env", "KESTRIX_RUN_BUILT=1", "TMPDIR=" + dir.path(), KX_SOURCE_DIR "/scripts/run"}))
            return -1;
        shown = script.WaitUntil([&] { return script.FindWindow(kLoginTitle) != 0; }, kWaitMs);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - script.started).count();
        script.Stop();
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

    // ---- bob's message to alice's row
    FilePeerDriver bob;
    Window main = 0;
    int sent = 0;

    // The program signed in as alice, bob's client signed in; once.
    bool SignedInWithBob() {
        if (main) return true;
        if (!client.Start()) return false;
        main = client.SignIn("alice", "alice-secret", kWaitMs);
        std::string error;
        if (main && !bob.Start(KX_FILE_PEER, "bob", *road.server, std::string(), &error, {"--im"}))
            std::fprintf(stderr, "bob: %s\n", error.c_str());
        return main && bob.fullJid.size();
    }
    // The wall clock in seconds, as the program's log stamps its lines.
    static double Now() {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    // The time of the `nth` log line that holds every one of `parts` (local time to the microsecond);
    // negative when there is none. `count` gets how many such lines there are.
    double LogLineTime(const std::vector<std::string>& parts, int nth, int* count = nullptr) {
        std::istringstream lines(client.Log());
        int seen = 0;
        double at = -1;
        for (std::string line; std::getline(lines, line);) {
            bool all = true;
            for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
            if (!all || ++seen != nth) continue;
            if (const double t = LineTime(line); t > 0) at = t;
        }
        if (count) *count = seen;
        return at;
    }
    // A log line's time stamp (local time to the microsecond) in seconds; negative when it has none.
    static double LineTime(const std::string& line) {
        std::tm tm{};
        int milli = 0, micro = 0;
        if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d(%3d%3d)", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                        &tm.tm_min, &tm.tm_sec, &milli, &micro) != 8)
            return -1;
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        tm.tm_isdst = -1;
        return static_cast<double>(std::mktime(&tm)) + milli / 1e3 + micro / 1e6;
    }
    // One message of bob's: the seconds from his send to alice's window changing, and to the log line of
    // ImArrived; false when either did not come.
    bool BobsMessage(double& toWindow, double& toController) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> before;
        before.Attach(client.SteadyPicture(main, 5000));
        const std::vector<std::string> taken{"im arrived : session = bob@localhost"};
        int earlier = 0;
        LogLineTime(taken, 0, &earlier);
        ++sent;
        const double start = Now();
        bob.Command(std::string("text\talice@") + kxtest::TestServer::kDomain + "\tround " + std::to_string(sent));
        bool changed = false;
        while (!changed && Now() - start < kWaitMs / 1000.0) {
            SOUI::SAutoRefPtr<SOUI::IBitmap> now;
            now.Attach(client.Picture(main));
            changed = now && !kxtest::ClientOnScreen::Same(now, before);
        }
        toWindow = Now() - start;
        double takenAt = -1;
        client.WaitUntil([&] { return (takenAt = LogLineTime(taken, earlier + 1)) > 0; }, kWaitMs);
        toController = takenAt - start;
        return changed && takenAt > 0;
    }

    // ---- sign-in to 1,000 conversations drawn
    static constexpr int kConversations = 1000;
    bool seeded = false;
    kxtest::ClientOnScreen fresh;  // a home of its own, whose first sync takes the whole archive

    // A message to alice from each of 1,000 peers in the server's archive, and a program of a home of its
    // own; the other program signed out.
    bool SeedConversations() {
        if (main) {
            client.Stop();
            main = 0;
        }
        if (seeded) return true;
        std::string error;
        if (!fresh.Prepare(true, &error, road.server)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        const long long now = static_cast<long long>(Now() * 1000);
        const std::string alice = std::string("alice@") + kxtest::TestServer::kDomain;
        for (int i = 1; i <= kConversations; ++i) {
            char peer[32];
            std::snprintf(peer, sizeof peer, "c%04d@%s", i, kxtest::TestServer::kDomain);
            const std::string id = "conv-" + std::to_string(i);
            road.server->Messages().AddArchive(peer, alice,
                                               "<message type='chat' id='" + id + "' from='" + peer + "/kx' to='" + alice +
                                                   "/kx'><body>hello " + id + "</body></message>",
                                               now - (kConversations - i) * 1000LL);
        }
        seeded = true;
        return true;
    }
    // The program: started, alice typed in, then the time from the click on "sign in" to the main
    // window showing a conversation row; then the program ends (not timed). `windowToRow` gets the part
    // from the main window shown to the row.
    double ClickToListDrawn(double& windowToRow) {
        if (!fresh.Start()) return -1;
        const Window login = TypedLogin(fresh);
        if (!login) return -1;
        fresh.Click(login, kAccountX, kSignInY, false);
        const double start = Now();
        Window shown = 0;
        fresh.WaitUntil([&] { return (shown = fresh.MainWindow()) != 0; }, kWaitMs);
        const double windowAt = Now();
        // the clock stops once a conversation row is drawn (the empty list's tip does not count)
        double settled = -1;
        if (shown && fresh.WaitUntil([&] { return fresh.ShowsConversationRow(shown); }, kWaitMs)) settled = Now() - start;
        windowToRow = settled < 0 ? -1 : start + settled - windowAt;
        fresh.Stop();
        return settled;
    }
    // The reference: the bare sign-in to LoginSignal.
    double BareSignInToLogin() { return BareSignInUntil(logins); }
    // The program signed in until its conversation controller has taken the 1,000 messages; then it ends.
    bool StoreConversations() {
        const int before = ConversationMessages();
        if (!fresh.Start() || !fresh.SignIn("alice", "alice-secret", kWaitMs)) return false;
        const bool stored = fresh.WaitUntil([&] { return ConversationMessages() >= before + kConversations; }, kWaitMs);
        fresh.Stop();
        return stored;
    }
    // How many messages the program's conversation controller has taken, by its log.
    int ConversationMessages() {
        std::istringstream lines(fresh.Log());
        int total = 0;
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find("Insert Msgs To Conversation : count = ");
            if (at != std::string::npos) total += std::atoi(line.c_str() + at + 38);
        }
        return total;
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

using kxbench::Checked;

void BM_SignInClickToMainWindow(benchmark::State& state) {
    if (!Ready(state)) return;
    // the first sign-in of each side fills its home (the directory's store); not counted
    if (g_run->ClickToMainWindow() < 0 || g_run->BareSignIn() < 0) {
        state.SkipWithError("a first sign-in did not end");
        return;
    }
    std::vector<double> toLogin, toStores;
    kxbench::SideBySide(
        state, 1, [&] { return Checked(state, g_run->ClickToMainWindow(), "the main window did not show"); },
        [&] {
            const double seconds = Checked(state, g_run->BareSignIn(), "OrgLoaded did not come");
            toLogin.push_back(g_run->lastToLogin * 1e3);
            toStores.push_back(g_run->lastToStores * 1e3);
            return seconds;
        });
    // the reference's parts: its session up, its store open
    state.counters["bare_to_login_ms"] = kxbench::Median(toLogin);
    state.counters["bare_to_store_ms"] = kxbench::Median(toStores);
}
BENCHMARK(BM_SignInClickToMainWindow)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

void BM_StartToLoginWindow(benchmark::State& state) {
    if (!Ready(state)) return;
    kxbench::SideBySide(
        state, 1, [&] { return Checked(state, g_run->StartToLoginWindow(), "the login window did not show"); },
        [&] { return Checked(state, g_run->BarePage(), "the bare page did not load"); });
}
BENCHMARK(BM_StartToLoginWindow)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

// scripts/run to the login window against the program alone started to its login window.
void BM_RunScriptToLoginWindow(benchmark::State& state) {
    if (!Ready(state)) return;
    // the script runs the build of its own tree
    if (std::string(KX_CLIENT) != KX_SOURCE_DIR "/build/bin/Kestrix") {
        state.SkipWithError("scripts/run runs " KX_SOURCE_DIR "/build, not this build");
        return;
    }
    kxbench::SideBySide(
        state, 1, [&] { return Checked(state, g_run->RunScriptToLoginWindow(), "the script's login window did not show"); },
        [&] { return Checked(state, g_run->StartToLoginWindow(), "the login window did not show"); });
}
BENCHMARK(BM_RunScriptToLoginWindow)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);


void BM_BobsSendToHisRowOnAlicesWindow(benchmark::State& state) {
    if (!Ready(state)) return;
    if (!g_run->SignedInWithBob()) {
        state.SkipWithError("alice's sign-in or bob's client did not come");
        return;
    }
    double windowSeconds = 0, controllerSeconds = 0, toWindow = 0, toController = 0;
    if (!g_run->BobsMessage(toWindow, toController)) {  // the first: his row is made; not counted
        state.SkipWithError("bob's first message did not show");
        return;
    }
    for (auto _ : state) {
        if (!g_run->BobsMessage(toWindow, toController)) {
            state.SkipWithError("bob's message did not show");
            return;
        }
        windowSeconds += toWindow;
        controllerSeconds += toController;
        state.SetIterationTime(toWindow);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["client_ns"] = windowSeconds / n * 1e9;
    state.counters["reference_ns"] = controllerSeconds / n * 1e9;
    state.counters["ratio"] = controllerSeconds > 0 ? windowSeconds / controllerSeconds : 0;
}
BENCHMARK(BM_BobsSendToHisRowOnAlicesWindow)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);


void BM_SignInClickToAThousandConversationsDrawn(benchmark::State& state) {
    if (!Ready(state)) return;
    if (!g_run->SeedConversations()) {
        state.SkipWithError("the second home was not made");
        return;
    }
    // the first sign-in of each side fills its home (the program's with the 1,000 conversations); not counted
    if (!g_run->StoreConversations() || g_run->BareSignIn() < 0) {
        state.SkipWithError("a first sign-in did not end");
        return;
    }
    std::vector<double> windowToRow, bareToLogin;
    kxbench::SideBySide(
        state, 1,
        [&] {
            double part = 0;
            const double seconds = Checked(state, g_run->ClickToListDrawn(part), "the main window did not settle");
            windowToRow.push_back(part * 1e3);
            // not counted: the bare sign-in to the session up alone
            bareToLogin.push_back(g_run->BareSignInToLogin() * 1e3);
            return seconds;
        },
        [&] { return Checked(state, g_run->BareSignIn(), "OrgLoaded did not come"); });
    state.counters["window_to_row_ms"] = kxbench::Median(windowToRow);
    state.counters["bare_to_login_ms"] = kxbench::Median(bareToLogin);
}
BENCHMARK(BM_SignInClickToAThousandConversationsDrawn)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// ---- the UI thread's longest gap while alice signs in with 1,000 conversations and opens the contacts tab

// The program's "ui gaps" lines (KESTRIX_UI_GAPS=1: each the longest gaps between the ticks of a 10 ms
// UI-thread timer in the second before it) stamped within [from, to]: their longest, in real time and in the
// UI thread's CPU time, in ms; negative when there is none.
struct UiGaps {
    double real = -1, cpu = -1;
    double at = 0;  // the time of the line with the longest
};
UiGaps GapsWithin(const std::string& log, double from, double to) {
    UiGaps out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("ui gaps: longest ");
        if (at == std::string::npos) continue;
        const double t = Run::LineTime(line);
        int realUs = 0, cpuUs = 0;
        if (t < from || t > to || std::sscanf(line.c_str() + at, "ui gaps: longest %d us, cpu %d us", &realUs, &cpuUs) != 2)
            continue;
        if (realUs / 1e3 > out.real) out.at = t;
        out.real = std::max(out.real, realUs / 1e3);
        out.cpu = std::max(out.cpu, cpuUs / 1e3);
    }
    return out;
}

// The home of 1,000 conversations (its first sign-in has stored them); once.
bool ThousandConversations() {
    static bool stored = false;
    if (!stored) stored = g_run->SeedConversations() && g_run->StoreConversations();
    return stored;
}

// One round on that home: the program started with its gap lines; from the XTEST click on "sign in" through
// the main window, the contacts tab, the third company and its organisation to the first page of its members
// shown and 15 s more (the work the sign-in leaves behind: the conversations' sync and list; the scenario),
// then as long again with the program left alone on that page, after 3 s more (the reference). False when a
// step did not come.
constexpr double kSignInTail = 15;

bool GapRound(UiGaps& scenario, UiGaps& idle, double& seconds, double& clickedAt) {
    Run& r = *g_run;
    kxtest::ClientOnScreen& c = r.fresh;
    c.environment = {"KESTRIX_UI_GAPS=1"};
    if (!c.Start()) return false;
    // typed again once when keys lost under load made the client refuse the sign-in
    const Window main = c.SignIn("alice", "alice-secret", kWaitMs);
    const double clicked = clickedAt =
        Run::Now() - std::chrono::duration<double>(std::chrono::steady_clock::now() - c.clicked).count();
    bool shown = false;
    // the first page's line of this run (the log's files are read in no particular order)
    double members = -1;
    const auto firstPage = [&] {
        std::istringstream lines(c.Log());
        for (std::string line; std::getline(lines, line);)
            if (line.find("org members: page 1 of ") != std::string::npos)
                if (const double t = Run::LineTime(line); t > clicked && (members < 0 || t < members)) members = t;
        return members > 0;
    };
    if (main) {
        c.Click(main, 200, 615);  // the contacts tab
        c.Click(main, 115, 409);  // the third company opens
        c.Click(main, 115, 453, false);  // its organisation
        shown = c.WaitUntil(firstPage, kWaitMs);
    }
    if (!shown) {
        const bool refused = c.Log().find("Login Error") != std::string::npos;
        std::fprintf(stderr, "%s%s\n", main ? "no members' page" : "no main window", refused ? " (a sign-in refused)" : "");
        c.Stop();
        return false;
    }
    seconds = members - clicked;
    const double end = members + kSignInTail;
    const double idleFrom = end + 3, idleTo = idleFrom + (end - clicked);
    c.WaitUntil([] { return false; }, static_cast<int>((idleTo + 1.1 - Run::Now()) * 1000));
    const std::string log = c.Log();
    c.Stop();
    scenario = GapsWithin(log, clicked, end);
    idle = GapsWithin(log, idleFrom, idleTo);
    if (scenario.real < 0 || idle.real < 0)
        std::fprintf(stderr, "no \"ui gaps\" lines in the %s (%zu bytes of log)\n", scenario.real < 0 ? "scenario" : "reference",
                     log.size());
    return scenario.real > 0 && idle.real > 0;
}

void BM_SignInToContactsLongestUiGap(benchmark::State& state) {
    if (!Ready(state)) return;
    if (g_run->main) {
        g_run->client.Stop();
        g_run->main = 0;
    }
    if (!ThousandConversations()) {
        state.SkipWithError("the home of 1,000 conversations was not made");
        return;
    }
    std::vector<double> gaps, idleGaps, cpu, idleCpu;
    for (auto _ : state) {
        UiGaps scenario, idle;
        double seconds = 0, start = 0;
        if (!GapRound(scenario, idle, seconds, start)) {
            state.SkipWithError("the organisation's members or the gap lines did not come");
            return;
        }
        gaps.push_back(scenario.real);
        idleGaps.push_back(idle.real);
        cpu.push_back(scenario.cpu);
        idleCpu.push_back(idle.cpu);
        state.SetIterationTime(seconds);
        // the gap line's own time too, to find the gap in a profile of the program
        std::fprintf(stderr, "round: gap %.1f ms (cpu %.1f) %.1f s after the click (members %.2f s after it; its line at %.3f), idle %.1f ms (cpu %.1f)\n",
                     scenario.real, scenario.cpu, scenario.at - start, seconds, scenario.at, idle.real, idle.cpu);
    }
    const double gap = kxbench::Median(gaps), idleGap = kxbench::Median(idleGaps);
    state.counters["gap_ms"] = gap;
    state.counters["gap_worst_ms"] = *std::max_element(gaps.begin(), gaps.end());
    state.counters["idle_gap_ms"] = idleGap;
    state.counters["cpu_gap_ms"] = kxbench::Median(cpu);
    state.counters["idle_cpu_gap_ms"] = kxbench::Median(idleCpu);
    state.counters["ratio"] = idleGap > 0 ? gap / idleGap : 0;
}
BENCHMARK(BM_SignInToContactsLongestUiGap)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- the signed-in program's memory, and a department's click to its first members

// The pids of the process's descendants (the web engine's processes).
std::vector<std::string> Descendants(pid_t root) {
    std::map<std::string, std::vector<std::string>> children;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            const long ppid = StatusKiB("PPid", e->d_name);  // a plain number in the same file
            children[std::to_string(ppid)].push_back(e->d_name);
        }
        closedir(d);
    }
    std::vector<std::string> out, pending{std::to_string(root)};
    while (!pending.empty()) {
        const std::string pid = pending.back();
        pending.pop_back();
        for (const std::string& child : children[pid]) {
            out.push_back(child);
            pending.push_back(child);
        }
    }
    return out;
}

// The program signed in as alice (once), its contacts tab on the third company's organisation.
bool OnThirdCompany() {
    static bool shown = false;
    Run& r = *g_run;
    if (shown && r.main) return true;
    if (!r.main) {
        if (!r.client.Start()) return false;
        r.main = r.client.SignIn("alice", "alice-secret", kWaitMs);
        if (!r.main) return false;
    }
    r.client.Click(r.main, 200, 615);  // the contacts tab
    r.client.Click(r.main, 115, 409);  // the third company opens
    r.client.Click(r.main, 115, 453);  // its organisation
    shown = r.client.WaitUntil([&] { return r.client.Log().find("org members: page 1 of ") != std::string::npos; }, kWaitMs);
    return shown;
}

void BM_SignedInMemoryAgainstIdleClient(benchmark::State& state) {
    if (!Ready(state)) return;
    if (!OnThirdCompany()) {
        state.SkipWithError("alice's main window with the organisation did not come");
        return;
    }
    for (auto _ : state) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> settled;
        settled.Attach(g_run->client.SteadyPicture(g_run->main));
        const std::string pid = std::to_string(g_run->client.Pid());
        const long shown = StatusKiB("VmRSS", pid);
        // the idle client: its own server, signed in, then idle; its last sample before it ends; the program
        // is measured again then, as settled as the idle client
        kxtest::ChildProcess idle;
        if (!idle.Start({KX_IDLE_CLIENT, "--settle=10", "--seconds=5"})) {
            state.SkipWithError("kx_idle_client did not start");
            return;
        }
        const std::string idlePid = std::to_string(idle.Pid());
        long idleKiB = 0;
        int exit = -1;
        while ((exit = idle.Wait(200)) < 0)
            if (const long now = StatusKiB("VmRSS", idlePid)) idleKiB = now;
        if (exit != 0) std::fprintf(stderr, "kx_idle_client:\n%s\n", idle.Output().c_str());
        const long program = StatusKiB("VmRSS", pid);
        long helpers = 0;
        for (const std::string& child : Descendants(g_run->client.Pid())) helpers += StatusKiB("VmRSS", child);
        if (exit != 0 || !program || !shown || !idleKiB) {
            state.SkipWithError("a resident size could not be read");
            return;
        }
        state.SetIterationTime(1);
        state.counters["program_at_members_MiB"] = shown / 1024.0;
        state.counters["program_MiB"] = program / 1024.0;
        state.counters["program_with_web_MiB"] = (program + helpers) / 1024.0;
        state.counters["idle_client_MiB"] = idleKiB / 1024.0;
        state.counters["ratio"] = static_cast<double>(program) / idleKiB;
        state.counters["ratio_with_web"] = static_cast<double>(program + helpers) / idleKiB;
    }
}
BENCHMARK(BM_SignedInMemoryAgainstIdleClient)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DepartmentClickToFirstMembers(benchmark::State& state) {
    if (!Ready(state)) return;
    if (!OnThirdCompany()) {
        state.SkipWithError("alice's main window with the organisation did not come");
        return;
    }
    Run& r = *g_run;
    // the first and second top departments, each click folding or unfolding its branch: back where it began
    // after four clicks
    const int rows[] = {361, 211, 241, 211};
    int round = 0;
    double programSeconds = 0, pageSeconds = 0;
    for (auto _ : state) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> before;
        before.Attach(r.client.SteadyPicture(r.main, 5000));
        const std::vector<std::string> first{"org members: page 1 of "};
        int earlier = 0;
        r.LogLineTime(first, 0, &earlier);
        const double start = Run::Now();
        r.client.Click(r.main, 60, rows[round++ % 4], false);
        double changed = -1;
        while (changed < 0 && Run::Now() - start < kWaitMs / 1000.0) {
            SOUI::SAutoRefPtr<SOUI::IBitmap> now;
            now.Attach(r.client.Picture(r.main));
            if (now && !kxtest::ClientOnScreen::Same(now, before)) changed = Run::Now() - start;
        }
        double sentAt = -1;
        r.client.WaitUntil([&] { return (sentAt = r.LogLineTime(first, earlier + 1)) > 0; }, kWaitMs);
        if (changed < 0 || sentAt < 0) {
            state.SkipWithError("the members or the fold did not come");
            return;
        }
        programSeconds += sentAt - start;
        pageSeconds += changed;
        state.SetIterationTime(sentAt - start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["client_ns"] = programSeconds / n * 1e9;
    state.counters["reference_ns"] = pageSeconds / n * 1e9;
    state.counters["ratio"] = pageSeconds > 0 ? programSeconds / pageSeconds : 0;
}
BENCHMARK(BM_DepartmentClickToFirstMembers)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kxbench::RunBenchmarks(argc, argv); }
