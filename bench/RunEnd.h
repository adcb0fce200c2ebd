#pragma once
// What a benchmark starts once for the whole run (a test server, a signed-in session) is stopped at
// the end of the run, latest first.
#include <functional>

namespace kxbench {

void AtRunEnd(std::function<void()> stop);
void RunEnd();

}  // namespace kxbench
