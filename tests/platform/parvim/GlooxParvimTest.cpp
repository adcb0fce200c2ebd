// The real library against prosody and the test component on 127.0.0.1.
#include "platform/parvim/GlooxParvim.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/TrdDispatcher.h"
#include "base/TlsTrust.h"
#include "tests/platform/parvim/ParvimRecorder.h"
#include "tests/server/ProsodyServer.h"
#include "tests/server/TestCertificate.h"
#include "tests/server/TestComponent.h"
#include "tests/support/TempDir.h"

namespace {

using parvimtest::Event;

// Handles are numbers the caller picks, and each stands for one session at a time. The third is a
// second device of alice's account, signed in beside the first under another resource.
constexpr int kAlice = 1;
constexpr int kBob = 2;
constexpr int kAliceMobile = 3;
// The test component answers requests in the first namespace; the second is claimed by a client
// itself, for requests that other clients send to it.
constexpr const char* kUtilsNs = "http://kx.test/viz/utils";
constexpr const char* kOnlineFileNs = "http://kx.test/viz/client/onlineFile";

// Leaves out the id on purpose, so that the tests can see which one the library gives the stanza.
// UtilsIq("ping") puts <ping/> inside the xqExtension element.
std::string UtilsIq(const std::string& op) {
    return std::string("<iq type='get' to='xqutils.localhost'>\t<xqExtension xmlns='") + kUtilsNs + "'>\t<" + op +
           "/>\t</xqExtension></iq>";
}

// Reserves the whole length first, as the tests build texts of several megabytes with it.
std::string Repeat(const std::string& part, std::size_t times) {
    std::string s;
    s.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) s += part;
    return s;
}

// The value of attribute `name` in a serialized element (the library writes single quotes).
std::string Attribute(const std::string& xml, const std::string& name) {
    // The leading blank keeps "id" from matching the end of a longer attribute name. The search
    // takes the first match in the whole text, so a child's attribute is found if the outer
    // element has none of that name.
    std::size_t at = xml.find(" " + name + "='");
    if (at == std::string::npos) return std::string();
    // Skips the blank, the "=" and the opening quote: for " id='m1'" found at 0, the value starts
    // at 0 + 2 + 3 = 5.
    at += name.size() + 3;
    return xml.substr(at, xml.find('\'', at) - at);
}

// Runs a real server, a component attached to it and the library under test, with a recorder that
// collects the library's callbacks. Tests send through lib, wait for events in rec and look at
// component for what reached the service. The certificate, server and library are new for each
// test, but the trust and stream settings belong to the whole process.
class GlooxParvimTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(kxtest::TestCertificate::Make(dir.path(), "localhost", cert, &error)) << error;
        StartServer(cert);
        // The server's certificate comes from a test CA that no system store knows, so signing in
        // needs this CA file as the trust store.
        SetTlsTrust(TlsTrust{cert.caFile, true});
        lib = parvim::CreateGlooxParvim();
        rec.Listen(*lib, kAlice);
    }
    // The trust, like the stream settings, would otherwise carry over into the next test in this
    // process.
    void TearDown() override {
        lib.reset();  // ends every session first
        component.reset();
        server.reset();
        SetTlsTrust(TlsTrust{});
        parvim::SetStreamSettings(parvim::StreamSettings{});
    }

    // Also used in the middle of a test to replace the server, which is why it first takes down
    // what runs, the component before the server it is connected to.
    void StartServer(const kxtest::TestCertificate& serverCert) {
        component.reset();
        server.reset();
        kxtest::ProsodyOptions o;
        o.certificate = serverCert;
        // Connect relies on this pattern: the password is the account's name followed by
        // "-secret".
        o.accounts = {{"alice", "alice-secret"}, {"bob", "bob-secret"}};
        o.components = {"xqutils.localhost"};
        server = std::make_unique<kxtest::ProsodyServer>(dir.path());
        ASSERT_TRUE(server->Start(o)) << server->Error();
        // The component can only be made once the server runs, because its port is known from then
        // on. Its replies are set before it starts, so no request finds it without them.
        component = std::make_unique<kxtest::TestComponent>("localhost", server->ComponentPort(), o.componentSecret);
        component->SetReply("xqutils", "getTime", "<getTime><UTC>2030-01-02T03:04:05.678Z</UTC></getTime>");
        component->SetReply("xqutils", "ping", "<ping/>");
        std::string error;
        ASSERT_TRUE(component->Start({"xqutils"}, &error)) << error;
    }

    // Returns the library's answer at once: 1 means that the sign-in has begun, not that it
    // succeeded. The default resource makes full JIDs such as alice@localhost/kx, the address that
    // many stanzas below are written to.
    int Login(int handle, const std::string& user, const std::string& password, const std::string& resource = "kx") {
        std::string jid = user + "@localhost/" + resource;
        return lib->Login(handle, jid.c_str(), "localhost", password.c_str(), server->ClientPort());
    }
    // Signs in and waits for the connection.
    void Connect(int handle, const std::string& user, const std::string& resource = "kx") {
        // SetUp has already registered the recorder for alice's handle.
        if (handle != kAlice) rec.Listen(*lib, handle);
        // Taken before the sign-in, so that a Connected event of an earlier session on the same
        // handle doesn't satisfy the wait.
        std::size_t mark = rec.Mark();
        ASSERT_EQ(Login(handle, user, user + "-secret", resource), 1);
        ASSERT_TRUE(rec.WaitFor(handle, Event::Connected, nullptr, mark));
    }
    // Finds the reply by handle and request number. It takes no mark, so a test should give each
    // request it waits for a number of its own. When none comes, the test is marked as failed and
    // an empty event is returned, so the checks that follow still run.
    Event ResultOf(int handle, int id) {
        Event e;
        EXPECT_TRUE(rec.WaitFor([&](const Event& x) { return x.handle == handle && x.kind == Event::Result && x.n == id; },
                                &e))
            << "no reply to " << id;
        return e;
    }

    TempDir dir;
    kxtest::TestCertificate cert;
    std::unique_ptr<kxtest::ProsodyServer> server;
    std::unique_ptr<kxtest::TestComponent> component;
    parvimtest::Recorder rec;
    // Declared last and so destroyed first: the sessions call the recorder and talk to the server,
    // and both must outlive them.
    std::unique_ptr<parvim::IParvim> lib;
};

TEST_F(GlooxParvimTest, SignsInOnItsOwnThreadReportsTheBoundJidAndSignsOut) {
    ASSERT_EQ(Login(kAlice, "alice", "alice-secret"), 1);
    Event started, connected;
    ASSERT_TRUE(rec.WaitFor(kAlice, Event::Connected, &connected));
    ASSERT_TRUE(rec.WaitFor(kAlice, Event::Started, &started));
    EXPECT_EQ(connected.a, "alice@localhost/kx");
    EXPECT_EQ(connected.thread, started.thread);
    // Callbacks come on the session's own thread, not on the one that called Login. Listeners
    // therefore have to expect them while the caller is still running.
    EXPECT_NE(connected.thread, GetCurrentThreadId());
    EXPECT_TRUE(rec.WaitFor([](const Event& e) { return e.kind == Event::Stage && e.n == 13; }));  // finished
    // The handle is taken until its session has ended, so a second sign-in is refused with 0 and
    // leaves the first one alone.
    EXPECT_EQ(Login(kAlice, "alice", "alice-secret"), 0) << "one session per handle";

    EXPECT_EQ(lib->Logout(kAlice), 1);
    Event down, ended;
    ASSERT_TRUE(rec.WaitFor(kAlice, Event::Disconnected, &down));
    ASSERT_TRUE(rec.WaitFor(kAlice, Event::Ended, &ended));
    EXPECT_EQ(down.n, parvim::kReasonUserDisconnected);
    EXPECT_EQ(ended.thread, started.thread);
    EXPECT_EQ(lib->GetStreamError(kAlice), parvim::kStreamErrorNone);
    // With the session over, there is nothing to sign out and the call returns 0.
    EXPECT_EQ(lib->Logout(kAlice), 0);

    // the handle signs in again once its session has ended
    ASSERT_EQ(Login(kAlice, "alice", "alice-secret"), 1);
    EXPECT_TRUE(rec.WaitForCount(kAlice, Event::Connected, 2));
}

TEST_F(GlooxParvimTest, IqRepliesOfTheComponentComeBackWithTheirNumbers) {
    Connect(kAlice, "alice");
    EXPECT_EQ(lib->SendIq(kAlice, UtilsIq("getTime").c_str(), 1000), 1);
    // The component has no reply set for this operation and answers with an error, which must
    // reach the listener like a result does, under its own number.
    EXPECT_EQ(lib->SendIq(kAlice, UtilsIq("noSuchOperation").c_str(), 1001), 1);

    Event ok = ResultOf(kAlice, 1000);
    EXPECT_EQ(Attribute(ok.a, "type"), "result");
    EXPECT_EQ(Attribute(ok.a, "from"), "xqutils.localhost");
    EXPECT_NE(ok.a.find("<UTC>2030-01-02T03:04:05.678Z</UTC>"), std::string::npos) << ok.a;
    Event failed = ResultOf(kAlice, 1001);
    EXPECT_EQ(Attribute(failed.a, "type"), "error");
    EXPECT_NE(failed.a.find("feature-not-implemented"), std::string::npos) << failed.a;

    auto received = component->Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].op, "getTime");
    EXPECT_EQ(received[0].ns, kUtilsNs);
    EXPECT_EQ(received[0].from, "alice@localhost/kx");
    // The caller's numbers do not show in the stanzas: the library gives every new request a
    // distinct id and maps the answer's id back to the number.
    EXPECT_NE(received[0].id, received[1].id);

    // sent without awaiting its answer (number 0) and without an id of its own: it gets one (the server
    // refuses an iq without), and its answer is delivered to nobody
    EXPECT_EQ(lib->SendIq(kAlice, UtilsIq("ping").c_str(), 0), 1);
    ASSERT_TRUE(component->WaitForReceived(3, 15000));
    EXPECT_EQ(component->Received()[2].op, "ping");
    EXPECT_FALSE(component->Received()[2].id.empty());
    ASSERT_EQ(lib->SendIq(kAlice, UtilsIq("getTime").c_str(), 1002), 1);
    // This request was sent behind the ping on the same stream, so once its answer is here, the
    // ping's would have been delivered too.
    ResultOf(kAlice, 1002);
    // The three are 1000, 1001 and 1002; the ping sent with number 0 adds none.
    EXPECT_EQ(rec.Count(kAlice, Event::Result), 3);
}

TEST_F(GlooxParvimTest, AnIqWhoseReplyNobodyAwaitsGoesOutWithAnIdOfItsOwnAndItsReplyIsNotDelivered) {
    Connect(kAlice, "alice");
    EXPECT_EQ(lib->SendIq(kAlice, UtilsIq("ping").c_str(), 0), 1);
    EXPECT_EQ(lib->SendIq(kAlice, UtilsIq("ping").c_str(), 0), 1);
    ASSERT_TRUE(component->WaitForReceived(2, 15000));
    auto received = component->Received();
    EXPECT_FALSE(received[0].id.empty());
    // Number 0 does not name a request, so two stanzas sent with it count as two requests. A
    // repeated number other than 0 means a resend and keeps its id, as the next test shows.
    EXPECT_NE(received[0].id, received[1].id);
    ASSERT_EQ(lib->SendIq(kAlice, UtilsIq("getTime").c_str(), 1007), 1);
    ResultOf(kAlice, 1007);  // answered after both pings
    EXPECT_EQ(rec.Count(kAlice, Event::Result), 1);
}

TEST_F(GlooxParvimTest, ResendKeepsTheStanzaIdAndOnlyTheFirstReplyIsDelivered) {
    Connect(kAlice, "alice");
    // Holding the answers back makes sure that the second copy goes out while the first is still
    // unanswered.
    component->Hold("xqutils", "getTime");
    ASSERT_EQ(lib->SendIq(kAlice, UtilsIq("getTime").c_str(), 1005), 1);
    ASSERT_EQ(lib->SendIq(kAlice, UtilsIq("getTime").c_str(), 1005), 1);  // the time-out's resend
    ASSERT_TRUE(component->WaitForReceived(2, 15000));
    auto received = component->Received();
    EXPECT_EQ(received[0].id, received[1].id);

    component->Release("xqutils", "getTime");  // both copies are answered
    ASSERT_EQ(lib->SendIq(kAlice, UtilsIq("ping").c_str(), 1006), 1);
    ResultOf(kAlice, 1006);  // answered after both getTime replies
    // One result for 1005, although two answers came, and one for 1006.
    EXPECT_EQ(rec.Count(kAlice, Event::Result), 2);
}

TEST_F(GlooxParvimTest, ReplyFromAnotherAddressThanTheRequestWentToIsDropped) {
    Connect(kAlice, "alice");
    Connect(kBob, "bob");
    // Keeps the component from answering this request, so that the replies in this test are just
    // the two it writes itself.
    component->Drop("xqutils", "getTime", 1);
    ASSERT_EQ(lib->SendIq(kAlice, UtilsIq("getTime").c_str(), 1010), 1);
    ASSERT_TRUE(component->WaitForReceived(1, 15000));
    const std::string id = component->Received()[0].id;

    // bob forges the reply, then sends a message on the same route so that we know alice has read both
    std::string forged = "<iq type='result' to='alice@localhost/kx' id='" + id + "'/>";
    ASSERT_EQ(lib->SendXml(kBob, forged.c_str()), 1);
    ASSERT_EQ(lib->SendXml(kBob, "<message to='alice@localhost/kx'><body>after</body></message>"), 1);
    ASSERT_TRUE(rec.WaitFor(kAlice, Event::Message));
    EXPECT_EQ(rec.Count(kAlice, Event::Result), 0);

    // The same id from the right sender is still accepted: the dropped reply must not have used up
    // the waiting request.
    component->SendRaw("xqutils", "<iq type='result' to='alice@localhost/kx' from='xqutils.localhost' id='" + id +
                                      "'><xqExtension xmlns='" + kUtilsNs + "'><getTime/></xqExtension></iq>");
    Event real = ResultOf(kAlice, 1010);
    EXPECT_EQ(Attribute(real.a, "from"), "xqutils.localhost");
    EXPECT_EQ(rec.Count(kAlice, Event::Result), 1);
}

TEST_F(GlooxParvimTest, ServerPushesArriveAsMessagesWithTheirEvent) {
    Connect(kAlice, "alice");
    ASSERT_TRUE(component->Push("xqutils", "alice@localhost/kx", kUtilsNs, "<uploadBlackBox/>"));
    Event push;
    ASSERT_TRUE(rec.WaitFor(kAlice, Event::Message, &push));
    // For a message, the event's first text is the sender and the second is the stanza as XML.
    EXPECT_EQ(push.a, "xqutils.localhost");
    EXPECT_NE(push.b.find(std::string("<xqEvent xmlns='") + kUtilsNs + "'><uploadBlackBox/></xqEvent>"),
              std::string::npos)
        << push.b;
}

TEST_F(GlooxParvimTest, MessagesAndPresencesOfOtherAccountsArrive) {
    Connect(kAlice, "alice");
    Connect(kBob, "bob", "phone");
    Connect(kAliceMobile, "alice", "KX_Mobile");

    ASSERT_EQ(lib->SendPresence(kBob, "<presence to='alice@localhost/kx'><show>dnd</show></presence>"), 1);
    ASSERT_EQ(lib->SendXml(kBob, "<message to='alice@localhost/kx' type='chat' id='m1'><body>h\xC3\xA9llo</body></message>"),
              1);
    ASSERT_EQ(lib->SendPresence(kBob, "<presence to='alice@localhost/kx' type='unavailable'/>"), 1);
    ASSERT_EQ(lib->SendPresence(kAliceMobile, "<presence to='alice@localhost/kx'/>"), 1);

    Event message;
    ASSERT_TRUE(rec.WaitFor(kAlice, Event::Message, &message));
    EXPECT_EQ(message.a, "bob@localhost/phone");
    EXPECT_NE(message.b.find("<body>h\xC3\xA9llo</body>"), std::string::npos) << message.b;

    // Two waits, because the last presences come from different senders and may arrive in either
    // order. Bob's "dnd" needs none: it was sent before his "unavailable" on the same stream.
    ASSERT_TRUE(rec.WaitFor([](const Event& e) { return e.kind == Event::Presence && e.c == "own:KX_Mobile"; }));
    ASSERT_TRUE(rec.WaitFor([](const Event& e) { return e.kind == Event::Presence && e.n == parvim::kPresenceUnavailable; }));
    std::vector<Event> presences;
    for (const auto& e : rec.Events()) {
        if (e.handle == kAlice && e.kind == Event::Presence) presences.push_back(e);
    }
    // Exactly the three that were sent to this address; signing in adds no presence event by
    // itself.
    ASSERT_EQ(presences.size(), 3u);
    // bob's two arrive in order; alice's other device comes through the own-resources callback
    std::vector<Event> fromBob;
    for (const auto& p : presences) {
        // A presence names the bare JID here and carries the resource apart, in c, unlike a
        // message, whose sender is the full JID.
        if (p.a == "bob@localhost") fromBob.push_back(p);
    }
    ASSERT_EQ(fromBob.size(), 2u);
    EXPECT_EQ(fromBob[0].c, "phone");
    EXPECT_EQ(fromBob[0].n, parvim::kPresenceDnd);
    EXPECT_EQ(fromBob[1].n, parvim::kPresenceUnavailable);
}

TEST_F(GlooxParvimTest, RequestsOfOtherClientsReachOnlyClaimedNamespaces) {
    // Claimed before signing in, so the namespace is known by the time the first request can
    // arrive.
    ASSERT_EQ(lib->RegIqRequest(kAlice, kOnlineFileNs), 1);
    Connect(kAlice, "alice");
    Connect(kBob, "bob");
    const std::string offer = std::string("<iq type='set' to='alice@localhost/kx'><xqExtension xmlns='") +
                              kOnlineFileNs + "'><offer file='a.txt'/></xqExtension></iq>";

    // claimed but left unhandled: the library answers service-unavailable
    ASSERT_EQ(lib->SendIq(kBob, offer.c_str(), 20), 1);
    Event request;
    ASSERT_TRUE(rec.WaitFor(kAlice, Event::Request, &request));
    EXPECT_EQ(request.a, kOnlineFileNs);
    EXPECT_EQ(request.n, 1);  // the set callback
    EXPECT_NE(request.b.find("<offer file='a.txt'/>"), std::string::npos) << request.b;
    Event refused = ResultOf(kBob, 20);
    EXPECT_EQ(Attribute(refused.a, "type"), "error");
    EXPECT_NE(refused.a.find("service-unavailable"), std::string::npos) << refused.a;

    // claimed and handled: the listener answers by itself and the library stays silent
    rec.handleRequests = 1;
    ASSERT_EQ(lib->SendIq(kBob, offer.c_str(), 21), 1);
    ASSERT_TRUE(rec.WaitForCount(kAlice, Event::Request, 2));
    std::string requestId;
    // Keeps the id of the last request seen, which is the second one; the first has been answered
    // by the library. The answer must carry exactly this id, or bob's side cannot match it to
    // number 21.
    for (const auto& e : rec.Events()) {
        if (e.kind == Event::Request) requestId = Attribute(e.b, "id");
    }
    std::string answer = "<iq type='result' to='bob@localhost/kx' id='" + requestId + "'/>";
    ASSERT_EQ(lib->SendXml(kAlice, answer.c_str()), 1);
    EXPECT_EQ(Attribute(ResultOf(kBob, 21).a, "type"), "result");

    // not claimed: the listener never hears of it
    ASSERT_EQ(lib->SendIq(kBob, "<iq type='get' to='alice@localhost/kx'><query xmlns='urn:kx:unclaimed'/></iq>", 22), 1);
    EXPECT_EQ(Attribute(ResultOf(kBob, 22).a, "type"), "error");
    // Still the two requests of the claimed namespace. Bob has three answers all the same, as a
    // request that is not claimed gets an error.
    EXPECT_EQ(rec.Count(kAlice, Event::Request), 2);
    EXPECT_EQ(rec.Count(kBob, Event::Result), 3);
}

// Goes through the three ways of sending with texts that must be turned down before they reach the
// wire. A stanza the server chokes on would cost the whole session, so a return of 0 alone is not
// enough: the request at the end shows that the stream still works.
TEST_F(GlooxParvimTest, MalformedStanzasAreRefusedAndTheSessionGoesOn) {
    Connect(kAlice, "alice");
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas below capture nothing; kAlice is
        // a constant and needs no capture.
        int (*send)(parvim::IParvim&, const char*);
        std::string text;
    };
    auto xml = [](parvim::IParvim& l, const char* t) { return l.SendXml(kAlice, t); };
    auto presence = [](parvim::IParvim& l, const char* t) { return l.SendPresence(kAlice, t); };
    auto iq = [](parvim::IParvim& l, const char* t) { return l.SendIq(kAlice, t, 77); };
    // The deep stanza has 140,000 pairs of 7 bytes, about 980,000 bytes, so it is its depth and
    // not its size that is refused. In the oversized one the body alone is as long as the limit,
    // and the tags around it take it over.
    const Case cases[] = {
        {"unclosed element", xml, "<message to='bob@localhost'><body>hi</message>"},
        {"two elements", xml, "<message to='bob@localhost'/><message to='bob@localhost'/>"},
        {"text", xml, "hello"},
        {"not a stanza", xml, "<stream:features xmlns:stream='http://etherx.jabber.org/streams'/>"},
        {"message as presence", presence, "<message to='bob@localhost'/>"},
        {"message awaiting a reply", iq, "<message to='bob@localhost'/>"},
        {"result awaiting a reply", iq, "<iq type='result' to='xqutils.localhost'/>"},
        // the library's parser builds a tree that its copy and destructor walk recursively
        {"140,000 levels deep", xml,
         "<message to='bob@localhost'>" + Repeat("<a>", 140000) + Repeat("</a>", 140000) + "</message>"},
        {"larger than the stanza limit", xml,
         "<message to='bob@localhost'><body>" + Repeat("x", parvim::StreamSettings{}.maxBytes) + "</body></message>"},
        // the server ends the whole stream on a character that XML does not allow
        {"a control character", xml, "<message to='bob@localhost'><body>a\x01b</body></message>"},
        {"a control character in an attribute", xml, "<message to='bob@localhost' id='\x1b'/>"},
        {"a control character as a reference", xml, "<message to='bob@localhost'><body>a&#x1;b</body></message>"},
        {"a non-character", iq, "<iq type='get' to='xqutils.localhost'><ping>\xef\xbf\xbf</ping></iq>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.send(*lib, c.text.c_str()), 0) << c.what;
    ASSERT_EQ(lib->SendIq(kAlice, UtilsIq("ping").c_str(), 1020), 1);
    EXPECT_EQ(Attribute(ResultOf(kAlice, 1020).a, "type"), "result");
    EXPECT_EQ(rec.Count(kAlice, Event::Disconnected), 0);
}

TEST_F(GlooxParvimTest, AChatTextWithCharactersXmlCannotCarryArrivesWithoutThemAndTheSessionGoesOn) {
    Connect(kAlice, "alice");
    Connect(kBob, "bob");
    // Raw XML with such characters is refused, but a chat text is cleaned and sent. Here \x01,
    // \x0b and the three bytes of U+FFFE drop out and leave "pasted text!", and the subject loses
    // its \x02.
    lib->SendMessageSession(kAlice, "bob@localhost/kx", "pasted\x01 text\x0b\xef\xbf\xbe!", "sub\x02ject", "", "");
    // A second message tells whether the first one cost the session: it can only arrive if the
    // stream is still open.
    lib->SendMessageSession(kAlice, "bob@localhost/kx", "next", "", "", "");
    ASSERT_TRUE(rec.WaitForCount(kBob, Event::Message, 2));
    std::vector<std::string> bodies;
    for (const auto& e : rec.Events()) {
        if (e.handle == kBob && e.kind == Event::Message) bodies.push_back(e.b);
    }
    EXPECT_NE(bodies[0].find("<body>pasted text!</body>"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[0].find("<subject>subject</subject>"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[1].find("<body>next</body>"), std::string::npos) << bodies[1];
    EXPECT_EQ(rec.Count(kAlice, Event::Disconnected), 0);
}

TEST_F(GlooxParvimTest, OthersAskingWhoThisIsHearOfADesktopClientOfThisProgram) {
    parvim::SetClientIdentity({"Kestrix", "3.1.0"});
    Connect(kAlice, "alice");
    // Cleared before the questions are asked: alice's session has to answer with the identity that
    // was set when she signed in, not with the current one.
    parvim::SetClientIdentity({});
    Connect(kBob, "bob");
    ASSERT_EQ(
        lib->SendIq(
            kBob, "<iq type='get' to='alice@localhost/kx'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>",
            40),
        1);
    ASSERT_EQ(lib->SendIq(kBob, "<iq type='get' to='alice@localhost/kx'><query xmlns='jabber:iq:version'/></iq>", 41),
              1);
    const std::string info = ResultOf(kBob, 40).a;
    const std::size_t at = info.find("<identity ");
    ASSERT_NE(at, std::string::npos) << info;
    // Cuts out the identity element alone, so that Attribute cannot pick up a name or type from
    // elsewhere in the answer.
    const std::string identity = info.substr(at, info.find("/>", at) - at);
    EXPECT_EQ(Attribute(identity, "category") + "/" + Attribute(identity, "type") + "/" + Attribute(identity, "name"),
              "client/pc/Kestrix")
        << info;
    // Searching from one character further on finds a second identity, such as one the library
    // might add of its own accord.
    EXPECT_EQ(info.find("<identity ", at + 1), std::string::npos) << "one identity: " << info;
    const std::string version = ResultOf(kBob, 41).a;
    EXPECT_NE(version.find("<name>Kestrix</name>"), std::string::npos) << version;
    EXPECT_NE(version.find("<version>3.1.0</version>"), std::string::npos) << version;
    for (const std::string& answer : {info, version}) EXPECT_EQ(answer.find("gloox"), std::string::npos) << answer;
}

TEST_F(GlooxParvimTest, WrongPasswordEndsTheSessionWithAuthenticationFailure) {
    // Login still returns 1, as the password is only checked later on the session's thread; the
    // refusal arrives as a Disconnected event.
    ASSERT_EQ(Login(kAlice, "alice", "not-her-password"), 1);
    Event down;
    ASSERT_TRUE(rec.WaitFor(kAlice, Event::Disconnected, &down));
    EXPECT_EQ(down.n, parvim::kReasonAuthenticationFailed);
    EXPECT_TRUE(rec.WaitFor(kAlice, Event::Ended));
    EXPECT_EQ(rec.Count(kAlice, Event::Connected), 0);
    // A refused password is told by the reason alone and leaves no stream error.
    EXPECT_EQ(lib->GetStreamError(kAlice), parvim::kStreamErrorNone);
}

TEST_F(GlooxParvimTest, TheEndOfTheServerGivesItsReasonAndStreamError) {
    struct Case {
        const char* what;
        enum { Kill, ReplaceSession, Stop } end;
    };
    const Case cases[] = {
        {"killed: the connection vanishes", Case::Kill},
        {"the session is replaced by another sign-in: conflict stream error", Case::ReplaceSession},
        {"stopped: system-shutdown stream error", Case::Stop},
    };
    constexpr int kAliceAgain = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Killing the server ends with the fixture's server being dropped, so the round after it
        // starts a new one.
        if (!server) StartServer(cert);
        Connect(kAlice, "alice");
        std::size_t mark = rec.Mark();
        if (c.end == Case::Kill) {
            server->Kill();
        } else if (c.end == Case::ReplaceSession) {
            // Another handle with the same account and resource: the server lets the newcomer in
            // and closes the older session, which is the one being watched.
            Connect(kAliceAgain, "alice");  // the same full JID
        } else {
            server->Stop();
        }
        Event down;
        ASSERT_TRUE(rec.WaitFor(kAlice, Event::Disconnected, &down, mark));
        char text[64];
        // The result is 0 when the stream ended without a text.
        const int n = lib->GetStreamErrorText(kAlice, text, sizeof text);
        if (c.end == Case::Kill) {
            EXPECT_EQ(down.n, parvim::kReasonIoError);
            EXPECT_EQ(lib->GetStreamError(kAlice), parvim::kStreamErrorNone);
            EXPECT_EQ(n, 0);
        } else if (c.end == Case::ReplaceSession) {
            EXPECT_EQ(down.n, parvim::kReasonStreamError);
            EXPECT_EQ(lib->GetStreamError(kAlice), parvim::kStreamErrorConflict);
            // prosody's text has no language, so every getter falls back to it
            EXPECT_STREQ(text, "Replaced by new connection");
            char tw[64];
            lib->GetStreamErrorTextTw(kAlice, tw, sizeof tw);
            EXPECT_STREQ(tw, text);
        } else if (down.n == parvim::kReasonStreamError) {
            EXPECT_EQ(lib->GetStreamError(kAlice), parvim::kStreamErrorSystemShutdown);
            EXPECT_STREQ(text, "Received SIGTERM");
        } else {
            // prosody drops its last words when its connection is not writable at once as it exits (under
            // load): then the connection just ends
            EXPECT_EQ(down.n, parvim::kReasonIoError);
            EXPECT_EQ(lib->GetStreamError(kAlice), parvim::kStreamErrorNone);
        }
        // The next round uses the same handle, which only becomes free when its session has ended.
        ASSERT_TRUE(rec.WaitFor(kAlice, Event::Ended, nullptr, mark));
        if (c.end == Case::ReplaceSession) {
            // The server is still running after this round and serves the next one, so only the
            // second session's listener has to go.
            lib->ReleaseListener(kAliceAgain);
        } else {
            server.reset();
        }
    }
}

// What a hostile or broken server can write into the stream, with the default limits: 256 levels,
// 8 MiB and 256 attributes on one element.
class GlooxParvimHostileTest : public GlooxParvimTest {
protected:
    using Raw = std::vector<kxtest::TestComponent::RawPart>;
    // Left open, without the closing ">", so that the helpers can add attributes or content. The
    // id lets a test tell this stanza from the pushes around it.
    static constexpr const char* kHead = "<message from='xqutils.localhost' to='alice@localhost/kx' id='hostile'";

    static Raw Deep(std::size_t depth) {
        // The message element is a level itself: Deep(256) is the message with 255 nested elements
        // inside.
        return {{std::string(kHead) + ">"}, {"<a>", depth - 1}, {"</a>", depth - 1}, {"</message>"}};
    }
    static Raw Sized(std::size_t size) {
        const std::string head = std::string(kHead) + "><body>", tail = "</body></message>";
        // The filler is what head and tail leave over, so the whole stanza has exactly `size`
        // bytes. `size` must not be smaller than the two together, or the unsigned subtraction
        // wraps around.
        return {{head}, {"x", size - head.size() - tail.size()}, {tail}};
    }
    // `count` attributes in all on the message element, its own three included
    static Raw Attributes(std::size_t count) { return {{kHead}, {" a{n}=''", count - 3, true}, {"/>"}}; }
    // Puts the bytes into alice's stream as they are, even when they are not well-formed XML,
    // which an ordinary stanza through the server could not do.
    bool Write(const Raw& raw) { return component->SendToClientStream("xqutils", "alice@localhost/kx", raw); }
};

TEST_F(GlooxParvimHostileTest, StanzasBeyondTheLimitsAreDroppedAndTheSessionGoesOn) {
    const std::size_t kMaxBytes = parvim::StreamSettings{}.maxBytes;
    // The names of the cases and the limits they probe assume this default of 8,388,608 bytes; if
    // it changes, they have to change as well.
    ASSERT_EQ(kMaxBytes, std::size_t{8} << 20);
    Connect(kAlice, "alice");
    const struct {
        const char* what;
        Raw raw;
        bool delivered;
    } cases[] = {
        {"45,000 levels deep", Deep(45000), false},
        {"140,000 levels deep in less than 1 MiB (the library's tree recursed off its stack)", Deep(140000), false},
        {"257 levels", Deep(257), false},
        {"256 levels", Deep(256), true},
        {"one byte over 8 MiB", Sized(kMaxBytes + 1), false},
        {"8 MiB", Sized(kMaxBytes), true},
        {"1 MiB and one byte (the limit before rooms' lists outgrew it)", Sized((1u << 20) + 1), true},
        {"100,000 attributes (the bridge's parser took 25 s)", Attributes(100000), false},
        {"257 attributes", Attributes(257), false},
        {"256 attributes", Attributes(256), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t mark = rec.Mark();
        ASSERT_TRUE(Write(c.raw));
        // a push behind it shows that the stream goes on and that the hostile one has been dealt with
        const std::string marker = "<after n='" + std::to_string(++n) + "'/>";
        ASSERT_TRUE(component->Push("xqutils", "alice@localhost/kx", kUtilsNs, marker));
        ASSERT_TRUE(rec.WaitFor(
            [&](const Event& e) { return e.kind == Event::Message && e.b.find(marker) != std::string::npos; }, nullptr,
            mark));
        int hostile = 0;
        std::size_t size = 0;
        // Looks only at events since the mark, as earlier rounds have delivered stanzas with the
        // same id.
        for (std::size_t i = mark; i < rec.Events().size(); ++i) {
            const Event e = rec.Events()[i];
            if (e.kind == Event::Message && Attribute(e.b, "id") == "hostile") {
                ++hostile;
                size = e.b.size();
            }
        }
        EXPECT_EQ(hostile, c.delivered ? 1 : 0);
        if (c.delivered) {
            EXPECT_GT(size, 0u);
        }
    }
    EXPECT_EQ(rec.Count(kAlice, Event::Disconnected), 0);
}

// A reply beyond the limit fails its request at once with a clear error, not by the caller's time-out;
// one from another address than the request went to leaves the request waiting.
TEST_F(GlooxParvimHostileTest, AReplyBeyondTheLimitFailsItsRequestAtOnce) {
    const std::size_t kMaxBytes = parvim::StreamSettings{}.maxBytes;
    Connect(kAlice, "alice");
    // Without this the component's own answer would complete the request before the oversized one
    // is written.
    component->Hold("xqutils", "getTime");
    ASSERT_EQ(lib->SendIq(kAlice, UtilsIq("getTime").c_str(), 1010), 1);
    ASSERT_TRUE(component->WaitForReceived(1, 15000));
    const std::string id = component->Received()[0].id;
    auto reply = [&](const std::string& from) {
        const std::string head = "<iq type='result' id='" + id + "' from='" + from +
                                 "' to='alice@localhost/kx'><getTime><UTC>",
                          tail = "</UTC></getTime></iq>";
        // The filler makes up for the length of `from`, so both replies are one byte over the
        // limit and differ only in their sender.
        return Raw{{head}, {"x", kMaxBytes + 1 - head.size() - tail.size()}, {tail}};
    };
    std::size_t mark = rec.Mark();
    // Right id, but a full JID with a resource where the request went to the bare domain. That is
    // another address, so it must not fail the request.
    ASSERT_TRUE(Write(reply("xqutils.localhost/other")));
    ASSERT_TRUE(component->Push("xqutils", "alice@localhost/kx", kUtilsNs, "<after/>"));
    ASSERT_TRUE(rec.WaitFor([&](const Event& e) { return e.kind == Event::Message && e.b.find("<after/>") != std::string::npos; },
                            nullptr, mark));
    EXPECT_EQ(rec.Count(kAlice, Event::Result), 0) << "not from the addressee";

    ASSERT_TRUE(Write(reply("xqutils.localhost")));
    const Event failed = ResultOf(kAlice, 1010);
    // This error is made on the client's side in place of the dropped reply. It bears the id of
    // the request and names the limit, so the caller can tell it from a refusal by the service.
    EXPECT_EQ(Attribute(failed.a, "type"), "error");
    EXPECT_EQ(Attribute(failed.a, "id"), id);
    EXPECT_NE(failed.a.find("<resource-constraint"), std::string::npos) << failed.a;
    EXPECT_NE(failed.a.find("larger than " + std::to_string(kMaxBytes) + " bytes"), std::string::npos) << failed.a;

    // the service's own answer comes too late and is not delivered again
    component->Release("xqutils", "getTime");
    ASSERT_EQ(lib->SendIq(kAlice, UtilsIq("ping").c_str(), 1011), 1);
    ResultOf(kAlice, 1011);
    // The error for 1010 and the answer to the ping. The held answer was released before the ping
    // went out, so it would have been counted by now.
    EXPECT_EQ(rec.Count(kAlice, Event::Result), 2);
    EXPECT_EQ(rec.Count(kAlice, Event::Disconnected), 0);
}

// Unlike a stanza beyond the limits, which is skipped, broken XML leaves no point from which
// reading could go on. The session therefore ends, and each case signs in afresh.
TEST_F(GlooxParvimHostileTest, AStreamThatIsNotXmlEndsTheSessionWithAParseError) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        // the library's parser waited for the ';' of "& b" for ever
        {"unescaped '&' and '<'", std::string(kHead) + "><body>a & b < c</body></message>"},
        {"text between stanzas", "not xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Connect(kAlice, "alice");
        std::size_t mark = rec.Mark();
        ASSERT_TRUE(Write({{c.bytes}}));
        Event down;
        ASSERT_TRUE(rec.WaitFor(kAlice, Event::Disconnected, &down, mark));
        EXPECT_EQ(down.n, parvim::kReasonParseError);
        ASSERT_TRUE(rec.WaitFor(kAlice, Event::Ended, nullptr, mark));
    }
}

TEST_F(GlooxParvimHostileTest, KeepalivePingsFindAServerThatStoppedAnswering) {
    parvim::StreamSettings settings;
    // Set before signing in, and much shorter than a real client would want, to keep the test
    // quick.
    settings.pingIntervalMs = 200;
    settings.pingTimeoutMs = 3000;
    parvim::SetStreamSettings(settings);
    Connect(kAlice, "alice");

    // a server that answers keeps an idle session: a reply that takes many ping intervals still comes
    component->Delay("xqutils", "getTime", 1500);
    // The delay of 1500 ms spans about seven ping intervals of 200 ms but stays below the time-out
    // of 3000 ms, so neither the idle stream nor the pings may end the session.
    ASSERT_EQ(lib->SendIq(kAlice, UtilsIq("getTime").c_str(), 1050), 1);
    ResultOf(kAlice, 1050);
    EXPECT_EQ(rec.Count(kAlice, Event::Disconnected), 0);
    std::size_t mark = rec.Mark();
    ASSERT_EQ(lib->Logout(kAlice), 1);
    ASSERT_TRUE(rec.WaitFor(kAlice, Event::Ended, nullptr, mark));

    const struct {
        const char* what;
        std::function<void()> silence;
        // Tells whether the silence begins after the sign-in or before it; in the second case the
        // connection has to be given up although no session was ever established.
        bool signedIn;
    } cases[] = {
        // everything behind a stanza that never ends is inside it, the answers to the pings too
        {"a stanza that never ends", [&] { Write({{std::string(kHead) + "><body>never ends"}}); }, true},
        {"the server stops", [&] { server->Pause(); }, true},
        {"the server is silent while signing in", [&] { server->Pause(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!server) StartServer(cert);
        if (c.signedIn) Connect(kAlice, "alice");
        mark = rec.Mark();
        c.silence();
        if (!c.signedIn) {
            // Calls Login itself, because Connect would wait for a Connected event that cannot
            // come from a paused server.
            ASSERT_EQ(Login(kAlice, "alice", "alice-secret"), 1);
        }
        Event down;
        ASSERT_TRUE(rec.WaitFor(kAlice, Event::Disconnected, &down, mark));
        EXPECT_EQ(down.n, parvim::kReasonIoError);
        ASSERT_TRUE(rec.WaitFor(kAlice, Event::Ended, nullptr, mark));
        server->Resume();
        // Each round gets a new server, so nothing left over from the silent one, such as the
        // unfinished stanza, reaches the next.
        server.reset();
    }
}

// gloox's own TLS layer loaded the system's trust store again at every disconnection and never freed
// the last copy: some 3.7 MB a session.
TEST_F(GlooxParvimTest, SignInCyclesKeepTheHeapFlat) {
    auto heap = [] {
        struct mallinfo2 m = mallinfo2();
        // glibc counts large blocks, which it maps separately, in hblkhd and not in uordblks;
        // without the sum a big leaked block could go unseen.
        return m.uordblks + m.hblkhd;
    };
    auto cycle = [&] {
        Connect(kAlice, "alice");
        std::size_t mark = rec.Mark();
        ASSERT_EQ(lib->Logout(kAlice), 1);
        // The session must be over before the heap is measured, or memory still in use would look
        // like a leak.
        ASSERT_TRUE(rec.WaitFor(kAlice, Event::Ended, nullptr, mark));
    };
    for (int i = 0; i < 3; ++i) cycle();  // the trust file's certificates are loaded once, here
    const std::size_t before = heap();
    constexpr int kCycles = 10;
    for (int i = 0; i < kCycles; ++i) cycle();
    const std::size_t after = heap();
    // Allows 100 KiB a cycle, 1,024,000 bytes for the ten, which also has to cover the events the
    // recorder collects. Copies of 3.7 MB a session would come to some 37 MB. The comparison
    // avoids an unsigned wrap when the heap has shrunk.
    EXPECT_LT(after > before ? after - before : 0, std::size_t{kCycles} * 100 * 1024);
}

TEST_F(GlooxParvimTest, ServerCertificatesAreCheckedAgainstTheTrustStore) {
    kxtest::TestCertificate otherHost;
    std::string error;
    // A folder of its own keeps the files of the second certificate apart from those of the
    // fixture's.
    std::filesystem::create_directories(dir.path() + "/other");
    ASSERT_TRUE(kxtest::TestCertificate::Make(dir.path() + "/other", "elsewhere.test", otherHost, &error)) << error;
    struct Case {
        const char* what;
        // In that case the CA is the trusted one and only the name is wrong: the certificate is
        // for elsewhere.test while the client signs in to localhost. This checks the host name
        // apart from the chain.
        bool serverOfOtherHost;
        TlsTrust trust;
        bool connects;
    };
    const Case cases[] = {
        {"the test CA is trusted", false, {cert.caFile, true}, true},
        {"only the system's CAs", false, {"/etc/ssl/certs/ca-certificates.crt", true}, false},
        {"no trust store at all", false, {"", true}, false},
        {"a trusted certificate of another host", true, {otherHost.caFile, true}, false},
        {"verification switched off", false, {"/etc/ssl/certs/ca-certificates.crt", false}, true},
    };
    bool otherRunning = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The server is only replaced when the certificate has to change, which happens before the
        // fourth case and again before the fifth.
        if (c.serverOfOtherHost != otherRunning) {
            StartServer(c.serverOfOtherHost ? otherHost : cert);
            otherRunning = c.serverOfOtherHost;
        }
        SetTlsTrust(c.trust);
        std::size_t mark = rec.Mark();
        ASSERT_EQ(Login(kAlice, "alice", "alice-secret"), 1);
        if (c.connects) {
            ASSERT_TRUE(rec.WaitFor(kAlice, Event::Connected, nullptr, mark));
            // Signing out brings the good cases to a Disconnected event as well, so both kinds
            // share the checks below and differ only in the reason.
            lib->Logout(kAlice);
        }
        Event down;
        ASSERT_TRUE(rec.WaitFor(kAlice, Event::Disconnected, &down, mark));
        EXPECT_EQ(down.n, c.connects ? parvim::kReasonUserDisconnected : parvim::kReasonTlsFailed);
        ASSERT_TRUE(rec.WaitFor(kAlice, Event::Ended, nullptr, mark));
    }
}

// The pattern of the client's bridge: the library's thread registers as logical thread 6, and sends
// dispatched to 6 run on it.
TEST_F(GlooxParvimTest, DispatcherRunsTasksOfThread6OnTheNetworkThread) {
    CTrdDispatcher dispatcher;
    dispatcher.Load();
    // Both hooks are set before signing in, since the start of the session's thread is what
    // triggers the first. They hold a reference to the local dispatcher, so the session has to end
    // before this test returns.
    rec.onStarted = [&](int) { dispatcher.RegThread(LogicalThread::Xmpp, true); };
    rec.onEnded = [&](int) { dispatcher.UnRegThread(LogicalThread::Xmpp); };
    Connect(kAlice, "alice");

    // Atomic because the network thread writes it and the test's thread reads it.
    std::atomic<DWORD> sender{0};
    auto send = [&] {
        sender = GetCurrentThreadId();
        lib->SendIq(kAlice, UtilsIq("getTime").c_str(), 1030);
    };
    EXPECT_NE(DispatchTask(&dispatcher, LogicalThread::Xmpp, send), 0);
    Event started;
    ASSERT_TRUE(rec.WaitFor(kAlice, Event::Started, &started));
    // The reply also shows that the task has run, so the sender's thread id is set when it is read
    // below.
    Event reply = ResultOf(kAlice, 1030);
    EXPECT_EQ(sender.load(), started.thread);
    EXPECT_EQ(reply.thread, started.thread);

    lib->Logout(kAlice);
    ASSERT_TRUE(rec.WaitFor(kAlice, Event::Ended));
    // Once the thread is unregistered, a dispatch to it is turned down with 0 instead of waiting
    // for a thread that is gone.
    EXPECT_EQ(DispatchTask(&dispatcher, LogicalThread::Xmpp, send), 0) << "thread 6 ended with the session";
    dispatcher.Clear();
}

}  // namespace
