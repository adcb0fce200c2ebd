#include "bench/RunEnd.h"

#include <vector>

namespace kxbench {
namespace {
std::vector<std::function<void()>>& Stops() {
    static std::vector<std::function<void()>> stops;
    return stops;
}
}  // namespace

void AtRunEnd(std::function<void()> stop) { Stops().push_back(std::move(stop)); }

void RunEnd() {
    auto& stops = Stops();
    while (!stops.empty()) {
        auto stop = std::move(stops.back());
        stops.pop_back();
        stop();
    }
}

}  // namespace kxbench
