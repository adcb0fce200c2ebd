#pragma once
// A multicast event: delegates in connection order. Each emission calls a snapshot of the list, so a
// listener may connect, disconnect, re-emit or even destroy the Signal without disturbing the running
// emission. Used on its owner's thread only; no locking.
#include <algorithm>
#include <vector>

#include "base/FastDelegate.h"

template <class... A>
class Signal {
public:
    using Delegate = fastdelegate::FastDelegate<void(A...)>;

    // An empty delegate is ignored; no duplicate check.
    void Connect(const Delegate& d) {
        if (!d.empty()) m_list.push_back(d);
    }
    template <class X, class C>
    void Connect(X* object, void (C::*function)(A...)) {
        Connect(Delegate(object, function));
    }
    // Removes the first equal entry.
    void Disconnect(const Delegate& d) {
        auto it = std::find(m_list.begin(), m_list.end(), d);
        if (it != m_list.end()) m_list.erase(it);
    }
    template <class X, class C>
    void Disconnect(X* object, void (C::*function)(A...)) {
        Disconnect(Delegate(object, function));
    }

    // Connect when `connect`, else Disconnect: one list of handlers serves both ends of a listener's life.
    template <class X, class C>
    void Link(bool connect, X* object, void (C::*function)(A...)) {
        if (connect) Connect(object, function);
        else Disconnect(object, function);
    }

    void Emit(A... args) const {
        const std::vector<Delegate> snapshot = m_list;  // must not touch *this after this line
        for (const auto& d : snapshot) d(args...);
    }

    // Emit under a name per argument list, as callers write it.
    void Emit0() const requires(sizeof...(A) == 0) { Emit(); }
    void EmitInt(A... args) const requires(sizeof...(A) == 1) { Emit(args...); }
    void EmitPointer(A... args) const requires(sizeof...(A) == 1) { Emit(args...); }
    void EmitString(A... args) const requires(sizeof...(A) == 1) { Emit(args...); }
    void Emit2(A... args) const requires(sizeof...(A) == 2) { Emit(args...); }
    void Emit3(A... args) const requires(sizeof...(A) == 3) { Emit(args...); }
    void Emit4(A... args) const requires(sizeof...(A) == 4) { Emit(args...); }

    std::size_t Count() const { return m_list.size(); }

private:
    std::vector<Delegate> m_list;
};
