// The remote-assistance protocol over the recording XMPP client: the five message texts with their
// addresses and escaping, and the peer's requests answered, handed on or dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Proto_/Proto_RemoteAssist.h"
#include "Module/testing/RecordingVizClient.h"
#include "common/Utility/VizDefine.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using Kind = RecordingVizClient::Kind;
using Strings = std::vector<std::string>;

// As it goes on the wire (a copy of VizDefine's global would be empty where the static libraries start
// this file's globals before VizDefine's).
const std::string kNs = "http://www.kestrix.net/viz/client/remoteassist";

// Runs the real protocol module against a recording client. What the module sends is read back
// from viz, and what it reports through its five signals is turned into one line of text each in
// events, so both directions are compared as plain strings.
class Proto_RemoteAssistTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registering the recorder under IVizClient makes the module's sends land in its table.
        // Both registrations come before LoadAll, and the two pointers are fetched only after it.
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_RemoteAssist, CProto_RemoteAssist>();
        ModuleRegistry::Instance().LoadAll();
        // Taken as the concrete recorder, because the tests need its injecting and answering calls
        // as well as the client interface.
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
        proto = GetModule<IProto_RemoteAssist>();
        proto->RequestReceived.Connect(this, &Proto_RemoteAssistTest::OnRequest);
        proto->AcceptReceived.Connect(this, &Proto_RemoteAssistTest::OnAccept);
        proto->RefuseReceived.Connect(this, &Proto_RemoteAssistTest::OnRefuse);
        proto->CancelReceived.Connect(this, &Proto_RemoteAssistTest::OnCancel);
        proto->InRemoteAssistReceived.Connect(this, &Proto_RemoteAssistTest::OnBusy);
    }
    // The handled flag the module left for one request from `from`.
    int Inject(const std::string& from, const std::string& payload, const std::string& ns = kNs) {
        // The namespace is used twice, as the argument and inside the text, so the two agree. The
        // id r1 and both addresses are fixed by this template or the caller, which lets the tests
        // spell out the expected answer. The payload is inserted as it stands, so it must already
        // be well-formed XML.
        return viz->InjectIqRequest(W(ns), "<iq type='set' id='r1' from='" + from + "' to='me@kx.test/kx'>" +
                                               "<xqExtension xmlns='" + ns + "'>" + payload + "</xqExtension></iq>");
    }
    // Reading also empties the table, so a second call sees only what was sent in between. Each
    // row ends in a newline; a second answer would therefore break a comparison with a single
    // expected one.
    std::string Texts(Kind kind) {
        std::string all;
        for (const auto& row : viz->SentOfKind(kind)) all += row.text + "\n";
        viz->ClearSent();
        return all;
    }

    void OnRequest(const RemoteAssistRequest& r) {
        events.push_back("request " + U(r.userId) + "|" + U(r.type) + "|" + U(r.unused) + "|" + U(r.idCode));
    }
    void OnAccept(const RemoteAssistRequest& r) {
        events.push_back("accept " + U(r.userId) + "|" + U(r.type) + "|" + U(r.unused) + "|" + U(r.idCode));
    }
    void OnRefuse(const CString& peer, const CString& type) { events.push_back("refuse " + U(peer) + "|" + U(type)); }
    void OnCancel(const CString& peer, const CString& type) { events.push_back("cancel " + U(peer) + "|" + U(type)); }
    void OnBusy(const CString& peer) { events.push_back("busy " + U(peer)); }

    SignedInUser me;
    RecordingVizClient* viz = nullptr;
    IProto_RemoteAssist* proto = nullptr;
    Strings events;
};

// The calls mix a bare address, one ending in /KX_Mobile and one ending in /kx; all must come out
// addressed to /kx, so a given resource is replaced and not added to.
TEST_F(Proto_RemoteAssistTest, FiveMessagesGoToThePeersDesktopWithEscapedValues) {
    // The second argument is 1 here and 0 in the later request, yet both expect the same text: it
    // does not reach the message.
    proto->ReqRemoteAssist(u"bob@kx.test", 1, u"");
    proto->AcceptRemoteAssist(u"bob@kx.test/KX_Mobile", u"ignored", u"123456789");
    proto->RefuseRemoteAssist(u"bob@kx.test", u"");
    proto->CancelRemoteAssist(u"bob@kx.test/kx", u"5");
    proto->InRemoteAssist(u"bob@kx.test");
    proto->ReqRemoteAssist(u"bob@kx.test/kx", 0, u"");
    // Outside text in the values stays text.
    proto->CancelRemoteAssist(u"o'neil&<x>@kx.test", u"'/><evil/>");
    // Shared by the first six messages. The seventh goes to another address and is written out in
    // full.
    const std::string head = "<iq type='set' to='bob@kx.test/kx'><xqExtension xmlns='" + kNs + "'>";
    const std::string tail = "</xqExtension></iq>";
    const Strings expected = {
        head + "<reqRemoteAssist><userId>me@kx.test</userId><idCode></idCode></reqRemoteAssist>" + tail,
        head + "<acceptRemoteAssist><userId>me@kx.test</userId><idCode>123456789</idCode></acceptRemoteAssist>" + tail,
        head + "<refuseRemoteAssist type=''><userId>me@kx.test</userId></refuseRemoteAssist>" + tail,
        head + "<cancelRemoteAssist type='5'><userId>me@kx.test</userId></cancelRemoteAssist>" + tail,
        head + "<InRemoteAssist ><userId>me@kx.test</userId></InRemoteAssist>" + tail,
        head + "<reqRemoteAssist><userId>me@kx.test</userId><idCode></idCode></reqRemoteAssist>" + tail,
        "<iq type='set' to='o&apos;neil&amp;&lt;x&gt;@kx.test/kx'><xqExtension xmlns='" + kNs +
            "'><cancelRemoteAssist type='&apos;/&gt;&lt;evil/&gt;'><userId>me@kx.test</userId></cancelRemoteAssist>" +
            tail,
    };
    const auto sent = viz->SentTable();
    // Stops the test on a different count, since the loop uses the same index for both lists.
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].kind, Kind::Iq);
        EXPECT_EQ(sent[i].text, expected[i]);
        EXPECT_EQ(sent[i].timeoutMs, 20000);
        EXPECT_EQ(sent[i].sends, 3);
    }
    // Replies, errors and time-outs are taken and change nothing.
    EXPECT_TRUE(viz->AnswerError(sent[0].id, "<error type='cancel'/>"));
    EXPECT_TRUE(viz->AnswerResult(sent[1].id, ""));
    EXPECT_TRUE(viz->TimeOut(sent[2].id));
    EXPECT_TRUE(events.empty());
    // The table is read again because sent is a copy taken earlier; an unchanged count shows that
    // none of the three outcomes caused another message.
    EXPECT_EQ(viz->SentTable().size(), expected.size());
}

TEST_F(Proto_RemoteAssistTest, EachOperationIsAnsweredWithAnEmptyResultAndHandedOnAsFromItsSender) {
    struct Case {
        std::string payload, event;
    };
    const std::vector<Case> cases = {
        {"<reqRemoteAssist><userId>bob@kx.test</userId><idCode></idCode></reqRemoteAssist>", "request bob@kx.test|||"},
        {"<acceptRemoteAssist type='x'><userId>bob@kx.test</userId><idCode>42</idCode></acceptRemoteAssist>",
         "accept bob@kx.test|x||42"},
        {"<refuseRemoteAssist type='busy'><userId>bob@kx.test</userId></refuseRemoteAssist>",
         "refuse bob@kx.test|busy"},
        // Missing type, missing children: empty texts.
        {"<cancelRemoteAssist><userId>bob@kx.test</userId></cancelRemoteAssist>", "cancel bob@kx.test|"},
        {"<acceptRemoteAssist/>", "accept bob@kx.test|||"},
        // Without userId the peer is still the sender; letter case of a JID does not matter.
        {"<InRemoteAssist/>", "busy bob@kx.test"},
        {"<cancelRemoteAssist type='3'><userId>Bob@KX.test</userId></cancelRemoteAssist>", "cancel bob@kx.test|3"},
    };
    for (const Case& c : cases) {
        // Each case starts with no events, and Texts clears the sent table below, so one case
        // cannot satisfy the next.
        events.clear();
        EXPECT_EQ(Inject("bob@kx.test/kx", c.payload), 1) << c.payload;
        // The whole list is compared, so a request reported twice fails too. The peer appears
        // without its /kx resource.
        EXPECT_EQ(events, Strings{c.event}) << c.payload;
        // The answer swaps the two addresses, repeats the id r1 and has an empty extension
        // whatever the operation was. Tabs and double spaces are part of the compared text.
        EXPECT_EQ(Texts(Kind::Xml),
                  "<iq to='bob@kx.test/kx'  from='me@kx.test/kx'  type='result' id='r1'>\t\t\t"
                  "<xqExtension xmlns='" +
                      kNs + "'></xqExtension></iq>\n")
            << c.payload;
    }
}

TEST_F(Proto_RemoteAssistTest, ForgedUnknownAndForeignRequests) {
    // A userId naming someone else than the sender: refused, never handed on.
    EXPECT_EQ(Inject("mallory@kx.test/kx", "<reqRemoteAssist><userId>bob@kx.test</userId></reqRemoteAssist>"), 1);
    // The refused request also returned 1: the flag means the module took the request, not that it
    // accepted it.
    EXPECT_TRUE(events.empty());
    // Kept in a variable because Texts empties the table, which the emptiness checks further down
    // rely on.
    const std::string refused = Texts(Kind::Xml);
    // Only the start of the error is matched, up to the name of the condition; what follows it is
    // left open.
    EXPECT_NE(refused.find("to='mallory@kx.test/kx'  from='me@kx.test/kx'  type='error' id='r1'><error type='cancel'>"
                           "<not-acceptable"),
              std::string::npos)
        << refused;
    // An unknown operation of the namespace: taken, and no answer at all.
    EXPECT_EQ(Inject("bob@kx.test/kx", "<pingRemoteAssist><userId>bob@kx.test</userId></pingRemoteAssist>"), 1);
    EXPECT_TRUE(viz->SentTable().empty());
    // Another namespace is left to its owner.
    EXPECT_EQ(Inject("bob@kx.test/kx", "<reqRemoteAssist/>", U(VizDefine::kNsOnlineFile)), 0);
    // Here the flag is 0, unlike the unknown operation above, which was taken silently with 1.
    EXPECT_TRUE(viz->SentTable().empty());
    EXPECT_TRUE(events.empty());
}

}  // namespace
