// Archive throughput: creating and extracting a ~100 MB zip through our wrapper, against Debian's 7z
// program doing the same with the same engine on the same files, rounds of both sides taking turns.
// Each benchmark's counter "ratio" is the wrapper's time over 7z's. The data is generated into a temp
// folder at start.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/ArchiveHelper.h"
#include "archive/SevenZipCompressor.h"
#include "archive/SevenZipExtractor.h"
#include "archive/SevenZipLibrary.h"
#include "bench/RunEnd.h"
#include "bench/RunProgram.h"
#include "bench/SideBySide.h"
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

constexpr long kBytes = kFolders * kFilesPerFolder * kFileSize;

void BM_CreateZip(benchmark::State& state) {
    Fixture& fx = TheFixture();
    const fs::path base = fx.dir / "wrapper-out", out = fx.dir / "program-out.zip";
    kxbench::SideBySide(
        state, 1,
        [&] {
            fs::remove(fx.dir / "wrapper-out.zip");
            return kxbench::Seconds([&] {
                SevenZip::SevenZipCompressor compressor(fx.engine, W(base.string()));
                compressor.SetCompressionFormat(CompressionFormat::Zip);
                compressor.SetCompressionLevel(kLevel);
                Check(state, compressor.AddAllFiles(W(fx.data.string()), true) && compressor.DoCompress());
            });
        },
        [&] {
            fs::remove(out);
            // Run inside the folder with 7z's own wildcard, so the folder's contents sit at the root as above.
            return kxbench::Seconds([&] {
                Check(state, RunProgram({kSevenZipProgram, "a", "-tzip", "-mx=" + std::to_string(kLevel), out.string(), "*"},
                                        fx.data));
            });
        });
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_ExtractZip(benchmark::State& state) {
    Fixture& fx = TheFixture();
    const fs::path ours = fx.dir / "wrapper-dest", theirs = fx.dir / "program-dest";
    kxbench::SideBySide(
        state, 1,
        [&] {
            fs::remove_all(ours);
            return kxbench::Seconds([&] {
                SevenZip::SevenZipExtractor extractor(fx.engine, W(fx.archive.string()));
                extractor.SetCompressionFormat(CompressionFormat::Zip);
                Check(state, extractor.ExtractArchive(W(ours.string())));
            });
        },
        [&] {
            fs::remove_all(theirs);
            return kxbench::Seconds([&] {
                Check(state, RunProgram({kSevenZipProgram, "x", "-y", "-o" + theirs.string(), fx.archive.string()}, fx.dir));
            });
        });
    state.SetBytesProcessed(state.iterations() * kBytes);
}

BENCHMARK(BM_CreateZip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_ExtractZip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

}  // namespace

int main(int argc, char** argv) { return kxbench::RunBenchmarks(argc, argv); }
