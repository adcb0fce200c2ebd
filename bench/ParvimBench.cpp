// IQ round trips per second through the XMPP library layer, against prosody and the test component on
// 127.0.0.1: one request at a time (latency), and with a window of requests in flight (throughput).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "base/TlsTrust.h"
#include "bench/RunEnd.h"
#include "platform/parvim/GlooxParvim.h"
#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kHandle = 1;
constexpr const char* kPing =
    "<iq type='get' to='xqutils.localhost'><xqExtension xmlns='http://kx.test/viz/utils'><ping/></xqExtension></iq>";

// The test company server and one signed-in session, shared by the benchmarks of one run.
struct Environment {
    TempDir dir;
    std::unique_ptr<kxtest::TestServer> server;
    std::unique_ptr<parvim::IParvim> lib;
    std::string error;

    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    long replies = 0;

    static Environment* s_env;
    static void OnConnected(int, const char*) {
        std::lock_guard<std::mutex> lock(s_env->mutex);
        s_env->connected = true;
        s_env->changed.notify_all();
    }
    static void OnResult(int, const char*, int) {
        std::lock_guard<std::mutex> lock(s_env->mutex);
        ++s_env->replies;
        s_env->changed.notify_all();
    }

    bool Start() {
        s_env = this;
        // the whole test company server: its fixtures answer "ping" of the xqutils service
        server = std::make_unique<kxtest::TestServer>(dir.path());
        if (!server->Start(&error)) return false;
        SetTlsTrust(TlsTrust{server->Certificate().caFile, true});
        lib = parvim::CreateGlooxParvim();
        lib->InitListener(kHandle);
        lib->RegLoginListener(kHandle, &OnConnected, nullptr, nullptr, nullptr, nullptr);
        lib->RegIqRequestListener(kHandle, &OnResult, nullptr, nullptr);
        lib->Login(kHandle, "alice@localhost/kx", "localhost", "alice-secret", server->Xmpp().ClientPort());
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(15), [&] { return connected; })) {
            error = "no connection";
            return false;
        }
        return true;
    }
    // Waits (bounded) until `count` replies have come in all.
    bool WaitForReplies(long count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(15), [&] { return replies >= count; });
    }
    long Replies() {
        std::lock_guard<std::mutex> lock(mutex);
        return replies;
    }
};
Environment* Environment::s_env = nullptr;

Environment* Env() {
    static Environment* env = [] {
        auto* e = new Environment;
        e->Start();
        // the session ends with the library, then the server stops and its folder goes
        kxbench::AtRunEnd([e] {
            delete e;
            SetTlsTrust(TlsTrust{});
        });
        return e;
    }();
    return env;
}

void BM_ParvimIqRoundTrip(benchmark::State& state) {
    Environment* env = Env();
    if (!env->connected) {
        state.SkipWithError(env->error.c_str());
        return;
    }
    int id = 1000;
    for (auto _ : state) {
        long expected = env->Replies() + 1;
        env->lib->SendIq(kHandle, kPing, id++);
        if (!env->WaitForReplies(expected)) {
            state.SkipWithError("reply missing");
            break;
        }
    }
    state.counters["iq/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParvimIqRoundTrip)->UseRealTime();

// `window` requests in flight; each reply lets the next one go.
void BM_ParvimIqPipelined(benchmark::State& state) {
    Environment* env = Env();
    if (!env->connected) {
        state.SkipWithError(env->error.c_str());
        return;
    }
    const long window = state.range(0);
    int id = 1000000;
    long sent = 0;
    long base = env->Replies();
    for (auto _ : state) {
        // keep the window full, then wait for the oldest outstanding reply
        while (sent - (env->Replies() - base) < window) {
            env->lib->SendIq(kHandle, kPing, id++);
            ++sent;
        }
        if (!env->WaitForReplies(base + sent - window + 1)) {
            state.SkipWithError("reply missing");
            break;
        }
    }
    env->WaitForReplies(base + sent);  // drain before the next benchmark
    state.counters["iq/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParvimIqPipelined)->Arg(32)->UseRealTime();

}  // namespace
