// The bridge over the real library against prosody and the test component on 127.0.0.1. A second
// account signs in through its own library instance to play the other user.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <memory>

#include "Module/GlooxApi.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/TlsTrust.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/parvim/GlooxParvim.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/platform/parvim/ParvimRecorder.h"
#include "tests/server/ProsodyServer.h"
#include "tests/server/TestCertificate.h"
#include "tests/server/TestComponent.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

using parvimtest::Event;

// Passed with each call on bob's library and used by the recorder to tell whose event it holds.
constexpr int kBob = 900;  // bob's handle in his own library instance
// The upper bound of a wait; a wait ends as soon as its condition holds, so a passing test does
// not spend this time.
constexpr DWORD kWaitMs = 15000;

// Text copies of the parts of an IqResult that the tests compare, taken while the reply function
// runs.
struct Reply {
    int code, reason;
    std::string type, id, from, utc;
};

// Starts a server, a component and the bridge for each test. The test's own thread plays the
// user-interface thread, so nothing from the bridge arrives unless the test runs the message loop.
class GlooxApiIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(env.dir / "server");
        serverDir = env.dir / "server";
        std::string error;
        // The certificate comes first: the server's options need it, and so does the trust
        // setting, which names its CA file.
        ASSERT_TRUE(kxtest::TestCertificate::Make(serverDir, "localhost", cert, &error)) << error;
        kxtest::ProsodyOptions o;
        o.certificate = cert;
        o.accounts = {{"alice", "alice-secret"}, {"bob", "bob-secret"}};
        o.components = {"xqutils.localhost"};
        server = std::make_unique<kxtest::ProsodyServer>(serverDir);
        ASSERT_TRUE(server->Start(o)) << server->Error();
        // Needs the port of the running server and the secret from the same options, so it can
        // only follow the server's start.
        component = std::make_unique<kxtest::TestComponent>("localhost", server->ComponentPort(), o.componentSecret);
        // Scripted before Start, so that no getTime request can arrive while its answer is still
        // unknown.
        component->SetReply("xqutils", "getTime", "<getTime><UTC>2030-01-02T03:04:05.678Z</UTC></getTime>");
        ASSERT_TRUE(component->Start({"xqutils"}, &error)) << error;
        // Set before any login, since the server's certificate is signed by a CA made for this
        // test alone.
        SetTlsTrust(TlsTrust{cert.caFile, true});

        parvim::SetLibraryForTesting(nullptr);  // the real library
        RegisterModuleOf<IVizClient, GlooxApi>();
        env.LoadModules();
        viz = GetModule<IVizClient>();
        viz->Connected.Connect(this, &GlooxApiIntegrationTest::OnConnected);
        viz->Disconnected.Connect(this, &GlooxApiIntegrationTest::OnDisconnected);
    }
    // Takes things down against the order of their start: both clients first, then the component,
    // then the server they were connected to. The trust setting is process-wide and is put back so
    // that the next test does not inherit it.
    void TearDown() override {
        ModuleRegistry::Instance().ShutdownAll();  // ends the bridge's session
        ModuleRegistry::Instance().Reset();
        bobLib.reset();
        component.reset();
        server.reset();
        SetTlsTrust(TlsTrust{});
    }

    // A return of 1 means only that the login was started; a wrong password gets 1 as well.
    // IsConnected or the Disconnected signal tells how it ended.
    int Login(const CString& password) { return viz->Login(u"alice", password, u"localhost", server->ClientPort()); }
    // The ASSERT macros return from the function they stand in, so this helper has to be void, and
    // a failure here ends the helper and not the test that called it.
    void SignIn() {
        ASSERT_EQ(Login(u"alice-secret"), 1);
        ASSERT_TRUE(win32::RunLoopUntil([&] { return viz->IsConnected() != 0; }, kWaitMs));
    }
    // Listens before logging in, so that the Connected event cannot be missed. The resource
    // "phone" is the one the tests expect in bob's addresses.
    void SignInBob() {
        bobLib = parvim::CreateGlooxParvim();
        bob.Listen(*bobLib, kBob);
        ASSERT_EQ(bobLib->Login(kBob, "bob@localhost/phone", "localhost", "bob-secret", server->ClientPort()), 1);
        ASSERT_TRUE(bob.WaitFor(kBob, Event::Connected));
    }
    // op is the inner XML of the request, such as <getTime/>. No context is passed; the last two
    // arguments are the time-out in milliseconds and the number of sends.
    int SendToUtils(const CString& op) {
        CString iq = VizHelper::FormatIq(u"get", VizDefine::kServiceUtils, u"localhost", VizDefine::kNsUtils, op);
        return viz->SendIq(iq, IVizClient::ReplyFn(this, &GlooxApiIntegrationTest::OnReply), nullptr, 20000, 3);
    }
    void OnReply(AsyContext*, void* argument) {
        auto* r = static_cast<IqResult*>(argument);
        Reply got{r->code, r->reason, U(r->type), U(r->id), U(r->from), {}};
        // Receives the helper's own verdict, which is not recorded; the tests compare r->code. An
        // answer without the UTC element leaves utc empty.
        int code = -1;
        if (TiXmlElement* utc = VizHelper::GetIqResult(*r, "/getTime/UTC", code)) got.utc = utc->GetText();
        replies.push_back(got);
        // Replies and disconnects share one list, so a test can check which came first.
        events.push_back("reply " + std::to_string(r->reason));
    }
    void OnConnected(const CString& jid) { connected.push_back(U(jid)); }
    void OnDisconnected(int reason) { events.push_back("disconnected " + std::to_string(reason)); }

    // Declared first and so destroyed last: the server, whose files lie below env.dir, is gone by
    // then.
    AppEnvironment env;
    std::string serverDir;
    kxtest::TestCertificate cert;
    std::unique_ptr<kxtest::ProsodyServer> server;
    std::unique_ptr<kxtest::TestComponent> component;
    parvimtest::Recorder bob;
    std::unique_ptr<parvim::IParvim> bobLib;
    IVizClient* viz = nullptr;
    std::vector<std::string> connected;
    std::vector<Reply> replies;
    std::vector<std::string> events;
};

TEST_F(GlooxApiIntegrationTest, SignsInAsUserKxAndIqsToTheComponentRoundTripWithTheirIds) {
    SignIn();
    EXPECT_EQ(connected, std::vector<std::string>{"alice@localhost/kx"});

    ASSERT_NE(SendToUtils(u"<getTime/>"), 0);
    // The component has no script for this operation and answers with an error, which gives the
    // second reply code -1.
    ASSERT_NE(SendToUtils(u"<noSuchOperation/>"), 0);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return replies.size() == 2; }, kWaitMs));
    auto received = component->Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].op, "getTime");
    EXPECT_EQ(received[0].ns, U(VizDefine::kNsUtils));
    EXPECT_EQ(received[0].from, "alice@localhost/kx");

    EXPECT_EQ(replies[0].code, 0);
    EXPECT_EQ(replies[0].type, "result");
    // The id is made on this side, so the test can't know it beforehand; it compares what the
    // component received with what came back.
    EXPECT_EQ(replies[0].id, received[0].id);
    EXPECT_EQ(replies[0].from, "xqutils.localhost");
    EXPECT_EQ(replies[0].utc, "2030-01-02T03:04:05.678Z");
    EXPECT_EQ(replies[1].code, -1);
    EXPECT_EQ(replies[1].reason, IqResult::kReasonErrorReply);
    EXPECT_EQ(replies[1].id, received[1].id);
}

TEST_F(GlooxApiIntegrationTest, MessagesPresencesAndRequestsOfAnotherAccountArrive) {
    SignIn();
    SignInBob();
    std::vector<StanzaHead> messages;
    std::vector<std::string> bodies, presences;
    // A local class can't use the variables of the function around it, so it gets pointers to
    // them.
    struct Listener {
        std::vector<StanzaHead>* messages;
        std::vector<std::string>* bodies;
        std::vector<std::string>* presences;
        void OnMessage(StanzaHead* head, TiXmlElement* root, const CString&) {
            messages->push_back(*head);
            const TiXmlElement* body = root->FirstChildElement("body");
            // GetText returns null for an empty element. Pushing "" instead keeps bodies in step
            // with messages, index for index.
            bodies->push_back(body && body->GetText() ? body->GetText() : "");
        }
        void OnPresence(const CString& jid, const CString& resource, int code, const CString&) {
            presences->push_back(U(jid) + "/" + U(resource) + " " + std::to_string(code));
        }
    } listener{&messages, &bodies, &presences};
    viz->MessageReceived.Connect(&listener, &Listener::OnMessage);
    viz->PresenceReceived.Connect(&listener, &Listener::OnPresence);

    // Addressed to alice's full address, so it arrives without either account having the other in
    // its contact list.
    ASSERT_EQ(bobLib->SendPresence(kBob, "<presence to='alice@localhost/kx'><show>dnd</show></presence>"), 1);
    // Neither stanza carries a from; the server stamps bob's address on it, and that is what the
    // checks below read.
    ASSERT_EQ(bobLib->SendXml(kBob, "<message to='alice@localhost/kx' type='chat' id='m1'><body>h\xC3\xA9llo</body></message>"),
              1);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !messages.empty() && !presences.empty(); }, kWaitMs));
    EXPECT_EQ(presences[0], "bob@localhost/phone " + std::to_string(parvim::kPresenceDnd));
    EXPECT_EQ(messages[0].id, u"m1");
    EXPECT_EQ(messages[0].fromBare, u"bob@localhost");
    EXPECT_EQ(messages[0].fromResource, u"phone");
    EXPECT_EQ(messages[0].type, u"chat");
    EXPECT_EQ(bodies[0], "h\xC3\xA9llo");

    // a peer-file request nobody here claims: bob hears service-unavailable from alice's desktop
    std::string offer = "<iq type='set' to='alice@localhost/kx'><xqExtension xmlns='" + U(VizDefine::kNsOnlineFile) +
                        "'><sendOnlineFileEx/></xqExtension></iq>";
    ASSERT_EQ(bobLib->SendIq(kBob, offer.c_str(), 77), 1);
    Event refused;
    // The loop has to run here, because the bridge learns on this thread that no listener claims
    // the request, and only then answers. WaitFor afterwards fetches the recorded event.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return bob.Count(kBob, Event::Result) == 1; }, kWaitMs));
    ASSERT_TRUE(bob.WaitFor(kBob, Event::Result, &refused));
    // 77 is the number given to SendIq, by which the sender matches an answer to its request.
    EXPECT_EQ(refused.n, 77);
    EXPECT_NE(refused.a.find("type='error'"), std::string::npos) << refused.a;
    EXPECT_NE(refused.a.find("service-unavailable"), std::string::npos) << refused.a;
    EXPECT_NE(refused.a.find("from='alice@localhost/kx'"), std::string::npos) << refused.a;
}

TEST_F(GlooxApiIntegrationTest, WrongPasswordAndKilledServerGiveTheirReasons) {
    ASSERT_EQ(Login(u"not-her-password"), 1);
    // The login was accepted as started, so the refusal shows up only as an event. That single
    // event also proves that no reply function ran.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !events.empty(); }, kWaitMs));
    EXPECT_EQ(events, std::vector<std::string>{"disconnected " + std::to_string(parvim::kReasonAuthenticationFailed)});
    EXPECT_TRUE(connected.empty());

    events.clear();
    // the ended session's thread leaves on its own; sign in again once it has
    int started = 0;
    // Login returns 0 while the old thread is still there, so the condition keeps trying. Once
    // started is set, the short circuit keeps Login from being called a second time.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return started || (started = Login(u"alice-secret")); }, kWaitMs));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return viz->IsConnected() != 0; }, kWaitMs));
    // Keeps the component from answering, so that the request is still pending when the server
    // dies.
    component->Hold("xqutils", "getTime");
    SendToUtils(u"<getTime/>");
    // Without this wait the server could be killed before the request had left.
    ASSERT_TRUE(component->WaitForReceived(1, kWaitMs));
    server->Kill();
    ASSERT_TRUE(win32::RunLoopUntil([&] { return events.size() == 2; }, kWaitMs));
    // The pending request fails first, with 1 for a lost session, and only then is the disconnect
    // announced.
    EXPECT_EQ(events, (std::vector<std::string>{"reply 1", "disconnected " + std::to_string(parvim::kReasonIoError)}));
    EXPECT_EQ(viz->IsConnected(), 0);
}

// A contact's (or a broken server's) message that took the UI thread's parser 10 s (36,000 levels in
// 252 KB) or 25 s (100,000 attributes) goes no further than the library; the next one comes at once.
TEST_F(GlooxApiIntegrationTest, HostileMessagesLeaveTheUiThreadFree) {
    SignIn();
    struct Listener {
        std::vector<std::string> ids;
        void On(StanzaHead* head, TiXmlElement*, const CString&) { ids.push_back(U(head->id)); }
    } listener;
    viz->MessageReceived.Connect(&listener, &Listener::On);
    const std::string head = "<message from='bob@localhost/phone' to='alice@localhost/kx'";
    // The pieces are repeated by their counts: the message itself and 35,999 nested elements make
    // 36,000 levels. All three messages go down the same stream, in this order.
    ASSERT_TRUE(component->SendToClientStream(
        "xqutils", "alice@localhost/kx",
        {{head + " id='deep'>"}, {"<a>", 35999}, {"</a>", 35999}, {"</message>"},
         {head + " id='attributes'"}, {" a{n}=''", 100000, true}, {"/>"},
         {head + " id='after'><body>hi</body></message>"}}));
    // The harmless message was sent last, so its arrival shows that the two before it have been
    // dealt with, and no extra waiting is needed to prove their absence.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !listener.ids.empty(); }, kWaitMs));
    EXPECT_EQ(listener.ids, std::vector<std::string>{"after"});
    // Dropping the messages must not cost the session.
    EXPECT_EQ(viz->IsConnected(), 1);
}

}  // namespace
