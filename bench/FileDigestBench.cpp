// Digest throughput on a 1 GiB file: our digest (one read feeding SHA-1 and MD5, then SHA-256 of the
// 36 bytes) against Debian's sha1sum and md5sum, the two hashes it computes, each reading the same file
// once; rounds of both sides take turns. The ratio is our time over the two tools' time together
// (below 1: we are faster); ratio_sha1sum and ratio_md5sum are our time over each tool's alone. The
// file is generated into a temp folder at start (then read once so every round finds it in the page
// cache) and removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Module/File/Component/FileDigestNew.h"
#include "base/StringHelper.h"
#include "bench/NoiseFile.h"
#include "bench/RunEnd.h"
#include "bench/RunProgram.h"
#include "bench/SideBySide.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFileSize = 1ull << 30;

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

void BM_Digest(benchmark::State& state) {
    const CString path = StringHelper::Utf8ToCString(g_fixture->file.c_str());
    const std::string file = g_fixture->file.string();
    double ours = 0, sha1 = 0, md5 = 0;
    kxbench::SideBySide(
        state, 1,
        [&] {
            const double seconds = kxbench::Seconds([&] {
                if (FileDigestNew::Compute(path).digest.IsEmpty()) state.SkipWithError("the digest failed");
            });
            ours += seconds;
            return seconds;
        },
        [&] {
            const double a = kxbench::Seconds([&] {
                if (!RunProgram({"/usr/bin/sha1sum", file})) state.SkipWithError("sha1sum failed");
            });
            const double b = kxbench::Seconds([&] {
                if (!RunProgram({"/usr/bin/md5sum", file})) state.SkipWithError("md5sum failed");
            });
            sha1 += a;
            md5 += b;
            return a + b;
        });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    if (sha1 > 0 && md5 > 0) {
        state.counters["ratio_sha1sum"] = ours / sha1;
        state.counters["ratio_md5sum"] = ours / md5;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Fixture fixture;
    g_fixture = &fixture;
    benchmark::RegisterBenchmark("BM_Digest", BM_Digest)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
    return kxbench::RunBenchmarks(argc, argv);
}
