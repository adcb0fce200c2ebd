#pragma once
// A delegate names one function of one object (or a free function). Two delegates are equal when they
// name the same object and the same function; an empty delegate names nothing. Copyable, no allocation.
#include <cstring>
#include <type_traits>

namespace fastdelegate {

namespace detail {
struct Probe {
    virtual void f();
};
struct ProbeB {
    virtual void g();
};
struct Multi : Probe, ProbeB {};
// room for any pointer to member function of a class with single or multiple inheritance
constexpr std::size_t kFunctionBytes = sizeof(void (Multi::*)());
}  // namespace detail

template <class Signature>
class FastDelegate;

template <class R, class... A>
class FastDelegate<R(A...)> {
public:
    FastDelegate() = default;

    template <class X, class C>
    FastDelegate(X* object, R (C::*function)(A...)) {
        bind(object, function);
    }
    template <class X, class C>
    FastDelegate(const X* object, R (C::*function)(A...) const) {
        bind(object, function);
    }
    FastDelegate(R (*function)(A...)) { bind(function); }

    template <class X, class C>
    void bind(X* object, R (C::*function)(A...)) {
        clear();
        if (!object || !function) return;
        m_object = static_cast<void*>(static_cast<C*>(object));
        Store(function);
        m_stub = &InvokeMember<C>;
    }
    template <class X, class C>
    void bind(const X* object, R (C::*function)(A...) const) {
        clear();
        if (!object || !function) return;
        m_object = const_cast<void*>(static_cast<const void*>(static_cast<const C*>(object)));
        Store(function);
        m_stub = &InvokeConstMember<C>;
    }
    // A member function behind a gate: each call runs gate(args...) first and the member only when it
    // answers true (a void call then does nothing, another returns R()); the object is not touched
    // otherwise, so the gate may stand guard over an object that may be gone.
    template <bool (*Gate)(A...), class X, class C>
    void bind_gated(X* object, R (C::*function)(A...)) {
        clear();
        if (!object || !function) return;
        m_object = static_cast<void*>(static_cast<C*>(object));
        Store(function);
        m_stub = &InvokeGated<C, Gate>;
    }
    void bind(R (*function)(A...)) {
        clear();
        if (!function) return;
        Store(function);
        m_stub = &InvokeFree;
    }

    void clear() {
        m_object = nullptr;
        m_stub = nullptr;
        std::memset(m_function, 0, sizeof m_function);
    }
    bool empty() const { return m_stub == nullptr; }
    explicit operator bool() const { return !empty(); }

    // Calling an empty delegate is a programming error.
    R operator()(A... args) const { return m_stub(m_object, m_function, static_cast<A>(args)...); }

    bool operator==(const FastDelegate& o) const {
        return m_object == o.m_object && m_stub == o.m_stub &&
               std::memcmp(m_function, o.m_function, sizeof m_function) == 0;
    }
    bool operator!=(const FastDelegate& o) const { return !(*this == o); }

private:
    // One stub per declaring class, whatever the object's static type, so equal delegates compare equal.
    template <class C>
    static R InvokeMember(void* o, const unsigned char* f, A... args) {
        R (C::*fn)(A...);
        std::memcpy(&fn, f, sizeof fn);
        return (static_cast<C*>(o)->*fn)(static_cast<A>(args)...);
    }
    template <class C>
    static R InvokeConstMember(void* o, const unsigned char* f, A... args) {
        R (C::*fn)(A...) const;
        std::memcpy(&fn, f, sizeof fn);
        return (static_cast<const C*>(o)->*fn)(static_cast<A>(args)...);
    }
    template <class C, bool (*Gate)(A...)>
    static R InvokeGated(void* o, const unsigned char* f, A... args) {
        if (!Gate(args...)) return R();
        return InvokeMember<C>(o, f, static_cast<A>(args)...);
    }
    static R InvokeFree(void*, const unsigned char* f, A... args) {
        R (*fn)(A...);
        std::memcpy(&fn, f, sizeof fn);
        return fn(static_cast<A>(args)...);
    }

    template <class F>
    void Store(F f) {
        static_assert(sizeof(F) <= sizeof m_function, "function pointer too large");
        std::memcpy(m_function, &f, sizeof f);
    }

    void* m_object = nullptr;
    R (*m_stub)(void*, const unsigned char*, A...) = nullptr;
    alignas(void*) unsigned char m_function[detail::kFunctionBytes] = {};
};

template <class X, class C, class R, class... A>
FastDelegate<R(A...)> MakeDelegate(X* object, R (C::*function)(A...)) {
    return FastDelegate<R(A...)>(object, function);
}
template <class X, class C, class R, class... A>
FastDelegate<R(A...)> MakeDelegate(const X* object, R (C::*function)(A...) const) {
    return FastDelegate<R(A...)>(object, function);
}

}  // namespace fastdelegate
