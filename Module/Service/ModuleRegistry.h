#pragma once
// The fixed table of modules. Its order is the order of loading, clearing and releasing.
#include <typeinfo>

#include "Module/Service/IModule.h"

class ModuleRegistry {
public:
    static constexpr int kMaxEntries = 100;

    struct Entry {
        const std::type_info* type;
        void* (*getInstance)();  // the interface pointer, creating the module when needed
        IModule* (*getModule)();
        bool (*exists)();
    };

    static ModuleRegistry& Instance();

    // Appends an entry; ignored when the table is full.
    void Register(const Entry& entry);
    // The first entry of that interface type, creating its module; null when none.
    void* Find(const std::type_info& type) const;
    // The same without creating it: null also while the module does not exist.
    void* FindExisting(const std::type_info& type) const;
    // Creates and loads every module in table order (entries appended meanwhile are loaded too).
    void LoadAll();
    // Clear on every existing module, then Release on every existing module, each pass in table order.
    void ShutdownAll();

    int Count() const { return m_count; }
    const Entry& At(int index) const { return m_entries[index]; }
    // Empties the table (tests build their own tables).
    void Reset() { m_count = 0; }

private:
    int m_count = 0;
    Entry m_entries[kMaxEntries] = {};
};

template <class I, class C>
void RegisterModuleOf() {
    ModuleRegistry::Entry e;
    e.type = &typeid(I);
    e.getInstance = []() -> void* {
        C* p = ModuleSingleton<C>::Get();
        return p ? static_cast<void*>(static_cast<I*>(p)) : nullptr;
    };
    e.getModule = []() -> IModule* {
        C* p = ModuleSingleton<C>::Get();
        return p ? static_cast<IModule*>(p) : nullptr;
    };
    e.exists = &ModuleSingleton<C>::Exists;
    ModuleRegistry::Instance().Register(e);
}

// Another interface of a module registered with RegisterModuleOf: found by GetModule<I>, never loaded,
// cleared or released through this entry.
template <class I, class C>
void RegisterModuleAlias() {
    ModuleRegistry::Entry e;
    e.type = &typeid(I);
    e.getInstance = []() -> void* {
        C* p = ModuleSingleton<C>::Get();
        return p ? static_cast<void*>(static_cast<I*>(p)) : nullptr;
    };
    e.getModule = []() -> IModule* { return nullptr; };
    e.exists = &ModuleSingleton<C>::Exists;
    ModuleRegistry::Instance().Register(e);
}

template <class I>
I* GetModule() {
    return static_cast<I*>(ModuleRegistry::Instance().Find(typeid(I)));
}

// The module registered for I when it exists already; never creates it.
template <class I>
I* GetExistingModule() {
    return static_cast<I*>(ModuleRegistry::Instance().FindExisting(typeid(I)));
}
