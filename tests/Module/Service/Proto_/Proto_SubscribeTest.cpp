// The subscription service's protocol over the recording XMPP client: the own presence, every request's
// text, the replies and the pushed presences.
#include "Module/Service/Proto_/Proto_Subscribe.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/testing/RecordingVizClient.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/Module/Status/PresenceTexts.h"
#include "tests/support/Text.h"

namespace {

using Kind = RecordingVizClient::Kind;

// Puts one presence on a line as "jid/resource show type version". Empty fields keep their
// separating spaces, so a presence without client information ends in two spaces.
std::string Item(const ClientPresenceItem& i) {
    return U(i.jid) + "/" + U(i.resource) + " " + U(i.show) + " " + U(i.clientType) + " " + U(i.clientVersion);
}

// Holds one pushed presence as plain strings. The defaulted comparison lets a whole vector be
// checked at once, order and count included.
struct Pushed {
    std::string jid, resource, show, type, version;
    bool operator==(const Pushed&) const = default;
};

// Connects the real subscription module to the recording client. Requests are answered by hand
// through viz and come back through callbacks, while pushed presences arrive through the signal
// and collect in pushed.
class Proto_SubscribeTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_Subscribe, CProto_Subscribe>();
        // Both modules must be registered by now; the pointers below are fetched from what this
        // loads.
        ModuleRegistry::Instance().LoadAll();
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
        proto = GetModule<IProto_Subscribe>();
        proto->PresenceReceived.Connect(this, &Proto_SubscribeTest::OnPresence);
    }
    void OnPresence(const CString& jid, const CString& resource, const CString& show, const CString& type,
                    const CString& version) {
        pushed.push_back(Pushed{U(jid), U(resource), U(show), U(type), U(version)});
    }

    SignedInUser me;
    RecordingVizClient* viz = nullptr;
    IProto_Subscribe* proto = nullptr;
    std::vector<Pushed> pushed;
};

TEST_F(Proto_SubscribeTest, TheOwnPresenceFollowsItsLinesWithValuesEscaped) {
    // The layout is compared character by character: six tabs around the outer element, and the
    // same six plus three spaces before each inner one.
    const std::string six = "\t\t\t\t\t\t", inner = six + "   ";
    // The arguments are show, features, status and version. Escaping is checked in the version,
    // where 3.1'7 becomes 3.1&apos;7, and in a feature, where a<b becomes a&lt;b.
    EXPECT_EQ(U(CProto_Subscribe::PresenceText(u"away", {u"urn:xmpp:receipts", u"a<b"}, u"localFirstLogin", u"3.1'7")),
              six + "<presence>" + inner + "<priority>0</priority>" + inner + "<show>away</show>" + inner +
                  "<xqExtension xmlns='http://www.kestrix.net/viz/client-info'>" + inner + "<tnType>windows</tnType>" +
                  inner + "<tnVersion>3.1&apos;7</tnVersion>" + inner + "<tnStatus>localFirstLogin</tnStatus>" + inner +
                  "<features><feature>urn:xmpp:receipts</feature><feature>a&lt;b</feature></features>" + inner +
                  "</xqExtension>" + six + "</presence>");
    // Without features the element stays, only empty.
    EXPECT_NE(U(CProto_Subscribe::PresenceText(u"dnd", {}, u"normal", u"1")).find("<features></features>"),
              std::string::npos);

    // Going unavailable uses a short form of its own: the feature and the status passed here do
    // not appear in the text.
    proto->SendPresence(u"unavailable", {u"urn:xmpp:receipts"}, u"localFirstLogin");
    proto->SendPresence(u"chat", {}, u"normal");
    const auto sent = viz->SentOfKind(Kind::Presence);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].text, "<presence type='unavailable'/>");
    // Only the show element is looked for, since SendPresence takes no version and the full text
    // contains one that this test does not supply.
    EXPECT_NE(sent[1].text.find("<show>chat</show>"), std::string::npos);
}

TEST_F(Proto_SubscribeTest, EachRequestGoesToTheServiceWithItsItems) {
    Completions<ClientPresenceReply> got;
    // The apostrophe in the second name has to be escaped, as it would otherwise end the
    // single-quoted attribute in each request that lists users.
    const std::vector<CString> users = {u"bob@kx.test", u"o'hara@kx.test"};
    const std::vector<CString> rooms = {u"r1@xqconference.kx.test"};
    // Each body is only the inner part; SubscribeIq puts the envelope around it. Rooms and users
    // are named by jid when subscribing but by username when asking for presences, and only the
    // user subscription asks for client information. The lambdas capture by reference, so the
    // lists and got must outlive the loop.
    const struct {
        const char* name;
        std::function<void()> send;
        const char* body;
    } cases[] = {
        {"rooms", [&] { proto->SubscribeRoom(rooms, got.Fn(), got.New()); },
         "<subscribe><chatRoom jid='r1@xqconference.kx.test'/></subscribe>"},
        {"users", [&] { proto->SubscribeUsers(users, got.Fn(), got.New()); },
         "<subscribe withClientInfo='true'><user jid='bob@kx.test'/><user jid='o&apos;hara@kx.test'/></subscribe>"},
        {"top contacts", [&] { proto->SubscribeTopContacts(got.Fn(), got.New()); },
         "<subscribe><topContacts/></subscribe>"},
        {"unsubscribe", [&] { proto->UnSubscribeUsers(users, got.Fn(), got.New()); },
         "<unSubscribe><user jid='bob@kx.test'/><user jid='o&apos;hara@kx.test'/></unSubscribe>"},
        {"room presences", [&] { proto->GetRoomPresences(rooms, got.Fn(), got.New()); },
         "<getPresences><chatRoom username='r1@xqconference.kx.test'/></getPresences>"},
        {"user presences", [&] { proto->GetUserPresences(users, got.Fn(), got.New()); },
         "<getPresences><user username='bob@kx.test'/><user username='o&apos;hara@kx.test'/></getPresences>"},
        {"empty room presences", [&] { proto->GetRoomPresences({}, got.Fn(), got.New()); },
         "<getPresences></getPresences>"},
        {"top contact presences", [&] { proto->GetTopContactPresences(got.Fn(), got.New()); },
         "<getPresences><topContacts/></getPresences>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty table, the size check below proves that the call sent exactly one
        // message.
        viz->ClearSent();
        c.send();
        ASSERT_EQ(viz->SentTable().size(), 1u);
        EXPECT_EQ(viz->LastIq().text, SubscribeIq(c.body));
        EXPECT_EQ(viz->LastIq().timeoutMs, 20000);
        EXPECT_EQ(viz->LastIq().sends, 3);
    }
    // Nothing has been answered yet, so these requests are still open and every reply counted
    // further down comes from the empty lists.
    EXPECT_TRUE(got.replies.empty());

    // empty lists of the three list requests send nothing and answer at once
    viz->ClearSent();
    // Asking for the presences of no rooms did send a message above; these three calls with empty
    // lists do not. The replies are checked without any answer from the client, so they must
    // arrive during the call.
    proto->SubscribeRoom({}, got.Fn(), got.New());
    proto->SubscribeUsers({}, got.Fn(), got.New());
    proto->UnSubscribeUsers({}, got.Fn(), got.New());
    EXPECT_TRUE(viz->SentTable().empty());
    ASSERT_EQ(got.replies.size(), 3u);
    // The object handed over with each callback is released on this path too, not only after a
    // real answer.
    EXPECT_EQ(got.deleted, 3);
    for (const auto& r : got.replies) EXPECT_TRUE(r.code == 0 && r.items.empty());
}

TEST_F(Proto_SubscribeTest, RepliesListPresencesWithTheirOwnClientInformation) {
    // One collector serves all five requests. Each is answered before the next is sent, so the
    // replies stand in request order and can be checked by index.
    Completions<ClientPresenceReply> got;
    proto->SubscribeUsers({u"bob@kx.test"}, got.Fn(), got.New());
    viz->AnswerResult(viz->LastIq().id,
                      "<subscribe><user jid='bob@kx.test/kx' show='away'><xqExtension xmlns='x'><tnType>windows</tnType>"
                      "<tnVersion>3.1</tnVersion></xqExtension></user>"
                      "<user jid='bob@kx.test/KX_Mobile'/><user show='dnd'/><chatRoom jid='r@c'/></subscribe>");
    // The answer names carol although bob was asked for: the items are taken from the reply and
    // not matched against the request.
    proto->GetUserPresences({u"bob@kx.test"}, got.Fn(), got.New());
    viz->AnswerResult(viz->LastIq().id, "<getPresences><user jid='carol@kx.test/kx' show='xa'/></getPresences>");
    proto->GetUserPresences({u"bob@kx.test"}, got.Fn(), got.New());
    viz->AnswerResult(viz->LastIq().id, "<subscribe><user jid='carol@kx.test/kx'/></subscribe>");  // wrong element
    proto->UnSubscribeUsers({u"bob@kx.test"}, got.Fn(), got.New());
    viz->AnswerResult(viz->LastIq().id, "<unSubscribe><user jid='carol@kx.test/kx'/></unSubscribe>");
    proto->SubscribeTopContacts(got.Fn(), got.New());
    // A time-out ends in code -1, the same as the answer with the wrong element.
    viz->TimeOut(viz->LastIq().id);

    ASSERT_EQ(got.replies.size(), 5u);
    EXPECT_EQ(got.deleted, 5);
    // Of the four elements in the first answer two remain: the user without a JID and the chat
    // room are both left out.
    ASSERT_EQ(got.replies[0].items.size(), 2u);  // the user without a JID names nobody
    EXPECT_EQ(Item(got.replies[0].items[0]), "bob@kx.test/kx away windows 3.1");
    // With no show given the text is "available". The two trailing spaces are the empty type and
    // version, which must not be carried over from the user before.
    EXPECT_EQ(Item(got.replies[0].items[1]), "bob@kx.test/KX_Mobile available  ") << "not the previous user's";
    EXPECT_EQ(got.replies[1].code, 0);
    ASSERT_EQ(got.replies[1].items.size(), 1u);
    EXPECT_EQ(Item(got.replies[1].items[0]), "carol@kx.test/kx xa  ");
    EXPECT_EQ(got.replies[2].code, -1);
    EXPECT_EQ(got.replies[3].code, 0);
    EXPECT_TRUE(got.replies[3].items.empty()) << "an unsubscription answers its code only";
    EXPECT_EQ(got.replies[4].code, -1);
}

TEST_F(Proto_SubscribeTest, PushedPresencesCarryTheirClientInformation) {
    viz->InjectPresence(u"bob@kx.test", u"kx", 2,
                        u"<presence from='bob@kx.test/kx'><show>away</show><xqExtension xmlns='x'>"
                        u"<tnType>windows</tnType><tnVersion>3.1</tnVersion></xqExtension></presence>");
    // Type and version are expected to be empty although the same resource has just reported
    // windows 3.1, so nothing is remembered between presences.
    viz->InjectPresence(u"bob@kx.test", u"kx", 5, u"<presence type='unavailable'/>");
    // The text cannot be parsed, yet the presence is still passed on: address and resource come
    // from the arguments, and only the client information is empty.
    viz->InjectPresence(u"bob@kx.test", u"phone", 3, u"not xml <<");
    // not taken: another server's user, a subscription request
    viz->InjectPresence(u"eve@evil.test", u"kx", 1, u"<presence/>");
    // The user is the same as in the accepted presences, so it is being a subscription request
    // that keeps this one out.
    viz->InjectPresence(u"bob@kx.test", u"kx", 0, u"<presence type='subscribe'/>");
    // Five presences were injected and three are expected, in the order they came.
    EXPECT_EQ(pushed, (std::vector<Pushed>{{"bob@kx.test", "kx", "away", "windows", "3.1"},
                                           {"bob@kx.test", "kx", "unavailable", "", ""},
                                           {"bob@kx.test", "phone", "chat", "", ""}}));
}

}  // namespace
