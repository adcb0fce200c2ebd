// Round trip through the dispatcher: work on the store thread (3), completion back on the UI thread (2).
// The raw Dispatch calls measure the dispatcher itself; BM_DispatchTaskRoundTrip compares the typed
// helper (Module/Service/DispatchTask.h) with them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/TrdDispatcher.h"
#include "platform/win32/Window.h"

namespace {

struct RoundTrip {
    bool done = false;
    void Work(AsyContext*) {}
    void Done(AsyContext*) { done = true; }
};

void BM_DispatchRoundTrip(benchmark::State& state) {
    CTrdDispatcher dispatcher;
    dispatcher.Load();
    RoundTrip rt;
    AsyContext ctx;
    MSG msg;
    for (auto _ : state) {
        rt.done = false;
        dispatcher.Dispatch(TaskDelegate(&rt, &RoundTrip::Work), LogicalThread::Store, &ctx,
                            TaskDelegate(&rt, &RoundTrip::Done), LogicalThread::UI);
        while (!rt.done && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }
    state.SetItemsProcessed(state.iterations());
    dispatcher.Clear();
}
BENCHMARK(BM_DispatchRoundTrip)->UseRealTime();

// Many tasks in flight: throughput rather than latency.
void BM_DispatchBatch(benchmark::State& state) {
    CTrdDispatcher dispatcher;
    dispatcher.Load();
    struct Counter {
        int done = 0;
        void Work(AsyContext*) {}
        void Done(AsyContext*) { ++done; }
    } counter;
    AsyContext ctx;
    MSG msg;
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        counter.done = 0;
        for (int i = 0; i < batch; ++i)
            dispatcher.Dispatch(TaskDelegate(&counter, &Counter::Work), LogicalThread::Store, &ctx,
                                TaskDelegate(&counter, &Counter::Done), LogicalThread::UI);
        while (counter.done < batch && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    dispatcher.Clear();
}
BENCHMARK(BM_DispatchBatch)->Arg(1000)->UseRealTime();

// The same round trip through DispatchTask (a task object owning its context) against the raw call,
// alternating in one run; "helper/raw" is the ratio of their times.
void BM_DispatchTaskRoundTrip(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    CTrdDispatcher dispatcher;
    dispatcher.Load();
    RoundTrip rt;
    AsyContext ctx;
    MSG msg;
    auto wait = [&] {
        while (!rt.done && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    };
    Clock::duration raw{}, helper{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        rt.done = false;
        dispatcher.Dispatch(TaskDelegate(&rt, &RoundTrip::Work), LogicalThread::Store, &ctx,
                            TaskDelegate(&rt, &RoundTrip::Done), LogicalThread::UI);
        wait();
        auto t1 = Clock::now();
        rt.done = false;
        DispatchTask(&dispatcher, LogicalThread::Store, std::make_unique<AsyContext>(), [](AsyContext&) {},
                     LogicalThread::UI, [&](AsyContext&) { rt.done = true; });
        wait();
        helper += Clock::now() - t1;
        raw += t1 - t0;
    }
    state.counters["helper/raw"] = raw.count() ? static_cast<double>(helper.count()) / raw.count() : 0.0;
    dispatcher.Clear();
}
BENCHMARK(BM_DispatchTaskRoundTrip)->UseRealTime();

}  // namespace
