/*
 * Keeps a process-wide stack of stop callbacks that AtRunEnd fills and RunBenchmarks empties once
 * the selected benchmarks have run.
 */
#include "bench/RunEnd.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace kxbench {
namespace {
std::vector<std::function<void()>>& Stops() {
    static std::vector<std::function<void()>> stops;
    return stops;
}
}  // namespace

void AtRunEnd(std::function<void()> stop) { Stops().push_back(std::move(stop)); }

void RunEnd() {
    auto& stops = Stops();
    while (!stops.empty()) {
        // Moved out and popped before the call, so a stop may itself call AtRunEnd; the loop then
        // runs that new one next.
        auto stop = std::move(stops.back());
        stops.pop_back();
        stop();
    }
}

int RunBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RunEnd();
    return 0;
}

}  // namespace kxbench
