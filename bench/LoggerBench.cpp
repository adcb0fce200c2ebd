// The logger against a loop doing the same work on one thread: 20,000 records, each formatted, checked
// against the pause marker ("log.lock") and appended to the file by open, write and close. The logger's
// round counts from the first record posted to the last one on disk (the drain at shutdown).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/text/Encoding.h"
#include "base/Logger.h"
#include "bench/SideBySide.h"
#include "tests/support/TempDir.h"

namespace {

constexpr long kRecords = 20000;

// What Logger::Write and the logger thread do for one record, in one place.
void WriteLikeTheLogger(const std::string& folder, const std::string& path, int i) {
    std::u16string message = FormatW(u"record %d of %s", i, u"the benchmark");
    if (::access((folder + "log.lock").c_str(), F_OK) == 0) return;
    std::u16string source = encoding::AnsiToUtf16("LoggerBench.cpp");
    std::u16string text = encoding::AnsiToUtf16("Bench") + u": " + message;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm;
    localtime_r(&ts.tv_sec, &tm);
    std::u16string time = FormatW(u"%04d-%02d-%02d %02d:%02d:%02d(%03d%03d)", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000),
                                  static_cast<int>((ts.tv_nsec / 1000) % 1000));
    std::u16string line = FormatW(u"%s | %s | %s:%d > %s", time, Logger::LevelName(6), source, __LINE__, text);
    std::string bytes = encoding::Utf16ToAnsi(line) + "\r\n";
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void BM_LoggerRecordsToDisk(benchmark::State& state) {
    TempDir dir;
    const std::string loggerFolder = dir / "logger/";
    const std::string loopFolder = dir / "loop/";
    std::filesystem::create_directories(loopFolder);
    kxbench::SideBySide(
        state, kRecords,
        [&] {
            std::filesystem::remove_all(loggerFolder);
            Logger::Destroy();
            Logger* log = Logger::Instance();
            log->StartThread();
            log->SetLogFile(loggerFolder, "bench.log");
            for (int i = 0; i < kRecords; ++i) KLOG_INFO("Bench", u"record %d of %s", i, u"the benchmark");
            Logger::Destroy();  // returns once every record is on disk
        },
        [&] {
            const std::string path = loopFolder + "bench.log";
            std::filesystem::remove(path);
            for (int i = 0; i < kRecords; ++i) WriteLikeTheLogger(loopFolder, path, i);
        });
    // the reverse ratio (reference time / logger time): records per second against the loop's
    if (state.counters.count("ratio")) state.counters["speed"] = 1.0 / state.counters["ratio"];
}
BENCHMARK(BM_LoggerRecordsToDisk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
