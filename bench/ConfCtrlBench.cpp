// The conference controller end to end against the test company server, whose call service brings the
// participants in with SIPp callers started ahead (one per round, each waiting for the service's
// signal, so no process start is measured) through the registrar (kamailio on 127.0.0.1): alice (kx_file_peer --call)
// creates a type-0 conference with herself as its only participant; the time from CreateConf to her
// conference call connected (answered without asking), against a bare createConference IQ round trip
// from the same client plus a SIPp-to-SIPp call set-up through the same registrar, timed from the
// signal to a SIPp caller started ahead (as the service signals its callers) to the 200 it receives, in
// alternating rounds. Medians and their ratio (goal <= 1.5).
//
//   kx_conf_ctrl_bench [ROUNDS]   (5 by default)
// With KX_CONF_BENCH_STEPS set it also prints each round's two times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/RoundStats.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/server/SipPeers.h"
#include "tests/server/SipServer.h"
#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"

namespace {

using kxbench::Median;
using kxbench::Stamp;

constexpr int kWaitMs = 30000;

int Fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    TempDir dir;
    std::filesystem::create_directories(dir / "sip");
    std::filesystem::create_directories(dir / "logs");
    kxtest::TestServer server(dir.path());
    kxtest::SipServer sip(dir / "sip");
    std::string error;
    if (!server.Start(&error)) return Fail(error);
    if (!sip.Start(server.Certificate())) return Fail(sip.Error());
    if (!qelsiptest::WriteTone(dir / "play.wav", 500, 10)) return Fail("no tone");
    server.Cti().SetSbcServer("127.0.0.1:" + std::to_string(sip.Port()));
    server.Cti().BringMembersIn(&sip, rounds);

    FilePeerDriver alice;
    if (!alice.Start(KX_FILE_PEER, "alice", server, dir / "logs", &error, {"--call", dir.path()})) return Fail(error);
    if (alice.WaitLine("reg 200 ", kWaitMs).empty()) return Fail("alice did not register: " + alice.Output());

    std::vector<double> client, reference, reply, ring, answer;
    for (int n = 1; n <= rounds; ++n) {
        alice.Command("conf-create\t0\tbench\talice");
        const std::vector<std::string> created = alice.WaitLine("conf-created ", kWaitMs, n);
        const long long rung = Stamp(alice, "event 1 ", 4, n);
        const long long connected = Stamp(alice, "conf-connected ", 3, n);
        if (created.size() != 5 || rung < 0 || connected < 0)
            return Fail("round " + std::to_string(n) + ": " + alice.Output());
        const long long start = std::atoll(created[3].c_str());
        client.push_back(static_cast<double>(connected - start));
        reply.push_back(static_cast<double>(std::atoll(created[4].c_str()) - start));
        ring.push_back(static_cast<double>(rung - start));
        answer.push_back(static_cast<double>(connected - rung));
        alice.Command("conf-del\t" + created[2]);  // the service ends her call with a BYE
        if (alice.WaitLine("conf-deleted ", kWaitMs, n).empty() || alice.WaitLine("event 7 ", kWaitMs, n).empty())
            return Fail("round " + std::to_string(n) + " did not end: " + alice.Output());

        alice.Command("conf-bare");
        const std::vector<std::string> bare = alice.WaitLine("conf-bare ", kWaitMs, n);
        if (bare.size() != 4 || bare[1] != "0") return Fail("bare IQ: " + alice.Output());
        const double iqMs = static_cast<double>(std::atoll(bare[3].c_str()) - std::atoll(bare[2].c_str()));
        // The reference's caller is started ahead and signalled as the service signals its callers. A
        // SIPp whose ports another process took meanwhile ends at once: it is started again.
        double callMs = -1;
        std::string why;
        for (int attempt = 1; attempt <= 3 && callMs < 0; ++attempt) {
            kxtest::SippParty answerer, caller;
            const std::string log = dir / ("sipp-" + std::to_string(n) + "-" + std::to_string(attempt) + ".log");
            const std::string number = "met" + std::to_string(9000 + n);
            if (!answerer.StartAnswerer(sip) || !caller.StartCallerOnSignal(sip, "8009", "Q.850;cause=16", kWaitMs, log)) {
                why = "SIPp did not start: " + answerer.Output() + caller.Output();
                continue;
            }
            const auto signalled = std::chrono::system_clock::now();
            if (!caller.Call(number, "meet=" + number, kWaitMs)) {
                why = "SIPp took no signal: " + caller.Output();
                continue;
            }
            callMs = caller.WaitAnswered(signalled, kWaitMs) * 1000;
            if (callMs < 0) why = "no 200 in the SIPp log: " + caller.Output() + answerer.Output();
            caller.EndCall(kWaitMs);
        }
        if (callMs < 0) return Fail(why);
        reference.push_back(iqMs + callMs);
        if (std::getenv("KX_CONF_BENCH_STEPS"))
            std::printf("round %d: CreateConf to connected %.0f ms; reference %.1f ms (IQ %.1f, signal to 200 %.1f)\n", n,
                        client.back(), reference.back(), iqMs, callMs);
    }
    alice.Stop();
    const double c = Median(client), r = Median(reference);
    std::printf("CreateConf to the conference call connected, median of %d rounds: %.1f ms\n", rounds, c);
    std::printf("bare createConference IQ + SIPp-to-SIPp call set-up:           %.1f ms\n", r);
    std::printf("ratio (controller / reference) %.2f (goal <= 1.5)\n", r > 0 ? c / r : 0);
    std::printf("where it goes (medians): creation reply %.1f ms; the service's call rings %.1f ms after CreateConf "
                "(it signals a SIPp caller started ahead); ring to connected %.1f ms\n",
                Median(reply), Median(ring), Median(answer));
    return 0;
}
