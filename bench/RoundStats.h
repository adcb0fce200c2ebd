#pragma once
// What the round-by-round benchmarks share: the median of their rounds, and a time a peer program
// prints on one of its output lines.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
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

}  // namespace kxbench
