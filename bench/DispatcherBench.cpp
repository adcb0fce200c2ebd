// The dispatcher's hand-off against the floor: work on the store thread (3), completion back on the
// user-interface thread (2), compared with the same two hops written as a plain mutex + condition
// variable queue per thread. One task at a time (latency) and 1,000 tasks in flight (throughput).
#include <benchmark/benchmark.h>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/TrdDispatcher.h"
#include "bench/HandOff.h"
#include "bench/SideBySide.h"
#include "platform/win32/Window.h"

namespace {

constexpr long kTripsPerRound = 1000;
constexpr long kInFlight = 1000;

struct Counter {
    long done = 0;
    void Work(AsyContext*) {}
    void Done(AsyContext*) { ++done; }
};

// Runs the calling thread's messages until `target` completions have run.
void PumpUntil(const Counter& counter, long target) {
    MSG msg;
    while (counter.done < target && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

// One round of trips through Dispatch, one task at a time.
void RawRoundTrips(CTrdDispatcher& dispatcher, Counter& counter, AsyContext& ctx) {
    const TaskDelegate work(&counter, &Counter::Work), done(&counter, &Counter::Done);
    for (long i = 0; i < kTripsPerRound; ++i) {
        long target = counter.done + 1;
        dispatcher.Dispatch(work, LogicalThread::Store, &ctx, done, LogicalThread::UI);
        PumpUntil(counter, target);
    }
}

void BM_DispatchRoundTrip(benchmark::State& state) {
    CTrdDispatcher dispatcher;
    dispatcher.Load();
    kxbench::HandOff reference;
    Counter counter;
    AsyContext ctx;
    const TaskDelegate work(&counter, &Counter::Work), done(&counter, &Counter::Done);
    kxbench::SideBySide(
        state, kTripsPerRound,
        [&] { RawRoundTrips(dispatcher, counter, ctx); },
        [&] {
            for (long i = 0; i < kTripsPerRound; ++i) {
                reference.Dispatch(work, &ctx, done);
                reference.RunOne();
            }
        });
    dispatcher.Clear();
}
BENCHMARK(BM_DispatchRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DispatchInFlight(benchmark::State& state) {
    CTrdDispatcher dispatcher;
    dispatcher.Load();
    kxbench::HandOff reference;
    Counter counter;
    AsyContext ctx;
    const TaskDelegate work(&counter, &Counter::Work), done(&counter, &Counter::Done);
    kxbench::SideBySide(
        state, kInFlight,
        [&] {
            long target = counter.done + kInFlight;
            for (long i = 0; i < kInFlight; ++i)
                dispatcher.Dispatch(work, LogicalThread::Store, &ctx, done, LogicalThread::UI);
            PumpUntil(counter, target);
        },
        [&] {
            for (long i = 0; i < kInFlight; ++i) reference.Dispatch(work, &ctx, done);
            for (long i = 0; i < kInFlight; ++i) reference.RunOne();
        });
    dispatcher.Clear();
}
BENCHMARK(BM_DispatchInFlight)->UseManualTime()->Unit(benchmark::kMillisecond);

// The typed helper (Module/Service/DispatchTask.h: one allocation for the task and its context) against
// the raw Dispatch call it wraps.
void BM_DispatchTaskRoundTrip(benchmark::State& state) {
    CTrdDispatcher dispatcher;
    dispatcher.Load();
    Counter counter;
    AsyContext ctx;
    kxbench::SideBySide(
        state, kTripsPerRound,
        [&] {
            for (long i = 0; i < kTripsPerRound; ++i) {
                long target = counter.done + 1;
                DispatchTask(&dispatcher, LogicalThread::Store, std::make_unique<AsyContext>(), [](AsyContext&) {},
                             LogicalThread::UI, [&counter](AsyContext&) { ++counter.done; });
                PumpUntil(counter, target);
            }
        },
        [&] { RawRoundTrips(dispatcher, counter, ctx); });
    dispatcher.Clear();
}
BENCHMARK(BM_DispatchTaskRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
