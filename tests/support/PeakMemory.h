#pragma once
// The calling process's peak resident memory (VmHWM), for benchmarks and the test clients that report
// whether memory grows with the size of what they move.
#include <fstream>
#include <string>

// The peak resident memory in KiB; 0 when it cannot be read.
inline long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Starts the peak again from the current resident memory.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The current resident memory (VmRSS) in KiB; 0 when it cannot be read.
inline long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}
