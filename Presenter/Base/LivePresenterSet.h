#pragma once
// The presenters that are alive, so that a completion arriving after its presenter was destroyed finds
// out without touching it. Each presenter in the set has an id that no other presenter of the process
// ever gets, also one made later at the same address; the contexts of its requests carry that id as
// their user word (Stamp), and every completion starts with the check MayComplete. A presenter enters
// the set as the last step of its construction and leaves it in its destructor, after closing its view.
//
// User-interface thread only; no lock.
//
//   request(..., PresenterCompletion(this, &ChatPresenter::OnHistory),
//           LivePresenterSet::Stamp(new CancelContext, this));
#include <cstdint>

#include "base/AsyContext.h"
#include "base/FastDelegate.h"

class LivePresenterSet {
public:
    // 0 names no presenter.
    using Id = std::intptr_t;

    // Enters the presenter; one already in the set stays as it is. Returns its id.
    static Id Add(const void* presenter);
    // Takes the presenter out and forgets its id (a later presenter at the address gets a new one);
    // true when it was in the set.
    static bool Remove(const void* presenter);
    static bool Contains(const void* presenter);
    // Gives a presenter of the set a new id: what its contexts stamped so far carry no longer completes
    // (a part that outlives a session drops what answers after it ended). False when it was not in the set.
    static bool Renew(const void* presenter);
    // Whether the presenter that has this id is in the set.
    static bool IsLive(Id id);

    // Writes the presenter's id into the context's user word and returns the context. A presenter
    // stamping before it entered the set keeps the id it gets here when it enters.
    template <class Context>
    static Context* Stamp(Context* context, const void* presenter) {
        if (context) context->m_user = IdFor(presenter);
        return context;
    }

    // The completion check. False (the completion returns at once) when a context is given and the
    // presenter whose id it carries is no longer in the set (or it carries none), or when it is a
    // CancelContext whose flag is set. A completion without context runs.
    static bool MayComplete(const AsyContext* context);

private:
    static Id IdFor(const void* presenter);
};

namespace live_presenter_detail {
template <class... Rest>
bool Gate(AsyContext* context, Rest...) {
    return LivePresenterSet::MayComplete(context);
}
}  // namespace live_presenter_detail

// The completion delegate a presenter hands to a controller, a timer or the dispatcher: each call runs
// the completion check first and reaches `method` only when it passes, so a presenter that is gone is
// never touched.
template <class X, class C, class... Rest>
fastdelegate::FastDelegate<void(AsyContext*, Rest...)> PresenterCompletion(X* presenter,
                                                                            void (C::*method)(AsyContext*, Rest...)) {
    fastdelegate::FastDelegate<void(AsyContext*, Rest...)> completion;
    completion.template bind_gated<&live_presenter_detail::Gate<Rest...>>(presenter, method);
    return completion;
}
