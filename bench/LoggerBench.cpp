// Logger throughput: what a logging thread pays per record, and records written per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/Logger.h"

namespace {

std::string BenchFolder() {
    std::string dir = (std::filesystem::temp_directory_path() / "kx-bench-log/").string();
    std::filesystem::remove_all(dir);
    return dir;
}

// Records posted to the logger thread and written, including the drain at shutdown.
void BM_LoggerThroughput(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Logger::Destroy();
        Logger* log = Logger::Instance();
        log->StartThread();
        log->SetLogFile(BenchFolder(), "bench.log");
        state.ResumeTiming();
        for (int i = 0; i < count; ++i) KLOG_INFO("Bench", u"record %d of %s", i, u"the benchmark");
        Logger::Destroy();  // returns once every record is on disk
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_LoggerThroughput)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Records written directly by the caller (before the logger thread exists).
void BM_LoggerDirectWrite(benchmark::State& state) {
    Logger::Destroy();
    Logger* log = Logger::Instance();
    log->SetLogFile(BenchFolder(), "bench.log");
    int i = 0;
    for (auto _ : state) KLOG_INFO("Bench", u"record %d of %s", ++i, u"the benchmark");
    state.SetItemsProcessed(state.iterations());
    Logger::Destroy();
}
BENCHMARK(BM_LoggerDirectWrite);

}  // namespace
