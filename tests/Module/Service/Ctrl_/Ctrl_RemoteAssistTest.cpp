// The remote-assistance controller over the real protocol module on the recording XMPP client, the
// manual dispatcher and a fake launcher whose tools run until the test ends them. Steps of the temporary
// threads (a tool's start, the wait for its end) run on threads of their own, as in the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Module/Service/Ctrl_/Ctrl_RemoteAssist.h"
#include "Module/Service/Proto_/Proto_RemoteAssist.h"
#include "common/Utility/VizDefine.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"
#include "tests/support/TempDir.h"

namespace {

using Strings = std::vector<std::string>;

// Tools as processes that run until the test ends them or the controller terminates them. A start of the
// sharing command with "-kill" ends the running sharers, as the real sharer does.
class FakeToolLauncher : public IRemoteAssistLauncher {
public:
    // One started tool as the tests see it. running turns false on any kind of end, while
    // terminated is set only when Terminate ended a tool that was still running, so a test can
    // tell a forced end from a tool that quit by itself or through "-kill".
    struct Process {
        Strings argv;
        std::string ini;  // the INI the tool found at its start
        bool running = true;
        bool terminated = false;
        bool closed = false;
    };

    // The INI files the tools read, by program name.
    std::string sharerIni, viewerIni;
    // Starts fail with this error while it is not 0.
    DWORD failWith = 0;

    // Records the command line before it looks at failWith, so a failed start shows up in starts
    // but adds no Process. Indexes into starts and processes therefore match only as long as no
    // start has failed. A failed start returns null and leaves the reason in error.
    HANDLE Start(const std::vector<std::u16string>& argv, DWORD& error) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Process p;
        for (const auto& a : argv) p.argv.push_back(U(CString(a.c_str())));
        starts.push_back(Join(p.argv));
        if (failWith) {
            error = failWith;
            return nullptr;
        }
        const bool quit = p.argv.back() == "-kill";
        if (quit) {
            // Ending the sharers here, under the lock, wakes the steps that wait for them, just as
            // a real end of the process would. Earlier "-kill" starts are passed over, and
            // programs with another name, such as the viewer, keep running.
            for (Process& other : processes)
                if (other.argv[0] == p.argv[0] && other.argv.back() != "-kill") other.running = false;
            // The quitting call is itself a process that has already ended by the time its handle
            // is returned, so a wait on it comes back at once.
            p.running = false;
            m_changed.notify_all();
        } else {
            std::error_code ec;
            // The INI is read at the moment of the start, so a test that finds it in Process::ini
            // has also shown that the controller wrote the file before it started the tool. A
            // missing file leaves ini empty.
            const std::string& ini = p.argv[0] == "share" ? sharerIni : viewerIni;
            if (std::filesystem::exists(ini, ec)) p.ini = TempDir::Read(ini);
        }
        processes.push_back(p);
        // The handle is the process's index plus one: the first tool gets 1, the second 2. That
        // keeps a good handle apart from the null of a failed start; At() takes the one off again.
        return reinterpret_cast<HANDLE>(processes.size());
    }
    // Announces itself in m_waiting before it blocks and takes itself out afterwards, notifying
    // both times, because AwaitTemporaries counts the steps blocked here. The result is true if
    // the tool has ended and false if the time ran out first.
    bool Wait(HANDLE process, DWORD milliseconds) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting.push_back(process);
        m_changed.notify_all();
        // The process is looked up by handle at each check instead of being held by reference:
        // another thread may start a tool while this one sleeps, and the push_back can move the
        // whole vector.
        auto ended = [&] { return !At(process).running; };
        if (milliseconds == INFINITE) {
            m_changed.wait(lock, ended);
        } else {
            m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ended);
        }
        m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), process));
        m_changed.notify_all();
        return ended();
    }
    void Terminate(HANDLE process) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The mark must be set before running is cleared. A tool that has already ended keeps
        // terminated false, even if the controller still calls Terminate on it.
        if (At(process).running) At(process).terminated = true;
        At(process).running = false;
        m_changed.notify_all();
    }
    void Close(HANDLE process) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        At(process).closed = true;
    }

    // The tool started `nth` (from 0) ends by itself.
    void Exit(std::size_t nth) {
        std::lock_guard<std::mutex> lock(m_mutex);
        processes.at(nth).running = false;
        m_changed.notify_all();
    }
    void EndAll() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Process& p : processes) p.running = false;
        m_changed.notify_all();
    }
    Process Get(std::size_t nth) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return processes.at(nth);
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return processes.size();
    }
    // Runs one temporary step on a thread of its own.
    void RunTemporary(ManualDispatcher& dispatcher) {
        // The step is counted as spawned under the lock and before its thread can report it done,
        // so m_done never runs ahead of m_spawned.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_spawned;
        m_threads.emplace_back([this, &dispatcher] {
            // Runs without the mutex, since the step may call Start, Wait or Close, which lock it
            // themselves. The lock is taken only afterwards, to count the step as done.
            dispatcher.RunNext(LogicalThread::Temporary);
            std::lock_guard<std::mutex> done(m_mutex);
            ++m_done;
            m_changed.notify_all();
        });
    }
    // Until every temporary step has finished or waits for its tool's end.
    bool AwaitTemporaries() {
        // Returns false if the steps have not settled within twenty seconds, which lets a hanging
        // test fail instead of blocking forever.
        std::unique_lock<std::mutex> lock(m_mutex);
        // A step waiting for a tool that has ended is about to finish: not settled yet.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            const auto blocked = std::count_if(m_waiting.begin(), m_waiting.end(),
                                               [&](HANDLE h) { return At(h).running; });
            // With one viewer running and one step waiting for it, this reads 0 + 1 == 1: settled.
            // After Exit(0) the same step no longer counts as blocked, so it reads 0 + 0 == 1
            // until the step returns and m_done becomes 1.
            return m_done + blocked == m_spawned;
        });
    }
    // The tools must end first: a step in an INFINITE wait would otherwise never return and the
    // join would hang. The mutex is not held while joining, because the finishing threads need it.
    void Join() {
        EndAll();
        for (auto& t : m_threads) t.join();
        m_threads.clear();
    }

    Strings starts;  // every start, its arguments joined by "|"
    std::vector<Process> processes;

private:
    static std::string Join(const Strings& argv) {
        std::string line;
        for (const auto& a : argv) line += (line.empty() ? "" : "|") + a;
        return line;
    }
    // The caller must hold m_mutex. A null handle wraps round to a huge index, and at() throws
    // instead of returning some other process.
    Process& At(HANDLE h) { return processes.at(reinterpret_cast<std::size_t>(h) - 1); }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<HANDLE> m_waiting;  // the tools that steps wait for
    int m_spawned = 0, m_done = 0;
    std::vector<std::thread> m_threads;
};

// Fixture that signs alice in, puts the fake launcher under the controller and turns what happens
// into short strings. Inject plays the peer, Run moves the steps, and Sent, Events and Entry give
// the messages, the signals and the session table. Sent and Events empty what they return, so a
// test compares only what is new since its last look.
class Ctrl_RemoteAssistTest : public SessionFixture {
public:  // the tables' steps call it
    void RegisterMoreModules() override {
        RegisterModuleOf<ICtrl_RemoteAssist, CCtrl_RemoteAssist>();
        RegisterModuleOf<IProto_RemoteAssist, CProto_RemoteAssist>();
    }
    void SetUp() override {
        // The folder and the settings must exist before the base set-up runs, and the controller's
        // instance is fetched only after it. The quoted "a b" in the sharer's command has to
        // arrive as a single argument, which the tests see as "share|a b".
        std::filesystem::create_directories(env.dir / "ini");
        env.WriteAppConfig(
            "[RemoteAssist]\nSharerCommand=share \"a b\"\nViewerCommand=view\nIniFolder=" + env.dir / "ini" + "\n");
        SessionFixture::SetUp();
        ctrl = ModuleSingleton<CCtrl_RemoteAssist>::s_instance;
        ctrl->SetLauncher(&tools);
        tools.sharerIni = U(ctrl->SharerIni());
        tools.viewerIni = U(ctrl->ViewerIni());
        ctrl->StateChanged.Connect(this, &Ctrl_RemoteAssistTest::OnState);
        ctrl->EnabledChanged.Connect(this, &Ctrl_RemoteAssistTest::OnEnabled);
        // Signing in causes traffic and signals of its own. They are run to the end and then
        // thrown away, so each test starts with empty records.
        SignIn();
        Run();
        rpc->RunReplies();
        viz->ClearSent();
        events.clear();
    }
    void TearDown() override {
        // The step threads use the dispatcher by reference and call into the controller, so they
        // have to be joined before the base fixture takes the environment down.
        tools.Join();
        SessionFixture::TearDown();
    }

    // Runs the user-interface thread's steps and the temporary ones until nothing moves.
    void Run() {
        ManualDispatcher& d = env.Dispatcher();
        // A finished temporary step may post to the user-interface thread, and that step may post
        // a new temporary one, hence the rounds. The loop ends after a round in which neither
        // queue had work. A running tool does not keep it going, because its waiting step counts
        // as settled.
        for (int round = 0; round < 100; ++round) {
            const int ran = d.RunAll(LogicalThread::UI);
            // The number is taken once, before the loop: the threads started below take steps off
            // this queue while the loop is still counting.
            const std::size_t temporaries = d.Pending(LogicalThread::Temporary);
            for (std::size_t i = 0; i < temporaries; ++i) tools.RunTemporary(d);
            ASSERT_TRUE(tools.AwaitTemporaries());
            if (ran == 0 && temporaries == 0 && d.Pending(LogicalThread::UI) == 0) return;
        }
        FAIL() << "the steps do not settle";
    }
    // A request of `op` from `from` ("bob" for bob@kx.test/kx).
    void Inject(const std::string& from, const std::string& op, const std::string& attributes = "",
                const std::string& children = "") {
        // attributes is pasted straight behind the element's name, so it must bring its own
        // leading blank, as in " type='4'". The sender's name fills both the from address and the
        // userId.
        const std::string ns = U(VizDefine::kNsRemoteAssist);
        ASSERT_EQ(viz->InjectIqRequest(VizDefine::kNsRemoteAssist, "<iq type='set' id='r' from='" + from +
                                                                       "@kx.test/kx' to='alice@kx.test/kx'>"
                                                                       "<xqExtension xmlns='" +
                                                                       ns + "'><" + op + attributes + "><userId>" +
                                                                       from + "@kx.test</userId>" + children + "</" +
                                                                       op + "></xqExtension></iq>"),
                  1);
    }
    // The handshake messages sent since the last look, as "op>peer type code" (empty fields left out).
    Strings Sent() {
        Strings rows;
        for (const auto& row : viz->SentOfKind(RecordingVizClient::Kind::Iq)) {
            const std::string& t = row.text;
            // Returns the text between two marks, or an empty string when the opening mark is
            // missing, so an absent field simply drops out of the row.
            auto between = [&](const std::string& open, const std::string& close) {
                const auto from = t.find(open);
                if (from == std::string::npos) return std::string();
                const auto start = from + open.size();
                return t.substr(start, t.find(close, start) - start);
            };
            // The operation is the first element inside xqExtension: the search starts one
            // character past that tag's own "<" and takes the name up to a blank or ">".
            const auto opStart = t.find('<', t.find("<xqExtension") + 1) + 1;
            std::string op = t.substr(opStart, t.find_first_of(" >", opStart) - opStart);
            std::string line = op + ">" + between("to='", "@");
            // The mark includes the end of the operation's name so that the type='set' of the IQ
            // itself is not taken for the cancel type. A cancel of type 3 to bob becomes
            // "cancelRemoteAssist>bob 3"; a refusal with an empty type stays
            // "refuseRemoteAssist>bob".
            for (const std::string& field : {between("RemoteAssist type='", "'"), between("<idCode>", "</idCode>")})
                if (!field.empty()) line += " " + field;
            rows.push_back(line);
        }
        viz->ClearSent();
        return rows;
    }
    Strings Events() {
        Strings taken;
        taken.swap(events);
        return taken;
    }
    std::string Entry(const std::string& peer) {
        auto it = ctrl->Sessions().find(W(peer + "@kx.test"));
        return it == ctrl->Sessions().end() ? "none" : std::to_string(it->second.state) + " " + U(it->second.userId);
    }
    std::string Ini(const std::string& file) {
        std::error_code ec;
        return std::filesystem::exists(file, ec) ? TempDir::Read(file) : std::string();
    }

    void OnState(const CString& peer, int code) {
        events.push_back(U(peer).substr(0, U(peer).find('@')) + " " + std::to_string(code));
    }
    void OnEnabled(int enabled) { events.push_back("enabled " + std::to_string(enabled)); }

    // alice asks bob, bob accepts with `code`: alice's viewer runs (tool 0 unless said).
    void Viewing(const std::string& code = "1234567") {
        ctrl->RequestRemoteAssist(u"bob@kx.test", 0);
        Inject("bob", "acceptRemoteAssist", "", "<idCode>" + code + "</idCode>");
        Run();
        Sent();
        Events();
    }
    // bob asks alice, alice accepts: alice's sharer runs.
    void Sharing() {
        Inject("bob", "reqRemoteAssist", "", "<idCode></idCode>");
        ctrl->AcceptRemoteAssist(u"bob@kx.test", u"");
        Run();
        Sent();
        Events();
    }

    FakeToolLauncher tools;
    CCtrl_RemoteAssist* ctrl = nullptr;
    Strings events;
};

TEST_F(Ctrl_RemoteAssistTest, TheAssistingSideViewsUntilItsViewerEnds) {
    ctrl->RequestRemoteAssist(u"bob@kx.test", 1);
    EXPECT_EQ(Sent(), Strings{"reqRemoteAssist>bob"});
    EXPECT_EQ(Events(), Strings{"bob 1"});
    EXPECT_EQ(Entry("bob"), "1 alice@kx.test");
    EXPECT_TRUE(ctrl->GetRemoteAssistState(u"bob@kx.test"));

    Inject("bob", "acceptRemoteAssist", "", "<idCode>987654321</idCode>");
    // Code 5 comes as soon as the acceptance is handled. Code 8 needs Run, because the viewer is
    // started by a temporary step.
    EXPECT_EQ(Events(), Strings{"bob 5"});
    Run();
    EXPECT_EQ(Events(), Strings{"bob 8"});
    EXPECT_EQ(Entry("bob"), "8 alice@kx.test");
    ASSERT_EQ(tools.Count(), 1u);
    // The viewer found its INI written: the relay, its client port and the peer's code.
    EXPECT_EQ(tools.Get(0).argv, Strings{"view"});
    EXPECT_EQ(tools.Get(0).ini, "[connection]\r\nproxyhost=10.0.0.9\r\nproxyport=7002\r\nport=987654321\r\n");
    EXPECT_EQ(ctrl->IsToolRunning(), ICtrl_RemoteAssist::kViewerRunning);
    EXPECT_TRUE(Sent().empty());

    tools.Exit(0);
    Run();
    // Type 3 tells the peer that the viewer has ended; the sharing side uses 4 for its sharer. The
    // handle must be closed as well once the end has been handled.
    EXPECT_EQ(Sent(), Strings{"cancelRemoteAssist>bob 3"});
    EXPECT_EQ(Events(), Strings{"bob 7"});
    EXPECT_EQ(Entry("bob"), "none");
    EXPECT_EQ(ctrl->IsToolRunning(), 0);
    EXPECT_TRUE(tools.Get(0).closed);
    // bob's sharer ends in turn: nothing is left to stop.
    Inject("bob", "cancelRemoteAssist", " type='4'");
    Run();
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(Sent().empty());

    // bob's sharer ends first: the viewer is ended, and its end is over for alice; bob, who knows,
    // hears no echo that could reach his next request.
    Viewing();
    Inject("bob", "cancelRemoteAssist", " type='4'");
    // Tool 0 belonged to the first session, so this viewer is tool 1. It is terminated while the
    // cancel is being handled, before any step runs; the event 7 follows only when the waiting
    // step notices the end.
    EXPECT_TRUE(tools.Get(1).terminated);
    Run();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Events(), Strings{"bob 7"});
    EXPECT_TRUE(ctrl->Sessions().empty());
}

TEST_F(Ctrl_RemoteAssistTest, TheAssistedSideAcceptsOnceItsSharerRunsAndQuitsWhenTheViewerEnds) {
    Inject("bob", "reqRemoteAssist", "", "<idCode></idCode>");
    EXPECT_EQ(Events(), Strings{"bob 2"});
    EXPECT_EQ(Entry("bob"), "2 alice@kx.test");
    ctrl->AcceptRemoteAssist(u"bob@kx.test", u"");
    EXPECT_TRUE(Sent().empty());  // not before the sharer runs
    Run();
    ASSERT_EQ(tools.Count(), 1u);
    const FakeToolLauncher::Process sharer = tools.Get(0);
    EXPECT_EQ(sharer.argv, (Strings{"share", "a b"}));
    const auto idcode = sharer.ini.find("idcode=ID:");
    ASSERT_NE(idcode, std::string::npos) << sharer.ini;
    // "idcode=ID:" is ten characters long, so the code starts at idcode + 10 and runs up to the
    // carriage return. It is read back because it is made anew for each session, and the same
    // value must then appear in the acceptance.
    const std::string code = sharer.ini.substr(idcode + 10, sharer.ini.find('\r', idcode) - idcode - 10);
    EXPECT_TRUE(CCtrl_RemoteAssist::IsSessionCode(W(code))) << code;
    EXPECT_EQ(sharer.ini, "[UltraVNC]\r\nhostname=10.0.0.9:7001\r\nidcode=ID:" + code + "\r\n");
    EXPECT_EQ(Sent(), Strings{"acceptRemoteAssist>bob " + code});
    EXPECT_EQ(Events(), Strings{"bob 9"});
    EXPECT_EQ(Entry("bob"), "9 alice@kx.test");
    EXPECT_EQ(ctrl->IsToolRunning(), ICtrl_RemoteAssist::kSharerRunning);

    // bob's viewer ended: the sharer is asked to quit, and its end is over for alice (no echo to bob).
    Inject("bob", "cancelRemoteAssist", " type='3'");
    Run();
    // Tool 1 is the second start of the sharing command, with "-kill" added. It makes the first
    // one end by itself, which is why terminated stays false for tool 0.
    ASSERT_EQ(tools.Count(), 2u);
    EXPECT_EQ(tools.starts[1], "share|a b|-kill");
    EXPECT_FALSE(tools.Get(0).terminated);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Events(), Strings{"bob 7"});
    EXPECT_TRUE(ctrl->Sessions().empty());

    // The next session's code is another.
    Sharing();
    // Tools 0 and 1 were the first sharer and its quitting call, so the new sharer is tool 2. The
    // carriage return in the search keeps a longer code that merely begins with the old one from
    // matching.
    const std::string next = tools.Get(2).ini;
    EXPECT_EQ(next.find("idcode=ID:" + code + "\r"), std::string::npos) << next;
}

// One row per way a handshake can end before a tool runs, with the messages alice sends and the
// events she sees. The rows share one fixture, so each must leave the session table empty for the
// next.
TEST_F(Ctrl_RemoteAssistTest, RefusalsCancelsAndBusyAnswers) {
    struct Case {
        std::string name;
        void (*act)(Ctrl_RemoteAssistTest&);
        Strings sent, events;
    };
    const std::vector<Case> cases = {
        {"bob refuses",
         [](Ctrl_RemoteAssistTest& t) {
             t.ctrl->RequestRemoteAssist(u"bob@kx.test", 0);
             t.Inject("bob", "refuseRemoteAssist", " type=''");
         },
         {"reqRemoteAssist>bob"},
         {"bob 1", "bob 7"}},
        {"alice refuses",
         [](Ctrl_RemoteAssistTest& t) {
             t.Inject("bob", "reqRemoteAssist");
             t.ctrl->RefuseRemoteAssist(u"bob@kx.test", u"");
         },
         {"refuseRemoteAssist>bob"},
         {"bob 2", "bob 7"}},
        {"alice withdraws her request",
         [](Ctrl_RemoteAssistTest& t) {
             t.ctrl->RequestRemoteAssist(u"bob@kx.test", 0);
             t.ctrl->CancelRemoteAssist(u"bob@kx.test");
         },
         {"reqRemoteAssist>bob", "cancelRemoteAssist>bob 5"},
         {"bob 1", "bob 7"}},
        {"alice cancels bob's waiting request",
         [](Ctrl_RemoteAssistTest& t) {
             t.Inject("bob", "reqRemoteAssist");
             // The same call as in the row above, but the type depends on who asked: 5 withdraws
             // alice's own request, 6 turns down the waiting request of the peer.
             t.ctrl->CancelRemoteAssist(u"bob@kx.test");
         },
         {"cancelRemoteAssist>bob 6"},
         {"bob 2", "bob 7"}},
        {"bob withdraws his request",
         [](Ctrl_RemoteAssistTest& t) {
             t.Inject("bob", "reqRemoteAssist");
             t.Inject("bob", "cancelRemoteAssist", " type='5'");
         },
         {},
         {"bob 2", "bob 7"}},
        {"bob's own sharer could not start",
         [](Ctrl_RemoteAssistTest& t) {
             t.ctrl->RequestRemoteAssist(u"bob@kx.test", 0);
             t.Inject("bob", "cancelRemoteAssist", " type='4'");
         },
         {"reqRemoteAssist>bob"},
         {"bob 1", "bob 7"}},
        // bob asks again while his request waits: no busy answer, it stays his one request, which alice
        // then answers.
        {"bob asks again",
         [](Ctrl_RemoteAssistTest& t) {
             t.Inject("bob", "reqRemoteAssist");
             t.Inject("bob", "reqRemoteAssist");
             // The repeated request is announced again, hence "bob 2" twice, but the table still
             // holds a single entry in state 2.
             EXPECT_EQ(t.Entry("bob"), "2 alice@kx.test");
             t.ctrl->RefuseRemoteAssist(u"bob@kx.test", u"");
         },
         {"refuseRemoteAssist>bob"},
         {"bob 2", "bob 2", "bob 7"}},
        {"bob is busy",
         [](Ctrl_RemoteAssistTest& t) {
             t.ctrl->RequestRemoteAssist(u"bob@kx.test", 0);
             t.Inject("bob", "InRemoteAssist");
         },
         {"reqRemoteAssist>bob"},
         {"bob 1", "bob 10"}},
        // Strangers' refusals, cancels, busy answers and acceptances change nothing.
        {"carol meddles",
         [](Ctrl_RemoteAssistTest& t) {
             t.Inject("bob", "reqRemoteAssist");
             t.Inject("carol", "refuseRemoteAssist");
             t.Inject("carol", "cancelRemoteAssist", " type='6'");
             t.Inject("carol", "cancelRemoteAssist", " type='3'");
             t.Inject("carol", "InRemoteAssist");
             t.Inject("carol", "acceptRemoteAssist", "", "<idCode>1</idCode>");
             // bob is a known peer here, yet he is the one who asked. An acceptance counts as an
             // answer to a request of alice's, and she has made none, so no viewer starts and the
             // state stays 2.
             t.Inject("bob", "acceptRemoteAssist", "", "<idCode>1</idCode>");
         },
         {},
         {"bob 2"}},
    };
    for (const Case& c : cases) {
        c.act(*this);
        Run();
        EXPECT_EQ(Sent(), c.sent) << c.name;
        EXPECT_EQ(Events(), c.events) << c.name;
        EXPECT_EQ(tools.Count(), 0u) << c.name;
        // Clears what a row leaves behind, such as bob's request that still waits after carol's
        // messages. Stopping raises no event, which is checked below.
        ctrl->StopRemoteAssist(u"bob@kx.test");
        EXPECT_TRUE(ctrl->Sessions().empty()) << c.name;
        EXPECT_TRUE(Events().empty()) << c.name;
    }
}

// The rows are named after the state they bring alice into. The name is compared with the session
// table and later selects the cancel type that bob should hear.
TEST_F(Ctrl_RemoteAssistTest, ASecondAskerHearsThatTheUserIsBusyInEveryState) {
    struct Case {
        std::string name;
        void (*enter)(Ctrl_RemoteAssistTest&);
    };
    const std::vector<Case> cases = {
        {"1", [](Ctrl_RemoteAssistTest& t) { t.ctrl->RequestRemoteAssist(u"bob@kx.test", 0); }},
        {"2", [](Ctrl_RemoteAssistTest& t) { t.Inject("bob", "reqRemoteAssist"); }},
        {"8", [](Ctrl_RemoteAssistTest& t) { t.Viewing(); }},
        {"9", [](Ctrl_RemoteAssistTest& t) { t.Sharing(); }},
    };
    for (const Case& c : cases) {
        c.enter(*this);
        Run();
        ASSERT_EQ(Entry("bob").substr(0, 1), c.name);
        Sent();
        Events();
        Inject("carol", "reqRemoteAssist");
        // The busy answer goes out while the request is being handled, without Run, and neither an
        // event nor a table entry for carol comes of it.
        EXPECT_EQ(Sent(), Strings{"InRemoteAssist>carol"}) << c.name;
        EXPECT_TRUE(Events().empty()) << c.name;
        EXPECT_EQ(Entry("carol"), "none") << c.name;
        // Stopped without a word; a tool's end still tells bob.
        ctrl->StopRemoteAssist(u"bob@kx.test");
        Run();
        EXPECT_EQ(Entry("bob"), "none") << c.name;
        // Kept in a variable because Sent() clears the records. In states 1 and 2 no tool runs, so
        // bob hears nothing; in 8 and 9 the tool's end sends type 3 or 4.
        const Strings told = Sent();
        if (c.name == "8") EXPECT_EQ(told, Strings{"cancelRemoteAssist>bob 3"});
        if (c.name == "9") EXPECT_EQ(told, Strings{"cancelRemoteAssist>bob 4"});
        if (c.name < "8") EXPECT_TRUE(told.empty());
        Events();
        EXPECT_EQ(ctrl->IsToolRunning(), 0) << c.name;
    }
    // The viewer was ended outright, the sharer asked to quit.
    EXPECT_TRUE(tools.Get(0).terminated);
    // Tool 0 is the viewer from row "8" and tool 1 the sharer from row "9"; the first two rows
    // start none.
    EXPECT_FALSE(tools.Get(1).terminated);
    EXPECT_EQ(tools.starts.back(), "share|a b|-kill");
}

TEST_F(Ctrl_RemoteAssistTest, ALocalStopTellsThePeerAtOnceAndTheToolsEndSaysNothingMore) {
    Viewing();
    ctrl->CancelRemoteAssist(u"bob@kx.test");
    // Unlike StopRemoteAssist, a cancel sends its message and raises code 7 before any step has
    // run. The later end of the tool must then stay silent, or bob would be told twice.
    EXPECT_EQ(Sent(), Strings{"cancelRemoteAssist>bob 3"});
    EXPECT_EQ(Events(), Strings{"bob 7"});
    EXPECT_EQ(Entry("bob"), "none");
    Run();
    EXPECT_TRUE(tools.Get(0).terminated);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Events().empty());

    Sharing();
    ctrl->CancelRemoteAssist(u"bob@kx.test");
    EXPECT_EQ(Sent(), Strings{"cancelRemoteAssist>bob 4"});
    EXPECT_EQ(Events(), Strings{"bob 7"});
    Run();
    EXPECT_EQ(tools.starts.back(), "share|a b|-kill");
    // bob's viewer ends in turn and says so: the sharer is gone already.
    Inject("bob", "cancelRemoteAssist", " type='3'");
    Run();
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Events().empty());
    // The viewer, the sharer and its "-kill" call make three. A fourth would mean that bob's late
    // cancel had started another quitting call.
    EXPECT_EQ(tools.Count(), 3u);
}

TEST_F(Ctrl_RemoteAssistTest, FailedStartsAndUnusableCodesEndTheSessionAtOnce) {
    // The sharer cannot start: bob hears a cancel instead of an acceptance.
    tools.failWith = ERROR_FILE_NOT_FOUND;
    Inject("bob", "reqRemoteAssist");
    ctrl->AcceptRemoteAssist(u"bob@kx.test", u"");
    Run();
    EXPECT_EQ(Sent(), Strings{"cancelRemoteAssist>bob 4"});
    EXPECT_EQ(Events(), (Strings{"bob 2", "bob 7"}));
    EXPECT_TRUE(ctrl->Sessions().empty());
    // The viewer cannot start.
    ctrl->RequestRemoteAssist(u"bob@kx.test", 0);
    Inject("bob", "acceptRemoteAssist", "", "<idCode>42</idCode>");
    Run();
    // The code 42 is usable, so the session gets as far as code 5 and fails only at the start of
    // the viewer. That is why the cancel carries type 3 and not the 6 of an unusable code.
    EXPECT_EQ(Sent(), (Strings{"reqRemoteAssist>bob", "cancelRemoteAssist>bob 3"}));
    EXPECT_EQ(Events(), (Strings{"bob 1", "bob 5", "bob 7"}));
    EXPECT_TRUE(ctrl->Sessions().empty());
    tools.failWith = 0;

    // Codes that are no bounded decimal number never reach the viewer's INI.
    for (const std::string code : {"", "12a", "-1", "12345678901", "1\nport=2"}) {
        ctrl->RequestRemoteAssist(u"bob@kx.test", 0);
        Inject("bob", "acceptRemoteAssist", "", "<idCode>" + code + "</idCode>");
        Run();
        EXPECT_EQ(Sent(), (Strings{"reqRemoteAssist>bob", "cancelRemoteAssist>bob 6"})) << code;
        EXPECT_EQ(Events(), (Strings{"bob 1", "bob 7"})) << code;
    }
    // Failed starts add no process, so zero covers the two starts above as well as the refused
    // codes.
    EXPECT_EQ(tools.Count(), 0u);
    // Three of the codes begin with 1 and would show as "port=1". A file left over from the failed
    // start with 42 would read "port=42" and does not match.
    EXPECT_EQ(Ini(tools.viewerIni).find("port=1"), std::string::npos);
    // The largest signed 32-bit number is still accepted as a code.
    EXPECT_TRUE(CCtrl_RemoteAssist::IsSessionCode(u"2147483647"));

    // A relay address that would add lines to the INI: refused, the tool does not start.
    GetAccountInfo().remoteAssistHost = u"10.0.0.9\r\nidcode=ID:1";
    Inject("bob", "reqRemoteAssist");
    ctrl->AcceptRemoteAssist(u"bob@kx.test", u"");
    Run();
    EXPECT_EQ(Sent(), Strings{"cancelRemoteAssist>bob 4"});
    EXPECT_EQ(Events(), (Strings{"bob 2", "bob 7"}));
    EXPECT_EQ(tools.Count(), 0u);
    // Put back so that the next failure can come only from the missing folder.
    GetAccountInfo().remoteAssistHost = u"10.0.0.9";

    // An INI that cannot be written: the tool does not start.
    std::filesystem::remove_all(env.dir / "ini");
    Inject("bob", "reqRemoteAssist");
    ctrl->AcceptRemoteAssist(u"bob@kx.test", u"");
    Run();
    EXPECT_EQ(Sent(), Strings{"cancelRemoteAssist>bob 4"});
    EXPECT_EQ(Events(), (Strings{"bob 2", "bob 7"}));
    EXPECT_EQ(tools.Count(), 0u);
}

TEST_F(Ctrl_RemoteAssistTest, ADisconnectionStopsTheToolsAndForgetsEverySession) {
    Viewing();
    Inject("carol", "reqRemoteAssist");  // busy: answered, not kept
    Sent();
    viz->Disconnect(7);
    EXPECT_TRUE(ctrl->Sessions().empty());
    // The table is emptied and the viewer terminated during the disconnection itself, but code 7
    // waits for the tool's end to be handled in Run. The enabled flag drops to 0 without an event
    // of its own.
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(ctrl->IsRemoteAssistEnabled(), 0);
    EXPECT_TRUE(tools.Get(0).terminated);
    Run();
    EXPECT_EQ(Events(), Strings{"bob 7"});
    EXPECT_EQ(ctrl->IsToolRunning(), 0);
}

TEST_F(Ctrl_RemoteAssistTest, TheEnabledFlagFollowsTheServerAtEveryConnection) {
    struct Case {
        std::string answer;  // the property's JSON, or "failure"
        Strings events;
        int enabled;
    };
    // The value is placed between quotes, so the server's answer carries it as a JSON string and
    // not as a JSON boolean.
    auto property = [](const std::string& value) {
        return R"({"result":{"properties":[{"name":"remote.assistance.enabled","value":")" + value + R"("}]}})";
    };
    // The order matters, since each row starts from the flag the previous one left. "FALSE" in
    // capitals switches the feature on, so the comparison with "false" respects case. The row
    // without a value keeps the 1 set by "true".
    const std::vector<Case> cases = {
        {property("false"), {"enabled 0"}, 0},
        {property("FALSE"), {"enabled 1"}, 1},
        {property("false"), {"enabled 0"}, 0},
        {property("true"), {"enabled 1"}, 1},
        // No value: kept, and still announced; a failed request changes nothing.
        {R"({"result":{"properties":[]}})", {"enabled 1"}, 1},
        {"failure", {}, 1},
    };
    for (const Case& c : cases) {
        if (c.answer == "failure") {
            rpc->ScriptPost("utils.client.getGeneralConfig", -1, "");
        } else {
            rpc->ScriptPost("utils.client.getGeneralConfig", 0, c.answer);
        }
        const int before = ctrl->IsRemoteAssistEnabled();
        // Each connection asks for the property again; the scripted reply arrives when RunReplies
        // is called. The flag is remembered beforehand because a failed request must leave it as
        // it was.
        session->ConnectSignal.Emit();
        rpc->RunReplies();
        EXPECT_EQ(Events(), c.events) << c.answer;
        EXPECT_EQ(ctrl->IsRemoteAssistEnabled(), c.answer == "failure" ? before : c.enabled) << c.answer;
    }
}

TEST(Ctrl_RemoteAssistCommandTest, ConfiguredCommandsSplitAtBlanksOutsideQuotes) {
    using Argv = std::vector<std::u16string>;
    EXPECT_EQ(CCtrl_RemoteAssist::SplitCommand(u"x11vnc-share  --ini /a/b.ini"),
              (Argv{u"x11vnc-share", u"--ini", u"/a/b.ini"}));
    // A tab separates like a blank, an empty pair of quotes gives an empty argument, and quotes
    // inside a word join its pieces: a"b c"d becomes "ab cd".
    EXPECT_EQ(CCtrl_RemoteAssist::SplitCommand(u"\"/opt/my tools/view\"\t-x \"\" a\"b c\"d"),
              (Argv{u"/opt/my tools/view", u"-x", u"", u"ab cd"}));
    EXPECT_TRUE(CCtrl_RemoteAssist::SplitCommand(u"   ").empty());
}

// Uses the plain session fixture, which writes no RemoteAssist settings. The module is registered
// only here, after the fixture's set-up, so the test creates it through GetModule and calls Load
// itself.
TEST_F(SessionFixture, WithoutSettingsTheToolsAreTheProgramsInTheProgramFolder) {
    RegisterModuleOf<ICtrl_RemoteAssist, CCtrl_RemoteAssist>();
    GetModule<ICtrl_RemoteAssist>();
    ModuleSingleton<CCtrl_RemoteAssist>::s_instance->Load();
    const CCtrl_RemoteAssist& c = *ModuleSingleton<CCtrl_RemoteAssist>::s_instance;
    const std::u16string program = app->GetAppPaths().programFolder.GetString();
    // The file names are appended without a separator, so the program folder's path has to end
    // with one.
    EXPECT_EQ(c.SharerCommand(), std::vector<std::u16string>{program + u"qrnras.exe"});
    EXPECT_EQ(c.ViewerCommand(), std::vector<std::u16string>{program + u"qrnrac.exe"});
    EXPECT_EQ(c.SharerIni(), CString((program + u"qrnras.ini").c_str()));
    EXPECT_EQ(c.ViewerIni(), CString((program + u"qrnrac.ini").c_str()));
}

}  // namespace
