// Transfer throughput of a 1 GiB file over HTTPS and over plain HTTP on 127.0.0.1: the engine
// (FileTransferNew) against curl on the same file service in the same run, upload and download, the
// transfers of both taking turns. Each benchmark's counter "ratio" is the engine's time over curl's (the
// goal is <= 1.05, a throughput of 0.95 of curl's or more). After the runs it prints the process's peak memory during
// engine transfers of 64 MiB and of 1 GiB (it must not grow with the file). The service counts uploads
// without storing them and serves downloads from its folder; files live in a temp folder removed at
// the end.
#include <Poco/Net/NetSSL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Module/File/Component/FileTransferNew.h"
#include "base/TlsTrust.h"
#include "bench/NoiseFile.h"
#include "bench/RunEnd.h"
#include "bench/RunProgram.h"
#include "bench/SideBySide.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/server/FileService.h"
#include "tests/server/TestCertificate.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/PeakMemory.h"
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
    std::unique_ptr<FileTransferNew> engine;
    std::string big, small, files;
    int sequence = 0;

    bool Start() {
        Poco::Net::initializeSSL();
        fs::create_directories(env.dir / "cert");
        files = env.dir / "files";
        fs::create_directories(files);
        big = env.dir / "big.bin";
        small = env.dir / "small.bin";
        WriteNoiseFile(big, kBigSize);
        WriteNoiseFile(small, kSmallSize);
        fs::copy_file(big, files + "/big");
        fs::copy_file(small, files + "/small");
        std::string error;
        if (!kxtest::TestCertificate::Make(env.dir / "cert", "localhost", certificate, &error) ||
            !service.Start(files, certificate.certFile, certificate.keyFile, 0, &error) ||
            !plain.Start(files, "", "", 0, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        service.SetCounting(true);
        plain.SetCounting(true);
        SetTlsTrust(TlsTrust{certificate.caFile, true});
        env.LoadModules();
        engine = std::make_unique<FileTransferNew>(GetModule<ITrdDispatch>());
        return true;
    }
    ~Fixture() {
        engine.reset();
        service.Stop();
        plain.Stop();
        SetTlsTrust(TlsTrust{});
    }

    // One transfer through the engine; true on success.
    bool Engine(bool upload, const std::string& name, bool https = true) {
        const kxtest::FileService& server = https ? service : plain;
        struct Done {
            bool done = false;
            int code = -1;
            void On(AsyContext*, const TransferResult* r) {
                code = r->code;
                done = true;
            }
        } done;
        const std::string id = name + std::to_string(++sequence);
        TransferRequest request;
        request.id = W(id);
        if (upload) {
            request.localPath = W(name == "big" ? big : small);
            request.url = W(server.UploadUrl(id));
        } else {
            request.localPath = W(env.dir / ("down-" + id));
            request.url = W(server.DownloadUrl(name));
        }
        FileTransferNew::Callback callback(&done, &Done::On);
        upload ? engine->Upload(request, callback, nullptr) : engine->Download(request, callback, nullptr);
        win32::RunLoopUntil([&] { return done.done; }, 600000);
        if (!upload) fs::remove(env.dir / ("down-" + id));
        return done.code == 0;
    }
    bool Curl(bool upload, bool https) {
        const kxtest::FileService& server = https ? service : plain;
        const std::string id = "curl" + std::to_string(++sequence);
        std::vector<std::string> args = {"curl", "-sS", "-f", "--http1.1", "--cacert", certificate.caFile};
        if (upload) {
            args.insert(args.end(), {"-X", "POST", "-T", big, "-H", "Range;", "-H", "Expect:", server.UploadUrl(id)});
        } else {
            args.insert(args.end(), {"-o", env.dir / ("down-" + id), server.DownloadUrl("big")});
        }
        const bool ok = RunProgram(args);
        if (!upload) fs::remove(env.dir / ("down-" + id));
        return ok;
    }
};

Fixture* g_fixture = nullptr;

void BM_Transfer(benchmark::State& state, bool upload, bool https) {
    kxbench::SideBySide(
        state, 1,
        [&] {
            if (!g_fixture->Engine(upload, "big", https)) state.SkipWithError("the engine's transfer failed");
        },
        [&] {
            if (!g_fixture->Curl(upload, https)) state.SkipWithError("curl failed");
        });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}

// Peak memory of the process while the engine moves 64 MiB and then 1 GiB each way.
void PrintMemory() {
    for (const auto& [name, size] : {std::pair<const char*, std::uint64_t>{"small", kSmallSize}, {"big", kBigSize}}) {
        ResetPeak();
        const long before = PeakKiB();
        const bool ok = g_fixture->Engine(true, name) && g_fixture->Engine(false, name);
        std::printf("peak memory while the engine moves %4llu MiB up and down: %ld KiB (%+ld KiB over the start)%s\n",
                    static_cast<unsigned long long>(size >> 20), PeakKiB(), PeakKiB() - before, ok ? "" : " FAILED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    Fixture fixture;
    if (!fixture.Start()) return 1;
    g_fixture = &fixture;
    for (const bool https : {true, false}) {
        for (const bool upload : {true, false}) {
            const std::string name = std::string(upload ? "BM_Upload" : "BM_Download") + (https ? "" : "Http");
            benchmark::RegisterBenchmark(name.c_str(), BM_Transfer, upload, https)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(4);
        }
    }
    const int rc = kxbench::RunBenchmarks(argc, argv);
    if (rc == 0) PrintMemory();
    return rc;
}
