#pragma once
// The calling process's peak resident memory (VmHWM), for benchmarks and the test clients that report
// whether memory grows with the size of what they move.
#include <fstream>
#include <string>

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); 0 when it cannot be read.
inline long StatusKiB(const std::string& field, const std::string& pid = "self") {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

// The peak resident memory in KiB; 0 when it cannot be read.
inline long PeakKiB() { return StatusKiB("VmHWM"); }

// Starts the peak again from the current resident memory.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The current resident memory in KiB; 0 when it cannot be read.
inline long ResidentKiB() { return StatusKiB("VmRSS"); }
