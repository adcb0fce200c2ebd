#pragma once
// What the round-by-round benchmarks share: the median and percentiles of their rounds, a time a peer
// program prints on one of its output lines, and their own "--name=value" flags.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kxbench {

// The median: the middle value, or the mean of the two middle values of an even count; 0 for none.
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Field `n` (a number) of the `nth` line starting with `prefix` that `peer` prints (its WaitLine);
// -1 when none came within `waitMs`.
template <class Peer>
long long Stamp(Peer& peer, const std::string& prefix, std::size_t n, int nth, int waitMs = 30000) {
    const std::vector<std::string> line = peer.WaitLine(prefix, waitMs, nth);
    return line.size() > n ? std::atoll(line[n].c_str()) : -1;
}

// The value at fraction `p` of the sorted nanosecond times, in milliseconds; 0 for none.
inline double Percentile(std::vector<long long> ns, double p) {
    if (ns.empty()) return 0;
    std::sort(ns.begin(), ns.end());
    const std::size_t at = std::min(ns.size() - 1, static_cast<std::size_t>(p * static_cast<double>(ns.size())));
    return static_cast<double>(ns[at]) / 1e6;
}

// The number of "--name=<n>" on the command line, else `fallback`.
inline int Flag(int argc, char** argv, const char* name, int fallback) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return std::atoi(argv[i] + prefix.size());
    return fallback;
}

}  // namespace kxbench
