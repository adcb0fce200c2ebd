// The sign-in road end to end against the test company server: the session controller with the account
// login, the configuration and session protocols, the real XMPP bridge over the library, the JSON-RPC
// client, the real dispatcher and timers; prosody, the extension component and the HTTPS services on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Module/AccountLogin.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/OwnedTimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Logger.h"
#include "platform/win32/Mutex.h"
#include "platform/win32/Thread.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

using kxtest::TestServer;
constexpr DWORD kWaitMs = 20000;

class Ctrl_UserSessionIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(road.Start(&error)) << error;
        server = road.server.get();
        env.StartLog();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        config = GetModule<IConfigCtrl>();
        app = GetModule<IApp>();
        session->LoginSignal.Connect(this, &Ctrl_UserSessionIntegrationTest::OnLogin);
        session->LoginFailed.Connect(this, &Ctrl_UserSessionIntegrationTest::OnLoginFailed);
        session->LogoutSignal.Connect(this, &Ctrl_UserSessionIntegrationTest::OnLogout);
        session->Disconnected.Connect(this, &Ctrl_UserSessionIntegrationTest::OnDisconnected);
        session->ConnectSignal.Connect(this, &Ctrl_UserSessionIntegrationTest::OnConnected);
        config->PropertiesUpdated.Connect(this, &Ctrl_UserSessionIntegrationTest::OnPushed);
    }
    // What the login window does first: the service address, probed at once.
    void SetServerAddress() { session->SetServerAddress(u"localhost", server->Https().Port(), u"", 0); }
    void TearDown() override {
        held->Open();
        // A login run posts JSON-RPC on temporary threads, which must be back before the dispatcher goes.
        if (auto* controller = ModuleSingleton<CCtrl_UserSession>::s_instance)
            win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kWaitMs);
    }

    // Logs in and waits for the login signal or a failure; the time it took.
    double Login(const CString& account, const CString& password) {
        const std::size_t before = failures.size();
        const int loginsBefore = logins;
        const auto start = std::chrono::steady_clock::now();
        session->Login(account, password);
        EXPECT_TRUE(win32::RunLoopUntil([&] { return logins > loginsBefore || failures.size() > before; }, kWaitMs));
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    // The server holds each account query until the test lets it go (or kWaitMs passed), then answers
    // that the typed name is alice; the probes are answered at once. Let go, the fixtures answer again.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        int waiting = 0;  // account queries that reached the server
        int Waiting() {
            std::lock_guard<std::mutex> hold(lock);
            return waiting;
        }
        void Open() {
            std::lock_guard<std::mutex> hold(lock);
            open = true;
            changed.notify_all();
        }
    };
    void HoldAccountQueries() {
        held = std::make_shared<Gate>();
        server->Https().Route(kxtest::JsonRpcServer::kPath, [gate = held](const kxtest::JsonRpcServer::Request& q,
                                                                          kxtest::JsonRpcServer::Response& r) {
            r.headers["Content-Type"] = "application/json; charset=utf-8";
            if (q.rpcMethod != "utils.client.searchUsername") {
                r.body = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
                return;
            }
            std::unique_lock<std::mutex> hold(gate->lock);
            ++gate->waiting;
            gate->changed.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return gate->open; });
            r.body = R"({"jsonrpc":"2.0","id":"01","result":{"username":"alice","name":"Alice","status":"1"}})";
        });
    }
    void ReleaseAccountQueries() {
        server->Https().Route(kxtest::JsonRpcServer::kPath, nullptr);
        held->Open();
    }
    bool LoginBusy() { return ModuleSingleton<CCtrl_UserSession>::s_instance->GetAccountLogin()->IsBusy(); }

    void OnLogin() { ++logins; }
    void OnLoginFailed(int code) { failures.push_back(code); }
    void OnLogout(int reason) { events.push_back("logout " + std::to_string(reason)); }
    void OnDisconnected(int reason) { events.push_back("disconnected " + std::to_string(reason)); }
    void OnConnected() { events.push_back("connected"); }
    void OnPushed(const PropertyList* list) { pushed += static_cast<int>(list->size()); }

    // Level tasks of the test: each records its call; level 0 is held until the test ends it.
    struct Tasks {
        explicit Tasks(ICtrl_UserSession* s) : session(s) {}
        ICtrl_UserSession* session;
        std::vector<std::string> calls;
        std::map<std::intptr_t, int> ids;
        void Run(std::intptr_t level, int*) {
            calls.push_back("level " + std::to_string(level));
            if (level != 0) session->EndTask(ids[level]);
        }
        void Reg(unsigned level) {
            ids[level] = session->RegTask(level, ICtrl_UserSession::TaskFn(this, &Tasks::Run), level);
        }
    };

    AppEnvironment env;
    TestServer* server = nullptr;
    ICtrl_UserSession* session = nullptr;
    IConfigCtrl* config = nullptr;
    IApp* app = nullptr;
    int logins = 0;
    int pushed = 0;
    std::vector<int> failures;
    std::vector<std::string> events;
    std::shared_ptr<Gate> held = std::make_shared<Gate>();
    TestServerSession road{env};  // last: the modules go first, while the members above still exist
};

TEST_F(Ctrl_UserSessionIntegrationTest, AFullLoginSignsInAndRunsTheQueueFromLevelZeroToThree) {
    Tasks tasks(session);
    for (unsigned level : {0u, 1u, 2u, 3u}) tasks.Reg(level);

    SetServerAddress();
    const double ms = Login(u"alice@corp.example", u"alice-secret");
    ASSERT_EQ(logins, 1) << (failures.empty() ? -1 : failures.back());
    std::printf("login to login signal: %.1f ms\n", ms);
    EXPECT_EQ(session->IsLogin(), 1);
    EXPECT_EQ(U(GetUserFolders().fullJid), "alice@localhost/kx");
    // The HTTPS steps, in order: the probe (empty body), the account query, the configuration.
    std::vector<std::string> calls;
    for (const auto& r : server->Https().Requests()) calls.push_back(r.body.empty() ? "probe" : r.rpcMethod);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"probe", "probe", "utils.client.searchUsername",
                                        "utils.client.getServerAddrConfig"}));

    // Level 0 fills the caches; the held task keeps level 1 from starting.
    ASSERT_TRUE(win32::RunLoopUntil(
        [&] {
            return U(config->GetSystemProperty(u"client.secretKey")) == "kx-test-database-key-0001" &&
                   U(config->GetGeneralConfig(u"watermark.enable")) == "false";
        },
        kWaitMs));
    EXPECT_EQ(tasks.calls, std::vector<std::string>{"level 0"});
    session->EndTask(tasks.ids[0]);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return tasks.calls.size() == 4; }, kWaitMs));
    EXPECT_EQ(tasks.calls, (std::vector<std::string>{"level 0", "level 1", "level 2", "level 3"}));
    // The service states of level 3 reach the server and come back.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return session->GetCustomerServiceStateValue() == 1; }, kWaitMs));

    // A pushed property change merges into the caches.
    ASSERT_TRUE(
        server->PushUpdateProperty("alice@localhost/kx", {{"custom.sendFileEnabled", "false"}, {"brand.new", "x"}}));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return pushed == 2; }, kWaitMs));
    EXPECT_EQ(U(config->GetSystemProperty(u"custom.sendFileEnabled")), "false");
    EXPECT_EQ(U(config->GetGeneralConfig(u"brand.new")), "x");

    // The user's folders and settings file.
    const std::string accounts = U(GetAppPaths().accountsFolder);
    EXPECT_TRUE(std::filesystem::is_directory(accounts + "alice_localhost/Emoticon"));
    EXPECT_TRUE(std::filesystem::exists(accounts + "alice#localhost/config.ini"));

    // The exit logs out with reason 3 and reports exit number 10.
    int ready = 0;
    struct {
        int* ready;
        void On() { ++*ready; }
    } onReady{&ready};
    app->ExitReady.Connect(&onReady, &decltype(onReady)::On);
    app->Exit();
    app->EndExitTask(IApp::kExitNumberCall);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return ready == 1; }, kWaitMs));
    EXPECT_EQ(events.back(), "logout 3");
    EXPECT_FALSE(AccountLogin::IsAccountLoggedIn(u"alice"));

    // Through the bridge, the library and HTTPS, the password never reaches the log.
    const std::string log = env.LogText() + env.LogText(U(GetAppPaths().programFolder) + "log/");
    EXPECT_NE(log.find("signed in as alice@localhost/kx"), std::string::npos);
    EXPECT_EQ(log.find("alice-secret"), std::string::npos);
    EXPECT_EQ(log.find("kx-test-database-key-0001"), std::string::npos);
}

TEST_F(Ctrl_UserSessionIntegrationTest, SignInFailuresReportTheCodesOfTheirCauses) {
    const int xmpp = server->Xmpp().ClientPort();
    HANDLE held = nullptr;
    const struct {
        const char* name;
        const char16_t* account;
        const char16_t* password;
        std::function<void()> arrange;
        int code;
    } cases[] = {
        // first: no address has ever answered, so there is no earlier one to fall back to
        {"no server answers the probe", u"alice", u"alice-secret", [&] { server->Https().SetHttpStatus("", 503); }, 3},
        {"wrong password", u"alice", u"wrong", nullptr, 8},
        {"user not found", u"nobody", u"x", nullptr, 12},
        {"no such account", u"ghost", u"x", nullptr, 4},
        {"error without message", u"mute", u"x", nullptr, 10},
        {"an answer that is no JSON", u"garbled", u"x", nullptr, 10},
        {"the account query fails", u"broken", u"x", nullptr, 3},
        {"the account is signed in here already", u"alice", u"alice-secret",
         [&] { held = CreateMutexW(nullptr, FALSE, AccountLogin::LockName(u"alice").GetString()); }, 13},
        {"the configuration is refused", u"alice", u"alice-secret",
         [&] { server->Https().SetError("utils.client.getServerAddrConfig", 1, "no configuration"); }, 2},
        {"a login host the server does not serve", u"alice", u"alice-secret",
         [&] { server->SetXmppLoginAddress("127.0.0.1", xmpp); }, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        if (c.arrange) c.arrange();
        SetServerAddress();
        Login(c.account, c.password);
        EXPECT_EQ(failures, std::vector<int>{c.code});
        EXPECT_EQ(logins, 0);
        // back to a server that lets alice in
        server->Https().SetHttpStatus("", 0);
        server->SetXmppLoginAddress("localhost", xmpp);
        if (held) CloseHandle(held);
        held = nullptr;
    }
    SetServerAddress();
    Login(u"alice", u"alice-secret");
    EXPECT_EQ(logins, 1);
}

TEST_F(Ctrl_UserSessionIntegrationTest, AReconnectionAfterALostConnectionRunsTheConnectRun) {
    SetServerAddress();
    Login(u"alice", u"alice-secret");
    ASSERT_EQ(logins, 1);
    events.clear();
    session->Disconnect(2);  // as when the system reports the network gone
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !events.empty(); }, kWaitMs));
    EXPECT_EQ(events, std::vector<std::string>{"disconnected 2"});
    EXPECT_EQ(session->IsLogin(), 1);

    session->Reconnect();
    ASSERT_TRUE(win32::RunLoopUntil([&] { return session->IsConnected() != 0; }, kWaitMs));
    EXPECT_EQ(events.back(), "connected");
    EXPECT_EQ(session->IsLoginTaskRun(), 0);
    EXPECT_EQ(logins, 1) << "a reconnection is no new login";
    EXPECT_TRUE(failures.empty());
}

TEST_F(Ctrl_UserSessionIntegrationTest, TheLoopRunsWhileTheAccountQueryWaitsAndItsAnswerGoesOnWithTheLogin) {
    struct Ticker {
        int ticks = 0;
        void On(AsyContext*, TimerTick*) { ++ticks; }
    } ticker;
    OwnedTimer timer;
    ASSERT_TRUE(timer.Restart(10, TimerDelegate(&ticker, &Ticker::On), nullptr, ITimer::kForever));
    SetServerAddress();
    HoldAccountQueries();

    session->Login(u"alice", u"alice-secret");
    EXPECT_TRUE(failures.empty()) << (failures.empty() ? 0 : failures.back());
    EXPECT_TRUE(LoginBusy());
    // the window's loop goes on while the server holds the query
    ASSERT_TRUE(win32::RunLoopUntil([&] { return held->Waiting() == 1; }, kWaitMs));
    const int before = ticker.ticks;
    ASSERT_TRUE(win32::RunLoopUntil([&] { return ticker.ticks >= before + 3; }, kWaitMs));
    EXPECT_TRUE(LoginBusy());
    EXPECT_EQ(logins, 0);
    EXPECT_EQ(server->Https().CountOf("utils.client.getServerAddrConfig"), 0);

    ReleaseAccountQueries();
    ASSERT_TRUE(win32::RunLoopUntil([&] { return logins == 1 || !failures.empty(); }, kWaitMs));
    EXPECT_EQ(logins, 1);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(U(GetUserFolders().fullJid), "alice@localhost/kx");
}

TEST_F(Ctrl_UserSessionIntegrationTest, ALoginCancelledWhileItsAccountQueryWaitsEndsAtOnceAndItsAnswerIsDropped) {
    SetServerAddress();
    HoldAccountQueries();
    session->Login(u"alice", u"alice-secret");
    ASSERT_TRUE(win32::RunLoopUntil([&] { return held->Waiting() == 1; }, kWaitMs));
    session->Logout(1, 0);  // the login window's cancel
    EXPECT_EQ(failures, std::vector<int>{1});
    EXPECT_FALSE(LoginBusy());

    // A new login waits for the cancelled one's query to end, then goes on alone.
    ReleaseAccountQueries();
    Login(u"alice", u"alice-secret");
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(failures, std::vector<int>{1}) << "no second result of the cancelled attempt";
    EXPECT_EQ(server->Https().CountOf("utils.client.searchUsername"), 2);
    EXPECT_EQ(server->Https().CountOf("utils.client.getServerAddrConfig"), 1) << "only the new attempt's";
}

TEST_F(Ctrl_UserSessionIntegrationTest, TheModulesEndWhileTheAccountQueryWaitsAndItsAnswerFindsNobody) {
    SetServerAddress();
    HoldAccountQueries();
    session->Login(u"alice", u"alice-secret");
    ASSERT_TRUE(win32::RunLoopUntil([&] { return held->Waiting() == 1; }, kWaitMs));
    // the query's own deadline ends the wait for its thread; its answer goes nowhere
    ModuleRegistry::Instance().ShutdownAll();
    EXPECT_EQ(ModuleSingleton<CCtrl_UserSession>::s_instance, nullptr);
    EXPECT_EQ(logins, 0);
    EXPECT_EQ(server->Https().CountOf("utils.client.getServerAddrConfig"), 0);
}

}  // namespace
