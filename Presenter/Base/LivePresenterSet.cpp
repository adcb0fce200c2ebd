/*
 * Keeps one process-wide registry of two maps: address to id for presenters that have one, and id
 * to address for those in the set. An id is made on first need, by stamping or entering, so a
 * context stamped during construction matches once its presenter enters. A completion is judged
 * only by the id it carries, never by following an address.
 */
#include "Presenter/Base/LivePresenterSet.h"

#include <unordered_map>

namespace {

struct Registry {
    std::unordered_map<const void*, LivePresenterSet::Id> ids;  // presenters that have an id
    std::unordered_map<LivePresenterSet::Id, const void*> live;  // the set, by id
    LivePresenterSet::Id last = 0;
};

Registry& Presenters() {
    static Registry registry;
    return registry;
}

}  // namespace

LivePresenterSet::Id LivePresenterSet::IdFor(const void* presenter) {
    if (!presenter) return 0;
    Registry& r = Presenters();
    auto [at, added] = r.ids.try_emplace(presenter, 0);
    // The counter is raised before use, so the first id is 1 and 0 stays free.
    if (added) at->second = ++r.last;
    return at->second;
}

LivePresenterSet::Id LivePresenterSet::Add(const void* presenter) {
    const Id id = IdFor(presenter);
    if (id) Presenters().live.emplace(id, presenter);
    return id;
}

bool LivePresenterSet::Remove(const void* presenter) {
    Registry& r = Presenters();
    auto at = r.ids.find(presenter);
    if (at == r.ids.end()) return false;
    // A presenter that was stamped but never entered also loses its id; only the result differs.
    const bool wasLive = r.live.erase(at->second) != 0;
    r.ids.erase(at);
    return wasLive;
}

bool LivePresenterSet::Renew(const void* presenter) {
    if (!Remove(presenter)) return false;
    Add(presenter);
    return true;
}

bool LivePresenterSet::Contains(const void* presenter) {
    Registry& r = Presenters();
    auto at = r.ids.find(presenter);
    return at != r.ids.end() && r.live.count(at->second) != 0;
}

bool LivePresenterSet::IsLive(Id id) { return id != 0 && Presenters().live.count(id) != 0; }

bool LivePresenterSet::MayComplete(const AsyContext* context) {
    if (!context) return true;
    if (!IsLive(context->m_user)) return false;
    const auto* cancel = dynamic_cast<const CancelContext*>(context);
    return !cancel || cancel->m_cancel == 0;
}
