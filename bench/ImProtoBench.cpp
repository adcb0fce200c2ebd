// Chat messages alice → bob through prosody on 127.0.0.1, each acknowledged by the test company's
// message service: through the message protocol module (CProto_Im::SendIm over the client's bridge,
// the completion on the UI thread when the service's receipt arrives), against the same stanzas sent
// through the XMPP library layer alone by a second session of alice, which waits for the same
// receipts. One message at a time (latency), and 32 in flight (throughput). bob is signed in and
// receives them all. Prints messages per second and the ratios (time per message / the reference's).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "Module/Component/ImXqRichSerializer.h"
#include "Module/GlooxApi.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/Proto_/Proto_Im.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "base/StringHelper.h"
#include "bench/LibrarySessions.h"
#include "bench/RatioReporter.h"
#include "platform/parvim/GlooxParvim.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"

namespace {

constexpr DWORD kWaitMs = 20000;
constexpr int kWindow = 32;
constexpr int kReference = LibrarySessions::kSender;  // alice/bench, the library alone
constexpr int kBob = LibrarySessions::kReceiver;
constexpr char kIdMark[] = "@ID@";

struct ImEnvironment {
    AppEnvironment env;
    kxtest::TestServer* server = nullptr;
    LibrarySessions sessions{static_cast<int>(kWaitMs)};  // the reference's and bob's sessions
    std::unique_ptr<parvim::IParvim>& lib = sessions.lib;
    IVizClient* viz = nullptr;
    IProto_Im* proto = nullptr;
    std::string error;
    std::string stanza;  // the reference's stanza, with kIdMark where the id goes
    long next = 0;
    long completed = 0, failed = 0;
    TestServerSession road{env};  // last: the modules go first, while the members above still exist

    void OnSent(AsyContext*, void* result) {
        ++completed;
        if (static_cast<ImSendResult*>(result)->Code != 0) ++failed;
    }

    static ImMsg Message(const CString& id) {
        ImMsg msg;
        msg.Id = id;
        msg.From = u"alice@localhost";
        msg.FromRs = u"kx";
        msg.To = u"bob@localhost";
        msg.SessionId = u"bob@localhost";
        msg.CItems = {ImItem{{ImField::kId, u"1"}, {ImField::kType, ImType::kText},
                             {ImField::kText, u"Hello Bob, the figures are in \u2014 see you at 10."}}};
        msg.SItems = {ImItem{{ImField::kType, ImType::kFont}, {ImField::kFontSize, u"10pt"}}};
        return msg;
    }
    CString NextId() { return StringHelper::Utf8ToCString(("bench-" + std::to_string(++next)).c_str()); }

    bool SignInLibrary(int handle, const char* jid, const char* password) {
        return sessions.SignIn(handle, jid, password, server->Xmpp().ClientPort());
    }

    bool Start() {
        if (!road.StartServer(&error)) return false;
        server = road.server.get();
        RegisterModuleOf<IVizClient, GlooxApi>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IProto_Im, CProto_Im>();
        env.LoadModules();  // this thread becomes the UI thread
        CurrentUserInfo& me = GetUserFolders();
        me.jid = FullJid(u"alice@localhost", u"kx");
        me.bareJid = u"alice@localhost";
        me.fullJid = u"alice@localhost/kx";
        me.domain = u"localhost";
        me.resource = u"kx";
        viz = GetModule<IVizClient>();
        proto = GetModule<IProto_Im>();
        if (viz->Login(u"alice", u"alice-secret", u"localhost", server->Xmpp().ClientPort()) != 1 ||
            !win32::RunLoopUntil([&] { return viz->IsConnected() != 0; }, kWaitMs)) {
            error = "alice could not sign in";
            return false;
        }
        ModuleSingleton<ScriptedUserSession>::s_instance->SignIn();

        if (!SignInLibrary(kBob, "bob@localhost/kx", "bob-secret") ||
            !SignInLibrary(kReference, "alice@localhost/bench", "alice-secret")) {
            error = "the library's sessions could not sign in";
            return false;
        }
        CString text;
        ImXqRichSerializer().SerializeContent(Message(StringHelper::Utf8ToCString(kIdMark)), text);
        stanza = StringHelper::CStringToUtf8(text);
        // one of each before the runs
        return SendThroughModule() && WaitForModule(1) && SendThroughLibrary() &&
               sessions.WaitFor([&] { return sessions.receipts >= 1; });
    }
    void Stop() {
        lib.reset();
        if (viz && viz->IsConnected()) {
            viz->Logout();
            win32::RunLoopUntil([&] { return viz->IsConnected() == 0; }, kWaitMs);
        }
    }

    bool SendThroughModule() { return proto->SendIm(Message(NextId()), IProto_Im::ReplyFn(this, &ImEnvironment::OnSent), nullptr); }
    bool WaitForModule(long count) { return win32::RunLoopUntil([&] { return completed >= count; }, kWaitMs); }
    bool SendThroughLibrary() {
        std::string text = stanza;
        const std::string id = "bench-" + std::to_string(++next);
        text.replace(text.find(kIdMark), sizeof kIdMark - 1, id);
        return lib->SendXml(kReference, text.c_str()) == 1;
    }
};

ImEnvironment* g_env = nullptr;

bool Ready(benchmark::State& state) {
    if (!g_env || !g_env->proto || !g_env->lib) {
        state.SkipWithError(g_env ? g_env->error.c_str() : "no environment");
        return false;
    }
    return true;
}

void Report(benchmark::State& state, bool failed) {
    if (failed) state.SkipWithError("a message got no receipt");
    state.counters["msg/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ProtoImOneAtATime(benchmark::State& state) {
    if (!Ready(state)) return;
    ImEnvironment& e = *g_env;
    bool failed = false;
    for (auto _ : state) {
        const long expected = e.completed + 1;
        if (!e.SendThroughModule() || !e.WaitForModule(expected)) {
            failed = true;
            break;
        }
    }
    Report(state, failed || e.failed);
}
BENCHMARK(BM_ProtoImOneAtATime)->UseRealTime();

void BM_LibraryOneAtATime(benchmark::State& state) {
    if (!Ready(state)) return;
    ImEnvironment& e = *g_env;
    bool failed = false;
    for (auto _ : state) {
        const long expected = e.sessions.Receipts() + 1;
        if (!e.SendThroughLibrary() || !e.sessions.WaitFor([&] { return e.sessions.receipts >= expected; })) {
            failed = true;
            break;
        }
    }
    Report(state, failed);
}
BENCHMARK(BM_LibraryOneAtATime)->UseRealTime();

// kWindow messages in flight; each receipt lets the next one go. An iteration is one message: the
// n-th ends when the n-th receipt of the run is in (receipts that come in a burst end several).
void BM_ProtoImWindow(benchmark::State& state) {
    if (!Ready(state)) return;
    ImEnvironment& e = *g_env;
    const long base = e.completed;
    long sent = 0, done = 0;
    bool failed = false;
    for (auto _ : state) {
        while (sent - (e.completed - base) < kWindow) {
            if (!e.SendThroughModule()) failed = true;
            ++sent;
        }
        if (failed || !e.WaitForModule(base + ++done)) {
            failed = true;
            break;
        }
    }
    failed = !e.WaitForModule(base + sent) || failed;  // drain before the next benchmark
    Report(state, failed || e.failed);
}
BENCHMARK(BM_ProtoImWindow)->UseRealTime();

void BM_LibraryWindow(benchmark::State& state) {
    if (!Ready(state)) return;
    ImEnvironment& e = *g_env;
    const long base = e.sessions.Receipts();
    long sent = 0, done = 0;
    bool failed = false;
    for (auto _ : state) {
        while (sent - (e.sessions.Receipts() - base) < kWindow) {
            if (!e.SendThroughLibrary()) failed = true;
            ++sent;
        }
        const long expected = base + ++done;
        if (failed || !e.sessions.WaitFor([&] { return e.sessions.receipts >= expected; })) {
            failed = true;
            break;
        }
    }
    failed = !e.sessions.WaitFor([&] { return e.sessions.receipts >= base + sent; }) || failed;
    Report(state, failed);
}
BENCHMARK(BM_LibraryWindow)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    g_env = new ImEnvironment;
    if (!g_env->Start()) {
        std::fprintf(stderr, "test server: %s\n", g_env->error.c_str());
        g_env->proto = nullptr;
    }
    const int result = RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        const struct {
            const char* label;
            const char* ours;
            const char* reference;
        } pairs[] = {{"one at a time", "BM_ProtoImOneAtATime", "BM_LibraryOneAtATime"},
                     {"32 in flight", "BM_ProtoImWindow", "BM_LibraryWindow"}};
        for (const auto& p : pairs) {
            const double ours = reporter.Seconds(p.ours), reference = reporter.Seconds(p.reference);
            if (ours <= 0 || reference <= 0) continue;
            std::printf("%-14s module %.0f msg/s, library alone %.0f msg/s, ratio (module time / library time) %.2f\n",
                        p.label, 1 / ours, 1 / reference, ours / reference);
        }
        std::printf("bob received %ld chat messages\n", g_env->sessions.received.load());
    });
    g_env->Stop();
    delete g_env;
    return result;
}
