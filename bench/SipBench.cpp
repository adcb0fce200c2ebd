// The SIP user agent against baresip, through the test company server's registrar (kamailio on
// 127.0.0.1, every party over UDP):
//  - call set-up: from MakeCall (the INVITE leaves) to the caller's connected slot, one engine calling
//    another that answers from its incoming-call slot; against baresip calling baresip (the dial command
//    to its CALL_ESTABLISHED event), in alternating rounds. Medians, and SIPp calling SIPp through the same
//    registrar beside them (signalling only: its INVITE to the 200, as SIPp measures it).
//  - CPU while a call is up: an engine calls baresip and both play a tone over G.711; the CPU seconds per
//    minute of this process (which holds the engine) against baresip's process over the same window.
//
//   kx_sip_bench [--benchmark_filter=...]   (KX_SIP_CPU_SECONDS: the CPU window, 20 by default)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "bench/RatioReporter.h"
#include "bench/RoundStats.h"
#include "bench/RunEnd.h"
#include "tests/platform/qelsip/SipEngine.h"
#include "tests/server/SipPeers.h"

namespace {

using kxbench::Median;

using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 20000;

// An engine that answers every call from its incoming-call slot, on its library thread.
class Answerer : public qelsiptest::SlotRecorder {
public:
    XQ::QelSipUA* ua = nullptr;
    void OnIncomingCallEx(int line, const char* extension, int length) override {
        SlotRecorder::OnIncomingCallEx(line, extension, length);
        ua->AnswerCall(line);
    }
};

// The caller's connected slot, stamped when it runs.
class StampingRecorder : public qelsiptest::SlotRecorder {
public:
    std::atomic<long long> connectedAt{0};
    void OnCallConnected(int line) override {
        connectedAt = Clock::now().time_since_epoch().count();
        SlotRecorder::OnCallConnected(line);
    }
};

struct SipEnvironment {
    qelsiptest::SipRoad road;
    TempDir partiesDir;
    qelsiptest::Engine* caller = nullptr;
    qelsiptest::Engine* callee = nullptr;
    StampingRecorder callerSlots;
    Answerer calleeSlots;
    kxtest::BaresipParty dave, erin, frank;  // 8004 calls 8005; 8006 answers the engine's CPU call
    std::string error;

    bool Start() {
        if (!road.Start(&error)) return false;
        caller = road.Registered("8001", 1000, nullptr, false);
        callee = road.Registered("8002", 1500, nullptr, false);
        if (!caller || !callee) return error = road.Error(), false;
        caller->ua->RegisterListener(&callerSlots);
        calleeSlots.ua = callee->ua.get();
        callee->ua->RegisterListener(&calleeSlots);
        const std::string tone = partiesDir / "tone.wav";
        if (!qelsiptest::WriteTone(tone, 700, 30)) return error = "no tone", false;
        for (auto [party, number] : {std::pair{&dave, "8004"}, {&erin, "8005"}, {&frank, "8006"}}) {
            const std::string dir = partiesDir / number;
            std::filesystem::create_directories(dir);
            if (!party->Start(dir, road.Server(), number, tone)) return error = "baresip " + std::string(number) + ":\n" + party->Output(), false;
        }
        return true;
    }
    void Stop() {
        for (auto* party : {&dave, &erin, &frank}) party->Stop();  // before the registrar
    }
};

SipEnvironment* g_env = nullptr;

// One engine call: MakeCall to the connected slot; then the hang-up, waited for but not timed.
double EngineSetUp(benchmark::State& state) {
    SipEnvironment& e = *g_env;
    const std::size_t seen = e.callerSlots.Size(), calleeSeen = e.calleeSlots.Size();
    e.callerSlots.connectedAt = 0;
    int line = 0;
    const auto start = Clock::now();
    if (e.caller->ua->MakeCall(0, "8002", &line) != XQ::UA_SUCCESS) {
        state.SkipWithError("MakeCall failed");
        return 0;
    }
    if (!e.callerSlots.WaitFor([&](const qelsiptest::Slot& s) { return s.slot == 6 && s.line == line; }, kWaitMs, seen)) {
        state.SkipWithError("no connected slot");
        return 0;
    }
    const double seconds =
        std::chrono::duration<double>(Clock::duration(e.callerSlots.connectedAt.load()) - start.time_since_epoch()).count();
    e.caller->ua->EndCall(line);
    e.callerSlots.WaitFor([&](const qelsiptest::Slot& s) { return s.slot == 8 && s.line == line; }, kWaitMs, seen);
    e.calleeSlots.WaitFor([](const qelsiptest::Slot& s) { return s.slot == 8 || s.slot == 17; }, kWaitMs, calleeSeen);
    return seconds;
}

// One baresip call: the dial command to CALL_ESTABLISHED; then the hang-up, not timed.
double BaresipSetUp(benchmark::State& state) {
    SipEnvironment& e = *g_env;
    const auto start = Clock::now();
    if (!e.dave.Dial("8005") || !e.dave.WaitForEvent("CALL_ESTABLISHED", kWaitMs)) {
        state.SkipWithError("baresip did not connect");
        return 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    e.erin.ClearEvents();
    e.dave.Hangup();
    e.dave.WaitForEvent("CALL_CLOSED", kWaitMs);
    e.erin.WaitForEvent("CALL_CLOSED", kWaitMs);
    return seconds;
}

// SIPp calling SIPp's answerer through the registrar: from its first INVITE to the 200, as its own message
// log stamps them, in ms.
double SippSetUpMs() {
    kxtest::SippParty answerer, caller;
    const std::string log = g_env->partiesDir / "sipp-messages.log";
    std::filesystem::remove(log);
    if (!answerer.StartAnswerer(g_env->road.Server()) ||
        !caller.StartCaller(g_env->road.Server(), "8003", "met900", "", "SIP;cause=200", 0, log))
        return 0;
    caller.Wait(kWaitMs);
    answerer.Wait(kWaitMs);
    return std::max(0.0, kxtest::SippParty::InviteToOkSeconds(log) * 1e3);
}

void BM_CallSetUp(benchmark::State& state) {
    std::vector<double> engine, baresip;
    bool engineFirst = true;
    for (auto _ : state) {
        double a, b;
        if (engineFirst) {
            a = EngineSetUp(state);
            b = BaresipSetUp(state);
        } else {
            b = BaresipSetUp(state);
            a = EngineSetUp(state);
        }
        engineFirst = !engineFirst;
        engine.push_back(a);
        baresip.push_back(b);
        state.SetIterationTime(a);
    }
    std::vector<double> sipp;
    for (int i = 0; i < 5; ++i) sipp.push_back(SippSetUpMs());
    const double e = Median(engine) * 1e3, b = Median(baresip) * 1e3;
    state.counters["engine_median_ms"] = e;
    state.counters["baresip_median_ms"] = b;
    state.counters["ratio"] = b > 0 ? e / b : 0;
    state.counters["sipp_median_ms"] = Median(sipp);
}
BENCHMARK(BM_CallSetUp)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, from /proc/<pid>/stat.
double OtherCpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {  // field 3 is the state
        if (i == 14) utime = std::stoll(f);
        if (i == 15) {
            stime = std::stoll(f);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_CallCpu(benchmark::State& state) {
    SipEnvironment& e = *g_env;
    const char* window = std::getenv("KX_SIP_CPU_SECONDS");
    const double seconds = window ? std::atof(window) : 20;
    e.callee->ua->Stop();  // only the calling engine runs in this process now
    for (auto _ : state) {
        const std::size_t seen = e.callerSlots.Size();
        int line = 0;
        e.frank.ClearEvents();
        if (e.caller->ua->MakeCall(0, "8006", &line) != XQ::UA_SUCCESS ||
            !e.callerSlots.WaitFor([&](const qelsiptest::Slot& s) { return s.slot == 6 && s.line == line; }, kWaitMs,
                                   seen) ||
            !e.frank.WaitForEvent("CALL_ESTABLISHED", kWaitMs)) {
            state.SkipWithError("the call did not connect");
            return;
        }
        // settled media, then the window
        e.callerSlots.WaitForSlot(-1, 2000);
        const double ours0 = ProcessCpuSeconds(), theirs0 = OtherCpuSeconds(e.frank.Pid());
        const auto start = Clock::now();
        e.callerSlots.WaitForSlot(-1, static_cast<int>(seconds * 1000));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double ours = ProcessCpuSeconds() - ours0, theirs = OtherCpuSeconds(e.frank.Pid()) - theirs0;
        e.caller->ua->EndCall(line);
        e.callerSlots.WaitFor([&](const qelsiptest::Slot& s) { return s.slot == 8 && s.line == line; }, kWaitMs, seen);
        state.SetIterationTime(elapsed);
        state.counters["engine_cpu_s_per_min"] = ours * 60 / elapsed;
        state.counters["baresip_cpu_s_per_min"] = theirs * 60 / elapsed;
        state.counters["engine_core_percent"] = ours * 100 / elapsed;
        state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    }
}
BENCHMARK(BM_CallCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    g_env = new SipEnvironment;
    if (!g_env->Start()) {
        std::fprintf(stderr, "SIP road: %s\n", g_env->error.c_str());
        delete g_env;
        return 1;
    }
    const int result = RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& r) {
        const std::string setUp = "BM_CallSetUp/iterations:21/manual_time", cpu = "BM_CallCpu/iterations:1/manual_time";
        if (r.Counter(setUp, "ratio") > 0)
            std::printf("call set-up: engine median %.1f ms, baresip median %.1f ms, ratio (engine / baresip) %.2f; "
                        "SIPp signalling only median %.1f ms\n",
                        r.Counter(setUp, "engine_median_ms"), r.Counter(setUp, "baresip_median_ms"),
                        r.Counter(setUp, "ratio"), r.Counter(setUp, "sipp_median_ms"));
        if (r.Counter(cpu, "ratio") > 0)
            std::printf("cpu in a call: engine %.2f s/min (%.1f %% of a core), baresip %.2f s/min, ratio "
                        "(engine / baresip) %.2f\n",
                        r.Counter(cpu, "engine_cpu_s_per_min"), r.Counter(cpu, "engine_core_percent"),
                        r.Counter(cpu, "baresip_cpu_s_per_min"), r.Counter(cpu, "ratio"));
    });
    g_env->Stop();
    delete g_env;
    return result;
}
