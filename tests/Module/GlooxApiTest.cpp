// The bridge against the scripted library: the test plays the server, moves the clock and runs the UI
// thread's queue. GlooxApiTest runs on the real dispatcher (the library's thread is thread 6);
// GlooxApiSteppedTest on the manual one, whose queues the test runs step by step.
#include "Module/GlooxApi.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "base/Check.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/parvim/PostedCall.h"
#include "platform/parvim/testing/ScriptedParvim.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

using parvim::testing::ScriptedParvim;

// Functions: the vocabulary is initialised statically in another file.
std::string OnlineFileNs() { return U(VizDefine::kNsOnlineFile); }
std::string RemoteAssistNs() { return U(VizDefine::kNsRemoteAssist); }
// Built from a literal alone, so it depends on no other file's static initialisation.
const CString kGetTime = u"<iq type='get' to='xqutils.localhost'><xqExtension xmlns='u'><getTime/></xqExtension></iq>";

// What one reply function saw, read while it ran.
struct Reply {
    // The tag of the Ctx that came back, which tells the requests of a test apart.
    int tag;
    int code, reason;
    std::string type, id, from, to, text;
    // Whether a parsed tree came with the reply; the pointer itself is not kept beyond the call.
    bool hasElement;
    std::string errorCondition;  // first child of /iq/error
    std::string utc;             // /iq/xqExtension/getTime/UTC
    std::string prepared;        // what the request's prepare function read (a string), if any
};

// Common ground of both fixtures: loads the bridge over the scripted library and turns each signal
// and reply into plain records. events holds replies, announcements and disconnects in one
// sequence, which is what the tests on order compare.
class GlooxApiFixture : public ::testing::Test {
protected:
    // The context given along with a request. The bridge takes ownership, and the destructor
    // counts, so deletedContexts shows whether each one was freed exactly once, with a reply, a
    // time-out or a lost session.
    struct Ctx : AsyContext {
        Ctx(GlooxApiFixture* owner, int tag) : owner(owner), tag(tag) {}
        ~Ctx() override { ++owner->deletedContexts; }
        GlooxApiFixture* owner;
        int tag;
    };

    explicit GlooxApiFixture(AppEnvironment::Threads threads) : threads(threads) {}

    void SetUp() override {
        // Installed before the modules load, so that the bridge has no chance to reach the real
        // library.
        parvim::SetLibraryForTesting(&lib);
        RegisterModuleOf<IVizClient, GlooxApi>();
        // The kind of threads is a template argument and must be known at compile time, so the
        // run-time choice has to be spelled out as two calls.
        if (threads == AppEnvironment::Threads::Manual) {
            env.LoadModules<AppEnvironment::Threads::Manual>();
        } else {
            env.LoadModules();
        }
        viz = static_cast<GlooxApi*>(GetModule<IVizClient>());
        viz->Connected.Connect(this, &GlooxApiFixture::OnConnected);
        viz->Disconnected.Connect(this, &GlooxApiFixture::OnDisconnected);
        viz->IqResultReceived.Connect(this, &GlooxApiFixture::OnIqResultReceived);
    }
    void TearDown() override {
        ModuleRegistry::Instance().ShutdownAll();  // while the scripted library still exists
        ModuleRegistry::Instance().Reset();
        parvim::SetLibraryForTesting(nullptr);
    }

    // Each call hands over a new Ctx. The result is the request's id, or 0 when nothing could be
    // sent; even then the reply function runs later, by time-out.
    int Send(const CString& text, int tag, int timeoutMs = 20000, int sends = 3) {
        return viz->SendIq(text, IVizClient::ReplyFn(this, &GlooxApiFixture::OnReply), new Ctx(this, tag), timeoutMs,
                           sends);
    }
    int SendPrepared(const CString& text, int tag, IVizClient::PrepareFn prepare, int timeoutMs, int sends) {
        return viz->SendIqPrepared(text, std::move(prepare), IVizClient::ReplyFn(this, &GlooxApiFixture::OnReply),
                                   new Ctx(this, tag), timeoutMs, sends);
    }
    void OnReply(AsyContext* context, void* argument) {
        auto* r = static_cast<IqResult*>(argument);
        // Everything is copied into strings here, as the tests look at replies long after this
        // call. prepared has no initialiser in the list and so starts out empty.
        Reply got{static_cast<Ctx*>(context)->tag, r->code, r->reason, U(r->type), U(r->id), U(r->from), U(r->to),
                  r->text, r->element != nullptr, {}, {}};
        if (TiXmlElement* error = VizHelper::GetIqError(*r)) {
            if (TiXmlElement* condition = error->FirstChildElement()) got.errorCondition = condition->Value();
        }
        // A separate variable, so that the helper's verdict does not replace the r->code already
        // copied.
        int code = -1;
        if (TiXmlElement* utc = VizHelper::GetIqResult(*r, "/getTime/UTC", code)) got.utc = utc->GetText();
        // The pointer is untyped; the cast is valid because a prepare function passed through
        // SendPrepared returns a shared std::string. Another type there would need another cast
        // here.
        if (r->prepared) got.prepared = *static_cast<std::string*>(r->prepared.get());
        replies.push_back(got);
        events.push_back("reply " + std::to_string(got.tag) + " reason " + std::to_string(r->reason));
    }
    void OnConnected(const CString& jid) { connectedJids.push_back(U(jid)); }
    void OnDisconnected(int reason) { events.push_back("disconnected " + std::to_string(reason)); }
    void OnIqResultReceived(const std::string& text, int id) {
        events.push_back("received " + std::to_string(id));
        received.emplace_back(text, id);
    }

    const AppEnvironment::Threads threads;
    // Declared before env, so the clock is under the test's control before the environment is
    // built and until after it is gone.
    win32::ManualTickSource clock;
    AppEnvironment env;
    // Destroyed before env, as members go in reverse order. The bridge would then be left with a
    // dead library, which is why TearDown shuts the modules down itself.
    ScriptedParvim lib;
    GlooxApi* viz = nullptr;
    std::vector<std::string> connectedJids;
    std::vector<Reply> replies;
    std::vector<std::string> events;
    std::vector<std::pair<std::string, int>> received;
    int deletedContexts = 0;
};

// The real dispatcher: the library's network thread is thread 6 and the test's thread is thread 2.
class GlooxApiTest : public GlooxApiFixture {
protected:
    GlooxApiTest() : GlooxApiFixture(AppEnvironment::Threads::Real) {}

    // Login returns at once. IsConnected changes only after the UI queue has handled the library's
    // report, so the loop has to run.
    void SignIn() {
        ASSERT_EQ(viz->Login(u"alice", u"pw", u"localhost", 5222), 1);
        ASSERT_TRUE(win32::RunLoopUntil([&] { return viz->IsConnected() != 0; }));
    }
    // Moves the clock a second at a time, running the UI queue (and so the time-out scan) after each.
    void AdvanceSeconds(int seconds) {
        // Small steps matter: one jump of 21 seconds would not give the scan its turn at each
        // second, and resends would not fall where the tests expect them.
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1000);
            win32::PumpPendingMessages();
        }
    }
    // Returns once the network thread has handled everything posted to it before.
    void FlushNetworkThread() {
        // The promise is shared with the posted call, so it stays alive even if the wait below
        // gives up first. The flush works because the thread handles posted calls in order.
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        ASSERT_TRUE(parvim::PostCall(lib.NetworkThreadId(), [done] { done->set_value(); }));
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
};

// The manual dispatcher: what the library's thread posts waits in the queue of thread 2, what the bridge
// sends waits in the queue of thread 6, until the test runs them.
class GlooxApiSteppedTest : public GlooxApiFixture {
protected:
    GlooxApiSteppedTest() : GlooxApiFixture(AppEnvironment::Threads::Manual) {}

    ManualDispatcher& Dispatcher() { return env.Dispatcher(); }
    void SignIn() {
        // Keeps the scripted library from reporting a connection by itself, so the test picks the
        // moment and can look at the state in between.
        lib.SetLoginOutcome(ScriptedParvim::LoginOutcome::Wait);
        ASSERT_EQ(viz->Login(u"alice", u"pw", u"localhost", 5222), 1);
        ASSERT_TRUE(Dispatcher().IsRegistered(LogicalThread::Xmpp)) << "the library's thread registers itself";
        ASSERT_TRUE(lib.InjectConnected("alice@localhost/kx"));
        EXPECT_EQ(viz->IsConnected(), 0) << "not before thread 2 has run";
        Dispatcher().RunAll(LogicalThread::UI);
        ASSERT_EQ(viz->IsConnected(), 1);
    }
    // Moves the clock a second at a time; after each the timers fire and every queue runs.
    void AdvanceSeconds(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            // Three steps in this order: the clock makes timers due, the pump fires them, and the
            // queues then carry out what the timers posted, such as a resend on thread 6. Without
            // the last step a resend would stay in its queue.
            clock.Advance(1000);
            win32::PumpPendingMessages();
            Dispatcher().RunUntilIdle();
        }
    }
};

TEST_F(GlooxApiTest, SignsInAsUserAtHostKxAndSendsOnTheNetworkThreadInOrder) {
    SignIn();
    auto logins = lib.Logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].handle, viz->Handle());
    EXPECT_EQ(logins[0].jid, "alice@localhost/kx");
    EXPECT_EQ(logins[0].host, "localhost");
    EXPECT_EQ(logins[0].password, "pw");
    EXPECT_EQ(logins[0].port, 5222);
    EXPECT_EQ(connectedJids, std::vector<std::string>{"alice@localhost/kx"});
    // Signing in also registers the two namespaces whose requests the bridge wants to receive;
    // requests in others are left to the library.
    EXPECT_EQ(lib.Namespaces(viz->Handle()), (std::set<std::string>{OnlineFileNs(), RemoteAssistNs()}));

    EXPECT_NE(viz->SendPresence(u"<presence><show>away</show></presence>"), 0);
    // One UTF-16 unit here, two bytes of UTF-8 (C3 A9) in the text expected below.
    EXPECT_NE(viz->SendXml(u"<message to='bob@localhost'><body>h\u00e9</body></message>"), 0);
    // No reply is scripted for this request, so it is still pending when Logout ends the session.
    EXPECT_NE(Send(kGetTime, 1), 0);
    // The calls only post to the network thread; without this wait the list could still be short.
    ASSERT_TRUE(lib.WaitForSent(3));
    auto sent = lib.SentTexts();
    EXPECT_EQ(sent[0].kind, ScriptedParvim::Kind::Presence);
    EXPECT_EQ(sent[1].kind, ScriptedParvim::Kind::Xml);
    EXPECT_EQ(sent[1].text, "<message to='bob@localhost'><body>h\xC3\xA9</body></message>");
    EXPECT_EQ(sent[2].kind, ScriptedParvim::Kind::Iq);
    EXPECT_EQ(sent[2].text, U(kGetTime));
    EXPECT_GE(sent[2].id, 1000);
    for (const auto& s : sent) EXPECT_TRUE(s.onNetworkThread) << s.text;

    EXPECT_EQ(viz->Logout(), 1);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !events.empty() && events.back() == "disconnected 17"; }));
    EXPECT_EQ(viz->IsConnected(), 0);
    ASSERT_EQ(replies.size(), 1u) << "the pending request failed with the session";
    EXPECT_EQ(replies[0].reason, IqResult::kReasonDisconnected);
}

TEST_F(GlooxApiTest, DropFailsEveryPendingRequestWithReason1LowestIdFirstBeforeDisconnected) {
    SignIn();
    Send(kGetTime, 1);
    Send(kGetTime, 2);
    ASSERT_TRUE(lib.WaitForSent(2));
    auto sent = lib.SentTexts();
    // Ids rise in the order of sending, so the lowest id first means the oldest request first in
    // the events below.
    ASSERT_LT(sent[0].id, sent[1].id);

    ASSERT_TRUE(lib.InjectDisconnected(parvim::kReasonIoError));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return events.size() == 3; }));
    // The 7 is the number of kReasonIoError, passed through as injected.
    EXPECT_EQ(events, (std::vector<std::string>{"reply 1 reason 1", "reply 2 reason 1", "disconnected 7"}));
    EXPECT_EQ(viz->IsConnected(), 0);
    EXPECT_EQ(deletedContexts, 2);

    // Without a session thread 6 is gone: nothing goes out, and the request ends by its time-out.
    EXPECT_EQ(Send(kGetTime, 3, 20000, 1), 0);
    AdvanceSeconds(21);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[2].tag, 3);
    EXPECT_EQ(replies[2].reason, IqResult::kReasonTimeOut);
    EXPECT_EQ(lib.SentTexts().size(), 2u);
}

TEST_F(GlooxApiTest, RepliesReachTheirReplyFunctionsWithTheirElementsErrorsWithReason2) {
    SignIn();
    // Each row is one request with its scripted answer: a proper result, a proper error and a text
    // that is no complete XML. The last has no type and no element, but it still ends its request
    // as an error and hands over the raw text.
    const struct {
        const char* op;
        const char* reply;
        int code, reason;
        const char* type;
        bool hasElement;
        const char* errorCondition;
        const char* utc;
    } cases[] = {
        {"getTime",
         "<iq type='result' id='s1' from='xqutils.localhost' to='alice@localhost/kx'><xqExtension xmlns='u'><getTime>"
         "<UTC>2030-01-02T03:04:05.678Z</UTC></getTime></xqExtension></iq>",
         0, 0, "result", true, "", "2030-01-02T03:04:05.678Z"},
        {"missing",
         "<iq type='error' id='s2' from='xqutils.localhost'><error type='cancel'><item-not-found "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         -1, 2, "error", true, "item-not-found", ""},
        {"garbled", "<iq type='result'", -1, 2, "", false, "", ""},
    };
    int tag = 0;
    for (const auto& c : cases) {
        std::string op = std::string("<") + c.op + "/>";
        // The script answers a request whose text contains this string, so the operation name
        // inside each request selects its row.
        lib.ScriptIqReply(op, c.reply);
        Send(W("<iq type='get' to='xqutils.localhost'><xqExtension xmlns='u'>" + op + "</xqExtension></iq>"), ++tag);
    }
    // Waits for the announcements and not for the replies, since an announcement is the later of
    // the two.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return received.size() == 3; }));
    ASSERT_EQ(replies.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& c = cases[i];
        const Reply& r = replies[i];
        SCOPED_TRACE(c.op);
        EXPECT_EQ(r.tag, static_cast<int>(i) + 1);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.text, c.reply);
        EXPECT_EQ(r.hasElement, c.hasElement);
        EXPECT_EQ(r.errorCondition, c.errorCondition);
        EXPECT_EQ(r.utc, c.utc);
        EXPECT_EQ(received[i].first, c.reply);
    }
    EXPECT_EQ(replies[0].id, "s1");
    EXPECT_EQ(replies[0].from, "xqutils.localhost");
    EXPECT_EQ(replies[0].to, "alice@localhost/kx");
    // each reply function runs before the reply is announced
    EXPECT_EQ(events[0], "reply 1 reason 0");
    // rfind from position 0 is a test for the beginning of the string; the id behind it differs
    // from run to run.
    EXPECT_EQ(events[1].rfind("received ", 0), 0u);
    EXPECT_EQ(deletedContexts, 3);
}

TEST_F(GlooxApiTest, LateOrRepeatedReplyRunsNoReplyFunction) {
    SignIn();
    // Tag 1 has one send and so ends at second 21. Tag 2 has three; at second 21 it is merely sent
    // again under the same id, and it can still be answered afterwards.
    Send(kGetTime, 1, 20000, 1);
    Send(kGetTime, 2);
    ASSERT_TRUE(lib.WaitForSent(2));
    // Both ids are read before the clock moves, while the list holds exactly the two first sends.
    const int late = lib.SentTexts()[0].id;
    const int answered = lib.SentTexts()[1].id;
    AdvanceSeconds(21);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].reason, IqResult::kReasonTimeOut);

    const std::string result = "<iq type='result' from='xqutils.localhost'/>";
    // All three replies are announced through IqResultReceived, but only the first answer to a
    // pending id finds a reply function. That gives three received texts and one new reply.
    ASSERT_TRUE(lib.InjectIqResult(late, result));
    ASSERT_TRUE(lib.InjectIqResult(answered, result));
    ASSERT_TRUE(lib.InjectIqResult(answered, result));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return received.size() == 3; }));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].tag, 2);
    EXPECT_EQ(replies[1].code, 0);
    EXPECT_EQ(received[0], std::make_pair(result, late));
    EXPECT_EQ(received[2], std::make_pair(result, answered));
}

TEST_F(GlooxApiTest, UnclaimedRequestGetsOneServiceUnavailableAndClaimedOnesNone) {
    SignIn();
    std::vector<IqRequest> requests;
    struct Listener {
        std::vector<IqRequest>* requests;
        std::vector<std::string> texts;
        void On(IqRequest* request, const std::string& text, int* handled) {
            IqRequest copy = *request;
            // The copy outlives this call and the parsed tree need not, so the pointer is cleared.
            copy.element = nullptr;
            requests->push_back(copy);
            texts.push_back(text);
            // Setting handled claims the request. The other namespace is left unclaimed, and that
            // alone makes the bridge send the error.
            if (request->ns == VizDefine::kNsRemoteAssist) *handled = 1;
        }
    } listener{&requests, {}};
    viz->IqRequestReceived.Connect(&listener, &Listener::On);

    // The id holds an escaped apostrophe and ampersand. Listeners see it decoded as o'1&, and the
    // answer has to escape it again, as it stands in an attribute with single quotes.
    const std::string offer = "<iq type='set' id='o&apos;1&amp;' from='bob@localhost/KX_Mobile' to='alice@localhost/kx'>"
                              "<xqExtension xmlns='" + OnlineFileNs() + "'><sendOnlineFileEx/></xqExtension></iq>";
    const std::string assist = "<iq type='get' id='r1' from='bob@localhost/kx' to='alice@localhost/kx'>"
                               "<xqExtension xmlns='" + RemoteAssistNs() + "'><reqRemoteAssist/></xqExtension></iq>";
    // The library gets its return value before any listener has run: 1 for a registered namespace,
    // -1 for another. Whether somebody claims the request is settled later, on the UI thread.
    EXPECT_EQ(lib.InjectIqRequest(OnlineFileNs(), offer, true), 1) << "the bridge answers, not the library";
    EXPECT_EQ(lib.InjectIqRequest(RemoteAssistNs(), assist, false), 1);
    EXPECT_EQ(lib.InjectIqRequest("urn:kx:unclaimed", assist, false), -1);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return requests.size() == 2; }));

    EXPECT_EQ(requests[0].id, u"o'1&");
    EXPECT_EQ(requests[0].from, u"bob@localhost/KX_Mobile");
    EXPECT_EQ(requests[0].to, u"alice@localhost/kx");
    EXPECT_EQ(requests[0].type, u"set");
    EXPECT_EQ(requests[0].ns, VizDefine::kNsOnlineFile);
    EXPECT_EQ(requests[0].op, u"sendOnlineFileEx");
    EXPECT_EQ(listener.texts[0], offer);
    EXPECT_EQ(requests[1].op, u"reqRemoteAssist");

    ASSERT_TRUE(lib.WaitForSent(1));
    // A second, wrong answer could still be waiting in the network thread's queue. Flushing it
    // first makes the count of one mean something.
    FlushNetworkThread();
    auto answers = lib.SentTexts();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, ScriptedParvim::Kind::Xml);
    // The addresses are swapped against the request: its sender is now the receiver.
    EXPECT_EQ(answers[0].text,
              "<iq to='bob@localhost/KX_Mobile'  from='alice@localhost/kx'  type='error' id='o&apos;1&amp;'>"
              "<error type='cancel'>\t\t\t<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>\t\t\t"
              "</error></iq>");
}

TEST_F(GlooxApiTest, MessagesAndPresencesArriveParsedOnTheUiThread) {
    SignIn();
    // Copies what it gets during the call, since head and root are looked at only after the loop
    // has ended.
    struct Listener {
        std::vector<StanzaHead> heads;
        std::vector<std::string> roots, events, texts;
        std::vector<DWORD> threads;
        void OnMessage(StanzaHead* head, TiXmlElement* root, const CString& text) {
            heads.push_back(*head);
            roots.push_back(root->Value());
            CString name;
            // Finds the element inside xqEvent, here uploadBlackBox. The second message has no
            // event, but its name is pushed as well, so the lists keep the same index.
            VizHelper::GetEventElement(root, name);
            events.push_back(U(name));
            texts.push_back(U(text));
            threads.push_back(GetCurrentThreadId());
        }
        std::vector<std::string> presences;
        void OnPresence(const CString& jid, const CString& resource, int code, const CString& stanza) {
            presences.push_back(U(jid) + "|" + U(resource) + "|" + std::to_string(code) + "|" + U(stanza));
        }
    } listener;
    viz->MessageReceived.Connect(&listener, &Listener::OnMessage);
    viz->PresenceReceived.Connect(&listener, &Listener::OnPresence);

    const std::string push = "<message from='xqutils.localhost' to='alice@localhost/kx' id='p1' type='headline'>"
                             "<xqEvent xmlns='ns:utils'><uploadBlackBox/></xqEvent></message>";
    ASSERT_TRUE(lib.InjectMessage(""));  // emits nothing
    ASSERT_TRUE(lib.InjectMessage(push, "xqutils.localhost"));
    ASSERT_TRUE(lib.InjectMessage("<message from='bob@localhost/phone'><body>\xE4\xBD\xA0</body></message>"));
    ASSERT_TRUE(lib.InjectPresence("bob@localhost", "phone", parvim::kPresenceDnd,
                                   "<presence from='bob@localhost/phone'><show>dnd</show></presence>"));
    // The presence was injected last and the queue keeps its order, so its arrival means that both
    // messages are through.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return listener.presences.size() == 1; }));

    ASSERT_EQ(listener.heads.size(), 2u);
    const StanzaHead& h = listener.heads[0];
    EXPECT_EQ(h.id, u"p1");
    EXPECT_EQ(h.fromBare, u"xqutils.localhost");
    // An address without a slash leaves the resource empty and is not an error.
    EXPECT_EQ(h.fromResource, u"");
    EXPECT_EQ(h.toBare, u"alice@localhost");
    EXPECT_EQ(h.toResource, u"kx");
    EXPECT_EQ(h.type, u"headline");
    EXPECT_EQ(h.firstChild, u"xqEvent");
    EXPECT_EQ(h.eventNs, u"ns:utils");
    EXPECT_EQ(listener.roots[0], "message");
    EXPECT_EQ(listener.events[0], "uploadBlackBox");
    EXPECT_EQ(listener.texts[0], push);
    EXPECT_EQ(listener.threads[0], GetCurrentThreadId());
    // The first child is reported whatever it is, but eventNs is filled only from an event, so it
    // stays empty for a plain body.
    EXPECT_EQ(listener.heads[1].firstChild, u"body");
    EXPECT_EQ(listener.heads[1].eventNs, u"");
    EXPECT_EQ(listener.texts[1], "<message from='bob@localhost/phone'><body>\xE4\xBD\xA0</body></message>");
    EXPECT_EQ(listener.presences[0], "bob@localhost|phone|4|<presence from='bob@localhost/phone'><show>dnd</show></presence>");
}

// Whatever the library hands over, a text beyond the stream limits never reaches TinyXML, which recurses
// and took some 10 s on the UI thread for a message 36,000 levels deep.
TEST_F(GlooxApiTest, StanzasBeyondTheLimitsAreNotParsed) {
    SignIn();
    // Builds a text of the given depth with the opening element counted as level 1: a depth of 256
    // means the message and 255 nested elements.
    auto deep = [](const std::string& open, const std::string& close, std::size_t depth) {
        std::string s = open;
        for (std::size_t i = 1; i < depth; ++i) s += "<a>";
        for (std::size_t i = 1; i < depth; ++i) s += "</a>";
        return s + close;
    };
    std::vector<std::string> messages;
    struct Listener {
        std::vector<std::string>* messages;
        int requests = 0;
        void OnMessage(StanzaHead*, TiXmlElement*, const CString& text) { messages->push_back(U(text)); }
        void OnRequest(IqRequest*, const std::string&, int* handled) {
            ++requests;
            *handled = 1;
        }
    } listener{&messages};
    viz->MessageReceived.Connect(&listener, &Listener::OnMessage);
    viz->IqRequestReceived.Connect(&listener, &Listener::OnRequest);

    const std::string message = "<message from='bob@localhost/phone' id='deep'>";
    ASSERT_TRUE(lib.InjectMessage(deep(message, "</message>", 36000)));
    ASSERT_TRUE(lib.InjectMessage(deep(message, "</message>", 257)));
    // The limit from both sides: 256 levels are delivered, while 257 in the line before are not.
    ASSERT_TRUE(lib.InjectMessage(deep(message, "</message>", 256)));
    // The body alone is as long as the limit, so the tags around it push the stanza over.
    ASSERT_TRUE(lib.InjectMessage(message + "<body>" + std::string(parvim::StreamSettings{}.maxBytes, 'x') + "</body></message>"));
    const std::string request = "<iq type='set' id='r' from='bob@localhost/kx'><xqExtension xmlns='" +
                                OnlineFileNs() + "'>";
    // The library still gets its 1, as the namespace is registered, but the listener is not
    // called; its counter stays at 0.
    EXPECT_EQ(lib.InjectIqRequest(OnlineFileNs(), deep(request, "</xqExtension></iq>", 40000), true), 1);
    // A reply that is too deep can't be dropped in silence, or its request would wait for the
    // time-out. It ends the request as an error reply without an element.
    lib.ScriptIqReply("<getTime/>", deep("<iq type='result' id='s1' from='xqutils.localhost'>", "</iq>", 40000));
    Send(kGetTime, 1);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return received.size() == 1; }));
    // Injected after everything else, so once it has arrived no refused message can still be on
    // its way.
    ASSERT_TRUE(lib.InjectMessage("<message from='bob@localhost/phone' id='after'/>"));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return messages.size() == 2; }));

    EXPECT_EQ(messages[0], deep(message, "</message>", 256));
    EXPECT_EQ(messages[1], "<message from='bob@localhost/phone' id='after'/>");
    EXPECT_EQ(listener.requests, 0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, -1);
    EXPECT_EQ(replies[0].reason, IqResult::kReasonErrorReply);
    EXPECT_FALSE(replies[0].hasElement);
}

TEST_F(GlooxApiTest, StreamErrorOfTheEndedSessionIsReadAsText) {
    SignIn();
    // The texts go in as UTF-8 bytes and come out as the wide strings expected below, one getter
    // for each field.
    parvim::testing::InjectedStreamError error;
    error.code = parvim::kStreamErrorConflict;
    error.text = "\xE5\x86\xB2\xE7\xAA\x81";
    error.textEn = "Replaced by new connection";
    error.textTw = "\xE8\xA1\x9D\xE7\xAA\x81";
    error.appCondition = "<kicked xmlns='urn:kx'/>";
    ASSERT_TRUE(lib.InjectDisconnected(parvim::kReasonStreamError, error));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !events.empty(); }));
    // The 1 is the number of kReasonStreamError. The getters are read only after this event and
    // must still give the details of the session that has just ended.
    EXPECT_EQ(events.back(), "disconnected 1");
    EXPECT_EQ(viz->GetStreamError(), parvim::kStreamErrorConflict);
    EXPECT_EQ(viz->GetStreamErrorText(), u"冲突");
    EXPECT_EQ(viz->GetStreamErrorTextEn(), u"Replaced by new connection");
    EXPECT_EQ(viz->GetStreamErrorTextTw(), u"衝突");
    EXPECT_EQ(viz->GetStreamErrorAppCondition(), u"<kicked xmlns='urn:kx'/>");
}

TEST_F(GlooxApiTest, PasswordsInLoggedRequestsAndRepliesAreMasked) {
    // Started before the login, so that the whole session is in the log.
    env.StartLog();
    SignIn();
    // Here the secret is in an attribute with double quotes. The log line shows it as
    // password='***', so the masking also has to cope with either kind of quote.
    lib.ScriptIqReply("<querysipaccount",
                      "<iq type='error'><querysipaccount><accountitem username='u' password=\"sip-Secret3\"/>"
                      "</querysipaccount><error type='cancel'/></iq>");
    // Two sends of 20 seconds: the scan at second 21 sends it again and the one at second 42 gives
    // up, which writes both kinds of log line with this text.
    Send(u"<iq type='set' to='xqorganization.localhost'><xqExtension xmlns='o'><modifyPwd><oldPwd>old-Secret1</oldPwd>"
         u"<newPwd>new-Secret2</newPwd></modifyPwd></xqExtension></iq>",
         1, 20000, 2);
    Send(u"<iq type='get' to='cti.localhost'><querysipaccount/></iq>", 2);
    AdvanceSeconds(42);  // one resend, then the time-out
    ASSERT_TRUE(win32::RunLoopUntil([&] { return replies.size() == 2; }));
    const std::string log = env.LogText();
    // The three finds make sure that the resend, the time-out and the error reply were all logged;
    // otherwise the missing secrets would prove nothing.
    EXPECT_NE(log.find("Iq ReTry By Time Out: "), std::string::npos) << log;
    EXPECT_NE(log.find("Iq Time Out: "), std::string::npos);
    EXPECT_NE(log.find("Dump Error Iq:"), std::string::npos);
    EXPECT_NE(log.find("<oldPwd>***</oldPwd>"), std::string::npos);
    EXPECT_NE(log.find("password='***'"), std::string::npos);
    for (const char* secret : {"old-Secret1", "new-Secret2", "sip-Secret3"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(GlooxApiSteppedTest, UnansweredIqGoesOutEachTimeOutWhileSendsRemainThenFailsWithReason0) {
    SignIn();
    // Zero and negative counts still give one send: the first goes out at once, and only the
    // resends depend on the count.
    const struct {
        int sends;
        int expectedSends;
    } cases[] = {{3, 3}, {1, 1}, {0, 1}, {-1, 1}};
    int tag = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sends);
        // The library and the lists outlive a case, so both are emptied here and the counts below
        // start from zero.
        lib.ClearSent();
        replies.clear();
        ASSERT_NE(Send(kGetTime, ++tag, 20000, c.sends), 0);
        EXPECT_TRUE(lib.SentTexts().empty()) << "sent on thread 6 only";
        // RunAll returns how many tasks it ran: exactly the one send.
        EXPECT_EQ(Dispatcher().RunAll(LogicalThread::Xmpp), 1);
        // For three sends: out at second 0, again at 21 and 42, failed at 63. Each round is 21
        // seconds because the age must exceed the time-out, and at exactly 20 it does not.
        for (int step = 1; step <= c.expectedSends; ++step) {
            EXPECT_EQ(lib.SentTexts().size(), static_cast<std::size_t>(step));
            AdvanceSeconds(20);  // the full time-out has passed, not more: nothing yet
            EXPECT_EQ(lib.SentTexts().size(), static_cast<std::size_t>(step));
            EXPECT_TRUE(replies.empty());
            AdvanceSeconds(1);  // the next scan resends, or fails after the last send
        }
        auto sent = lib.SentTexts();
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(c.expectedSends));
        for (const auto& s : sent) {
            EXPECT_EQ(s.id, sent[0].id) << "resent under the same id";
            EXPECT_EQ(s.text, U(kGetTime));
        }
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].tag, tag);
        EXPECT_EQ(replies[0].code, -1);
        EXPECT_EQ(replies[0].reason, IqResult::kReasonTimeOut);
        EXPECT_TRUE(replies[0].type.empty() && replies[0].id.empty() && replies[0].text.empty());
        EXPECT_FALSE(replies[0].hasElement);
        // One request per case, so the tag is also the number of contexts that must have been
        // deleted so far.
        EXPECT_EQ(deletedContexts, tag);
    }
    // Longer than the 63 seconds of the longest case, so an entry left behind would show up as
    // another reply or task.
    AdvanceSeconds(70);
    EXPECT_EQ(replies.size(), 1u) << "a failed request is gone";
    EXPECT_EQ(Dispatcher().PendingTotal(), 0u);
}

TEST_F(GlooxApiSteppedTest, AReplyTakesItsRequestOutOfTheTimeOutTable) {
    SignIn();
    Send(kGetTime, 1, 20000, 3);
    Dispatcher().RunAll(LogicalThread::Xmpp);
    AdvanceSeconds(21);  // one resend
    ASSERT_EQ(lib.SentTexts().size(), 2u);
    // The resend used the same id, so a reply to the first text settles the request as a whole.
    ASSERT_TRUE(lib.InjectIqResult(lib.SentTexts()[0].id, "<iq type='result' from='xqutils.localhost'/>"));
    EXPECT_TRUE(replies.empty()) << "the reply waits for thread 2";
    Dispatcher().RunAll(LogicalThread::UI);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, 0);
    // Long enough for two more time-outs, in which a forgotten entry would have been sent again.
    AdvanceSeconds(60);
    EXPECT_EQ(lib.SentTexts().size(), 2u) << "no resend after the reply";
    EXPECT_EQ(replies.size(), 1u);
    EXPECT_EQ(deletedContexts, 1);
}

// The time-out scan ticks only while a request waits for its reply: a signed-in client with nothing
// pending arms no timer.
TEST_F(GlooxApiSteppedTest, TheTimeOutScanTicksOnlyWhileARequestWaits) {
    SignIn();
    // the messages the user-interface thread handles in `seconds` of the clock: here, timer ticks
    auto handled = [&](int seconds) {
        int n = 0;
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1000);
            n += win32::PumpPendingMessages();
            Dispatcher().RunUntilIdle();
        }
        return n;
    };
    EXPECT_EQ(handled(30), 0) << "idle";
    Send(kGetTime, 1, 20000, 3);
    Send(kGetTime, 2, 20000, 3);
    Dispatcher().RunAll(LogicalThread::Xmpp);
    // Two requests, but five messages in five seconds: they share one timer, so the number of
    // ticks does not depend on how many are waiting.
    EXPECT_EQ(handled(5), 5) << "one scan a second while two requests wait";
    ASSERT_TRUE(lib.InjectIqResult(lib.SentTexts()[0].id, "<iq type='result' from='xqutils.localhost'/>"));
    Dispatcher().RunAll(LogicalThread::UI);
    EXPECT_EQ(handled(5), 5) << "one still waits";
    ASSERT_TRUE(lib.InjectIqResult(lib.SentTexts()[1].id, "<iq type='result' from='xqutils.localhost'/>"));
    Dispatcher().RunAll(LogicalThread::UI);
    ASSERT_EQ(replies.size(), 2u);
    // The last reply has to stop the timer; with it still running this would be 30.
    EXPECT_EQ(handled(30), 0) << "idle again";
    // a request that times out ends the scan as well
    Send(kGetTime, 3, 2000, 1);
    Dispatcher().RunAll(LogicalThread::Xmpp);
    EXPECT_EQ(handled(3), 3);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[2].reason, IqResult::kReasonTimeOut);
    EXPECT_EQ(handled(30), 0);
}

// A request's prepare function reads its reply on the library's network thread before thread 2's turn,
// and the reply function gets what it read; a request that ends without its reply never runs it, not
// even when the reply comes late.
TEST_F(GlooxApiSteppedTest, APreparedReplyIsReadOnTheNetworkThreadBeforeTheUiTurn) {
    SignIn();
    // Guards readOn, as the prepare function may run on another thread than the one that looks at
    // the list.
    std::mutex lock;
    std::vector<int> readOn;  // the logical thread of each reading
    auto prepare = [&](const IqResult& r) -> std::shared_ptr<void> {
        std::lock_guard guard(lock);
        readOn.push_back(Dispatcher().GetCurrentTrdId());
        int code = -1;
        TiXmlElement* utc = VizHelper::GetIqResult(r, "/getTime/UTC", code);
        // Returned as a string, the type that OnReply casts it back to.
        return std::make_shared<std::string>(utc ? utc->GetText() : "none");
    };
    // Runs the network queue itself, so the request is out when this returns and its id can be
    // taken from the last text sent.
    auto send = [&](int tag, int timeoutMs, int sends) {
        SendPrepared(kGetTime, tag, prepare, timeoutMs, sends);
        Dispatcher().RunAll(LogicalThread::Xmpp);
        return lib.SentTexts().back().id;
    };
    auto reads = [&] {
        std::lock_guard guard(lock);
        return readOn;
    };
    const std::string answer = "<iq type='result' from='xqutils.localhost'><xqExtension xmlns='u'><getTime>"
                               "<UTC>2030-01-02T03:04:05.678Z</UTC></getTime></xqExtension></iq>";

    // The call inside the argument is evaluated first, so the request is on its way before its
    // answer is injected.
    ASSERT_TRUE(lib.InjectIqResult(send(1, 20000, 3), answer));
    EXPECT_EQ(reads(), std::vector<int>{LogicalThread::Xmpp}) << "read before thread 2 ran";
    EXPECT_TRUE(replies.empty());
    Dispatcher().RunAll(LogicalThread::UI);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].prepared, "2030-01-02T03:04:05.678Z");
    EXPECT_EQ(replies[0].utc, "2030-01-02T03:04:05.678Z") << "the element is still there";

    // One send of 2 seconds: the scan at second 3 ends it, and the answer comes only afterwards.
    const int late = send(2, 2000, 1);
    AdvanceSeconds(3);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].reason, IqResult::kReasonTimeOut);
    EXPECT_EQ(replies[1].prepared, "");
    ASSERT_TRUE(lib.InjectIqResult(late, answer));
    Dispatcher().RunAll(LogicalThread::UI);
    // The late answer is not even read, so the count stays at the one reading of the first
    // request.
    EXPECT_EQ(reads().size(), 1u) << "a request that ended is not read";
    EXPECT_EQ(replies.size(), 2u);
    EXPECT_EQ(deletedContexts, 2);
}

TEST_F(GlooxApiSteppedTest, SendIqOffTheUiThreadIsAProgrammingError) {
#if KX_DCHECK_IS_ON
    // This style starts the program anew for the child instead of only forking, which is the
    // reliable way when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only queued here. The task runs inside EXPECT_DEATH, in the child process, so the failed
    // check does not end the test itself. Store stands for any logical thread but the UI's.
    DispatchTask(&Dispatcher(), LogicalThread::Store, [&] { Send(kGetTime, 1); });
    EXPECT_DEATH(Dispatcher().RunAll(LogicalThread::Store), "must run on logical thread LogicalThread::UI");
#else
    GTEST_SKIP() << "debug checks are off";
#endif
}

TEST(GlooxApiIdentityTest, TheLibraryAnswersWhoThisIsWithThisProgramsNameAndVersion) {
    ScriptedParvim lib;
    // The library outlives the block below, so the environment is gone before the pointer is taken
    // back.
    parvim::SetLibraryForTesting(&lib);
    {
        AppEnvironment env;
        std::filesystem::create_directories(env.dir / "App/language");
        // The two keys differ on purpose: the identity must carry Version, 3.1.0, and not the text
        // meant for display.
        TempDir::Write(env.dir / "App/language/stringResource.ini", "[Default]\nVersion=3.1.0\nVersionShow=3.1 beta\n");
        // The real configuration module, as the version has to come from the file written above.
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IVizClient, GlooxApi>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        const parvim::ClientIdentity identity = parvim::GetClientIdentity();
        EXPECT_EQ(identity.name + " " + identity.version, "Kestrix 3.1.0");
        ModuleRegistry::Instance().ShutdownAll();  // while the scripted library still exists
        ModuleRegistry::Instance().Reset();
    }
    parvim::SetLibraryForTesting(nullptr);
    // The identity is process-wide; emptying it keeps this test's name and version out of the
    // tests that follow.
    parvim::SetClientIdentity({});
}

}  // namespace
