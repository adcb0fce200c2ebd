/*
 * Checks the order in which the registry creates, loads, clears and releases modules, by having
 * small test modules write each step into a shared event list. RegisterModuleOf adds a table entry
 * for an interface, GetModule creates the module on first lookup without loading it, and LoadAll
 * and ShutdownAll walk the table. Registry, singletons and event list are global, so the fixture
 * resets them around each test.
 */
#include "Module/Service/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_events;

struct IAlpha {
    virtual ~IAlpha() = default;
    virtual bool IsLoaded() const = 0;
};
struct IBeta {
    virtual ~IBeta() = default;
};
struct IGamma {
    virtual ~IGamma() = default;
};
struct IMissing {
    virtual ~IMissing() = default;
};

// Takes the derived class as its parameter to read Self::kName. That still works in the
// destructor, which runs after the derived part is gone, because kName is a static constant; a
// virtual function would no longer reach the derived class there.
template <class Self>
struct Recorder : ModuleImpl<Self> {
    bool loaded = false;
    void Load() override {
        loaded = true;
        g_events.push_back(std::string("load ") + Self::kName);
    }
    void Clear() override { g_events.push_back(std::string("clear ") + Self::kName); }
    ~Recorder() override { g_events.push_back(std::string("release ") + Self::kName); }
};

// The interface comes first in one class and IModule first in another: both must work.
struct Alpha : IAlpha, Recorder<Alpha> {
    static constexpr const char* kName = "alpha";
    Alpha() { g_events.push_back("create alpha"); }
    bool IsLoaded() const override { return loaded; }
};
struct Beta : Recorder<Beta>, IBeta {
    static constexpr const char* kName = "beta";
    Beta() {
        g_events.push_back("create beta");
        // a module may look another up while it is being created: it is made, not loaded
        IAlpha* a = GetModule<IAlpha>();
        EXPECT_NE(a, nullptr);
        EXPECT_FALSE(a->IsLoaded());
    }
};
struct Gamma : IGamma, Recorder<Gamma> {
    static constexpr const char* kName = "gamma";
    Gamma() { g_events.push_back("create gamma"); }
};
// A module with a second interface that other modules look it up by.
struct Delta : IAlpha, IBeta, Recorder<Delta> {
    static constexpr const char* kName = "delta";
    Delta() { g_events.push_back("create delta"); }
    bool IsLoaded() const override { return loaded; }
};
struct Gamma2 : IGamma, Recorder<Gamma2> {
    static constexpr const char* kName = "gamma2";
    Gamma2() { g_events.push_back("create gamma2"); }
};

class ModuleRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModuleRegistry::Instance().Reset();
        g_events.clear();
    }
    void TearDown() override {
        // Shutdown finds the modules through the table, so it has to come before Reset empties it.
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
    }
};

TEST_F(ModuleRegistryTest, LoadsClearsAndReleasesInTableOrder) {
    RegisterModuleOf<IBeta, Beta>();
    RegisterModuleOf<IAlpha, Alpha>();
    RegisterModuleOf<IGamma, Gamma>();
    ModuleRegistry::Instance().LoadAll();
    // Beta's constructor looks up IAlpha, so alpha is created early but loaded only at its own
    // turn. Gamma is looked up by nobody and is created when the walk reaches it.
    EXPECT_EQ(g_events, (std::vector<std::string>{"create beta", "create alpha", "load beta", "load alpha",
                                                  "create gamma", "load gamma"}));
    g_events.clear();
    ModuleRegistry::Instance().ShutdownAll();
    // Two passes: every module is cleared before the first is released, so a Clear can still reach
    // the other modules.
    EXPECT_EQ(g_events, (std::vector<std::string>{"clear beta", "clear alpha", "clear gamma", "release beta",
                                                  "release alpha", "release gamma"}));
    EXPECT_FALSE(ModuleSingleton<Alpha>::Exists());
}

TEST_F(ModuleRegistryTest, ShutdownNeverCreatesModules) {
    RegisterModuleOf<IAlpha, Alpha>();
    RegisterModuleOf<IGamma, Gamma>();
    // The lookup creates gamma but does not load it, and shutdown clears it all the same. Alpha
    // stays a mere table entry and leaves no event.
    ASSERT_NE(GetModule<IGamma>(), nullptr);
    g_events.clear();
    ModuleRegistry::Instance().ShutdownAll();
    EXPECT_EQ(g_events, (std::vector<std::string>{"clear gamma", "release gamma"}));
    EXPECT_EQ(GetModule<IMissing>(), nullptr);
}

TEST_F(ModuleRegistryTest, FirstRegistrationOfAnInterfaceWinsButBothLoad) {
    RegisterModuleOf<IGamma, Gamma>();
    RegisterModuleOf<IGamma, Gamma2>();
    ModuleRegistry::Instance().LoadAll();
    EXPECT_EQ(GetModule<IGamma>(), static_cast<IGamma*>(ModuleSingleton<Gamma>::s_instance));
    EXPECT_TRUE(ModuleSingleton<Gamma2>::Exists());
    // Gamma2 cannot be found through IGamma, yet its table entry is still walked, so it is created
    // and loaded.
    EXPECT_EQ(g_events, (std::vector<std::string>{"create gamma", "load gamma", "create gamma2", "load gamma2"}));
}

TEST_F(ModuleRegistryTest, AnAliasFindsTheSameModuleWhichLoadsClearsAndReleasesOnce) {
    RegisterModuleOf<IAlpha, Delta>();
    RegisterModuleAlias<IBeta, Delta>();
    ModuleRegistry::Instance().LoadAll();
    Delta* delta = ModuleSingleton<Delta>::s_instance;
    // IAlpha and IBeta are separate bases of one object at different addresses, so each lookup
    // must return the pointer adjusted to its own interface; the casts compute the expected
    // values.
    EXPECT_EQ(GetModule<IBeta>(), static_cast<IBeta*>(delta));
    EXPECT_EQ(GetModule<IAlpha>(), static_cast<IAlpha*>(delta));
    ModuleRegistry::Instance().ShutdownAll();
    EXPECT_EQ(g_events, (std::vector<std::string>{"create delta", "load delta", "clear delta", "release delta"}));
}

TEST_F(ModuleRegistryTest, TableHoldsAHundredEntries) {
    // Registrations beyond kMaxEntries are dropped and Count stays at the limit. Nothing is looked
    // up or loaded here, so no Gamma is created.
    for (int i = 0; i < 120; ++i) RegisterModuleOf<IGamma, Gamma>();
    EXPECT_EQ(ModuleRegistry::Instance().Count(), ModuleRegistry::kMaxEntries);
}

}  // namespace
