// kx_bench's main: runs the selected benchmarks, then stops what they started for the whole run
// (servers, sessions), so that no process or temp folder outlives the program.
#include <benchmark/benchmark.h>

#include "bench/RunEnd.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kxbench::RunEnd();
    return 0;
}
