// Remote assistance end to end against the test company server: from alice's RequestRemoteAssist to both
// tools running (bob's sharer, alice's viewer; the fake tools of the tests, two kx_file_peer clients, bob
// accepting as soon as the request shows), against two client-to-client IQ round trips through the XMPP
// library alone plus two starts of the fake tool by hand, in alternating rounds. Also the time from the
// viewer's exit to no tool process left on either side (goal: under a second).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/TlsTrust.h"
#include "bench/SideBySide.h"
#include "common/Utility/VizDefine.h"
#include "platform/parvim/GlooxParvim.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"
#include "tests/Module/Service/Ctrl_/RemoteAssistRoad.h"
#include "tests/support/Text.h"

namespace {

constexpr int kWaitMs = 30000;
constexpr int kAliceRef = 1;
constexpr int kBobRef = 2;

// Two sessions of the library alone (alice/ref, bob/ref): each answers the other's remote-assistance
// request at once with an empty result, as the client's protocol module does.
class Reference {
public:
    explicit Reference(const std::string& folder) : m_folder(folder) {
        s_self = this;
        lib = parvim::CreateGlooxParvim();
        std::filesystem::create_directories(folder);
    }
    ~Reference() {
        lib.reset();
        s_self = nullptr;
    }

    bool SignIn(int port) {
        const std::string ns = U(VizDefine::kNsRemoteAssist);
        for (int h : {kAliceRef, kBobRef}) {
            lib->InitListener(h);
            lib->RegLoginListener(h, &OnConnected, nullptr, nullptr, nullptr, nullptr);
            lib->RegIqRequestListener(h, &OnResult, nullptr, &OnRequest);
            lib->RegIqRequest(h, ns.c_str());
            const std::string jid = std::string(h == kAliceRef ? "alice" : "bob") + "@localhost/ref";
            if (lib->Login(h, jid.c_str(), "localhost", h == kAliceRef ? "alice-secret" : "bob-secret", port) != 1)
                return false;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_connected == 2; });
    }
    // from's request to the other session, answered.
    bool RoundTrip(int from, const std::string& op) {
        const std::string to = from == kAliceRef ? "bob@localhost/ref" : "alice@localhost/ref";
        const std::string iq = "<iq type='set' to='" + to + "'><xqExtension xmlns='" + U(VizDefine::kNsRemoteAssist) +
                               "'><" + op + "><userId>x@localhost</userId><idCode>1</idCode></" + op +
                               "></xqExtension></iq>";
        long expected;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            expected = m_results + 1;
        }
        if (lib->SendIq(from, iq.c_str(), ++m_id) != 1) return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_results >= expected; });
    }
    // The fake tool started by hand; true once it runs (its record written).
    bool StartTool(const std::string& tool) {
        const std::string record = m_folder + "/" + tool + ".record";
        std::filesystem::remove(record);
        PROCESS_INFORMATION info;
        auto wide = [](const std::string& text) { return std::u16string(W(text).GetString()); };
        if (!CreateProcessW(wide(KX_FAKE_ASSIST_TOOL).c_str(),
                            {u"--ini", wide(m_folder + "/" + tool + ".ini"), u"--record", wide(record)}, nullptr,
                            &info))
            return false;
        CloseHandle(info.hThread);
        m_tools.push_back(info.hProcess);
        return WaitForFile(m_folder, tool + ".record", kWaitMs);
    }
    void EndTools() {
        for (HANDLE h : m_tools) {
            TerminateProcess(h, 0);
            WaitForSingleObject(h, kWaitMs);
            CloseHandle(h);
        }
        m_tools.clear();
    }

    std::unique_ptr<parvim::IParvim> lib;

private:
    static void OnConnected(int, const char*) {
        std::lock_guard<std::mutex> lock(s_self->m_mutex);
        ++s_self->m_connected;
        s_self->m_changed.notify_all();
    }
    static void OnResult(int, const char*, int) {
        std::lock_guard<std::mutex> lock(s_self->m_mutex);
        ++s_self->m_results;
        s_self->m_changed.notify_all();
    }
    static void OnRequest(int handle, const char*, const char* stanza, unsigned char* handled) {
        const std::string s = stanza;
        auto attribute = [&](const std::string& name) {
            const auto at = s.find(name + "='");
            if (at == std::string::npos) return std::string();
            const auto start = at + name.size() + 2;
            return s.substr(start, s.find('\'', start) - start);
        };
        const std::string reply = "<iq type='result' to='" + attribute("from") + "' id='" + attribute("id") +
                                  "'><xqExtension xmlns='" + U(VizDefine::kNsRemoteAssist) + "'/></iq>";
        s_self->lib->SendXml(handle, reply.c_str());
        *handled = 1;
    }

    static Reference* s_self;
    std::string m_folder;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_connected = 0;
    long m_results = 0;
    int m_id = 1000;
    std::vector<HANDLE> m_tools;
};
Reference* Reference::s_self = nullptr;

struct Road {
    RemoteAssistRoad road{KX_FILE_PEER, KX_FAKE_ASSIST_TOOL};
    FilePeerDriver alice, bob;
    std::unique_ptr<Reference> reference;
    std::string error;
    int rounds = 0;
    std::vector<double> exits;  // seconds from the viewer's exit to no tool left

    bool Start() {
        if (!road.StartServer(&error) || !road.Start(alice, "alice", &error) || !road.Start(bob, "bob", &error))
            return false;
        SetTlsTrust(TlsTrust{road.server.Certificate().caFile, true});
        reference = std::make_unique<Reference>(road.dir / "reference");
        if (!reference->SignIn(road.server.Xmpp().ClientPort())) {
            error = "the library's sessions could not sign in";
            return false;
        }
        return true;
    }

    // alice asks, bob accepts when the request shows; the time until both tools run. Then the viewer is
    // closed and the time until no tool is left is kept.
    double ClientRound() {
        if (!error.empty()) return 0;  // a broken road is not timed again
        for (const char* f : {"assist-bob/sharer.record", "assist-alice/viewer.record"})
            std::filesystem::remove(road.dir / f);
        const int n = ++rounds;
        const std::string a = RemoteAssistRoad::Jid("alice"), b = RemoteAssistRoad::Jid("bob");
        const double seconds = kxbench::Seconds([&] {
            alice.Command("assist-request\t" + b);
            if (bob.WaitLine("assist " + a + " 2", kWaitMs, n).empty()) return;
            bob.Command("assist-accept\t" + a);
            WaitForFile(road.Folder("bob"), "sharer.record", kWaitMs);
            WaitForFile(road.Folder("alice"), "viewer.record", kWaitMs);
        });
        const int viewer = RemoteAssistRoad::Pid(road.Record("alice", "viewer"));
        if (viewer <= 0 || road.Record("bob", "sharer").empty()) {
            error = "the tools did not start: " + alice.Output() + bob.Output();
            return seconds;
        }
        exits.push_back(kxbench::Seconds([&] {
            ::kill(viewer, SIGTERM);
            road.NoToolLeft(kWaitMs);
        }));
        if (alice.WaitLine("assist " + b + " 7", kWaitMs, n).empty() ||
            bob.WaitLine("assist " + a + " 7", kWaitMs, n).empty())
            error = "the session did not end";
        return seconds;
    }
    double ReferenceRound() {
        if (!error.empty()) return 0;
        const double seconds = kxbench::Seconds([&] {
            if (!reference->RoundTrip(kAliceRef, "reqRemoteAssist") || !reference->StartTool("sharer") ||
                !reference->RoundTrip(kBobRef, "acceptRemoteAssist") || !reference->StartTool("viewer"))
                error = "the reference failed";
        });
        reference->EndTools();
        return seconds;
    }
};

Road* g_road = nullptr;

void BM_RemoteAssistToBothToolsRunning(benchmark::State& state) {
    if (!g_road) {
        state.SkipWithError("no test server");
        return;
    }
    kxbench::SideBySide(
        state, 1, [&] { return g_road->ClientRound(); }, [&] { return g_road->ReferenceRound(); });
    if (!g_road->error.empty()) state.SkipWithError(g_road->error.c_str());
    std::vector<double> exits = g_road->exits;
    if (!exits.empty()) {
        std::sort(exits.begin(), exits.end());
        state.counters["exit_to_no_tool_ms_median"] = exits[exits.size() / 2] * 1000;
        state.counters["exit_to_no_tool_ms_max"] = exits.back() * 1000;
    }
}
BENCHMARK(BM_RemoteAssistToBothToolsRunning)->Iterations(20)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto road = std::make_unique<Road>();
    if (!road->Start()) {
        std::fprintf(stderr, "test server: %s\n", road->error.c_str());
        return 1;
    }
    g_road = road.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_road = nullptr;
    road.reset();
    SetTlsTrust(TlsTrust{});
    return 0;
}
