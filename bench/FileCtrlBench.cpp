// A 1 GiB file between two signed-in clients (alice and bob, each a kx_file_peer process with the file
// modules) against the test company server on 127.0.0.1, through the file controller on both roads:
//   - through the file service: alice uploads it, bob downloads it with the service's token (HTTPS);
//   - directly: alice offers it to bob over XMPP and bob fetches it from her local file server (HTTP).
// The reference moves the same file over the same path in the same run with curl: up to and down from
// the same file service, and down from alice's local file server. Rounds alternate (SideBySide). After
// the runs it prints the throughput ratio client / curl of each road (goal >= 0.90) and the peak memory
// of each client while it moves a file of 1/16 of the size and one of the whole size (it must not grow
// with the file).
//
//   kx_file_ctrl_bench [--size_mib=1024] [benchmark flags]
//
// Everything lives in one temp folder removed at the end (about three times the file size while it
// runs); the clients sign out and end, and the server stops, before the program ends.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/NoiseFile.h"
#include "bench/RatioReporter.h"
#include "bench/RunProgram.h"
#include "bench/SideBySide.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRoundMs = 600000;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

struct Fixture {
    AppEnvironment env;
    TestServerSession road{env};
    FilePeerDriver alice, bob;  // after the server: they go first
    std::uint64_t bigSize = 1ull << 30;
    std::string big, small, directUrl;
    int sequence = 0;
    bool ok = true;

    bool Start(std::uint64_t size) {
        bigSize = size;
        std::string error;
        if (!road.StartServer(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        kxtest::TestServer& server = *road.server;
        server.GiveNewUploadIds("bench-up-");
        big = env.dir / "big.bin";
        small = env.dir / "small.bin";
        WriteNoiseFile(big, bigSize);
        WriteNoiseFile(small, bigSize / 16);
        RunProgram({"cat", big});  // into the page cache, for both sides alike
        if (!alice.Start(KX_FILE_PEER, kxtest::TestAccount{"alice", "alice-secret"}, server, std::string(), &error) ||
            !bob.Start(KX_FILE_PEER, kxtest::TestAccount{"bob", "bob-secret"}, server, std::string(), &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        // The same file on alice's local server, for curl.
        alice.Command("publish\tbench-direct\t" + big);
        const std::vector<std::string> published = alice.WaitLine("published bench-direct ", 10000);
        if (published.size() != 3) return false;
        directUrl = published[2];
        return true;
    }

    std::string Next(const char* kind) { return std::string(kind) + std::to_string(++sequence); }
    // The fields after "done ID" of the id's answer; empty when it failed or did not come.
    std::vector<std::string> Done(FilePeerDriver& peer, const std::string& id) {
        std::vector<std::string> f = peer.WaitLine("done " + id + " ", kRoundMs);
        if (f.size() != 7 || f[3] != "1") {
            std::fprintf(stderr, "%s failed: %s\n", id.c_str(), peer.Output().substr(0, 4000).c_str());
            ok = false;
            return {};
        }
        return std::vector<std::string>(f.begin() + 2, f.end());
    }
    void Forget(const std::string& serviceId) { fs::remove(road.server->Files().FilePath(serviceId)); }

    // alice uploads the file to the service, bob downloads it.
    void ThroughTheService(const std::string& file) {
        const std::string up = Next("up-"), down = Next("down-");
        const auto start = Clock::now();
        alice.Command("send\t" + up + "\t4\t" + file + "\tbench.bin\t0\tbob@localhost");
        const std::vector<std::string> sent = Done(alice, up);
        if (sent.empty()) return;
        const auto uploaded = Clock::now();
        // The digest (step 9) ends where the token is asked (step 12; the upload address between them is
        // one IQ).
        const auto digestFrom = alice.WaitLine("step " + up + " 9 ", 1000), digestTo = alice.WaitLine("step " + up + " 12 ", 1000);
        if (digestFrom.size() == 4 && digestTo.size() == 4)
            split.digest += (std::stod(digestTo[3]) - std::stod(digestFrom[3])) / 1000;
        const std::string target = bob.receiveFolder + down;
        bob.Command("receive\t" + down + "\t4\t" + sent[4] + "\t" + target);
        Done(bob, down);
        split.up += Seconds(start, uploaded);
        split.down += Seconds(uploaded, Clock::now());
        ++split.rounds;
        fs::remove(target);
        Forget(sent[4].substr(sent[4].find("id=") + 3));
    }
    // curl uploads the same file to the service and downloads it back with the token.
    void CurlThroughTheService() {
        kxtest::FileService& files = road.server->Files();
        const std::string id = Next("curl-"), out = env.dir / id;
        const std::string ca = road.server->Certificate().caFile;
        const auto start = Clock::now();
        ok &= RunProgram({"curl", "-sS", "-f", "--http1.1", "--cacert", ca, "-X", "POST", "-T", big, "-H", "Range;", "-H",
                          "Expect:", files.UploadUrl(id)});
        const auto uploaded = Clock::now();
        ok &= RunProgram({"curl", "-sS", "-f", "--http1.1", "--cacert", ca, "-o", out, files.DownloadUrl(id)});
        curlSplit.up += Seconds(start, uploaded);
        curlSplit.down += Seconds(uploaded, Clock::now());
        ++curlSplit.rounds;
        fs::remove(out);
        Forget(id);
    }
    // Seconds of the service road's legs, summed over rounds.
    struct Split {
        double up = 0, down = 0, digest = 0;
        int rounds = 0;
    } split, curlSplit;
    // alice offers the file to bob, who fetches it from her local file server.
    void Direct(const std::string& file) {
        const std::string id = Next("on-");
        alice.Command("send\t" + id + "\t4\t" + file + "\t" + id + ".bin\t1\t" + bob.fullJid);
        const std::vector<std::string> got = Done(bob, id);
        Done(alice, id);
        fs::remove(bob.receiveFolder + id + ".bin");
        (void)got;
    }
    void CurlDirect() {
        const std::string out = env.dir / Next("curl-direct-");
        ok &= RunProgram({"curl", "-sS", "-f", "--http1.1", "-o", out, directUrl});
        fs::remove(out);
    }
    // The peak memory of both clients (KiB) while `run` moves a file.
    std::pair<long, long> Peaks(const std::function<void()>& run) {
        for (FilePeerDriver* peer : {&alice, &bob}) peer->Command("peak-reset");
        alice.WaitLine("peak-reset", 10000, ++resets);
        bob.WaitLine("peak-reset", 10000, resets);
        run();
        for (FilePeerDriver* peer : {&alice, &bob}) peer->Command("peak");
        ++peaks;
        const auto a = alice.WaitLine("peak ", 10000, peaks), b = bob.WaitLine("peak ", 10000, peaks);
        return {a.size() == 2 ? std::stol(a[1]) : -1, b.size() == 2 ? std::stol(b[1]) : -1};
    }
    int resets = 0, peaks = 0;
};

Fixture* g_fixture = nullptr;

void BM_ThroughTheFileService(benchmark::State& state) {
    Fixture& f = *g_fixture;
    kxbench::SideBySide(state, 1, [&] { f.ThroughTheService(f.big); }, [&] { f.CurlThroughTheService(); });
    if (!f.ok) state.SkipWithError("a transfer failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bigSize * 2));
}

void BM_DirectOverTheLocalServer(benchmark::State& state) {
    Fixture& f = *g_fixture;
    kxbench::SideBySide(state, 1, [&] { f.Direct(f.big); }, [&] { f.CurlDirect(); });
    if (!f.ok) state.SkipWithError("a transfer failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bigSize));
}

void PrintFigures(const RatioReporter& reporter, std::uint64_t size) {
    for (const char* road : {"ThroughTheFileService", "DirectOverTheLocalServer"}) {
        const double ratio = reporter.Counter(std::string("BM_") + road + "/iterations:3/manual_time", "ratio");
        if (ratio > 0)
            std::printf("%-26s throughput ratio (client / curl) %.2f (goal >= 0.90)\n", road, 1 / ratio);
    }
    Fixture& f = *g_fixture;
    if (f.split.rounds && f.curlSplit.rounds) {
        const double n = f.split.rounds, m = f.curlSplit.rounds;
        std::printf("service road per round: client up %.2f s (its digest %.2f s), down %.2f s; curl up %.2f s, down "
                    "%.2f s; throughput ratio without the digest %.2f\n",
                    f.split.up / n, f.split.digest / n, f.split.down / n, f.curlSplit.up / m, f.curlSplit.down / m,
                    (f.curlSplit.up + f.curlSplit.down) / m / ((f.split.up + f.split.down - f.split.digest) / n));
    }
    const std::uint64_t mib = size >> 20;
    for (const bool direct : {false, true}) {
        for (const std::string* file : {&f.small, &f.big}) {
            const auto [alice, bob] = f.Peaks([&] { direct ? f.Direct(*file) : f.ThroughTheService(*file); });
            std::printf("peak memory, %-9s %5llu MiB: alice (sender) %ld KiB, bob (receiver) %ld KiB%s\n",
                        direct ? "directly," : "service,", static_cast<unsigned long long>(file == &f.big ? mib : mib / 16),
                        alice, bob, f.ok ? "" : " (a transfer FAILED)");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size = 1ull << 30;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size_mib=", 11) == 0) {
            size = std::strtoull(argv[i] + 11, nullptr, 10) << 20;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()) || size < (16u << 20)) return 1;
    int status = 0;
    {
        Fixture fixture;
        if (!fixture.Start(size)) return 1;
        g_fixture = &fixture;
        benchmark::RegisterBenchmark("BM_ThroughTheFileService", BM_ThroughTheFileService)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
        benchmark::RegisterBenchmark("BM_DirectOverTheLocalServer", BM_DirectOverTheLocalServer)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        PrintFigures(reporter, size);
        status = fixture.ok ? 0 : 1;
        g_fixture = nullptr;
    }
    benchmark::Shutdown();
    return status;
}
