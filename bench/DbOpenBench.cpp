// The stores' opening at login against the test company server on 127.0.0.1: the time from the login
// signal to IDbManager::Opened with the three landed stores (file store, transfer store, message store),
// through the databases manager and the login task queue. The references do the same job without them,
// in the same run: the key asked through the session protocol and each store's IDb::Open called in
// order ("by hand"), and the floor under it, the same four keyed connections opened with SQLCipher's C API
// and their schema read ("SQLCipher"). Rounds of the manager and of one reference take turns; each
// benchmark's counter "ratio" is the manager's time over that reference's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/File/FileStorage.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/DbManager.h"
#include "Module/Service/Storage_/Storage_FileTransfer.h"
#include "Module/Service/Storage_/Storage_Im.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

constexpr DWORD kWaitMs = 20000;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

struct DbEnvironment {
    AppEnvironment env;
    ICtrl_UserSession* session = nullptr;
    CCtrl_UserSession* controller = nullptr;
    DbManager* manager = nullptr;
    IProto_UserSession* proto = nullptr;
    std::string error;
    Clock::time_point loginAt, openedAt;
    int logins = 0, opened = 0, logouts = 0, keys = 0;
    CString key;
    TestServerSession road{env};  // last: the modules go first, while the members above still exist

    bool Start() {
        if (!road.Start(&error)) return false;
        RegisterModuleOf<IFileStorage, FileStorage>();
        RegisterModuleOf<IDbManager, DbManager>();
        RegisterModuleOf<IStorage_FileTransfer, CStorage_FileTransfer>();
        RegisterModuleOf<IStorage_Im, CStorage_Im>();
        env.StartLog();
        env.LoadModules();  // this thread becomes the UI thread
        session = GetModule<ICtrl_UserSession>();
        controller = ModuleSingleton<CCtrl_UserSession>::s_instance;
        manager = ModuleSingleton<DbManager>::s_instance;
        proto = GetModule<IProto_UserSession>();
        session->LoginSignal.Connect(this, &DbEnvironment::OnLogin);
        session->LogoutSignal.Connect(this, &DbEnvironment::OnLogout);
        manager->Opened.Connect(this, &DbEnvironment::OnOpened);
        session->SetServerAddress(u"localhost", road.server->Https().Port(), u"", 0);
        return true;
    }

    bool LogIn() {
        const int before = opened, out = logouts;
        session->Login(u"alice", u"alice-secret");
        return win32::RunLoopUntil([&] { return opened > before || logouts > out; }, kWaitMs) && opened > before;
    }
    bool LogOut() {
        // the login run's requests come back before the logout (and before the end)
        win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kWaitMs);
        const int before = logouts;
        session->Logout(1, 0);
        return win32::RunLoopUntil([&] { return logouts > before; }, kWaitMs);
    }

    void OnLogin() {
        ++logins;
        loginAt = Clock::now();
    }
    void OnOpened() {
        ++opened;
        openedAt = Clock::now();
    }
    void OnLogout(int) { ++logouts; }
    void OnKey(AsyContext*, void* reply) {
        const auto& answer = *static_cast<SystemPropertyReply*>(reply);
        key = answer.code == 0 && !answer.properties.empty() ? answer.properties.front().second : CString();
        ++keys;
    }
};

DbEnvironment* g_env = nullptr;

// A registered store as the manager sees it, adding up the time its Open takes.
class TimedStore : public IDb {
public:
    TimedStore(IDb* store, double& seconds) : m_store(store), m_seconds(seconds) {}
    int Open() override {
        const auto start = Clock::now();
        const int result = m_store->Open();
        m_seconds += Seconds(start, Clock::now());
        return result;
    }
    void Close() override { m_store->Close(); }
    void ClearAll() override { m_store->ClearAll(); }
    CString GetName() override { return m_store->GetName(); }

private:
    IDb* m_store;
    double& m_seconds;
};

// One round of the manager: login to Opened, timed from the login signal to Opened; then the logout.
// `opening` adds up the time the stores' own Open took.
double ManagerRound(benchmark::State& state, double& opening) {
    DbEnvironment& e = *g_env;
    const std::vector<IDb*> stores = e.manager->Stores();
    std::vector<std::unique_ptr<TimedStore>> timed;
    for (IDb* store : stores) {
        e.manager->Unregister(store);
        timed.push_back(std::make_unique<TimedStore>(store, opening));
        e.manager->Register(timed.back().get());
    }
    double seconds = 0;
    if (e.LogIn()) {
        seconds = Seconds(e.loginAt, e.openedAt);
        if (!e.LogOut()) state.SkipWithError("no logout");
    } else {
        state.SkipWithError("the stores did not open");
    }
    for (std::size_t i = 0; i < stores.size(); ++i) {
        e.manager->Unregister(timed[i].get());
        e.manager->Register(stores[i]);
    }
    return seconds;
}

// Signed in (not timed); the stores closed, the key asked and the stores opened again; signed out.
double ByHandRound(benchmark::State& state) {
    DbEnvironment& e = *g_env;
    if (!e.LogIn()) {
        state.SkipWithError("no login");
        return 0;
    }
    e.manager->Close();
    const double seconds = kxbench::Seconds([&] {
        const int before = e.keys;
        e.proto->GetSystemProperty({DbManager::kKeyProperty}, CString(), CString(), CString(),
                                   IProto_UserSession::ReplyFn(&e, &DbEnvironment::OnKey), nullptr);
        if (!win32::RunLoopUntil([&] { return e.keys > before; }, kWaitMs) || e.key.IsEmpty()) {
            state.SkipWithError("no key");
            return;
        }
        GetUserFolders().dbKey = e.key;
        for (IDb* store : e.manager->Stores())
            if (!store->Open()) state.SkipWithError("a store did not open");
    });
    e.LogOut();
    return seconds;
}

// The four connections the stores open before Opened (the file store's main one, the transfer store's
// two, the message store's main one), each keyed and its schema read.
void SqlCipherRound(benchmark::State& state) {
    DbEnvironment& e = *g_env;
    const std::string folder = e.env.dir / "raw/";
    std::filesystem::create_directories(folder);
    const CString key = u"kx-test-database-key-0001";
    const std::string files[] = {"File.db", "FileTransfer.db", "FileTransfer.db", "ImMsg.db"};
    for (const std::string& file : files) {
        sqlite3* db = nullptr;
        const std::u16string path = W(folder + file).Str();
        if (sqlite3_open16(path.c_str(), &db) != SQLITE_OK ||
            sqlite3_key(db, key.GetString(), key.GetLength() * 2) != SQLITE_OK ||
            sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t(x); SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                         nullptr) != SQLITE_OK)
            state.SkipWithError("SQLCipher failed");
        sqlite3_close(db);
    }
}

void BM_OpenedAgainstByHand(benchmark::State& state) {
    double opening = 0, total = 0;
    kxbench::SideBySide(
        state, 1,
        [&] {
            const double seconds = ManagerRound(state, opening);
            total += seconds;
            return seconds;
        },
        [&] { return ByHandRound(state); });
    // The split: the stores' own opening, the rest being the key's way from the server.
    const double n = static_cast<double>(state.iterations());
    state.counters["opening ms"] = opening * 1e3 / n;
    state.counters["key ms"] = (total - opening) * 1e3 / n;
}
BENCHMARK(BM_OpenedAgainstByHand)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenedAgainstSqlCipher(benchmark::State& state) {
    double opening = 0;
    kxbench::SideBySide(
        state, 1, [&] { return ManagerRound(state, opening); }, [&] { SqlCipherRound(state); });
}
BENCHMARK(BM_OpenedAgainstSqlCipher)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    g_env = new DbEnvironment;
    if (!g_env->Start()) std::fprintf(stderr, "test server: %s\n", g_env->error.c_str());
    const int result = kxbench::RunBenchmarks(argc, argv);
    delete g_env;
    return result;
}
