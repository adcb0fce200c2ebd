// Memory across sign-in cycles of the XMPP library layer, against prosody on 127.0.0.1: each cycle signs
// in (TLS, SASL, bind), signs out and waits for the network thread's end. The process's resident memory
// is read before and after the cycles. The reference does the same cycles with gloox alone and its own
// TLS in the same run; the ratio is the layer's growth per cycle to the reference's.
#include <benchmark/benchmark.h>
#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/tlsdefault.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "base/TlsTrust.h"
#include "platform/parvim/GlooxParvim.h"
#include "tests/platform/parvim/ParvimRecorder.h"
#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kHandle = 1;
constexpr int kCycles = 60;
constexpr int kWarmUpCycles = 5;  // the first sessions fill caches that later ones reuse

// Resident memory of this process in bytes.
long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

struct Cycler {
    TempDir dir;
    std::unique_ptr<kxtest::TestServer> server;
    parvimtest::Recorder rec;  // outlives the library, whose sessions report their end to it
    std::unique_ptr<parvim::IParvim> lib;
    std::string error;

    bool Start() {
        server = std::make_unique<kxtest::TestServer>(dir.path());
        if (!server->Start(&error)) return false;
        SetTlsTrust(TlsTrust{server->Certificate().caFile, true});
        lib = parvim::CreateGlooxParvim();
        rec.Listen(*lib, kHandle);
        return true;
    }
    // One sign-in and sign-out; false when a step did not come (bounded wait).
    bool Cycle() {
        const std::size_t mark = rec.Mark();
        return lib->Login(kHandle, "alice@localhost/kx", "localhost", "alice-secret", server->Xmpp().ClientPort()) == 1 &&
               rec.WaitFor(kHandle, parvimtest::Event::Connected, nullptr, mark) && lib->Logout(kHandle) == 1 &&
               rec.WaitFor(kHandle, parvimtest::Event::Ended, nullptr, mark);
    }
    // The reference: one sign-in and sign-out of a bare gloox client with gloox's own TLS.
    bool GlooxAlone() {
        struct Listener : gloox::ConnectionListener {
            bool up = false, down = false;
            void onConnect() override { up = true; }
            void onDisconnect(gloox::ConnectionError) override { down = true; }
            bool onTLSConnect(const gloox::CertInfo& info) override { return info.status == gloox::CertOk; }
        } listener;
        gloox::Client client(gloox::JID("alice@localhost/ref"), "alice-secret", server->Xmpp().ClientPort());
        client.setServer("localhost");
        client.disableRoster();
        client.setCompression(false);
        client.setTls(gloox::TLSRequired);
        auto* tls = new gloox::TLSDefault(&client, "localhost");
        if (tls->init()) tls->setCACerts(gloox::StringList{server->Certificate().caFile});
        client.setEncryptionImpl(tls);
        client.registerConnectionListener(&listener);
        if (!client.connect(false)) return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!listener.up && !listener.down && std::chrono::steady_clock::now() < deadline) client.recv(100000);
        const bool ok = listener.up;
        client.disconnect();
        client.removeConnectionListener(&listener);
        return ok;
    }
};

void BM_ParvimSignInCycles(benchmark::State& state) {
    Cycler cycler;
    if (!cycler.Start()) {
        state.SkipWithError(cycler.error.c_str());
        return;
    }
    double perCycle = 0, referencePerCycle = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWarmUpCycles; ++i) {
            if (!cycler.Cycle() || !cycler.GlooxAlone()) {
                state.SkipWithError("warm-up cycle failed");
                return;
            }
        }
        long start = ResidentBytes();
        for (int i = 0; i < kCycles; ++i) {
            if (!cycler.GlooxAlone()) {
                state.SkipWithError("reference cycle failed");
                return;
            }
        }
        long afterReference = ResidentBytes();
        for (int i = 0; i < kCycles; ++i) {
            if (!cycler.Cycle()) {
                state.SkipWithError("sign-in cycle failed");
                return;
            }
        }
        long end = ResidentBytes();
        referencePerCycle = static_cast<double>(afterReference - start) / kCycles;
        perCycle = static_cast<double>(end - afterReference) / kCycles;
    }
    state.counters["KB/cycle"] = perCycle / 1024;
    state.counters["gloox KB/cycle"] = referencePerCycle / 1024;
    // Resident memory moves in pages: neither figure is taken as less than one page per run.
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE)) / kCycles;
    state.counters["ratio"] = std::max(perCycle, page) / std::max(referencePerCycle, page);
    std::printf("sign-in cycles: %.1f KB per cycle over %d cycles; gloox alone with its TLS: %.1f KB per cycle\n",
                perCycle / 1024, kCycles, referencePerCycle / 1024);
}
BENCHMARK(BM_ParvimSignInCycles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
