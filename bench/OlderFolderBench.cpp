// A folder of 1,000 files (200 MiB in all) sent from alice to bob straight over the older file stack
// (two kx_file_peer --older clients against the test company server on 127.0.0.1: description offer,
// request, packing, the archive's offer and download, unpacking), against the same folder moved by
// tar, curl and tar in the same run (packed into one archive, fetched from alice's local file server,
// unpacked), in alternating rounds. Prints the time ratio client / reference (goal <= 1.2).
//
//   kx_older_folder_bench [--size_mib=200] [--files=1000] [benchmark flags]
//
// Needs about four times the size in temp files while it runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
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

struct Fixture {
    AppEnvironment env;
    TestServerSession road{env};
    FilePeerDriver alice, bob;  // after the server: they go first
    std::string folder, tarUrl;
    int sequence = 0;
    bool ok = true;

    bool Start(std::uint64_t size, int files) {
        std::string error;
        if (!road.StartServer(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        folder = env.dir / "Album";
        for (int i = 0; i < files; ++i) {
            const fs::path file = fs::path(folder) / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".bin");
            fs::create_directories(file.parent_path());
            WriteNoiseFile(file.string(), size / static_cast<std::uint64_t>(files));
        }
        RunProgram({"tar", "-cf", "/dev/null", "-C", folder, "."});  // into the page cache, for both sides alike
        if (!alice.Start(KX_FILE_PEER, kxtest::TestAccount{"alice", "alice-secret"}, *road.server, std::string(), &error, {"--older"}) ||
            !bob.Start(KX_FILE_PEER, kxtest::TestAccount{"bob", "bob-secret"}, *road.server, std::string(), &error, {"--older"})) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        return true;
    }
    std::string Next(const char* kind) { return std::string(kind) + std::to_string(++sequence); }

    // alice offers the folder, bob (accepting at once) has it unpacked.
    void Client() {
        const std::string id = Next("folder-");
        alice.Command("ofolder\t" + id + "\t" + folder + "\tbob@localhost");
        const std::vector<std::string> offered = bob.WaitLine("ooffered " + id + " ", kRoundMs);
        const std::vector<std::string> end = bob.WaitLine("oend " + id + " ", kRoundMs);
        const std::vector<std::string> sent = alice.WaitLine("oend " + id + " ", kRoundMs);
        if (offered.size() != 4 || end.size() != 4 || end[2] != "1" || sent.size() != 4 || sent[2] != "1") {
            std::fprintf(stderr, "%s failed: %s\n%s\n", id.c_str(), bob.Output().substr(0, 3000).c_str(),
                         alice.Output().substr(0, 3000).c_str());
            ok = false;
            return;
        }
        std::error_code ec;
        fs::remove_all(offered[3], ec);
    }
    // The same by hand: tar packs on alice's side, curl fetches from alice's local server, tar unpacks.
    void Reference() {
        const std::string id = Next("tar-");
        const std::string archive = env.dir / (id + ".tar"), fetched = env.dir / (id + "-in.tar"),
                          out = env.dir / (id + "-out");
        ok &= RunProgram({"tar", "-cf", archive, "-C", folder, "."});
        alice.Command("publish\t" + id + "\t" + archive);
        const std::vector<std::string> published = alice.WaitLine("published " + id + " ", 10000);
        ok &= published.size() == 3;
        if (published.size() == 3) ok &= RunProgram({"curl", "-sS", "-f", "--http1.1", "-o", fetched, published[2]});
        fs::create_directories(out);
        ok &= RunProgram({"tar", "-xf", fetched, "-C", out});
        std::error_code ec;
        fs::remove(archive, ec);
        fs::remove(fetched, ec);
        fs::remove_all(out, ec);
    }
};

Fixture* g_fixture = nullptr;

void BM_FolderStraightToThePeer(benchmark::State& state) {
    Fixture& f = *g_fixture;
    kxbench::SideBySide(state, 1, [&] { f.Client(); }, [&] { f.Reference(); });
    if (!f.ok) state.SkipWithError("a transfer failed");
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size = 200ull << 20;
    int files = 1000;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size_mib=", 11) == 0) {
            size = std::strtoull(argv[i] + 11, nullptr, 10) << 20;
        } else if (std::strncmp(argv[i], "--files=", 8) == 0) {
            files = std::atoi(argv[i] + 8);
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()) || files < 1 || size < static_cast<std::uint64_t>(files))
        return 1;
    int status = 0;
    {
        Fixture fixture;
        if (!fixture.Start(size, files)) return 1;
        g_fixture = &fixture;
        benchmark::RegisterBenchmark("BM_FolderStraightToThePeer", BM_FolderStraightToThePeer)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const double ratio = reporter.Counter("BM_FolderStraightToThePeer/iterations:4/manual_time", "ratio");
        std::printf("a folder of %d files, %llu MiB, alice -> bob: time ratio (client / tar + curl + tar) %.2f "
                    "(goal <= 1.2)\n",
                    files, static_cast<unsigned long long>(size >> 20), ratio);
        status = fixture.ok ? 0 : 1;
        g_fixture = nullptr;
    }
    benchmark::Shutdown();
    return status;
}
