// Archive throughput: creating and extracting a ~100 MB zip through our wrapper, against Debian's 7z
// program doing the same with the same engine on the same files. After the runs, prints the ratio
// (wrapper time / 7z time) of each operation. The data is generated into a temp folder at start.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/ArchiveHelper.h"
#include "archive/SevenZipCompressor.h"
#include "archive/SevenZipExtractor.h"
#include "archive/SevenZipLibrary.h"
#include "bench/RatioReporter.h"
#include "bench/RunProgram.h"
#include "tests/support/Text.h"


namespace {

namespace fs = std::filesystem;
using SevenZip::CompressionFormat;

constexpr const char* kSevenZipProgram = "/usr/lib/p7zip/7z";
constexpr int kLevel = 2;  // what the wrapper uses when no level is set
constexpr int kFolders = 10;
constexpr int kFilesPerFolder = 10;
constexpr std::size_t kFileSize = 1 << 20;  // 100 files of 1 MiB

// Half text-like (compressible), half noise, so the codec has real work either way.
void WriteData(const fs::path& root) {
    static const char* kWords[] = {"archive ", "message ", "contact ", "presence ", "folder ",  "server ",
                                   "session ", "transfer ", "kestrix ", "department ", "login ", "\n"};
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::string buffer;
    for (int d = 0; d < kFolders; ++d) {
        fs::create_directories(root / ("dir" + std::to_string(d)));
        for (int f = 0; f < kFilesPerFolder; ++f) {
            buffer.clear();
            if ((d + f) % 2 == 0) {
                while (buffer.size() < kFileSize) buffer += kWords[(next() >> 8) % std::size(kWords)];
                buffer.resize(kFileSize);
            } else {
                buffer.resize(kFileSize);
                for (char& c : buffer) c = static_cast<char>(next() >> 24);
            }
            std::ofstream(root / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".dat"), std::ios::binary)
                << buffer;
        }
    }
}

struct Fixture {
    fs::path dir;
    fs::path data;
    fs::path archive;  // made by the wrapper, extracted by both
    SevenZip::SevenZipLibrary engine;

    Fixture() {
        char pattern[] = "/tmp/kx-bench-archive-XXXXXX";
        dir = ::mkdtemp(pattern);
        data = dir / "data";
        WriteData(data);
        engine.Load(ArchiveHelper::kDefaultLibraryPath);
        archive = dir / "source.zip";
        SevenZip::SevenZipCompressor compressor(engine, W((dir / "source").string()));
        compressor.SetCompressionFormat(CompressionFormat::Zip);
        compressor.AddAllFiles(W(data.string()), true);
        compressor.DoCompress();
    }
    ~Fixture() { fs::remove_all(dir); }
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

void Check(benchmark::State& state, bool ok) {
    if (!ok) state.SkipWithError("the archive operation failed");
}

void BM_CreateZip_Wrapper(benchmark::State& state) {
    Fixture& fx = TheFixture();
    fs::path base = fx.dir / "wrapper-out";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(fx.dir / "wrapper-out.zip");
        state.ResumeTiming();
        SevenZip::SevenZipCompressor compressor(fx.engine, W(base.string()));
        compressor.SetCompressionFormat(CompressionFormat::Zip);
        compressor.SetCompressionLevel(kLevel);
        Check(state, compressor.AddAllFiles(W(fx.data.string()), true) && compressor.DoCompress());
    }
    state.SetBytesProcessed(state.iterations() * kFolders * kFilesPerFolder * kFileSize);
}

void BM_CreateZip_7zProgram(benchmark::State& state) {
    Fixture& fx = TheFixture();
    fs::path out = fx.dir / "program-out.zip";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
        // Run inside the folder with 7z's own wildcard, so the folder's contents sit at the root as above.
        Check(state, RunProgram({kSevenZipProgram, "a", "-tzip", "-mx=" + std::to_string(kLevel), out.string(), "*"}, fx.data));
    }
    state.SetBytesProcessed(state.iterations() * kFolders * kFilesPerFolder * kFileSize);
}

void BM_ExtractZip_Wrapper(benchmark::State& state) {
    Fixture& fx = TheFixture();
    fs::path dest = fx.dir / "wrapper-dest";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dest);
        state.ResumeTiming();
        SevenZip::SevenZipExtractor extractor(fx.engine, W(fx.archive.string()));
        extractor.SetCompressionFormat(CompressionFormat::Zip);
        Check(state, extractor.ExtractArchive(W(dest.string())));
    }
    state.SetBytesProcessed(state.iterations() * kFolders * kFilesPerFolder * kFileSize);
}

void BM_ExtractZip_7zProgram(benchmark::State& state) {
    Fixture& fx = TheFixture();
    fs::path dest = fx.dir / "program-dest";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dest);
        state.ResumeTiming();
        Check(state, RunProgram({kSevenZipProgram, "x", "-y", "-o" + dest.string(), fx.archive.string()}, fx.dir));
    }
    state.SetBytesProcessed(state.iterations() * kFolders * kFilesPerFolder * kFileSize);
}

BENCHMARK(BM_CreateZip_Wrapper)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CreateZip_7zProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExtractZip_Wrapper)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExtractZip_7zProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(
        argc, argv, "7z",
        {{"CreateZip", "BM_CreateZip_Wrapper/iterations:3/real_time", "BM_CreateZip_7zProgram/iterations:3/real_time"},
         {"ExtractZip", "BM_ExtractZip_Wrapper/iterations:3/real_time",
          "BM_ExtractZip_7zProgram/iterations:3/real_time"}});
}
