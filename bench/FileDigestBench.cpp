// Digest throughput on a 1 GiB file: our digest (one read feeding SHA-1 and MD5, then SHA-256 of the
// 36 bytes) against Debian's sha1sum, md5sum and sha256sum, each reading the same file once. After the
// runs, prints each tool's time over ours (above 1: we are faster) and the same against the slowest
// tool. The file is generated into a temp folder at start (then read once so every run finds it in
// the page cache) and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Module/File/Component/FileDigestNew.h"
#include "base/StringHelper.h"
#include "bench/NoiseFile.h"
#include "bench/RatioReporter.h"
#include "bench/RunProgram.h"


namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFileSize = 1ull << 30;
constexpr const char* kTools[] = {"sha1sum", "md5sum", "sha256sum"};

struct Fixture {
    fs::path dir;
    fs::path file;

    Fixture() {
        char pattern[] = "/tmp/kx-bench-digest-XXXXXX";
        dir = ::mkdtemp(pattern);
        file = dir / "data.bin";
        WriteNoiseFile(file.string(), kFileSize);
        FileDigestNew::Compute(StringHelper::Utf8ToCString(file.c_str()));  // into the page cache
    }
    ~Fixture() { fs::remove_all(dir); }
};

Fixture* g_fixture = nullptr;

// Runs the tool on the file with its output discarded; true on exit status 0.
bool RunTool(const std::string& tool, const fs::path& file) { return RunProgram({"/usr/bin/" + tool, file.string()}); }

void BM_Digest(benchmark::State& state) {
    CString path = StringHelper::Utf8ToCString(g_fixture->file.c_str());
    for (auto _ : state) {
        if (FileDigestNew::Compute(path).digest.IsEmpty()) state.SkipWithError("the digest failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_Tool(benchmark::State& state, const std::string& tool) {
    for (auto _ : state) {
        if (!RunTool(tool, g_fixture->file)) state.SkipWithError((tool + " failed").c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// The digest's speed against each tool's and against the slowest of them (the goal is >= 0.8 of it).
void PrintRatios(const RatioReporter& reporter) {
    const char* kRun = "/iterations:3/real_time";
    const double ours = reporter.Seconds(std::string("Digest") + kRun);
    if (ours <= 0) return;
    double slowest = 0;
    for (const char* tool : kTools) {
        const double theirs = reporter.Seconds(std::string(tool) + kRun);
        if (theirs <= 0) continue;
        slowest = std::max(slowest, theirs);
        std::printf("%-9s %.3f s, digest %.3f s, speed ratio (digest / %s) %.2f\n", tool, theirs, ours, tool,
                    theirs / ours);
    }
    if (slowest > 0) std::printf("speed ratio against the slowest tool %.2f (goal >= 0.80)\n", slowest / ours);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fixture fixture;
    g_fixture = &fixture;
    benchmark::RegisterBenchmark("Digest", BM_Digest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    for (const char* tool : kTools)
        benchmark::RegisterBenchmark(tool, BM_Tool, std::string(tool))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
