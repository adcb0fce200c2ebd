#pragma once
// The process's peak resident memory (VmHWM of /proc/self/status), and its reset to the current size,
// for the benchmarks that show memory does not grow with the file moved.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// In KiB; 0 when it cannot be read.
inline long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Prints one line: the peak memory while `job` moves `bytes` ("<what> <n> MiB: <peak> KiB (+<growth> KiB
// over the start)"), and FAILED when the job says it failed.
template <class Job>
void PrintPeakWhile(const char* what, std::uint64_t bytes, Job&& job) {
    ResetPeak();
    const long before = PeakKiB();
    const bool ok = job();
    std::printf("peak memory while %s %4llu MiB: %ld KiB (%+ld KiB over the start)%s\n", what,
                static_cast<unsigned long long>(bytes >> 20), PeakKiB(), PeakKiB() - before, ok ? "" : " FAILED");
}
