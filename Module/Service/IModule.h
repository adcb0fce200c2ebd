#pragma once
// The life cycle of every service module: created on first use, loaded once in registry order,
// cleared and then released at shutdown (see ModuleRegistry).
#include <new>

class IModule {
public:
    // Destroys the process-wide instance and clears its singleton pointer.
    virtual void Release() = 0;
    // Looks up the modules it needs, connects to their signals, registers login tasks.
    virtual void Load() {}
    // Shutdown clean-up while every other module still exists.
    virtual void Clear() {}
    virtual ~IModule() = default;
};

// The process-wide instance of module class C.
template <class C>
struct ModuleSingleton {
    static inline C* s_instance = nullptr;

    // Creates the instance on first use; null when allocation fails (the next call tries again).
    static C* Get() {
        if (!s_instance) s_instance = new (std::nothrow) C;
        return s_instance;
    }
    static bool Exists() { return s_instance != nullptr; }
    static void Destroy() {
        if (!s_instance) return;
        delete static_cast<IModule*>(s_instance);
        s_instance = nullptr;
    }
};

// Base of a module class C: gives it the Release that every module needs.
template <class C>
class ModuleImpl : public IModule {
public:
    void Release() override { ModuleSingleton<C>::Destroy(); }
};
