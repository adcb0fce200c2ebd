#pragma once
// A path of the client against its reference doing the same job in the same process: each iteration
// runs one round of both, in alternating order, and the benchmark reports the client's time per item,
// the reference's, and their ratio (client time / reference time: below 1 the client is faster).
//
// A round is timed whole, unless it returns a double: then that is its time in seconds (a round that
// prepares its files first, or waits for its last answer, times its own part with Seconds).
#include <benchmark/benchmark.h>

#include <chrono>
#include <type_traits>
#include <utility>

namespace kxbench {

// The seconds `work` takes.
template <class Work>
double Seconds(Work&& work) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct NoPrepare {
    void operator()() const {}
};

// The same with prepare() run before each round, outside the timing: fresh inputs for both sides.
template <class Prepare, class Client, class Reference>
void SideBySide(benchmark::State& state, long itemsPerRound, Prepare&& prepare, Client&& client,
                Reference&& reference) {
    auto timed = [](auto& round) -> double {
        if constexpr (std::is_same_v<decltype(round()), double>) {
            return round();
        } else {
            return Seconds(round);
        }
    };
    double clientSeconds = 0, referenceSeconds = 0;
    bool clientFirst = true;
    for (auto _ : state) {
        if constexpr (!std::is_same_v<std::decay_t<Prepare>, NoPrepare>) {
            state.PauseTiming();
            prepare();
            state.ResumeTiming();
        }
        double c, r;
        if (clientFirst) {
            c = timed(client);
            r = timed(reference);
        } else {
            r = timed(reference);
            c = timed(client);
        }
        clientFirst = !clientFirst;
        clientSeconds += c;
        referenceSeconds += r;
        state.SetIterationTime(c);
    }
    const double items = static_cast<double>(state.iterations()) * static_cast<double>(itemsPerRound);
    state.SetItemsProcessed(static_cast<std::int64_t>(items));
    if (items > 0 && referenceSeconds > 0) {
        state.counters["client_ns"] = clientSeconds / items * 1e9;
        state.counters["reference_ns"] = referenceSeconds / items * 1e9;
        state.counters["ratio"] = clientSeconds / referenceSeconds;
    }
}

// A round's time in seconds, where a negative time says the round failed: then 0, and the benchmark
// ends with `what` as its error.
inline double Checked(benchmark::State& state, double seconds, const char* what) {
    if (seconds < 0) state.SkipWithError(what);
    return seconds < 0 ? 0 : seconds;
}

template <class Client, class Reference>
void SideBySide(benchmark::State& state, long itemsPerRound, Client&& client, Reference&& reference) {
    SideBySide(state, itemsPerRound, NoPrepare{}, std::forward<Client>(client), std::forward<Reference>(reference));
}

}  // namespace kxbench
