// kx_bench's main: runs the selected benchmarks, then stops what they started for the whole run
// (servers, sessions), so that no process or temp folder outlives the program.
#include "bench/RunEnd.h"

int main(int argc, char** argv) { return kxbench::RunBenchmarks(argc, argv); }
