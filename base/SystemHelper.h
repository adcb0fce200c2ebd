#pragma once

namespace SystemHelper {

constexpr long long kHighMemoryBytes = 209715200;  // 200 MiB

// True when the process's working set is above 200 MiB; false when it cannot be read.
bool IsMemoryHigh();

}  // namespace SystemHelper
