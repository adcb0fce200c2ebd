#pragma once
// Destroys values on a temporary thread: large containers whose freeing (tens of thousands of
// allocations) would hold the calling thread for tens of milliseconds. Nothing is posted when all are
// empty; they are destroyed at once when the dispatcher refuses the task. The values must own nothing
// confined to the calling thread.
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Module/Service/DispatchTask.h"

template <class... T>
void DestroyElsewhere(ITrdDispatch* dispatcher, T&&... values) {
    if ((values.empty() && ...)) return;
    using Held = std::tuple<std::decay_t<T>...>;
    DispatchTask(dispatcher, LogicalThread::Temporary, std::make_unique<Held>(std::forward<T>(values)...), [](Held&) {});
}
