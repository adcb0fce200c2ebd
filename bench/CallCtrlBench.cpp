// The call controller end to end against the test company server and its registrar (kamailio on
// 127.0.0.1): clients kx_file_peer --call (the controller, its protocol and Call.db over the real SIP user
// agent), each process stamping its events with the monotonic clock that all processes share.
//  - Call set-up: alice's CallOut to her event 4, bob answering from his event 1 (UDP), against the layer
//    alone (two user agents in this process: MakeCall to the caller's connected slot, the callee answering
//    from its incoming-call slot), in alternating rounds. Medians and their ratio (goal <= 1.1). The
//    controllers' own part is the callee's two thread hops (its slot to the user-interface thread, the
//    answer back to the agent's thread) and the caller's one.
//  - Registration fail-over: carol's SetSipEnabled(1) (the SIP information asked and answered, the
//    account added) to her RegState 200 over TLS, with SBC entry 1 a port that refuses connections, against
//    entry 1 being the registrar itself, in alternating rounds. Medians and their difference (goal < 1 s).
//    Then over UDP with entry 1 a port that drops it silently (goal: the agent's transaction time-out + < 1 s;
//    at most three rounds, each as long as the time-out).
//  - A peer that vanishes: baresip killed during alice's call, her call held against running, to her
//    event 7 (the agent's own timers: the media time-out ends the running call, the held call's checks
//    the held one), alternating, two rounds each, about two minutes; medians and their ratio (goal <= 2).
//
//   kx_call_ctrl_bench [ROUNDS]   (7 by default)
// With KX_CALL_BENCH_STEPS set it also prints, per round, when bob's phone rang and connected, then one
// call of the agent alone to bob's controller and one of alice's controller to an agent alone, and both
// peers' lines: where the set-up time goes.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/TlsTrust.h"
#include "bench/RoundStats.h"
#include "platform/qelsip/QelSipUA.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/platform/qelsip/SlotRecorder.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/server/FreePort.h"
#include "tests/server/SipPeers.h"
#include "tests/server/SipServer.h"
#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"

namespace {

using kxbench::Median;
using kxbench::Stamp;

constexpr int kWaitMs = 30000;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The callee of the layer alone answers from its incoming-call slot.
class Answerer : public qelsiptest::SlotRecorder {
public:
    XQ::QelSipUA* ua = nullptr;
    void OnIncomingCallEx(int line, const char* extension, int length) override {
        SlotRecorder::OnIncomingCallEx(line, extension, length);
        ua->AnswerCall(line);
    }
};

struct Agent {
    Answerer slots;
    std::unique_ptr<XQ::QelSipUA> ua;
};

bool StartAgent(Agent& a, const std::string& folder, const std::string& number, const kxtest::SipServer& sip) {
    std::filesystem::create_directories(folder);
    a.ua = XQ::QelSipUA::Create();
    a.slots.ua = a.ua.get();
    XQ::QelUaCfg& cfg = a.ua->Config();
    cfg.SetDataFolder(folder + "/data");
    cfg.SetBindAddress("127.0.0.1");
    if (!qelsiptest::WriteTone(folder + "/tone.wav", 700, 10)) return false;
    cfg.SetAudioFiles(folder + "/tone.wav", folder + "/heard.wav");
    a.ua->RegisterListener(&a.slots);
    if (a.ua->Start() != XQ::UA_SUCCESS) return false;
    const std::string pw = kxtest::SipServer::Password(number);
    if (a.ua->AddAccount(0, kxtest::SipServer::kDomain, number.c_str(), number.c_str(), pw.c_str()) != XQ::UA_SUCCESS)
        return false;
    a.ua->Account(0)->AddOutboundProxyWithType(sip.ProxyText(false).c_str(), XQ::TRANSPORT_UDP);
    a.ua->ActiveAccount(0);
    auto s = a.slots.WaitForSlot(1, kWaitMs);
    return s && s->line == 200;
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "kx_call_ctrl_bench: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    TempDir dir;
    std::filesystem::create_directories(dir / "sip");
    std::filesystem::create_directories(dir / "logs");
    kxtest::TestServer server(dir.path());
    kxtest::SipServer sip(dir / "sip");
    std::string error;
    if (!server.Start(&error)) return Fail(error);
    if (!sip.Start(server.Certificate())) return Fail(sip.Error());
    SetTlsTrust(TlsTrust{server.Certificate().caFile, true});
    const std::string registrarUdp = "127.0.0.1:" + std::to_string(sip.Port());
    // The certificate names "localhost": the TLS entry names it too.
    const std::string registrarTls = "localhost:" + std::to_string(sip.TlsPort());
    // The peers' microphone plays a tone (without one they would open sound devices).
    if (!qelsiptest::WriteTone(dir / "play.wav", 500, 10)) return Fail("no tone");

    auto signIn = [&](FilePeerDriver& peer, const std::string& user, const std::string& transport) {
        return peer.Start(KX_FILE_PEER, user, server, dir / "logs", &error,
                          {"--call", dir.path(), "--call-transport", transport});
    };

    // ---- call set-up
    server.Cti().SetSbcServer(registrarUdp);
    FilePeerDriver alice, bob;
    if (!signIn(alice, "alice", "0") || !signIn(bob, "bob", "0")) return Fail(error);
    if (alice.WaitLine("reg 200 ", kWaitMs).empty() || bob.WaitLine("reg 200 ", kWaitMs).empty())
        return Fail("alice or bob did not register");
    bob.Command("call-auto-answer");
    Agent dave, erin;
    if (!StartAgent(dave, dir / "dave", "8004", sip) || !StartAgent(erin, dir / "erin", "8005", sip))
        return Fail("the layer's agents did not register");

    std::vector<double> controller, layer;
    for (int n = 1; n <= rounds; ++n) {
        alice.Command("call-out\t8002");
        const long long start = Stamp(alice, "call-out ", 2, n);
        const long long connected = Stamp(alice, "event 4 ", 4, n);
        if (start < 0 || connected < 0) return Fail("round " + std::to_string(n) + ": " + alice.Output());
        controller.push_back(static_cast<double>(connected - start));
        if (std::getenv("KX_CALL_BENCH_STEPS"))
            std::printf("round %d: bob rings +%lld ms, bob connected +%lld ms, alice connected +%lld ms\n", n,
                        Stamp(bob, "event 1 ", 4, n) - start, Stamp(bob, "event 4 ", 4, n) - start, connected - start);
        alice.Command("call-end");
        if (Stamp(alice, "event 7 ", 4, n) < 0 || Stamp(bob, "event 7 ", 4, n) < 0) return Fail("no end");

        const std::size_t seen = dave.slots.Size(), erinSeen = erin.slots.Size();
        int line = 0;
        const long long t0 = NowMs();
        if (dave.ua->MakeCall(0, "8005", &line) != XQ::UA_SUCCESS) return Fail("MakeCall failed");
        auto up = dave.slots.WaitFor([](const qelsiptest::Slot& s) { return s.slot == 6 || s.slot == 16; }, kWaitMs, seen);
        if (!up) return Fail("the layer's call did not connect");
        layer.push_back(static_cast<double>(NowMs() - t0));
        dave.ua->EndCall(line);
        dave.slots.WaitFor([](const qelsiptest::Slot& s) { return s.slot == 8 || s.slot == 17; }, kWaitMs, seen);
        erin.slots.WaitFor([](const qelsiptest::Slot& s) { return s.slot == 8 || s.slot == 17; }, kWaitMs, erinSeen);
    }
    if (std::getenv("KX_CALL_BENCH_STEPS")) {
        // The layer calling bob's controller.
        const std::size_t seen = dave.slots.Size();
        int line = 0;
        const long long t0 = NowMs();
        dave.ua->MakeCall(0, "8002", &line);
        auto ringing = dave.slots.WaitFor([](const qelsiptest::Slot& s) { return s.slot == 4; }, kWaitMs, seen);
        const long long t1 = NowMs();
        auto up = dave.slots.WaitFor([](const qelsiptest::Slot& s) { return s.slot == 6 || s.slot == 16; }, kWaitMs, seen);
        std::printf("dave -> bob: ringing +%lld ms, connected +%lld ms\n", ringing ? t1 - t0 : -1LL, up ? NowMs() - t0 : -1LL);
        dave.ua->EndCall(line);
        // alice's controller calling erin.
        const std::size_t erinSeen = erin.slots.Size();
        alice.Command("call-out\t8005");
        const long long start = Stamp(alice, "call-out ", 2, rounds + 1);
        auto rang = erin.slots.WaitFor([](const qelsiptest::Slot& s) { return s.slot == 15; }, kWaitMs, erinSeen);
        std::printf("alice -> erin: erin rings +%lld ms\n", rang ? NowMs() - start : -1LL);
        alice.Command("call-end");
    }
    if (std::getenv("KX_CALL_BENCH_STEPS")) std::printf("--- alice\n%s--- bob\n%s", alice.Output().c_str(), bob.Output().c_str());
    const double c = Median(controller), l = Median(layer);
    std::printf("call set-up, CallOut to event 4 (controllers)   median %.1f ms\n", c);
    std::printf("call set-up, MakeCall to connected (layer)       median %.1f ms\n", l);
    std::printf("ratio controllers / layer: %.2f (goal <= 1.1)\n", l > 0 ? c / l : 0.0);

    // ---- registration fail-over: carol's SetSipEnabled(1) to her RegState 200 with entry 1 down, against
    // straight to the registrar, in alternating rounds; `registered` counts her 200s so far.
    auto failover = [&](FilePeerDriver& peer, const std::string& down, const std::string& registrar, int count,
                        int& registered, std::vector<double>& through, std::vector<double>& direct) {
        for (int n = 1; n <= count; ++n) {
            for (bool isDown : {true, false}) {
                server.Cti().SetSbcServer(isDown ? down + ";" + registrar : registrar);
                peer.Command("call-sip\t0");
                peer.Command("call-sip\t1");
                const long long start = Stamp(peer, "call-sip 1 ", 2, 2 * (n - 1) + (isDown ? 1 : 2));
                const long long done = Stamp(peer, "reg 200 ", 2, ++registered);
                if (start < 0 || done < 0) {
                    Fail("fail-over round " + std::to_string(n) + ": " + peer.Output());
                    return false;
                }
                (isDown ? through : direct).push_back(static_cast<double>(done - start));
            }
        }
        return true;
    };

    // Over TLS, entry 1 refusing connections.
    const std::string refusing = "127.0.0.1:" + std::to_string(kxtest::FreeLoopbackPort());
    server.Cti().SetSbcServer(registrarTls);
    FilePeerDriver carol;
    if (!signIn(carol, "carol", "2")) return Fail(error);
    if (carol.WaitLine("reg 200 ", kWaitMs).empty()) return Fail("carol did not register: " + carol.Output());
    std::vector<double> refused, direct;
    int registered = 1;
    if (!failover(carol, refusing, registrarTls, rounds, registered, refused, direct)) return 1;
    const double f = Median(refused), d = Median(direct);
    std::printf("registration, entry 1 refusing TLS, to 200      median %.1f ms\n", f);
    std::printf("registration, straight to the registrar, to 200 median %.1f ms\n", d);
    std::printf("fail-over cost: %.1f ms (goal < 1000), ratio %.2f\n", f - d, d > 0 ? f / d : 0.0);
    carol.Stop();

    // Over UDP, entry 1 dropping it silently: its REGISTER times out after the agent's transaction time-out
    // (each such round takes that long: at most three rounds).
    kxtest::SilentUdpPort silent;
    const std::string dropping = "127.0.0.1:" + std::to_string(silent.Port());
    server.Cti().SetSbcServer(registrarUdp);
    FilePeerDriver carolUdp;
    if (!silent.Port() || !signIn(carolUdp, "carol", "0")) return Fail(error);
    if (carolUdp.WaitLine("reg 200 ", kWaitMs).empty()) return Fail("carol did not register: " + carolUdp.Output());
    std::vector<double> dropped, straight;
    registered = 1;
    if (!failover(carolUdp, dropping, registrarUdp, std::min(rounds, 3), registered, dropped, straight)) return 1;
    const double u = Median(dropped), s = Median(straight);
    std::printf("registration, entry 1 dropping UDP, to 200      median %.1f ms\n", u);
    std::printf("registration, straight to the registrar, to 200 median %.1f ms\n", s);
    std::printf("fail-over cost: %.1f ms (goal: the transaction time-out %d ms + < 1000), ratio %.2f\n", u - s,
                XQ::kDefaultTransactionTimeoutMs, s > 0 ? u / s : 0.0);
    carolUdp.Stop();

    // ---- a peer that vanishes: baresip killed during alice's held call, against during her running call
    auto count = [](FilePeerDriver& peer, const std::string& prefix) {
        const std::string out = "\n" + peer.Output();
        int n = 0;
        for (std::size_t at = out.find("\n" + prefix); at != std::string::npos; at = out.find("\n" + prefix, at + 1)) ++n;
        return n;
    };
    std::vector<double> heldEnds, runningEnds;
    const char* numbers[] = {"8006", "8007", "8008", "8009"};  // a fresh peer each round
    for (int n = 0; n < 4; ++n) {
        const bool held = n % 2 == 0;
        const std::string folder = dir / ("vanishing-" + std::to_string(n));
        std::filesystem::create_directories(folder);
        kxtest::BaresipParty peer;
        if (!peer.Start(folder, sip, numbers[n], dir / "play.wav")) return Fail("baresip: " + peer.Output());
        const int connected = count(alice, "event 4 ") + 1, ends = count(alice, "event 7 ") + 1;
        alice.Command(std::string("call-out\t") + numbers[n]);
        if (Stamp(alice, "event 4 ", 4, connected) < 0) return Fail("no call to baresip: " + alice.Output());
        if (held) {
            const int holds = count(alice, "event 5 ") + 1;
            alice.Command("call-hold\t1");
            if (Stamp(alice, "event 5 ", 4, holds) < 0) return Fail("no hold: " + alice.Output());
        }
        ::kill(peer.Pid(), SIGKILL);
        const long long killed = NowMs();
        const long long ended = Stamp(alice, "event 7 ", 4, ends, 180000);
        if (ended < 0) return Fail(std::string(held ? "the held" : "the running") + " call never ended: " + alice.Output());
        (held ? heldEnds : runningEnds).push_back(static_cast<double>(ended - killed));
    }
    const double h = Median(heldEnds), r = Median(runningEnds);
    std::printf("peer killed, held call to its end (event 7)      median %.1f ms\n", h);
    std::printf("peer killed, running call to its end (event 7)   median %.1f ms\n", r);
    std::printf("ratio held / running: %.2f (goal <= 2)\n", r > 0 ? h / r : 0.0);

    alice.Stop();
    bob.Stop();
    dave.ua->Stop();
    erin.ua->Stop();
    SetTlsTrust(TlsTrust{});
    return 0;
}
