// Chat messages alice → bob through the message controllers of two clients (kx_file_peer --im) against
// the whole test company server: a round is 50 messages, ended when alice has every receipt back (each
// message delivered) and bob has stored every one; against the same stanzas through the XMPP library
// layer alone (a session of alice sending, one of bob receiving), ended when every receipt and every
// message is in. Alternating rounds. Then the clients' resident memory after a warm-up of 1,000 messages
// in rounds of 200 and after 10,000 such messages (bob reads the conversation after each round), and the
// time bob's controller takes to open the conversation of all the stored messages at its last page (the
// answer on the UI thread; the store's thread does the reading), against the store read alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/Component/ImXqRichSerializer.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"
#include "bench/LibrarySessions.h"
#include "bench/RoundStats.h"
#include "bench/SideBySide.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"

namespace {

using kxbench::Median;

constexpr int kWaitMs = 60000;
constexpr long kRound = 50;
constexpr long kMemoryRound = 200;
constexpr int kPageSize = 20;
constexpr char kText[] = "Hello Bob, the figures are in, see you at 10.";
constexpr char kIdMark[] = "@ID@";

struct Road {
    TempDir dir;
    std::unique_ptr<kxtest::TestServer> server;
    FilePeerDriver alice, bob;
    LibrarySessions sessions{kWaitMs};
    std::string stanza;  // the reference's stanza, with kIdMark where the id goes
    long sent = 0, libSent = 0;
    int reads = 0;
    std::string error;

    bool Start() {
        server = std::make_unique<kxtest::TestServer>(dir.path());
        if (!server->Start(&error)) return false;
        std::filesystem::create_directories(dir / "logs");
        if (!alice.Start(KX_FILE_PEER, kxtest::TestAccount{"alice", "alice-secret"}, *server, "", &error, {"--im"}) ||
            !bob.Start(KX_FILE_PEER, kxtest::TestAccount{"bob", "bob-secret"}, *server, "", &error, {"--im"}))
            return false;
        alice.Command("quiet");
        bob.Command("quiet");
        SetTlsTrust(TlsTrust{server->Certificate().caFile, true});  // the library's sessions
        const int port = server->Xmpp().ClientPort();
        // bob's reference session takes only what is sent to it: a negative priority keeps the chats to
        // bob's bare JID away from it.
        if (!sessions.SignIn(LibrarySessions::kReceiver, "bob@localhost/ref", "bob-secret", port,
                             "<presence><priority>-1</priority></presence>") ||
            !sessions.SignIn(LibrarySessions::kSender, "alice@localhost/bench", "alice-secret", port)) {
            error = std::string("the library's sessions could not sign in: connected ") +
                    std::to_string(sessions.connected[1]) + std::to_string(sessions.connected[2]) + " available " +
                    std::to_string(sessions.available[1]) + std::to_string(sessions.available[2]);
            return false;
        }
        sessions.notifyReceived = true;
        // The stanza the controller writes for such a text, to bob's reference session.
        ImMsg msg;
        msg.Id = StringHelper::Utf8ToCString(kIdMark);
        msg.From = u"alice@localhost";
        msg.FromRs = u"kx";
        msg.To = u"bob@localhost/ref";
        msg.SessionId = u"bob@localhost";
        msg.CItems = {ImItem{{ImField::kId, u"1"}, {ImField::kType, ImType::kText},
                             {ImField::kText, StringHelper::Utf8ToCString(kText)}}};
        CString text;
        ImXqRichSerializer().SerializeContent(msg, text);
        stanza = StringHelper::CStringToUtf8(text);
        return true;
    }

    // n messages through the controllers: delivered at alice, stored at bob.
    bool ClientRound(long n) {
        alice.Command("burst\t" + std::to_string(n) + "\tbob@localhost\t" + kText);
        sent += n;
        alice.Command("delivered\t" + std::to_string(sent));
        bob.Command("received\t" + std::to_string(sent));
        return !alice.WaitLine("delivered " + std::to_string(sent), kWaitMs).empty() &&
               !bob.WaitLine("received " + std::to_string(sent), kWaitMs).empty();
    }
    bool LibraryRound(long n) {
        const long receipts = sessions.Receipts() + n;
        const long received = sessions.received + n;
        for (long i = 0; i < n; ++i) {
            std::string text = stanza;
            text.replace(text.find(kIdMark), sizeof kIdMark - 1, "lib-" + std::to_string(++libSent));
            if (sessions.lib->SendXml(LibrarySessions::kSender, text.c_str()) != 1) return false;
        }
        return sessions.WaitFor([&] { return sessions.receipts >= receipts && sessions.received >= received; });
    }
    static long Kib(FilePeerDriver& peer, int nth) {
        peer.Command("rss");
        const auto line = peer.WaitLine("rss ", kWaitMs, nth);
        return line.size() == 2 ? std::stol(line[1]) : 0;
    }
};

Road* g_road = nullptr;

void BM_MessagesEndToEnd(benchmark::State& state) {
    if (!g_road) {
        state.SkipWithError("no test server");
        return;
    }
    bool failed = false;
    kxbench::SideBySide(
        state, kRound, [&] { failed = !g_road->ClientRound(kRound) || failed; },
        [&] { failed = !g_road->LibraryRound(kRound) || failed; });
    if (failed) state.SkipWithError("a round did not end");
    state.counters["msg/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kRound),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MessagesEndToEnd)->UseManualTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto road = std::make_unique<Road>();
    if (!road->Start()) {
        std::fprintf(stderr, "test server: %s\n", road->error.c_str());
        return 1;
    }
    g_road = road.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Memory: the first reading after a warm-up of 1,000 messages in the rounds of the rest (the
    // throughput rounds before are smaller), the second after 10,000 of them.
    int rssAsked = 0;
    long aliceAt[2] = {0, 0}, bobAt[2] = {0, 0};
    const long marks[2] = {1000, 10000};
    const long start = road->sent;
    for (int m = 0; m < 2; ++m) {
        // bob reads as he goes, as a user would: what he keeps unread stays in memory by design.
        while (road->sent - start < marks[m]) {
            if (!road->ClientRound(std::min(kMemoryRound, start + marks[m] - road->sent))) {
                std::fprintf(stderr, "messages stopped at %ld\n", road->sent);
                return 1;
            }
            road->bob.Command("read\talice@localhost");
            if (road->bob.WaitLine("read alice@localhost 0", kWaitMs, ++road->reads).empty()) {
                std::fprintf(stderr, "bob could not read at %ld\n", road->sent);
                return 1;
            }
        }
        ++rssAsked;
        aliceAt[m] = Road::Kib(road->alice, rssAsked);
        bobAt[m] = Road::Kib(road->bob, rssAsked);
    }
    std::printf("resident memory after %ld and %ld messages in rounds of %ld: alice %ld -> %ld KiB (%+.1f %%), bob %ld -> %ld KiB (%+.1f %%)\n",
                marks[0], marks[1], kMemoryRound, aliceAt[0], aliceAt[1], 100.0 * (aliceAt[1] - aliceAt[0]) / std::max(1L, aliceAt[0]),
                bobAt[0], bobAt[1], 100.0 * (bobAt[1] - bobAt[0]) / std::max(1L, bobAt[0]));

    // Opening the conversation at its last page, alternating with the store read alone.
    std::vector<double> ctrl, store;
    for (int i = 1; i <= 21; ++i) {
        for (const char* op : i % 2 ? std::vector<const char*>{"page", "page-store"}
                                    : std::vector<const char*>{"page-store", "page"}) {
            road->bob.Command(std::string(op) + "\talice@localhost\t" + std::to_string(kPageSize));
            const auto line = road->bob.WaitLine(std::string(op) + " alice@localhost", kWaitMs, i);
            if (line.size() != 4 || std::stol(line[2]) != kPageSize) {
                std::fprintf(stderr, "no page: %s\n", road->bob.Output().substr(road->bob.Output().size() - 300).c_str());
                return 1;
            }
            (std::string(op) == "page" ? ctrl : store).push_back(std::stod(line[3]) / 1000.0);
        }
    }
    std::printf("last page of %ld stored messages: controller %.2f ms, store alone %.2f ms, ratio %.2f (medians of 21)\n",
                road->sent, Median(ctrl), Median(store), Median(ctrl) / std::max(1e-9, Median(store)));
    g_road = nullptr;
    road.reset();
    SetTlsTrust(TlsTrust{});
    return 0;
}
