// Chat messages alice → bob through prosody on 127.0.0.1, each acknowledged by the test company's
// message service: through the message protocol module (CProto_Im::SendIm over the client's bridge,
// the completion on the UI thread when the service's receipt arrives), against the same stanzas sent
// through the XMPP library layer alone by a second session of alice, which waits for the same
// receipts. One message at a time (latency), and 32 in flight (throughput). bob is signed in and
// receives them all. Rounds of both take turns; the counters give the time per message of each
// (client_ns, reference_ns) and the ratio (the module's time / the library's).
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
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "platform/parvim/GlooxParvim.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"

namespace {

constexpr DWORD kWaitMs = 20000;
constexpr int kWindow = 32;
constexpr long kOneAtATimePerRound = 50;
constexpr long kWindowPerRound = 320;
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

// Messages one at a time through the module: each waits for the receipt of the one before.
bool ModuleOneAtATime(ImEnvironment& e, long count) {
    for (long i = 0; i < count; ++i) {
        const long expected = e.completed + 1;
        if (!e.SendThroughModule() || !e.WaitForModule(expected)) return false;
    }
    return e.failed == 0;
}

bool LibraryOneAtATime(ImEnvironment& e, long count) {
    for (long i = 0; i < count; ++i) {
        const long expected = e.sessions.Receipts() + 1;
        if (!e.SendThroughLibrary() || !e.sessions.WaitFor([&] { return e.sessions.receipts >= expected; }))
            return false;
    }
    return true;
}

// `count` messages with kWindow in flight through the module: each receipt lets the next one go; done
// when the last receipt is in.
bool ModuleWindow(ImEnvironment& e, long count) {
    const long base = e.completed;
    long sent = 0;
    while (sent < count) {
        while (sent < count && sent - (e.completed - base) < kWindow) {
            if (!e.SendThroughModule()) return false;
            ++sent;
        }
        if (!e.WaitForModule(base + sent - kWindow + 1)) return false;
    }
    return e.WaitForModule(base + count) && e.failed == 0;
}

bool LibraryWindow(ImEnvironment& e, long count) {
    const long base = e.sessions.Receipts();
    long sent = 0;
    while (sent < count) {
        while (sent < count && sent - (e.sessions.Receipts() - base) < kWindow) {
            if (!e.SendThroughLibrary()) return false;
            ++sent;
        }
        const long expected = base + sent - kWindow + 1;
        if (!e.sessions.WaitFor([&] { return e.sessions.receipts >= expected; })) return false;
    }
    return e.sessions.WaitFor([&] { return e.sessions.receipts >= base + count; });
}

template <bool (*Module)(ImEnvironment&, long), bool (*Library)(ImEnvironment&, long)>
void SideBySideMessages(benchmark::State& state, long perRound) {
    if (!Ready(state)) return;
    ImEnvironment& e = *g_env;
    kxbench::SideBySide(
        state, perRound,
        [&] {
            if (!Module(e, perRound)) state.SkipWithError("a message through the module got no receipt");
        },
        [&] {
            if (!Library(e, perRound)) state.SkipWithError("a message through the library got no receipt");
        });
    if (state.counters.count("client_ns") && state.counters.count("reference_ns")) {
        state.counters["module msg/s"] = 1e9 / state.counters["client_ns"];
        state.counters["library msg/s"] = 1e9 / state.counters["reference_ns"];
    }
}

void BM_OneAtATime(benchmark::State& state) {
    SideBySideMessages<ModuleOneAtATime, LibraryOneAtATime>(state, kOneAtATimePerRound);
}
BENCHMARK(BM_OneAtATime)->UseManualTime()->Iterations(20);

void BM_Window(benchmark::State& state) { SideBySideMessages<ModuleWindow, LibraryWindow>(state, kWindowPerRound); }
BENCHMARK(BM_Window)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    g_env = new ImEnvironment;
    if (!g_env->Start()) {
        std::fprintf(stderr, "test server: %s\n", g_env->error.c_str());
        g_env->proto = nullptr;
    }
    const int result = kxbench::RunBenchmarks(argc, argv);
    std::printf("bob received %ld chat messages\n", g_env->sessions.received.load());
    g_env->Stop();
    delete g_env;
    return result;
}
