#pragma once
// The one way to post work and its completion through the dispatcher, with the context's ownership in
// the types:
//
//   int task = DispatchTask(dispatcher, LogicalThread::Store, std::make_unique<ReadContext>(...),
//                           [](ReadContext& c) { /* on thread 3 */ },
//                           LogicalThread::UI, [this](ReadContext& c) { /* on thread 2 */ });
//
// work(context) runs on logical thread `target`, then completion(context), when given, on thread
// `reply`. The task owns the context and the two steps (with whatever they captured) and destroys them
// right after its last step, on that step's thread; no step deletes the context itself.
//
// Refusal, the one rule: when the task is refused (no dispatcher, a null context, a target the
// dispatcher does not take), DispatchTask returns 0 at once, no step ever runs, and the context and the
// steps are destroyed before it returns. So the context is freed exactly once on every path. A caller
// that must answer its own caller lets its context own that caller's context (so that it goes when the
// dispatcher drops the task unrun), posts with DispatchTaskOrHandBack, which hands a refused context
// back, and answers from it when it sees 0, as DispatchRequest does.
//
// Otherwise the result is the dispatcher's task id. A step that will never run (its thread unregistered,
// or the reply thread gone when the work ends) is dropped and the dispatcher deletes the task with its
// context (ITrdDispatch).
#include <concepts>
#include <memory>
#include <utility>

#include "Module/Service/ITrdDispatch.h"

namespace dispatch_detail {

struct NoCompletion {
    template <class Context>
    void operator()(Context&) const {}
};

// The context and the steps travel as one AsyContext through ITrdDispatch.
template <class Context, class Work, class Completion>
class PostedTask final : public AsyContext {
public:
    static constexpr bool kHasCompletion = !std::same_as<Completion, NoCompletion>;

    PostedTask(std::unique_ptr<Context> context, Work work, Completion completion)
        : m_context(std::move(context)), m_work(std::move(work)), m_completion(std::move(completion)) {}

    void RunWork(AsyContext*) {
        m_work(*m_context);
        if constexpr (!kHasCompletion) delete this;
    }
    void RunCompletion(AsyContext*) {
        m_completion(*m_context);
        delete this;
    }
    std::unique_ptr<Context> TakeContext() { return std::move(m_context); }

private:
    std::unique_ptr<Context> m_context;
    Work m_work;
    Completion m_completion;
};

// A refused task hands its context back.
template <class Context, class Work, class Completion>
int Post(ITrdDispatch* dispatcher, int target, std::unique_ptr<Context>& context, Work&& work, int reply,
         Completion&& completion) {
    if (!dispatcher || !context) return 0;
    using Task = PostedTask<Context, std::decay_t<Work>, std::decay_t<Completion>>;
    auto task = std::make_unique<Task>(std::move(context), std::forward<Work>(work),
                                       std::forward<Completion>(completion));
    TaskDelegate done;
    if constexpr (Task::kHasCompletion) done = TaskDelegate(task.get(), &Task::RunCompletion);
    int id = dispatcher->Dispatch(TaskDelegate(task.get(), &Task::RunWork), target, task.get(), done, reply);
    if (id) task.release();  // owned by the dispatcher's steps from here on
    else context = task->TakeContext();
    return id;
}

}  // namespace dispatch_detail

// Work only: the task ends after work(*context).
template <class Context, std::invocable<Context&> Work>
int DispatchTask(ITrdDispatch* dispatcher, int target, std::unique_ptr<Context> context, Work&& work) {
    return dispatch_detail::Post(dispatcher, target, context, std::forward<Work>(work), 0,
                                 dispatch_detail::NoCompletion{});
}

// Work on `target`, then completion(*context) on `reply`.
template <class Context, std::invocable<Context&> Work, std::invocable<Context&> Completion>
int DispatchTask(ITrdDispatch* dispatcher, int target, std::unique_ptr<Context> context, Work&& work, int reply,
                 Completion&& completion) {
    return dispatch_detail::Post(dispatcher, target, context, std::forward<Work>(work), reply,
                                 std::forward<Completion>(completion));
}

// As above, but a refused context stays with the caller in `context`, so that a context holding its
// caller's context (deleted with it when the dispatcher drops the task unrun) can still answer that
// caller; a taken one leaves `context` empty.
template <class Context, std::invocable<Context&> Work, std::invocable<Context&> Completion>
int DispatchTaskOrHandBack(ITrdDispatch* dispatcher, int target, std::unique_ptr<Context>& context, Work&& work,
                           int reply, Completion&& completion) {
    return dispatch_detail::Post(dispatcher, target, context, std::forward<Work>(work), reply,
                                 std::forward<Completion>(completion));
}

// A step without a context: work() on `target`.
template <std::invocable Work>
int DispatchTask(ITrdDispatch* dispatcher, int target, Work&& work) {
    struct NoContext {};
    return DispatchTask(dispatcher, target, std::make_unique<NoContext>(),
                        [w = std::forward<Work>(work)](NoContext&) mutable { w(); });
}

// A step without a context: work() on `target`, then completion() on `reply`.
template <std::invocable Work, std::invocable Completion>
int DispatchTask(ITrdDispatch* dispatcher, int target, Work&& work, int reply, Completion&& completion) {
    struct NoContext {};
    return DispatchTask(
        dispatcher, target, std::make_unique<NoContext>(), [w = std::forward<Work>(work)](NoContext&) mutable { w(); },
        reply, [c = std::forward<Completion>(completion)](NoContext&) mutable { c(); });
}

// work() on `target`, or here at once when the task is refused (no dispatcher, or a thread that is
// gone): work that must be done somewhere.
template <std::invocable Work>
void DispatchTaskOrRunHere(ITrdDispatch* dispatcher, int target, Work work) {
    if (!DispatchTask(dispatcher, target, work)) work();
}

// A request whose caller waits for an answer: work(result) runs on `target`, then, on the calling
// thread, completion(context, &result) when the completion is set, and `context` is deleted. When the
// task is refused the caller is answered at once with a Result as default-constructed (which should say
// failure) and 0 is returned; otherwise the task id.
template <class Result, class Callback, std::invocable<Result&> Work>
int DispatchRequest(ITrdDispatch* dispatcher, int target, Callback completion, AsyContext* context, Work&& work) {
    struct Request {
        Callback completion;
        AsyContext* context;  // the caller's; deleted by the completion step, or with the request when
        Result result;        // the dispatcher drops it unrun
        ~Request() { delete context; }
    };
    const int reply = dispatcher ? dispatcher->GetCurrentTrdId() : 0;
    std::unique_ptr<Request> request(new Request{completion, context, Result()});
    const int id = DispatchTaskOrHandBack(
        dispatcher, target, request, [w = std::forward<Work>(work)](Request& r) mutable { w(r.result); }, reply,
        [](Request& r) { CompleteRequest(r.completion, std::exchange(r.context, nullptr), &r.result); });
    if (!id) {
        Result failed{};
        CompleteRequest(completion, std::exchange(request->context, nullptr), &failed);
    }
    return id;
}
