#pragma once
// Reference counting the COM way for the objects we hand to the engine, and a smart pointer for the
// references we hold. An object starts at count 0, is always created with new and is deleted by the
// Release that brings it back to 0 — never place one on the stack, the engine may hold on to it.
#include <atomic>
#include <type_traits>
#include <utility>

#include "archive/SevenZipInterfaces.h"

namespace SevenZip::intl {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* p) : m_p(p) {
        if (m_p) m_p->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Reset() {
        if (m_p) std::exchange(m_p, nullptr)->Release();
    }
    // For out-parameters that hand over a reference (CreateObject, QueryInterface, GetStream).
    T** Receive() {
        Reset();
        return &m_p;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
    // Hands our reference to an out-parameter.
    T* Detach() { return std::exchange(m_p, nullptr); }

private:
    T* m_p = nullptr;
};

template <class I>
bool MatchInterface(const GUID& iid, I* p, void** out) {
    if (iid == I::kIid) {
        *out = p;
        return true;
    }
    if constexpr (!std::is_same_v<typename I::Parent, IUnknown>) {
        return MatchInterface<typename I::Parent>(iid, p, out);
    } else {
        return false;
    }
}

// Answers QueryInterface for IUnknown, each listed interface and the interfaces they derive from.
template <class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (iid == IUnknown::kIid) {
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!MatchInterface<First>(iid, static_cast<First*>(this), out) &&
                   !(MatchInterface<Rest>(iid, static_cast<Rest*>(this), out) || ...)) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_refs{0};
};

}  // namespace SevenZip::intl
