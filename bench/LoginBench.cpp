// The sign-in road against the test company server on 127.0.0.1 (prosody, the component, the HTTPS
// services): the time from ICtrl_UserSession::Login to the login signal, through the session
// controller with the real bridge, JSON-RPC client, dispatcher and timers. The reference is the same job
// done step by step with the layers below the controller: the HTTPS steps (the probe, the account query,
// the server address configuration) and the XMPP sign-in of the bridge. The ratio shows what the
// controller adds; the two references show how the login splits between HTTPS and XMPP.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "Module/GlooxApi.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "bench/RatioReporter.h"
#include "common/Utility/HttpHelper.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/server/TestServer.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"

namespace {

constexpr DWORD kWaitMs = 20000;

// The test company server and the client's modules, for the whole run.
struct LoginEnvironment {
    AppEnvironment env;
    kxtest::TestServer* server = nullptr;
    ICtrl_UserSession* session = nullptr;
    CCtrl_UserSession* controller = nullptr;
    IVizClient* viz = nullptr;
    IConfigCtrl* config = nullptr;
    IProto_UserSession* proto = nullptr;
    std::string error;
    int logins = 0, failures = 0, logouts = 0, connects = 0, disconnects = 0, configs = 0;
    TestServerSession road{env};  // last: the modules go first, while the members above still exist

    bool Start() {
        if (!road.Start(&error)) return false;
        server = road.server.get();
        env.StartLog();
        env.LoadModules();  // this thread becomes the UI thread
        session = GetModule<ICtrl_UserSession>();
        controller = ModuleSingleton<CCtrl_UserSession>::s_instance;
        viz = GetModule<IVizClient>();
        config = GetModule<IConfigCtrl>();
        proto = GetModule<IProto_UserSession>();
        session->LoginSignal.Connect(this, &LoginEnvironment::OnLogin);
        session->LoginFailed.Connect(this, &LoginEnvironment::OnFailed);
        session->LogoutSignal.Connect(this, &LoginEnvironment::OnLogout);
        viz->Connected.Connect(this, &LoginEnvironment::OnConnected);
        viz->Disconnected.Connect(this, &LoginEnvironment::OnDisconnected);
        session->SetServerAddress(u"localhost", server->Https().Port(), u"", 0);
        return true;
    }
    void OnLogin() { ++logins; }
    void OnFailed(int) { ++failures; }
    void OnLogout(int) { ++logouts; }
    void OnConnected(const CString&) { ++connects; }
    void OnDisconnected(int) { ++disconnects; }
    void OnConfig(AsyContext*, void* reply) { configs += static_cast<ServerAddrConfig*>(reply)->code == 0 ? 1 : 1000; }

    bool LogOut() {
        const int before = logouts;
        session->Logout(1, 0);
        return win32::RunLoopUntil([&] { return logouts > before; }, kWaitMs);
    }
};

LoginEnvironment* g_env = nullptr;

void BM_Login(benchmark::State& state) {
    LoginEnvironment& e = *g_env;
    double callMs = 0;
    for (auto _ : state) {
        const int before = e.logins;
        const auto start = std::chrono::steady_clock::now();
        e.session->Login(u"alice", u"alice-secret");  // the probe and the account query run inside
        callMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!win32::RunLoopUntil([&] { return e.logins > before || e.failures; }, kWaitMs) || e.failures) {
            state.SkipWithError("no login");
            break;
        }
        state.PauseTiming();
        // the login run's JSON-RPC requests come back before the next login (and before the end)
        win32::RunLoopUntil([&] { return !e.controller->Queue().IsRunning(); }, kWaitMs);
        if (!e.LogOut()) state.SkipWithError("no logout");
        state.ResumeTiming();
    }
    state.counters["probe+query ms"] = callMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Login)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference's HTTPS part: the same three exchanges through HttpHelper, the session protocol and
// the configuration controller.
void BM_HttpsSteps(benchmark::State& state) {
    LoginEnvironment& e = *g_env;
    const ServerAddr run = GetAccountInfo().chosenAddr;
    for (auto _ : state) {
        CString body;
        Poco::Net::HTTPResponse response;
        AccountLookupResult account;
        const int before = e.configs;
        if (!HttpHelper::SendPosts(IProto_UserSession::JsonRpcUrl(run.host, run.port), CString(), body, response,
                                   1000) ||
            !e.proto->GetAccount(u"alice", run.host, run.port, account)) {
            state.SkipWithError("HTTPS step failed");
            break;
        }
        e.config->GetServerAddrConfig({u"", run.host}, IConfigCtrl::ReplyFn(&e, &LoginEnvironment::OnConfig), nullptr);
        if (!win32::RunLoopUntil([&] { return e.configs > before; }, kWaitMs) || e.configs != before + 1) {
            state.SkipWithError("no configuration");
            break;
        }
    }
}
BENCHMARK(BM_HttpsSteps)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference's XMPP part: the bridge's sign-in to the connection report.
void BM_XmppSignIn(benchmark::State& state) {
    LoginEnvironment& e = *g_env;
    const int port = e.server->Xmpp().ClientPort();
    for (auto _ : state) {
        const int before = e.connects;
        // the library takes a new sign-in once the session before has ended
        int started = 0;
        if (!win32::RunLoopUntil(
                [&] { return started || (started = e.viz->Login(u"alice", u"alice-secret", u"localhost", port)); },
                kWaitMs) ||
            !win32::RunLoopUntil([&] { return e.connects > before; }, kWaitMs)) {
            state.SkipWithError("no connection");
            break;
        }
        state.PauseTiming();
        const int down = e.disconnects;
        e.viz->Logout();
        win32::RunLoopUntil([&] { return e.disconnects > down; }, kWaitMs);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_XmppSignIn)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    g_env = new LoginEnvironment;
    if (!g_env->Start()) std::fprintf(stderr, "test server: %s\n", g_env->error.c_str());
    const int result = RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        const double login = reporter.Seconds("BM_Login"), https = reporter.Seconds("BM_HttpsSteps"),
                     xmpp = reporter.Seconds("BM_XmppSignIn");
        if (login <= 0 || https <= 0 || xmpp <= 0) return;
        std::printf(
            "login      controller %.1f ms, steps by hand %.1f ms (HTTPS %.1f ms + XMPP %.1f ms), "
            "ratio (controller / by hand) %.2f\n",
            login * 1e3, (https + xmpp) * 1e3, https * 1e3, xmpp * 1e3, login / (https + xmpp));
        std::printf("split      HTTPS steps %.0f%%, XMPP sign-in %.0f%% of the steps\n", 100 * https / (https + xmpp),
                    100 * xmpp / (https + xmpp));
    });
    delete g_env;
    return result;
}
