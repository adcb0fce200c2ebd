/*
 * Compares the process's resident memory, read from the Linux proc file system, with a fixed
 * limit.
 */
#include "base/SystemHelper.h"

#include <unistd.h>

#include <cstdio>

namespace SystemHelper {

bool IsMemoryHigh() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return false;
    long long size = 0, resident = 0;
    int read = std::fscanf(f, "%lld %lld", &size, &resident);
    std::fclose(f);
    if (read != 2) return false;
    // The field counts pages, not bytes.
    return resident * static_cast<long long>(::sysconf(_SC_PAGESIZE)) > kHighMemoryBytes;
}

}  // namespace SystemHelper
