#pragma once
// The table that turns a page's events (a name and its text arguments, as the web view reports them)
// into a window's event codes: the first entry of the name wins; an entry runs only when each argument
// it needs is set (not empty); a name without an entry is ignored. The common shapes raise a code with no
// argument, with one text, or with one flag ("true"); other entries run their own action. The page in
// the main frame may raise every event of the table; the page in a child frame (a server's page in a
// frame the window names) only the events allowed for that frame.
// User-interface thread only.
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

#include "base/CString.h"
#include "platform/soui/SouiBase.h"

namespace SOUI {

using PageArgs = std::vector<SStringW>;

class PageEvents {
public:
    // How an entry raises its code: the window's event signal (the argument lives during the call).
    using RaiseFn = std::function<void(int code, void* argument)>;
    using ActFn = std::function<void(const PageArgs& args)>;

    explicit PageEvents(RaiseFn raise) : m_raise(std::move(raise)) {}
    PageEvents(const PageEvents&) = delete;
    PageEvents& operator=(const PageEvents&) = delete;

    // `required`: the 1-based numbers of the arguments that must be set for `act` to run.
    PageEvents& On(const char16_t* name, std::initializer_list<int> required, ActFn act);
    // The code without an argument.
    PageEvents& Raise(const char16_t* name, int code);
    // The code with argument `index` (1-based) as a CString: only when it is set, unless `evenEmpty`.
    PageEvents& RaiseText(const char16_t* name, int code, int index = 1, bool evenEmpty = false);
    // The code with an int flag: argument `index` equals "true".
    PageEvents& RaiseFlag(const char16_t* name, int code, int index = 1);

    // The events the page in the child frame `frame` may raise (added to those allowed before).
    PageEvents& AllowFrame(const char16_t* frame, std::initializer_list<const char16_t*> names);
    // Whether the page of `frame` (empty: the main frame) may raise the event `name`.
    bool MayRaise(const SStringW& frame, const SStringW& name) const;

    // False when no entry has the name (the event is ignored). True also when the entry's arguments
    // were missing and nothing ran.
    bool Dispatch(const SStringW& name, const PageArgs& args) const;

    // Raises a code directly (the window's own events).
    void Emit(int code, void* argument = nullptr) const {
        if (m_raise) m_raise(code, argument);
    }

    // The i-th argument (1-based), empty when the page passed fewer.
    static SStringW Arg(const PageArgs& args, int index);

private:
    struct Entry {
        SStringW name;
        std::vector<int> required;
        ActFn act;
    };
    RaiseFn m_raise;
    std::vector<Entry> m_entries;
    std::map<SStringW, std::set<SStringW>> m_frames;  // child frame -> the events it may raise
};

}  // namespace SOUI
