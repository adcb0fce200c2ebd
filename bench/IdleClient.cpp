// An idle signed-in client: every module of the client (the module table of the program) signed in as
// alice to the test company server, which runs as a process of its own (kx-test-server) so that only
// the client's threads are counted here. After the sign-in and a settling time, measures for a window
// (60 s by default) each thread's wake-ups (its voluntary context switches: each sleep that a wake-up
// ended), its involuntary switches and its CPU time, from /proc/self/task/*/status and schedstat, and
// prints them per thread, the dispatcher's logical threads named, with the totals. The user-interface
// thread waits for its messages without a timer of its own while it is measured; the user interface
// itself (windows, toolkit loop) is not loaded.
//
//   kx_idle_client [--seconds=60] [--settle=10]
#include <Poco/Crypto/Crypto.h>
#include <Poco/Net/NetSSL.h>
#include <signal.h>
#include <tinyxml.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/MyApp.h"
#include "ModuleList.h"
#include "base/Logger.h"
#include "base/TlsTrust.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/server/ChildProcess.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One thread's counters as the kernel keeps them.
struct ThreadCounters {
    long long voluntary = 0;    // the thread went to sleep (and was woken again)
    long long involuntary = 0;  // the thread was preempted
    long long cpuNs = 0;        // time on a CPU
    std::string comm;           // the name the thread gave itself
};

std::map<int, ThreadCounters> ReadThreads() {
    std::map<int, ThreadCounters> threads;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        const int tid = std::atoi(entry.path().filename().c_str());
        ThreadCounters c;
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) c.voluntary = std::atoll(line.c_str() + 24);
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) c.involuntary = std::atoll(line.c_str() + 27);
        }
        std::ifstream(entry.path() / "schedstat") >> c.cpuNs;
        std::getline(std::ifstream(entry.path() / "comm"), c.comm);
        threads[tid] = c;
    }
    return threads;
}

// Runs this thread's messages until `until`, sleeping between them without a timer of its own.
int ServeUntil(Clock::time_point until) {
    int handled = 0;
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        win32::MsgWaitForFd(-1, static_cast<DWORD>(left + 1));
        handled += win32::PumpPendingMessages();
    }
    return handled;
}

// What kx-test-server prints that the client needs.
struct ServerFacts {
    int httpsPort = 0;
    std::string caFile;
};

bool ReadFacts(const std::string& text, ServerFacts& facts) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(JSON-RPC \(HTTPS\)\s+https://[^:/]+:(\d+))")))
        facts.httpsPort = std::stoi(m[1]);
    if (std::regex_search(text, m, std::regex(R"(Trusted certificate\s+(\S+))"))) facts.caFile = m[1];
    return facts.httpsPort > 0 && !facts.caFile.empty();
}

int Argument(int argc, char** argv, const char* name, int fallback) {
    const std::size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return std::atoi(argv[i] + n + 1);
    return fallback;
}

struct Session {
    int logins = 0, opened = 0, failures = 0;
    void OnLogin() { ++logins; }
    void OnOpened() { ++opened; }
    void OnFailed(int) { ++failures; }
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = Argument(argc, argv, "--seconds", 60);
    const int settle = Argument(argc, argv, "--settle", 10);

    // The server, a process of its own with its own folder.
    kxtest::ChildProcess server;
    if (!server.Start({KX_TEST_SERVER}) || !server.WaitForOutput("Serving;", 60000)) {
        std::fprintf(stderr, "kx-test-server did not start:\n%s\n", server.Output().c_str());
        return 1;
    }
    ServerFacts facts;
    if (!ReadFacts(server.Output(), facts)) {
        std::fprintf(stderr, "kx-test-server said nothing usable:\n%s\n", server.Output().c_str());
        return 1;
    }
    const std::map<int, ThreadCounters> before = ReadThreads();  // this program's own: the main thread, the reader

    int rc = 0;
    {
        AppEnvironment env;
        Poco::Net::initializeSSL();
        Poco::Crypto::initializeCrypto();
        SetTlsTrust(TlsTrust{facts.caFile, true});
        RegisterStaticModules();
        ModuleSingleton<CMyApp>::Get()->Init(CString());
        Logger::Instance()->StartThread();
        Logger::Instance()->SetLogFile(env.dir / "log/", "kestrix.log");
        TiXmlBase::SetCondenseWhiteSpace(false);
        ModuleRegistry::Instance().LoadAll();  // this thread becomes the user-interface thread
        GetModule<IApp>()->Started.Emit();

        Session s;
        ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
        IDbManager* stores = GetModule<IDbManager>();
        session->LoginSignal.Connect(&s, &Session::OnLogin);
        session->LoginFailed.Connect(&s, &Session::OnFailed);
        stores->Opened.Connect(&s, &Session::OnOpened);
        session->SetServerAddress(u"localhost", facts.httpsPort, u"", 0);
        session->Login(u"alice", u"alice-secret");
        if (!win32::RunLoopUntil([&] { return (s.logins && s.opened) || s.failures; }, 60000) || s.failures) {
            std::fprintf(stderr, "the sign-in did not complete (logins %d, stores opened %d, failures %d)\n", s.logins,
                         s.opened, s.failures);
            rc = 1;
        } else {
            ServeUntil(Clock::now() + std::chrono::seconds(settle));

            // The logical threads by their system ids: each records its id in a task of its own.
            std::map<int, std::string> names{{static_cast<int>(GetCurrentThreadId()), "2 user interface"}};
            ITrdDispatch* dispatcher = GetModule<ITrdDispatch>();
            const std::pair<int, const char*> logical[] = {
                {LogicalThread::Store, "3 store"},          {LogicalThread::Settings, "4 settings"},
                {LogicalThread::OrgUpdater, "5 org updater"}, {LogicalThread::Xmpp, "6 XMPP network"},
                {LogicalThread::HttpTransfer, "7 HTTP transfer"}, {LogicalThread::FileDb, "8 file store"},
                {LogicalThread::AvatarDb, "9 avatar store"}, {LogicalThread::OrgDb, "10 directory store"}};
            int answered = 0, asked = 0;
            std::mutex namesMutex;
            for (const auto& [id, name] : logical) {
                const std::string label = name;
                if (DispatchTask(
                        dispatcher, id, std::make_unique<AsyContext>(),
                        [&names, &namesMutex, label](AsyContext&) {
                            std::lock_guard<std::mutex> lock(namesMutex);
                            names[static_cast<int>(GetCurrentThreadId())] = label;
                        },
                        LogicalThread::UI, [&answered](AsyContext&) { ++answered; }))
                    ++asked;
            }
            win32::RunLoopUntil([&] { return answered == asked; }, 10000);
            // The logger's thread: the one thread that wakes when a record is written.
            const std::map<int, ThreadCounters> quiet = ReadThreads();
            KLOG_INFO("Idle", u"measuring an idle client for %d s", seconds);
            ServeUntil(Clock::now() + std::chrono::milliseconds(300));  // the record reaches its file
            for (const auto& [tid, c] : ReadThreads())
                if (quiet.count(tid) && c.voluntary > quiet.at(tid).voluntary && !names.count(tid) && !before.count(tid))
                    names[tid] = "logger";

            const std::map<int, ThreadCounters> start = ReadThreads();
            const auto from = Clock::now();
            const int messages = ServeUntil(from + std::chrono::seconds(seconds));
            const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
            const std::map<int, ThreadCounters> end = ReadThreads();

            std::printf("idle signed-in client, %.1f s measured after %d s of settling; %d messages handled on the "
                        "user-interface thread\n",
                        elapsed, settle, messages);
            std::printf("%-8s %-18s %-16s %10s %12s %12s %10s\n", "thread", "role", "name", "wake-ups", "wake-ups/s", "preempted",
                        "CPU ms");
            long long wakeups = 0, cpuNs = 0;
            for (const auto& [tid, e] : end) {
                if (before.count(tid) && !names.count(tid)) continue;  // the measuring program's own
                const ThreadCounters s0 = start.count(tid) ? start.at(tid) : ThreadCounters{};
                const long long w = e.voluntary - s0.voluntary, p = e.involuntary - s0.involuntary;
                const long long ns = e.cpuNs - s0.cpuNs;
                wakeups += w;
                cpuNs += ns;
                const auto name = names.find(tid);
                std::printf("%-8d %-18s %-16s %10lld %12.3f %12lld %10.3f\n", tid,
                            name == names.end() ? "(other)" : name->second.c_str(), e.comm.c_str(), w, w / elapsed, p,
                            ns / 1e6);
            }
            std::printf("%-44s %10lld %12.3f %12s %10.3f  (%.4f%% of one CPU)\n", "all client threads", wakeups,
                        wakeups / elapsed, "", cpuNs / 1e6, cpuNs / 1e9 / elapsed * 100);
        }
        session->LoginSignal.Disconnect(&s, &Session::OnLogin);
        session->LoginFailed.Disconnect(&s, &Session::OnFailed);
        stores->Opened.Disconnect(&s, &Session::OnOpened);
        if (s.logins) {
            session->Logout(1, 0);
            win32::RunLoopUntil([] { return false; }, 2000);  // the sign-out goes out
        }
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
        Logger::Destroy();
        SetTlsTrust(TlsTrust{});
        Poco::Net::uninitializeSSL();
    }
    server.Signal(SIGTERM);
    if (server.Wait(20000) < 0) server.Signal(SIGKILL);
    return rc;
}
