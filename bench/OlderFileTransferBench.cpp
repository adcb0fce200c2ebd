// Download throughput of a 1 GiB file over HTTPS and over plain HTTP on 127.0.0.1 through the older
// stack's transfer engine (FileTransfer: thread 7, through ".tmp", renamed into place) against curl on the
// same file service in the same run, alternating which goes first (bench/SideBySide.h). Prints the
// throughput ratios engine / curl (the goal is >= 0.95) and the process's peak memory during engine downloads of 64 MiB and 1 GiB
// (it must not grow with the file). Every file lives in a temp folder removed at the end; each download
// is removed once it is timed.
#include <Poco/Net/NetSSL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Module/FileTransfer/FileTransfer.h"
#include "base/TlsTrust.h"
#include "bench/NoiseFile.h"
#include "bench/RunProgram.h"
#include "bench/SideBySide.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/server/FileService.h"
#include "tests/server/TestCertificate.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBigSize = 1ull << 30;
constexpr std::uint64_t kSmallSize = 64ull << 20;

struct Fixture {
    AppEnvironment env;
    kxtest::TestCertificate certificate;
    kxtest::FileService service;
    kxtest::FileService plain;  // the same files over HTTP
    std::unique_ptr<FileTransfer> engine;
    std::string files;
    int sequence = 0;

    bool Start() {
        Poco::Net::initializeSSL();
        fs::create_directories(env.dir / "cert");
        files = env.dir / "files";
        fs::create_directories(files);
        WriteNoiseFile(files + "/big", kBigSize);
        WriteNoiseFile(files + "/small", kSmallSize);
        std::string error;
        if (!kxtest::TestCertificate::Make(env.dir / "cert", "localhost", certificate, &error) ||
            !service.Start(files, certificate.certFile, certificate.keyFile, 0, &error) ||
            !plain.Start(files, "", "", 0, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        SetTlsTrust(TlsTrust{certificate.caFile, true});
        env.LoadModules();
        engine = std::make_unique<FileTransfer>();
        engine->Load();
        return true;
    }
    ~Fixture() {
        engine.reset();
        service.Stop();
        plain.Stop();
        SetTlsTrust(TlsTrust{});
    }

    // One download through the engine, removed afterwards; true when the file arrived whole.
    bool Engine(const std::string& name, std::uint64_t size, bool https = true) {
        struct Done {
            int result = -2;
            void On(AsyContext*, void* d) { result = static_cast<FileTransferDone*>(d)->result; }
        } done;
        const std::string target = env.dir / ("engine-" + std::to_string(++sequence));
        engine->Download(W(target), W((https ? service : plain).DownloadUrl(name)), IFileTransfer::Callback(&done, &Done::On), nullptr);
        win32::RunLoopUntil([&] { return done.result != -2; }, 600000);
        const bool whole = done.result == 0 && fs::exists(target) && fs::file_size(target) == size;
        fs::remove(target);
        return whole;
    }
    bool Curl(bool https) {
        const std::string target = env.dir / ("curl-" + std::to_string(++sequence));
        const bool ok = RunProgram({"curl", "-sS", "-f", "--http1.1", "--cacert", certificate.caFile, "-o", target,
                                    (https ? service : plain).DownloadUrl("big")});
        fs::remove(target);
        return ok;
    }
};

Fixture* g_fixture = nullptr;
// Per GiB, from the side-by-side runs: [0] over HTTPS, [1] over HTTP.
double g_engineSeconds[2] = {}, g_curlSeconds[2] = {};

void BM_OlderEngineDownloadAgainstCurl(benchmark::State& state, bool https) {
    bool failed = false;
    kxbench::SideBySide(
        state, 1, [&] { failed |= !g_fixture->Engine("big", kBigSize, https); },
        [&] { failed |= !g_fixture->Curl(https); });
    if (failed) state.SkipWithError("a download failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
    g_engineSeconds[https ? 0 : 1] = state.counters["client_ns"] / 1e9;
    g_curlSeconds[https ? 0 : 1] = state.counters["reference_ns"] / 1e9;
}

// Peak memory of the process while the engine downloads 64 MiB and then 1 GiB.
void PrintMemory() {
    for (const auto& [name, size] : {std::pair<const char*, std::uint64_t>{"small", kSmallSize}, {"big", kBigSize}}) {
        ResetPeak();
        const long before = PeakKiB();
        const bool ok = g_fixture->Engine(name, size);
        std::printf("peak memory while the older engine downloads %4llu MiB: %ld KiB (%+ld KiB over the start)%s\n",
                    static_cast<unsigned long long>(size >> 20), PeakKiB(), PeakKiB() - before, ok ? "" : " FAILED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fixture fixture;
    if (!fixture.Start()) return 1;
    g_fixture = &fixture;
    for (const bool https : {true, false}) {
        benchmark::RegisterBenchmark(https ? "BM_OlderEngineDownloadAgainstCurl" : "BM_OlderEngineDownloadAgainstCurlHttp",
                                     BM_OlderEngineDownloadAgainstCurl, https)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
    }
    benchmark::RunSpecifiedBenchmarks();
    for (int i = 0; i < 2; ++i) {
        if (g_engineSeconds[i] <= 0 || g_curlSeconds[i] <= 0) continue;
        std::printf("Download of 1 GiB over %s: older engine %.3f s (%.0f MiB/s), curl %.3f s (%.0f MiB/s), "
                    "throughput ratio (engine / curl) %.2f (goal >= 0.95)\n",
                    i == 0 ? "HTTPS" : "HTTP", g_engineSeconds[i], 1024 / g_engineSeconds[i], g_curlSeconds[i],
                    1024 / g_curlSeconds[i], g_curlSeconds[i] / g_engineSeconds[i]);
    }
    PrintMemory();
    benchmark::Shutdown();
    return 0;
}
