#pragma once
// The table of window classes by the view interface they implement. Unlike modules, every NewView<I>()
// makes a new window object, owned by the caller.
#include <new>
#include <typeinfo>

class ViewRegistry {
public:
    static constexpr int kMaxEntries = 100;
    using Factory = void* (*)();  // the new object's view-interface part, or null

    static ViewRegistry& Instance();

    // Appends an entry; ignored when the table is full.
    void Register(const std::type_info& viewInterface, Factory factory);
    // A new window from the first entry of that interface; null when there is none.
    void* Create(const std::type_info& viewInterface) const;

    int Count() const { return m_count; }
    void Reset() { m_count = 0; }

private:
    struct Entry {
        const std::type_info* type;
        Factory factory;
    };
    int m_count = 0;
    Entry m_entries[kMaxEntries] = {};
};

template <class I, class Window>
void RegisterView() {
    ViewRegistry::Instance().Register(typeid(I), []() -> void* {
        Window* w = new (std::nothrow) Window;
        return w ? static_cast<void*>(static_cast<I*>(w)) : nullptr;
    });
}

template <class I>
I* NewView() {
    return static_cast<I*>(ViewRegistry::Instance().Create(typeid(I)));
}
