// The databases manager over the session controller and the recording XMPP client: the key request of a
// login run, the opening in registration order, the logout of a store that fails or a key that does not
// come, the reconnection that leaves the stores alone. The stores open side by side: the opens of one
// opening are compared in name order.
#include "Module/Service/DbManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Module/Service/testing/ManualDispatcher.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"

namespace {

constexpr const char* kKeyRequest = "getSystemProperty><property key='client.secretKey'";
constexpr const char* kKey = "k3y-0f-alice";

// A store that writes what is done to it into the test's list (and when its opening runs on the
// user-interface thread) and opens as it is told: its result, or what `open` answers.
class FakeStore : public IDb {
public:
    FakeStore(std::string name, std::vector<std::string>& log, int result = 1)
        : m_name(std::move(name)), m_log(log), m_result(result) {}
    int Open() override {
        const bool onUi = GetModule<ITrdDispatch>()->GetCurrentTrdId() == LogicalThread::UI;
        Write("open " + m_name + " with " + U(GetUserFolders().dbKey) + (onUi ? " on the UI thread" : ""));
        return open ? open() : m_result;
    }
    void Close() override { Write("close " + m_name); }
    void ClearAll() override { Write("clear " + m_name); }
    CString GetName() override { return W(m_name); }

    std::function<int()> open;

private:
    void Write(const std::string& line) {
        static std::mutex mutex;
        std::lock_guard<std::mutex> lock(mutex);
        m_log.push_back(line);
    }

    std::string m_name;
    std::vector<std::string>& m_log;
    int m_result;
};

class DbManagerTest : public SessionFixture {
protected:
    void RegisterMoreModules() override { RegisterModuleOf<IDbManager, DbManager>(); }
    void SetUp() override {
        SessionFixture::SetUp();
        manager = ModuleSingleton<DbManager>::s_instance;
        manager->Opened.Connect(this, &DbManagerTest::OnOpened);
        manager->StoreOpened.Connect(this, &DbManagerTest::OnStoreOpened);
        // A task of level 1 tells when level 0 has ended.
        levelOne = session->RegTask(1, ICtrl_UserSession::TaskFn(this, &DbManagerTest::OnLevelOne), 0);
    }
    void TearDown() override {
        for (FakeStore* store : stores) manager->Unregister(store);
        SessionFixture::TearDown();
    }

    FakeStore* AddStore(const std::string& name, int result = 1) {
        owned.push_back(std::make_unique<FakeStore>(name, log, result));
        stores.push_back(owned.back().get());
        manager->Register(stores.back());
        return stores.back();
    }
    // Signs in and answers the other level-0 questions, leaving the key request waiting.
    void SignInToTheKey() {
        SignIn();
        AnswerLevelZero();
        ASSERT_NE(Pending(kKeyRequest), 0) << "the key is asked after the login signal";
    }
    // Answers the key request; the stores' opening, when it starts, runs on to its end.
    bool AnswerKey(const std::string& properties) {
        const bool answered = AnswerKeyOnly(properties);
        env.Dispatcher().RunUntilIdle();
        return answered;
    }
    bool AnswerKeyOnly(const std::string& properties) {
        return AnswerResult(kKeyRequest, "<getSystemProperty>" + properties + "</getSystemProperty>");
    }
    std::string KeyProperty(const std::string& key) {
        return "<property key='client.secretKey' value='" + key + "'/>";
    }

    // The stores' list with each run of opens in name order.
    std::vector<std::string> Log() const {
        std::vector<std::string> sorted = log;
        for (auto run = sorted.begin(); run != sorted.end();) {
            const auto isOpen = [](const std::string& line) { return line.rfind("open ", 0) == 0; };
            const auto end = std::find_if_not(run, sorted.end(), isOpen);
            std::sort(run, end);
            run = end == run ? end + 1 : end;
        }
        return sorted;
    }

    // The log of the signed-in user (the login moved it into the program folder).
    std::string LogText() { return env.LogText(U(GetAppPaths().programFolder) + "log/"); }

    void OnOpened() { ++opened; }
    void OnStoreOpened(IDb* store) { announced.push_back(U(store->GetName()) + (opened ? " after Opened" : "")); }
    // The stores announced as they opened, in name order.
    std::vector<std::string> Announced() const {
        std::vector<std::string> sorted = announced;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    void OnLevelOne(std::intptr_t, int*) {
        ++levelOneRuns;
        session->EndTask(levelOne);
    }

    DbManager* manager = nullptr;
    std::vector<std::unique_ptr<FakeStore>> owned;
    std::vector<FakeStore*> stores;
    std::vector<std::string> log;
    std::vector<std::string> announced;
    int opened = 0;
    int levelOne = -1;
    int levelOneRuns = 0;
};

TEST_F(DbManagerTest, ALoginFetchesTheKeyOpensTheStoresInOrderThenEndsLevelZero) {
    AddStore("A");
    AddStore("B");
    AddStore("C");
    SignInToTheKey();
    EXPECT_TRUE(log.empty()) << "nothing opens before the key";
    EXPECT_EQ(levelOneRuns, 0);

    // The key's turn of the user-interface thread only hands the opening to the stores' thread.
    ASSERT_TRUE(AnswerKeyOnly(KeyProperty(kKey)));
    EXPECT_EQ(U(GetUserFolders().dbKey), kKey);
    EXPECT_TRUE(log.empty()) << "no store opens on the user-interface thread";
    ManualDispatcher& threads = env.Dispatcher();
    EXPECT_EQ(threads.Pending(LogicalThread::Store), 1u);
    ASSERT_TRUE(threads.RunNext(LogicalThread::Store));
    EXPECT_EQ(Log(), (std::vector<std::string>{"open A with k3y-0f-alice", "open B with k3y-0f-alice",
                                             "open C with k3y-0f-alice"}))
        << "one step of the stores' thread, in registration order";
    EXPECT_EQ(opened, 0) << "Opened waits for the user-interface thread";
    EXPECT_EQ(levelOneRuns, 0);
    EXPECT_TRUE(announced.empty()) << "announced on the user-interface thread";
    threads.RunUntilIdle();
    EXPECT_EQ(Announced(), (std::vector<std::string>{"A", "B", "C"})) << "each store as it opened, before Opened";
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(levelOneRuns, 1) << "the key task ended level 0, after Opened";
    EXPECT_EQ(std::count(events.begin(), events.end(), "logout 4"), 0);

    // The log shows one timing record per store, in order, and never the key.
    const std::string text = LogText();
    const auto a = text.find("A::Open: DBTime -> start:"), b = text.find("B::Open: DBTime"),
               c = text.find("C::Open: DBTime");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(text.find(kKey), std::string::npos) << "the key stays out of the log";
    EXPECT_NE(text.find(U(DbManager::Fingerprint(W(kKey)))), std::string::npos) << "its fingerprint is there";
}

// A logout, and the next login's key, while the stores' thread opens: nothing closes under the opening;
// the stores close when it ends, and the next login's opening follows with its own key.
TEST_F(DbManagerTest, ALogoutDuringTheOpeningClosesTheStoresWhenItEnds) {
    AddStore("A");
    AddStore("B");
    ManualDispatcher& threads = env.Dispatcher();
    SignInToTheKey();
    ASSERT_TRUE(AnswerKeyOnly(KeyProperty("k1")));
    session->Logout(0, 0);
    viz->Disconnect(17);
    EXPECT_TRUE(log.empty()) << "the logout leaves the opening stores alone";
    SignInToTheKey();
    ASSERT_TRUE(AnswerKeyOnly(KeyProperty("k2")));
    EXPECT_EQ(U(GetUserFolders().dbKey), "k1") << "the key stays while its stores open";
    EXPECT_EQ(threads.Pending(LogicalThread::Store), 1u) << "one opening at a time";

    threads.RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"open A with k1", "open B with k1", "close A", "close B",
                                             "open A with k2", "open B with k2"}));
    EXPECT_EQ(opened, 1) << "only the second login's stores count";
    EXPECT_EQ(Announced(), (std::vector<std::string>{"A", "B"})) << "nor are the first login's announced";
    EXPECT_EQ(levelOneRuns, 1);

    // A logout during the second login's opening with no login after it: the stores close.
    log.clear();
    session->Logout(0, 0);
    viz->Disconnect(17);
    SignInToTheKey();
    ASSERT_TRUE(AnswerKeyOnly(KeyProperty("k3")));
    session->Logout(0, 0);
    viz->Disconnect(17);
    threads.RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"close A", "close B", "open A with k3", "open B with k3", "close A",
                                             "close B"}));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(announced.size(), 2u) << "an opening that outlived its login announces nothing";
}

// The stores close after every handler of the logout: a module that finishes work at the logout (the
// call controller ends a call, whose record the main window stores) still finds them open.
TEST_F(DbManagerTest, TheStoresCloseAfterEveryHandlerOfTheLogout) {
    AddStore("A");
    SignInToTheKey();
    ASSERT_TRUE(AnswerKey(KeyProperty(kKey)));
    log.clear();
    struct Late {
        std::vector<std::string>* log;
        void On(int) { log->push_back("a later handler"); }
    } late{&log};
    session->LogoutSignal.Connect(&late, &Late::On);
    session->Logout(0, 0);
    viz->Disconnect(17);
    session->LogoutSignal.Disconnect(&late, &Late::On);
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"a later handler", "close A"}));
}

// Every store opens; the first of the list that failed is the one named, whichever failed first.
TEST_F(DbManagerTest, TheFirstStoreOfTheListThatFailedLogsTheUserOutAndAllClose) {
    AddStore("A");
    AddStore("B");
    AddStore("C", 0);
    AddStore("D", 0);
    SignInToTheKey();
    ASSERT_TRUE(AnswerKey(KeyProperty("k")));
    EXPECT_EQ(Log(), (std::vector<std::string>{"open A with k", "open B with k", "open C with k", "open D with k"}));
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(Announced(), (std::vector<std::string>{"A", "B"})) << "the stores that opened, and only they";
    EXPECT_EQ(viz->LogoutCount(), 1) << "the logout asks the connection to close";
    log.clear();
    viz->Disconnect(17);
    EXPECT_EQ(events.back(), "logout 4");
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"close A", "close B", "close C", "close D"})) << "a logout closes all";
    EXPECT_EQ(levelOneRuns, 0) << "level 0 never ended";
    const std::string text = LogText();
    EXPECT_NE(text.find("B::Open: DBTime"), std::string::npos);
    EXPECT_NE(text.find("C::Open failed"), std::string::npos);
    EXPECT_EQ(text.find("D::Open failed"), std::string::npos) << "only the first of the list is named";
    EXPECT_EQ(text.find("C::Open: DBTime"), std::string::npos) << "no timing record for the failed store";
}

// Two stores that each wait for the other to be opening open only side by side.
TEST_F(DbManagerTest, TheStoresOpenSideBySide) {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    const auto meet = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered == 2; }) ? 1 : 0;
    };
    AddStore("A")->open = meet;
    AddStore("B")->open = meet;
    SignInToTheKey();
    ASSERT_TRUE(AnswerKey(KeyProperty("k")));
    EXPECT_EQ(Log(), (std::vector<std::string>{"open A with k", "open B with k"}));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "logout 4"), 0);
}

TEST_F(DbManagerTest, AKeyThatDoesNotComeOpensNothingAndLogsTheUserOut) {
    struct Case {
        const char* name;
        std::function<bool()> answer;
    };
    const Case cases[] = {
        {"error reply", [this] { return viz->AnswerError(Pending(kKeyRequest), "<error type='cancel'/>"); }},
        {"time-out", [this] { return viz->TimeOut(Pending(kKeyRequest)); }},
        {"no properties", [this] { return AnswerKey(""); }},
        {"another key first",
         [this] {
             return AnswerKey("<property key='friend.enabled' value='true'/><property key='client.secretKey' value='k'/>");
         }},
        {"an empty key", [this] { return AnswerKey("<property key='client.secretKey' value=''/>"); }},
        {"a key of another case", [this] { return AnswerKey("<property key='Client.SecretKey' value='k'/>"); }},
    };
    AddStore("A");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        events.clear();
        GetUserFolders().dbKey = u"key-of-an-earlier-login";
        SignInToTheKey();
        ASSERT_TRUE(c.answer());
        EXPECT_TRUE(GetUserFolders().dbKey.IsEmpty()) << "the earlier key is not kept";
        viz->Disconnect(17);
        EXPECT_EQ(events.back(), "logout 4");
        env.Dispatcher().RunUntilIdle();
        EXPECT_EQ(Log(), std::vector<std::string>{"close A"}) << "no store was opened";
        EXPECT_EQ(opened, 0);
    }
}

TEST_F(DbManagerTest, AReconnectionLeavesOpenStoresAloneAndAsksForNothing) {
    AddStore("A");
    SignInToTheKey();
    ASSERT_TRUE(AnswerKey("<property key='client.secretKey' value='k'/>"));
    viz->Disconnect(7);
    log.clear();
    const int requests = CountSent(kKeyRequest);
    session->Reconnect();
    rpc->RunReplies();
    viz->Connect(u"alice@kx.test/kx");
    ASSERT_EQ(session->IsLoginTaskRun(), 0);
    AnswerLevelZero();
    EXPECT_EQ(CountSent(kKeyRequest), requests);
    EXPECT_TRUE(log.empty()) << "no reopening, no closing";
    EXPECT_EQ(levelOneRuns, 2) << "the key task ended at once";
    EXPECT_EQ(opened, 1);
}

TEST_F(DbManagerTest, AKeyLostWithTheConnectionIsAskedAgainByTheReconnection) {
    AddStore("A");
    SignInToTheKey();
    viz->Disconnect(7);  // fails the key request
    EXPECT_EQ(events.back(), "disconnected 2") << "no logout: the connection went, not the key";
    EXPECT_TRUE(log.empty());
    session->Reconnect();
    rpc->RunReplies();
    viz->Connect(u"alice@kx.test/kx");
    AnswerLevelZero();
    ASSERT_TRUE(AnswerKey("<property key='client.secretKey' value='k'/>"));
    EXPECT_EQ(Log(), std::vector<std::string>{"open A with k"});
    EXPECT_EQ(opened, 1);

    // A logout while the key is on its way completes with its own reason, and the late failure is dropped.
    log.clear();
    session->Logout(0, 0);
    viz->Disconnect(17);
    events.clear();
    SignInToTheKey();
    session->Logout(1, 0);
    viz->Disconnect(17);
    EXPECT_EQ(events.back(), "logout 1");
    EXPECT_EQ(std::count(events.begin(), events.end(), "logout 4"), 0);
}

TEST_F(DbManagerTest, UnregisterRemovesTheFirstEntryOnlyAndClearAllGoesInOrder) {
    FakeStore* a = AddStore("A");
    AddStore("B");
    manager->Register(a);
    manager->Unregister(a);
    ASSERT_EQ(manager->Stores().size(), 2u);
    EXPECT_EQ(manager->Stores()[0], stores[1]);
    EXPECT_EQ(manager->Stores()[1], a);
    manager->ClearAll();
    EXPECT_EQ(Log(), (std::vector<std::string>{"clear B", "clear A"}));
    EXPECT_EQ(manager->AsDb(), static_cast<IDb*>(manager));
    EXPECT_EQ(U(manager->AsDb()->GetName()), "DbManager");
    stores.pop_back();  // registered once now
}

}  // namespace
