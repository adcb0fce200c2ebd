// Round trip through the dispatcher: work on the store thread (3), completion back on the UI thread (2).
#include <benchmark/benchmark.h>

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

}  // namespace
