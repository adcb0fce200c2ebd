// The sign-in road against the test company server on 127.0.0.1 (prosody, the component, the HTTPS
// services): the time from ICtrl_UserSession::Login to the login signal, through the session
// controller with the real bridge, JSON-RPC client, dispatcher and timers. The reference is the same job
// done step by step with the layers below the controller: the HTTPS steps (the probe, the account query,
// the server address configuration) and the XMPP sign-in of the bridge. The ratio shows what the
// controller adds; the two parts of the reference show how the login splits between HTTPS and XMPP.
// Rounds of both take turns; the counter "ratio" is the controller's time over the steps by hand.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "Module/GlooxApi.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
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

// The controller's login, from the call to the login signal (`callSeconds` the call alone); then the
// logout (not timed).
double ControllerLogin(benchmark::State& state, double& callSeconds) {
    LoginEnvironment& e = *g_env;
    const int before = e.logins;
    callSeconds = kxbench::Seconds([&] {
        e.session->Login(u"alice", u"alice-secret");  // the probe and the account query go on off this thread
    });
    const double seconds = callSeconds + kxbench::Seconds([&] {
        if (!win32::RunLoopUntil([&] { return e.logins > before || e.failures; }, kWaitMs) || e.failures)
            state.SkipWithError("no login");
    });
    // the login run's JSON-RPC requests come back before the next login (and before the end)
    win32::RunLoopUntil([&] { return !e.controller->Queue().IsRunning(); }, kWaitMs);
    if (!e.LogOut()) state.SkipWithError("no logout");
    return seconds;
}

// The reference's HTTPS part: the same three exchanges through HttpHelper, the session protocol and
// the configuration controller.
double HttpsSteps(benchmark::State& state) {
    LoginEnvironment& e = *g_env;
    const ServerAddr run = GetAccountInfo().chosenAddr;
    return kxbench::Seconds([&] {
        CString body;
        Poco::Net::HTTPResponse response;
        AccountLookupResult account;
        const int before = e.configs;
        if (!HttpHelper::SendPosts(IProto_UserSession::JsonRpcUrl(run.host, run.port), CString(), body, response,
                                   1000) ||
            !e.proto->GetAccount(u"alice", run.host, run.port, account)) {
            state.SkipWithError("HTTPS step failed");
            return;
        }
        e.config->GetServerAddrConfig({u"", run.host}, IConfigCtrl::ReplyFn(&e, &LoginEnvironment::OnConfig), nullptr);
        if (!win32::RunLoopUntil([&] { return e.configs > before; }, kWaitMs) || e.configs != before + 1)
            state.SkipWithError("no configuration");
    });
}

// The reference's XMPP part: the bridge's sign-in to the connection report; then the sign-out (not timed).
double XmppSignIn(benchmark::State& state) {
    LoginEnvironment& e = *g_env;
    const int port = e.server->Xmpp().ClientPort();
    const int before = e.connects;
    const double seconds = kxbench::Seconds([&] {
        // the library takes a new sign-in once the session before has ended
        int started = 0;
        if (!win32::RunLoopUntil(
                [&] { return started || (started = e.viz->Login(u"alice", u"alice-secret", u"localhost", port)); },
                kWaitMs) ||
            !win32::RunLoopUntil([&] { return e.connects > before; }, kWaitMs))
            state.SkipWithError("no connection");
    });
    const int down = e.disconnects;
    e.viz->Logout();
    win32::RunLoopUntil([&] { return e.disconnects > down; }, kWaitMs);
    return seconds;
}

void BM_Login(benchmark::State& state) {
    double call = 0, https = 0, xmpp = 0;
    kxbench::SideBySide(
        state, 1,
        [&] {
            double callSeconds = 0;
            const double seconds = ControllerLogin(state, callSeconds);
            call += callSeconds;
            return seconds;
        },
        [&] {
            const double h = HttpsSteps(state), x = XmppSignIn(state);
            https += h;
            xmpp += x;
            return h + x;
        });
    const double n = static_cast<double>(state.iterations());
    state.counters["login call ms"] = call * 1e3 / n;
    state.counters["https ms"] = https * 1e3 / n;
    state.counters["xmpp ms"] = xmpp * 1e3 / n;
}
BENCHMARK(BM_Login)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    g_env = new LoginEnvironment;
    if (!g_env->Start()) std::fprintf(stderr, "test server: %s\n", g_env->error.c_str());
    const int result = kxbench::RunBenchmarks(argc, argv);
    delete g_env;
    return result;
}
