// The notification types over the real Notify.db store, the manual dispatcher (the test runs the stores'
// thread) and the settings files: what is stored, what a conversation's type reads as, what is announced.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/Ctrl_Notify.h"
#include "Module/Service/Storage_/Storage_Notify.h"
#include "tests/support/StoreEnvironment.h"
#include "tests/support/Text.h"

namespace {

using Strings = std::vector<std::string>;

// The controller and its store for a signed-in user. `appConfig`: AppConfig.ini as written (none when
// empty); `userDefault`: User_Profile.MsgNotifyType in the user's config.ini (none when negative).
struct Client {
    explicit Client(const std::string& appConfig = std::string(), int userDefault = -1) {
        if (!appConfig.empty()) env.app.WriteAppConfig(appConfig);
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<ICtrl_Notify, Ctrl_Notify>();
        RegisterModuleOf<IStorage_Notify, CStorage_Notify>();
        env.Load<AppEnvironment::Threads::Manual>();
        GetUserConfig()->SetPath(env.WPath("config.ini"));
        if (userDefault >= 0) GetUserConfig()->SetInt(Ctrl_Notify::kUserDefaultKey, userDefault);
        notify = GetModule<ICtrl_Notify>();
        store = ModuleSingleton<CStorage_Notify>::s_instance;
        notify->DefaultTypeChanged.Connect(this, &Client::OnDefault);
        notify->TypeChanged.Connect(this, &Client::OnType);
    }
    // Opens the store as the databases manager does after login, and lets the types be read.
    void Open() {
        ASSERT_EQ(store->Open(), 1);
        Run();
    }
    void Set(const CString& id, int type) {
        notify->SetType(id, type);
        Run();
    }
    void Run() { env.app.Dispatcher().RunUntilIdle(); }
    void OnDefault(int type) { defaults.push_back(type); }
    void OnType(const CString& id, int type) { changes.push_back(U(id) + "=" + std::to_string(type)); }

    StoreEnvironment env;
    ICtrl_Notify* notify = nullptr;
    CStorage_Notify* store = nullptr;
    std::vector<int> defaults;
    Strings changes;
};

TEST(Ctrl_NotifyTest, TheDefaultTypeComesFromTheUserThenTheApplicationThenTwo) {
    const struct {
        const char* name;
        std::string appConfig;
        int userDefault;
        int expected;
    } cases[] = {
        {"no settings", "", -1, 2},
        {"the application's", "[BasicInfo]\r\nDefaultMsgNotifyType=3\r\n", -1, 3},
        {"the user's first", "[BasicInfo]\r\nDefaultMsgNotifyType=3\r\n", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(c.appConfig, c.userDefault);
        EXPECT_EQ(client.notify->GetType(u"bob@kx.test"), 2) << "before the store opens: the built-in default";
        client.Open();
        EXPECT_EQ(client.defaults, std::vector<int>{c.expected});
        EXPECT_EQ(client.notify->GetDefaultType(), c.expected);
        EXPECT_EQ(client.notify->GetType(u"bob@kx.test"), c.expected) << "a conversation never set follows it";
    }
}

TEST(Ctrl_NotifyTest, TypesAreStoredAppliedAndAnnouncedAndOneMeansTheDefault) {
    Client client;
    client.Open();
    client.Set(u"muted@kx.test", ICtrl_Notify::kMuted);
    client.Set(u"follows@kx.test", ICtrl_Notify::kFollowDefault);
    client.Set(u"own@kx.test", 5);
    EXPECT_EQ(client.changes, (Strings{"muted@kx.test=0", "follows@kx.test=2", "own@kx.test=5"}))
        << "each change carries the effective type";
    EXPECT_EQ(client.notify->GetType(u"muted@kx.test"), 0);
    EXPECT_EQ(client.notify->GetType(u"follows@kx.test"), 2);

    // A new default applies to the conversations that follow it and to those never set, and is kept.
    client.notify->SetDefaultType(4);
    client.notify->SetDefaultType(4);
    EXPECT_EQ(client.defaults, (std::vector<int>{2, 4})) << "the same default again is no change";
    EXPECT_EQ(GetUserConfig()->GetInt(Ctrl_Notify::kUserDefaultKey, -1), 4);
    EXPECT_EQ(client.notify->GetType(u"follows@kx.test"), 4);
    EXPECT_EQ(client.notify->GetType(u"never@kx.test"), 4);
    EXPECT_EQ(client.notify->GetType(u"muted@kx.test"), 0);
    EXPECT_EQ(client.notify->GetType(u"own@kx.test"), 5);

    // The next login reads them back from Notify.db, 1 still stored as 1.
    client.store->Close();
    client.Run();
    client.notify->SetDefaultType(6);
    client.Open();
    EXPECT_EQ(client.defaults.back(), 6);
    EXPECT_EQ(client.notify->GetType(u"muted@kx.test"), 0);
    EXPECT_EQ(client.notify->GetType(u"follows@kx.test"), 6);
    EXPECT_EQ(client.notify->GetType(u"own@kx.test"), 5);
}

TEST(Ctrl_NotifyTest, TheSameTypeAgainWritesNothingAndAFailedWriteChangesNothing) {
    Client client;
    client.Open();
    client.Set(u"bob@kx.test", 0);
    client.notify->SetType(u"bob@kx.test", 0);
    EXPECT_EQ(client.env.app.Dispatcher().Pending(LogicalThread::Store), 0u) << "no second write";
    EXPECT_EQ(client.changes, Strings{"bob@kx.test=0"});

    // With the store closed the write fails: the old type stays and nothing is announced.
    client.store->Close();
    client.Run();
    client.Set(u"bob@kx.test", 3);
    EXPECT_EQ(client.notify->GetType(u"bob@kx.test"), 0);
    EXPECT_EQ(client.changes, Strings{"bob@kx.test=0"});
}

}  // namespace
