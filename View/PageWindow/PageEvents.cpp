/*
 * Fills and reads a table of page events: each shape appends an entry whose closure calls Emit,
 * and Dispatch runs the first entry with the event's name. MayRaise is a separate check that
 * Dispatch does not make, so the caller asks it first.
 */
#include "View/PageWindow/PageEvents.h"

namespace SOUI {

// Index 1 is args[0]; 0, a negative index or one past the end gives an empty string, which
// Dispatch then counts as missing.
SStringW PageEvents::Arg(const PageArgs& args, int index) {
    return index >= 1 && static_cast<std::size_t>(index) <= args.size() ? args[index - 1] : SStringW();
}

PageEvents& PageEvents::On(const char16_t* name, std::initializer_list<int> required, ActFn act) {
    m_entries.push_back(Entry{name, required, std::move(act)});
    return *this;
}

PageEvents& PageEvents::Raise(const char16_t* name, int code) {
    return On(name, {}, [this, code](const PageArgs&) { Emit(code); });
}

PageEvents& PageEvents::RaiseText(const char16_t* name, int code, int index, bool evenEmpty) {
    std::initializer_list<int> none{};
    auto act = [this, code, index](const PageArgs& args) {
        CString text = Arg(args, index);
        Emit(code, &text);
    };
    if (evenEmpty) return On(name, none, std::move(act));
    m_entries.push_back(Entry{name, {index}, std::move(act)});
    return *this;
}

PageEvents& PageEvents::RaiseFlag(const char16_t* name, int code, int index) {
    return On(name, {}, [this, code, index](const PageArgs& args) {
        // A missing argument compares as empty, so the flag is then 0.
        int flag = Arg(args, index) == u"true" ? 1 : 0;
        Emit(code, &flag);
    });
}

PageEvents& PageEvents::AllowFrame(const char16_t* frame, std::initializer_list<const char16_t*> names) {
    std::set<SStringW>& allowed = m_frames[frame];
    for (const char16_t* name : names) allowed.insert(name);
    return *this;
}

bool PageEvents::MayRaise(const SStringW& frame, const SStringW& name) const {
    if (frame.IsEmpty()) return true;
    auto it = m_frames.find(frame);
    return it != m_frames.end() && it->second.count(name) != 0;
}

bool PageEvents::Dispatch(const SStringW& name, const PageArgs& args) const {
    for (const Entry& entry : m_entries) {
        if (entry.name != name) continue;
        // One empty required argument ends the search: a later entry of the same name is not
        // tried.
        for (int index : entry.required)
            if (Arg(args, index).IsEmpty()) return true;
        entry.act(args);
        return true;
    }
    return false;
}

}  // namespace SOUI
