// The offline synchronisation at sign-in against the test company server on 127.0.0.1: bob's device was
// last connected before alice wrote him 10,000 messages (archived by the message service, unread); bob
// signs in with an empty message store and that saved time, and the message controller pages the recent
// archive from it, stores every message and announces them. Timed from the sync's start (the level-3
// login tasks) to its end signal (SyncDone), and to the last row written on the store's thread ("stored"). The reference,
// alternating with it in the same run on the signed-in session, fetches the same pages through the
// message protocol module and writes each page with the store's batch API (SetMsgs in one transaction
// on the store's thread, while the next page is asked for). During both, a timer of the shortest period
// (10 ms) on the UI thread records its longest gap between two ticks during the sync (and, apart, during the
// whole sign-in): the period plus the longest the UI thread was kept from its loop. The log is written by
// the logger's own thread, as in the client. Prints
// the times, the messages stored per second, the throughput ratio (client / reference: above 1 the
// client is faster), the longest gaps and the lines the log got from the login to the sync's end.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/Component/ImXqRichSerializer.h"
#include "Module/Conversation/ConversationCtrl.h"
#include "Module/Conversation/ConversationStorage.h"
#include "Module/File/FileCtrl.h"
#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Module/Service/Ctrl_/Ctrl_Im.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/DbManager.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/Proto_/Proto_Im.h"
#include "Module/Service/Storage_/Storage_Im.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "platform/win32/ProcessMemory.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/MessageRoadModules.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

constexpr DWORD kWaitMs = 120000;
constexpr int kMessages = 10000;
constexpr int kTickMs = 10;  // the timers' shortest period
// The server's page of the recent archive (its own choice; the test server's default is 20).
constexpr std::size_t kPageSize = 100;
constexpr const char16_t* kTimestampKey = u"User_Profile.ImTimestamp";
constexpr const char16_t* kHistoryKey = u"User_Profile.ImDescQueryContext";
constexpr const char16_t* kAlice = u"alice@localhost";
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// The UI thread's CPU time (the preemptions of a shared machine left out).
double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The longest gap between two ticks of a 10 ms timer (the shortest a timer has) on the UI thread while it runs: in real time, and
// in the UI thread's CPU time (what it spent on other work between two ticks, however long it waited
// for a processor meanwhile).
struct Gap {
    double real = 0, cpu = 0;
    void Merge(const Gap& other) {
        real = std::max(real, other.real);
        cpu = std::max(cpu, other.cpu);
    }
};

class TickGap {
public:
    void Start(ITimer* timer) {
        m_timer = timer;
        m_last = Clock::now();
        m_lastCpu = ThreadCpuSeconds();
        m_longest = m_longestCpu = 0;
        m_id = timer->SetTimer(kTickMs, TimerDelegate(this, &TickGap::OnTick), ITimer::kForever, nullptr);
    }
    // The longest gaps in seconds, the time since the last tick included.
    Gap Stop() {
        if (m_id) m_timer->KillTimer(m_id);
        m_id = 0;
        OnTick(nullptr, nullptr);
        return Gap{m_longest, m_longestCpu};
    }

private:
    void OnTick(AsyContext*, TimerTick*) {
        const Clock::time_point now = Clock::now();
        const double cpu = ThreadCpuSeconds();
        m_longest = std::max(m_longest, Seconds(m_last, now));
        m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
        m_last = now;
        m_lastCpu = cpu;
    }
    ITimer* m_timer = nullptr;
    int m_id = 0;
    Clock::time_point m_last;
    double m_lastCpu = 0, m_longest = 0, m_longestCpu = 0;
};

// The longest single turn of the UI thread's loop (one message dispatched) while it runs the loop until
// `done`: its CPU time, its real time, and the message it was. A turn the timer's gap cannot see: the gap
// spans every message the queue held before the tick.
struct Turn {
    double cpu = 0, real = 0;
    UINT message = 0;
    void Merge(const Turn& other) {
        if (other.cpu > cpu) *this = other;
    }
};

bool RunLoopTimingTurns(const std::function<bool()>& done, DWORD timeoutMs, Turn& longest) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    UINT_PTR wake = SetTimer(nullptr, 0, 20, nullptr);
    MSG msg;
    while (!done() && Clock::now() < deadline) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        const double cpu = ThreadCpuSeconds();
        const Clock::time_point start = Clock::now();
        DispatchMessageW(&msg);
        longest.Merge(Turn{ThreadCpuSeconds() - cpu, Seconds(start, Clock::now()), msg.message});
    }
    KillTimer(nullptr, wake);
    return done();
}

struct SyncRoad {
    AppEnvironment env;
    ICtrl_UserSession* session = nullptr;
    CCtrl_UserSession* controller = nullptr;
    CCtrl_Im* im = nullptr;
    IProto_Im* proto = nullptr;
    CStorage_Im* store = nullptr;
    ITrdDispatch* dispatcher = nullptr;
    ITimer* timer = nullptr;
    std::string error;
    int logouts = 0, syncs = 0, flushes = 0;
    Clock::time_point loginAt, syncStart, syncedAt, storedAt;
    TickGap signInGap;  // from the login call: the stores' opening among the rest
    std::int64_t fromUs = 0;  // the saved time of bob's device: just before the first archived message
    TickGap gap;
    int logRound = 0;
    TestServerSession road{env};  // last: the modules go first, while the members above still exist

    bool Start() {
        if (!road.Start(&error)) return false;
        env.WriteAppConfig("[FileTransfer]\nListenAddress=127.0.0.1\n");
        RegisterMessageRoadModules();
        env.StartLog();
        Logger::Instance()->StartThread();  // as the client does
        env.LoadModules();  // this thread becomes the UI thread
        session = GetModule<ICtrl_UserSession>();
        controller = ModuleSingleton<CCtrl_UserSession>::s_instance;
        im = ModuleSingleton<CCtrl_Im>::s_instance;
        proto = GetModule<IProto_Im>();
        store = ModuleSingleton<CStorage_Im>::s_instance;
        dispatcher = GetModule<ITrdDispatch>();
        timer = GetModule<ITimer>();
        session->LoginSignal.Connect(this, &SyncRoad::OnLogin);
        session->LogoutSignal.Connect(this, &SyncRoad::OnLogout);
        im->SyncDone.Connect(this, &SyncRoad::OnSyncDone);
        // Called right after the controller's own level-3 tasks (registered before it): the sync's start.
        m_task = session->RegTask(3, ICtrl_UserSession::TaskFn(this, &SyncRoad::OnLevelThree), 0);
        session->SetServerAddress(u"localhost", road.server->Https().Port(), u"", 0);
        road.server->Messages().SetPageSize(kPageSize);

        // A first sign-in of the device, with its history download to the end; then bob goes away.
        session->Login(u"bob", u"bob-secret");
        if (!win32::RunLoopUntil([&] { return session->IsLogin() && GetUserConfig()->GetString(kHistoryKey) == u"Finished"; },
                                 kWaitMs)) {
            error = "the first sign-in did not end its synchronisation";
            return false;
        }
        if (!SignOut()) {
            error = "no sign-out";
            return false;
        }
        // alice's messages while he is away, one a millisecond up to a second ago.
        const long long first = TimeHelper::ToTimestamp(Poco::LocalDateTime()) / 1000 - kMessages - 1000;
        fromUs = (first - 1) * 1000;
        for (int i = 0; i < kMessages; ++i) {
            ImMsg msg;
            msg.Id = StringHelper::Utf8ToCString(("sync-" + std::to_string(i)).c_str());
            msg.From = kAlice;
            msg.FromRs = u"kx";
            msg.To = u"bob@localhost";
            msg.SessionId = u"bob@localhost";
            const std::string text = "Offline message " + std::to_string(i) + ": the figures are in, see you at 10.";
            msg.CItems = {ImItem{{ImField::kId, u"1"}, {ImField::kType, ImType::kText},
                                 {ImField::kText, StringHelper::Utf8ToCString(text.c_str())}}};
            CString stanza;
            ImXqRichSerializer().SerializeContent(msg, stanza);
            road.server->Messages().AddArchive("alice@localhost", "bob@localhost", StringHelper::CStringToUtf8(stanza),
                                               first + i);
        }
        return true;
    }

    void Stop() {
        if (session && m_task) session->UnregTask(m_task);
    }

    // bob signs in with an empty store and the saved time before the archive; the seconds from the sync's
    // start to SyncDone and to the rows stored, from the login signal to the rows stored, and the longest
    // UI-thread gaps during the sync and during the whole sign-in.
    bool SignInAndSync(double& synced, double& stored, double& login, Gap& longest, Gap& signInLongest,
                       Turn& signInTurn, long& logLines) {
        const std::string logFolder = SwitchLog();
        const std::set<std::string> userFiles = FilesIn(UserLogFolder());
        GetUserConfig()->SetInt64(kTimestampKey, fromUs);
        GetUserConfig()->SetString(kHistoryKey, u"Finished");
        const int before = syncs, flushed = flushes;
        signInGap.Start(timer);
        signInTurn = Turn{};
        session->Login(u"bob", u"bob-secret");
        if (!RunLoopTimingTurns([&] { return syncs > before; }, kWaitMs, signInTurn)) return false;
        // Through the store's thread, after every write the controller asked for.
        im->GetOneMsg(u"-", u"-", ICtrl_Im::OneMsgFn(this, &SyncRoad::OnFlushed), 0);
        if (!RunLoopTimingTurns([&] { return flushes > flushed; }, kWaitMs, signInTurn)) return false;
        longest = gap.Stop();
        signInLongest = signInGap.Stop();
        synced = Seconds(syncStart, syncedAt);
        stored = Seconds(syncStart, storedAt);
        login = Seconds(loginAt, storedAt);
        logLines = LogLines(logFolder, userFiles);
        return StoredCount() == kMessages;
    }

    bool SignOut() {
        win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kWaitMs);
        const int before = logouts;
        session->Logout(1, 0);
        if (!win32::RunLoopUntil([&] { return logouts > before; }, kWaitMs)) return false;
        for (const char* name : {"ImMsg.db", "Conv.db"}) std::filesystem::remove(U(GetUserFolders().userFolder) + name);
        return true;
    }

    // The same pages through the protocol module, each written with SetMsgs in one transaction on the
    // store's thread while the next is asked for; on the signed-in session, its store emptied first.
    bool Reference(double& seconds, Gap& longest, Turn& turn) {
        store->ClearAll();
        struct Pages {
            SyncRoad* road;
            int asked = 0, written = 0;
            long rows = 0;
            bool failed = false, last = false;
            void Ask(const RecentArchiveQuery& query) {
                ++asked;
                road->proto->QueryRecentArchive(query, IProto_Im::ReplyFn(this, &Pages::On), nullptr);
            }
            void On(AsyContext*, void* reply) {
                auto& r = *static_cast<RecentArchiveResult*>(reply);
                if (r.Code != 0) {
                    failed = true;
                    return;
                }
                struct Page {
                    std::vector<ImMsg> msgs;
                    bool ok = false;
                };
                auto page = std::make_unique<Page>();
                for (ImEvent& e : r.Events) page->msgs.push_back(std::move(e.Msg));
                IStorage_Im* store = road->store;
                const int task = DispatchTask(
                    road->dispatcher, LogicalThread::Store, std::move(page),
                    [store](Page& p) { p.ok = store->InOneTransaction([&] { store->SetMsgs(p.msgs, true); }); },
                    LogicalThread::UI, [this](Page& p) {
                        ++written;
                        rows += static_cast<long>(p.msgs.size());
                        failed = failed || !p.ok;
                    });
                if (!task) failed = true;
                if (r.QueryContext.IsEmpty()) {
                    last = true;
                    return;
                }
                RecentArchiveQuery next;
                next.QueryContext = r.QueryContext;
                Ask(next);
            }
        } pages{this};
        gap.Start(timer);
        const Clock::time_point start = Clock::now();
        RecentArchiveQuery query;
        query.StartTime = TimeHelper::ToTime(fromUs + 1000);
        pages.Ask(query);
        turn = Turn{};
        const bool done = RunLoopTimingTurns(
            [&] { return pages.failed || (pages.last && pages.written == pages.asked); }, kWaitMs, turn);
        seconds = Seconds(start, Clock::now());
        longest = gap.Stop();
        return done && !pages.failed && pages.rows == kMessages && StoredCount() == kMessages;
    }

    // Sends the log to a folder of its own from now on; the folder. The sign-in moves it on to the user's
    // file in the program's log folder.
    std::string SwitchLog() {
        const std::string folder = env.dir / ("log-" + std::to_string(++logRound) + "/");
        Logger::Instance()->SetLogFile(folder, "kestrix.log");
        return folder;
    }
    static std::string UserLogFolder() { return U(GetAppPaths().programFolder) + "log/"; }
    static std::set<std::string> FilesIn(const std::string& folder) {
        std::set<std::string> files;
        if (std::filesystem::is_directory(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder)) files.insert(entry.path());
        return files;
    }
    // The lines written into `folder` and into the user's log files made since `userFilesBefore`: the log
    // moves on to the next folder, and once the logger thread made that one, it wrote every line queued
    // before.
    long LogLines(const std::string& folder, const std::set<std::string>& userFilesBefore) {
        const std::string next = SwitchLog();
        if (!win32::RunLoopUntil([&] { return std::filesystem::exists(next); }, kWaitMs)) return -1;
        std::set<std::string> files = FilesIn(folder);
        for (const std::string& file : FilesIn(UserLogFolder()))
            if (!userFilesBefore.count(file)) files.insert(file);
        long lines = 0;
        for (const std::string& file : files) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) ++lines;
        }
        return lines;
    }

    // alice's messages in bob's store (read on this thread).
    long StoredCount() {
        std::vector<ImMsg> msgs;
        store->GetMsgs(kAlice, TimeHelper::ToTime(TimeHelper::kMaxTimestamp), msgs, CString(), 0, 2 * kMessages, true);
        return static_cast<long>(msgs.size());
    }

    void OnLogin() { loginAt = Clock::now(); }
    void OnLevelThree(std::intptr_t, int*) {
        syncStart = Clock::now();
        gap.Start(timer);
        session->EndTask(m_task);
    }
    int m_task = 0;
    void OnLogout(int) { ++logouts; }
    void OnSyncDone() {
        ++syncs;
        syncedAt = Clock::now();
    }
    void OnFlushed(int, const ImMsg&) {
        ++flushes;
        storedAt = Clock::now();
    }
};

SyncRoad* g_road = nullptr;

// Alternating rounds: a sign-in whose sync is timed, then the reference on the session signed in; the
// next round the reference first, then the sign-out and the timed sign-in.
void BM_OfflineSyncAtSignIn(benchmark::State& state) {
    SyncRoad& e = *g_road;
    double toSignal = 0, toStored = 0, fromLogin = 0, reference = 0;
    Gap clientGap, referenceGap, signInGap;
    bool clientFirst = true, signedIn = false;  // bob is away after the start
    long logLines = 0;
    Turn signInTurn, referenceTurn;
    for (auto _ : state) {
        double synced = 0, stored = 0, login = 0, plain = 0;
        Gap gapClient, gapReference, gapSignIn;
        Turn turnSignIn, turnReference;
        bool ok;
        if (clientFirst) {
            ok = (!signedIn || e.SignOut()) && e.SignInAndSync(synced, stored, login, gapClient, gapSignIn, turnSignIn, logLines) && e.Reference(plain, gapReference, turnReference);
        } else {
            ok = (!signedIn || e.Reference(plain, gapReference, turnReference)) && e.SignOut() &&
                 e.SignInAndSync(synced, stored, login, gapClient, gapSignIn, turnSignIn, logLines);
        }
        signedIn = ok;
        if (!ok) {
            state.SkipWithError("the sign-in, the sync or the reference did not complete");
            break;
        }
        clientFirst = !clientFirst;
        toSignal += synced;
        toStored += stored;
        fromLogin += login;
        signInGap.Merge(gapSignIn);
        signInTurn.Merge(turnSignIn);
        referenceTurn.Merge(turnReference);
        reference += plain;
        clientGap.Merge(gapClient);
        referenceGap.Merge(gapReference);
        state.SetIterationTime(stored);
    }
    const double n = static_cast<double>(state.iterations());
    if (!signedIn || n == 0 || reference <= 0) return;
    const double clientRate = kMessages * n / toStored, referenceRate = kMessages * n / reference;
    state.counters["to_SyncDone_ms"] = toSignal / n * 1e3;
    state.counters["to_stored_ms"] = toStored / n * 1e3;
    state.counters["reference_ms"] = reference / n * 1e3;
    state.counters["client_msg/s"] = clientRate;
    state.counters["reference_msg/s"] = referenceRate;
    state.counters["ratio"] = clientRate / referenceRate;
    state.counters["ui_gap_ms"] = clientGap.real * 1e3;
    state.counters["ui_gap_cpu_ms"] = clientGap.cpu * 1e3;
    state.counters["log_lines"] = static_cast<double>(logLines);
    state.counters["turn_cpu_ms"] = signInTurn.cpu * 1e3;
    state.counters["reference_turn_cpu_ms"] = referenceTurn.cpu * 1e3;
    std::printf(
        "%d messages at sign-in, pages of %zu: sync start to SyncDone %.0f ms, to stored %.0f ms (%.0f msg/s); "
        "reference %.0f ms (%.0f msg/s); throughput ratio (client / reference) %.2f; login signal to stored %.0f ms\n"
        "longest UI-thread gap between two ticks of a 10 ms timer (worst round), real time / the UI thread's CPU time: "
        "during the sync %.1f / %.1f ms, during the reference %.1f / %.1f ms, during the whole sign-in %.1f / %.1f ms\n",
        kMessages, kPageSize, toSignal / n * 1e3, toStored / n * 1e3, clientRate, reference / n * 1e3, referenceRate,
        clientRate / referenceRate, fromLogin / n * 1e3, clientGap.real * 1e3, clientGap.cpu * 1e3,
        referenceGap.real * 1e3, referenceGap.cpu * 1e3, signInGap.real * 1e3, signInGap.cpu * 1e3);
    std::printf("log lines written from the login to the sync's end (last round): %ld\n", logLines);
    std::printf("longest single UI-thread turn (worst round), CPU / real time: during the whole sign-in %.1f / %.1f ms "
                "(message %u), during the reference %.1f / %.1f ms (message %u)\n",
                signInTurn.cpu * 1e3, signInTurn.real * 1e3, signInTurn.message, referenceTurn.cpu * 1e3,
                referenceTurn.real * 1e3, referenceTurn.message);
}
BENCHMARK(BM_OfflineSyncAtSignIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The same sign-in, its connection cut at every page in turn: each time a page is stored, bob sends alice
// a message and its receipt comes back (a time later than every page), then the connection drops while the
// next page is on its way (the service answers each page kCutDelayMs late) and comes back, and the
// synchronisation starts again from where it stands. Ends with the messages stored against those sent
// (goal: all, each once) and the messages announced more than once.
constexpr int kCutDelayMs = 400;
constexpr DWORD kCycleWaitMs = 60000;

struct CutRun {
    explicit CutRun(SyncRoad& road) : e(road) {}
    SyncRoad& e;
    std::map<CString, int> announced;  // new messages announced, by id
    std::size_t fresh = 0;             // announcements of new messages of alice's
    int delivered = 0, disconnects = 0, connects = 0, syncs = 0;

    void Listen(bool on) {
        if (on) {
            e.im->ImsArrived.Connect(this, &CutRun::OnBatch);
            e.im->SendStateChanged.Connect(this, &CutRun::OnState);
            e.im->SyncDone.Connect(this, &CutRun::OnSync);
            e.session->Disconnected.Connect(this, &CutRun::OnDisconnected);
            e.session->ConnectSignal.Connect(this, &CutRun::OnConnected);
        } else {
            e.im->ImsArrived.Disconnect(this, &CutRun::OnBatch);
            e.im->SendStateChanged.Disconnect(this, &CutRun::OnState);
            e.im->SyncDone.Disconnect(this, &CutRun::OnSync);
            e.session->Disconnected.Disconnect(this, &CutRun::OnDisconnected);
            e.session->ConnectSignal.Disconnect(this, &CutRun::OnConnected);
        }
    }
    void OnBatch(const std::vector<ImEvent>& events) {
        for (const ImEvent& ev : events) {
            if (!ev.IsNew || ev.Msg.From != kAlice) continue;
            ++announced[ev.Msg.Id];
            ++fresh;
        }
    }
    void OnState(const ImSendState& s) { delivered += s.State == 0; }
    void OnSync() { ++syncs; }
    void OnDisconnected(int) { ++disconnects; }
    void OnConnected() { ++connects; }

    // The run; the number of cuts, -1 when a step did not come.
    int Run() {
        GetUserConfig()->SetInt64(kTimestampKey, e.fromUs);
        GetUserConfig()->SetString(kHistoryKey, u"Finished");
        e.session->Login(u"bob", u"bob-secret");
        int cuts = 0;
        for (;;) {
            const int syncsBefore = syncs;
            const std::size_t pageStart = fresh;
            // A page of this connection stored, or the synchronisation's end.
            if (!win32::RunLoopUntil([&] { return syncs > syncsBefore || fresh >= pageStart + kPageSize; }, kCycleWaitMs))
                return -1;
            if (syncs > syncsBefore) return cuts;
            ImMsg said;
            said.SessionId = kAlice;
            said.CItems = {ImItem{{ImField::kId, u"1"}, {ImField::kType, ImType::kText}, {ImField::kText, u"still there?"}}};
            const int deliveredBefore = delivered, disconnectsBefore = disconnects, connectsBefore = connects;
            e.im->SendIm(said);
            if (!win32::RunLoopUntil([&] { return delivered > deliveredBefore; }, kCycleWaitMs)) return -1;
            e.session->Disconnect(ICtrl_UserSession::kDisconnectNetwork);
            if (!win32::RunLoopUntil([&] { return disconnects > disconnectsBefore; }, kCycleWaitMs)) return -1;
            e.session->Reconnect();
            if (!win32::RunLoopUntil([&] { return connects > connectsBefore; }, kCycleWaitMs)) return -1;
            ++cuts;
        }
    }
};

void BM_SyncCutAtEveryPage(benchmark::State& state) {
    SyncRoad& e = *g_road;
    for (auto _ : state) {
        if (e.session->IsLogin() && !e.SignOut()) {
            state.SkipWithError("no sign-out");
            break;
        }
        CutRun run(e);
        run.Listen(true);
        e.road.server->Components().Delay("xqmessage", "queryRecentArchive", kCutDelayMs);
        const Clock::time_point start = Clock::now();
        const int cuts = run.Run();
        const double seconds = Seconds(start, Clock::now());
        e.road.server->Components().Delay("xqmessage", "queryRecentArchive", 0);
        // Through the store's thread, after every write the controller asked for.
        const int flushed = e.flushes;
        e.im->GetOneMsg(u"-", u"-", ICtrl_Im::OneMsgFn(&e, &SyncRoad::OnFlushed), 0);
        win32::RunLoopUntil([&] { return e.flushes > flushed; }, kWaitMs);
        run.Listen(false);
        std::vector<ImMsg> msgs;
        e.store->GetMsgs(kAlice, TimeHelper::ToTime(TimeHelper::kMaxTimestamp), msgs, CString(), 0, 4 * kMessages, true);
        std::set<CString> stored;
        for (const ImMsg& m : msgs)
            if (m.Id.Find(u"sync-") == 0) stored.insert(m.Id);
        int twice = 0;
        for (const auto& [id, n] : run.announced) twice += n > 1;
        state.SetIterationTime(seconds);
        state.counters["cuts"] = cuts;
        state.counters["stored"] = static_cast<double>(stored.size());
        state.counters["stored_ratio"] = static_cast<double>(stored.size()) / kMessages;
        state.counters["announced_twice"] = twice;
        std::printf("%d messages at sign-in, pages of %zu, the connection cut at every page (%d cuts%s, %.0f s): "
                    "%zu stored of %d sent (ratio %.4f), %zu announced, %d of them more than once\n",
                    kMessages, kPageSize, cuts, cuts < 0 ? ": a step did not come" : "", seconds, stored.size(),
                    kMessages, static_cast<double>(stored.size()) / kMessages, run.announced.size(), twice);
        if (cuts < 0) state.SkipWithError("the cut synchronisation did not complete");
    }
}
BENCHMARK(BM_SyncCutAtEveryPage)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    win32::MergeFreedBlocksAtOnce();  // as the client does
    benchmark::Initialize(&argc, argv);
    SyncRoad road;
    if (!road.Start()) {
        std::fprintf(stderr, "cannot start: %s\n", road.error.c_str());
        return 1;
    }
    g_road = &road;
    benchmark::RunSpecifiedBenchmarks();
    road.Stop();
    g_road = nullptr;
    benchmark::Shutdown();
    return 0;
}
