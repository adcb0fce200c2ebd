// IQ round trips per second through the client's bridge (GlooxApi over the real library), against
// prosody and the test component on 127.0.0.1: the benchmark thread is the UI thread that sends and
// receives the replies, the library's thread is logical thread 6. One request at a time (latency), and
// with a window of requests in flight (throughput).
#include <benchmark/benchmark.h>

#include <string>

#include "Module/GlooxApi.h"
#include "bench/RunEnd.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"

namespace {

// The test company server and the bridge's signed-in session, shared by the benchmarks of one run.
struct BridgeEnvironment {
    AppEnvironment env;
    kxtest::TestServer* server = nullptr;
    IVizClient* viz = nullptr;
    CString ping;
    std::string error;
    long replies = 0;
    long failures = 0;
    TestServerSession road{env};  // last: the modules go first, while the members above still exist

    void OnReply(AsyContext*, void* argument) {
        ++replies;
        if (static_cast<IqResult*>(argument)->code != 0) ++failures;
    }
    void Send() { viz->SendIq(ping, IVizClient::ReplyFn(this, &BridgeEnvironment::OnReply), nullptr, 20000, 1); }
    // Runs the UI thread until `count` replies have come in all (bounded).
    bool WaitForReplies(long count) {
        return win32::RunLoopUntil([&] { return replies >= count; }, 15000);
    }

    bool Start() {
        // the whole test company server: its fixtures answer "ping" of the xqutils service
        if (!road.StartServer(&error)) return false;
        server = road.server.get();
        RegisterModuleOf<IVizClient, GlooxApi>();
        env.LoadModules();  // this thread becomes the UI thread
        viz = GetModule<IVizClient>();
        ping = VizHelper::FormatIq(u"get", VizDefine::kServiceUtils, u"localhost", VizDefine::kNsUtils, u"<ping/>");
        if (viz->Login(u"alice", u"alice-secret", u"localhost", server->Xmpp().ClientPort()) != 1 ||
            !win32::RunLoopUntil([&] { return viz->IsConnected() != 0; }, 15000)) {
            error = "no connection";
            return false;
        }
        return true;
    }
    // Signs out; the road ends the modules (the bridge's session and the dispatcher's threads) and stops
    // the server when the environment goes.
    void Stop() {
        if (viz && viz->IsConnected()) {
            viz->Logout();
            win32::RunLoopUntil([&] { return viz->IsConnected() == 0; }, 15000);
        }
        viz = nullptr;
    }
};

BridgeEnvironment* Env() {
    static BridgeEnvironment* env = [] {
        auto* e = new BridgeEnvironment;
        e->Start();
        kxbench::AtRunEnd([e] {
            e->Stop();
            delete e;
        });
        return e;
    }();
    return env;
}

void BM_GlooxApiIqRoundTrip(benchmark::State& state) {
    BridgeEnvironment* env = Env();
    if (!env->viz || !env->viz->IsConnected()) {
        state.SkipWithError(env->error.c_str());
        return;
    }
    for (auto _ : state) {
        long expected = env->replies + 1;
        env->Send();
        if (!env->WaitForReplies(expected)) {
            state.SkipWithError("reply missing");
            break;
        }
    }
    if (env->failures) state.SkipWithError("failed replies");
    state.counters["iq/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GlooxApiIqRoundTrip)->UseRealTime();

// `window` requests in flight; each reply lets the next one go.
void BM_GlooxApiIqPipelined(benchmark::State& state) {
    BridgeEnvironment* env = Env();
    if (!env->viz || !env->viz->IsConnected()) {
        state.SkipWithError(env->error.c_str());
        return;
    }
    const long window = state.range(0);
    const long base = env->replies;
    long sent = 0;
    for (auto _ : state) {
        while (sent - (env->replies - base) < window) {
            env->Send();
            ++sent;
        }
        if (!env->WaitForReplies(base + sent - window + 1)) {
            state.SkipWithError("reply missing");
            break;
        }
    }
    env->WaitForReplies(base + sent);  // drain before the next benchmark
    if (env->failures) state.SkipWithError("failed replies");
    state.counters["iq/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GlooxApiIqPipelined)->Arg(32)->UseRealTime();

}  // namespace
