#pragma once
// What a benchmark starts once for the whole run (a test server, a signed-in session) is stopped at
// the end of the run, latest first.
#include <functional>

namespace kxbench {

void AtRunEnd(std::function<void()> stop);
void RunEnd();

// The main body of a benchmark program: runs the benchmarks the command line selects, then RunEnd.
// Returns the exit status (1 for arguments it does not know).
int RunBenchmarks(int argc, char** argv);

}  // namespace kxbench
