#pragma once
// Shared ground of the UI library layer: reference-counted objects and the text type.
#include <atomic>
#include <cstdint>
#include <utility>

#include "base/CString.h"

namespace SOUI {

using SStringW = CString;
using SStringT = CString;

// Objects handed between the library, its plug-ins and the program are reference counted.
class IObjRef {
public:
    virtual long AddRef() = 0;
    virtual long Release() = 0;

protected:
    virtual ~IObjRef() = default;
};

template <class Base>
class TObjRefImpl : public Base {
public:
    long AddRef() override { return ++m_refs; }
    long Release() override {
        long left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<long> m_refs{1};
};

// Holds one reference.
template <class T>
class SAutoRefPtr {
public:
    SAutoRefPtr() = default;
    SAutoRefPtr(T* p) : m_p(p) {  // takes an extra reference
        if (m_p) m_p->AddRef();
    }
    SAutoRefPtr(const SAutoRefPtr& o) : SAutoRefPtr(o.m_p) {}
    SAutoRefPtr(SAutoRefPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    SAutoRefPtr& operator=(SAutoRefPtr o) {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~SAutoRefPtr() {
        if (m_p) m_p->Release();
    }
    // Takes over a reference the caller already owns.
    void Attach(T* p) {
        if (m_p) m_p->Release();
        m_p = p;
    }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    operator T*() const { return m_p; }
    T** operator&() { return &m_p; }

private:
    T* m_p = nullptr;
};

// A 16-byte identifier.
struct SGuid {
    std::uint8_t bytes[16] = {};
    bool operator==(const SGuid&) const = default;
    bool IsNull() const { return *this == SGuid(); }
};

}  // namespace SOUI
