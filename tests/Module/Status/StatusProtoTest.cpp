// The presence protocol over the recording XMPP client: the own presence stanza, the subscription
// requests and their replies, and the presences the door reports.
#include "Module/Status/StatusProto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/testing/RecordingVizClient.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/Module/Status/PresenceTexts.h"
#include "tests/support/Text.h"

namespace {

using Kind = RecordingVizClient::Kind;

// Runs the StatusProto module over the recording client: a test calls the interface, then reads
// the sent stanzas or injects answers through viz, while presences reported by the module collect
// in pushed.
class StatusProtoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both types are registered before LoadAll, because loading is what creates the instances
        // that the pointers below are taken from.
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IStatusProto, StatusProto>();
        ModuleRegistry::Instance().LoadAll();
        // The concrete client type is needed here, since SentOfKind, AnswerResult and the Inject
        // methods belong to the recording client and not to IVizClient.
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
        proto = GetModule<IStatusProto>();
        proto->PresenceReceived.Connect(this, &StatusProtoTest::OnPresence);
    }
    void OnPresence(const PresenceItem& item) { pushed.push_back(item); }

    SignedInUser me;
    RecordingVizClient* viz = nullptr;
    IStatusProto* proto = nullptr;
    std::vector<PresenceItem> pushed;
};

// Sends three presences from one DeviceInfo that is changed in between, so network, deviceId and
// system carry over from the first send to the second. Status 3 gives the text away, 1 gives
// available, and 0 gives the unavailable stanza.
TEST_F(StatusProtoTest, TheOwnPresenceCarriesTheDeviceFactsInTheTemplateWithValuesEscaped) {
    DeviceInfo info;
    info.status = 3;
    info.version = u"3.1.7";
    info.firstLogin = true;
    info.network = u"WIFI";
    info.deviceId = u"00-1A-2B-3C-4D-5E";
    info.deviceName = u"kx-desk";
    info.system = u"Debian GNU/Linux 12 (bookworm)";
    proto->SendPresence(info);
    info.firstLogin = false;
    info.status = 1;
    info.deviceName = u"Ann's <PC> & co";
    // Unescaped, the quote would end the attribute and the rest would become markup. Quote and
    // angle brackets turn into entities, while the slash stays as it is.
    info.version = u"1.0'/><evil/>";
    proto->SendPresence(info);
    info.status = 0;
    proto->SendPresence(info);

    const auto sent = viz->SentOfKind(Kind::Presence);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].text, Presence("away", "3.1.7", "localFirstLogin", "WIFI", "00-1A-2B-3C-4D-5E", "kx-desk",
                                     "Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(sent[1].text, Presence("available", "1.0&apos;/&gt;&lt;evil/&gt;", "normal", "WIFI",
                                     "00-1A-2B-3C-4D-5E", "Ann&apos;s &lt;PC&gt; &amp; co",
                                     "Debian GNU/Linux 12 (bookworm)"));
    // Going offline sends the bare stanza: the device facts are still set in info but do not
    // appear.
    EXPECT_EQ(sent[2].text, "<presence type='unavailable'/>");
    info.status = 42;  // a value without a text shows available
    EXPECT_NE(U(StatusProto::PresenceText(info)).find("<show>available</show>"), std::string::npos);
}

TEST_F(StatusProtoTest, SubscriptionsGoToTheSubscriptionServiceAndTheirRepliesListPresences) {
    // Completions collects the replies, the tags and the number of deleted contexts, so a test can
    // see that a request is answered once and its context freed once.
    Completions<SubscribeReply> got;
    proto->Subscribe({u"bob@kx.test", u"o'hara@kx.test"}, got.Fn(), got.New(1));
    const auto iq = viz->LastIq();
    EXPECT_EQ(iq.text, SubscribeIq("<subscribe><user jid='bob@kx.test'/><user jid='o&apos;hara@kx.test'/></subscribe>"));
    EXPECT_EQ(iq.timeoutMs, 20000);
    EXPECT_EQ(iq.sends, 3);
    // Of the five children three become items. The user without a jid and the element named other
    // are skipped, and carol is kept although her JID has no resource.
    ASSERT_TRUE(viz->AnswerResult(iq.id, "<subscribe><user jid='bob@kx.test/kx' show='away'/>"
                                         "<user jid='bob@kx.test/KX_Mobile'/><user jid='carol@kx.test' show='xa'/>"
                                         "<user show='dnd'/><other jid='x@kx.test/kx'/></subscribe>"));
    ASSERT_EQ(got.replies.size(), 1u);
    EXPECT_EQ(got.deleted, 1);
    EXPECT_EQ(got.tags, std::vector<int>{1});
    const SubscribeReply& reply = got.Last();
    EXPECT_EQ(reply.code, 0);
    ASSERT_EQ(reply.items.size(), 3u);  // the item without a JID names nobody
    EXPECT_EQ(U(reply.items[0].jid) + "/" + U(reply.items[0].resource) + " " + std::to_string(reply.items[0].show),
              "bob@kx.test/kx 3");
    EXPECT_EQ(reply.items[1].show, 1);  // no show: available
    EXPECT_EQ(U(reply.items[2].jid) + "|" + U(reply.items[2].resource), "carol@kx.test|");

    // failures: an error reply, a time-out, a disconnection; each answers once with no items
    proto->Subscribe({u"bob@kx.test"}, got.Fn(), got.New(2));
    // The id is read from LastIq after each Subscribe, because an id that has been answered cannot
    // be used for the next request.
    viz->AnswerError(viz->LastIq().id, "<error type='cancel'/>");
    proto->Subscribe({u"bob@kx.test"}, got.Fn(), got.New(3));
    viz->TimeOut(viz->LastIq().id);
    proto->Subscribe({u"bob@kx.test"}, got.Fn(), got.New(4));
    viz->Disconnect(7);
    ASSERT_EQ(got.replies.size(), 4u);
    EXPECT_EQ(got.deleted, 4);
    // Starts at 1, since reply 0 is the successful one from above. The three failures share the
    // code -1, so a caller cannot tell a time-out from an error reply.
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(got.replies[i].code, -1);
        EXPECT_TRUE(got.replies[i].items.empty());
    }
}

TEST_F(StatusProtoTest, UnsubscriptionsAnswerTheCode) {
    Completions<int> got;
    proto->UnSubscribe({u"bob@kx.test"}, got.Fn(), got.New());
    EXPECT_EQ(viz->LastIq().text, SubscribeIq("<unSubscribe><user jid='bob@kx.test'/></unSubscribe>"));
    // An empty result body still counts as success: the reply is the bare code 0, and an error
    // reply gives -1.
    viz->AnswerResult(viz->LastIq().id, "");
    proto->UnSubscribe({u"bob@kx.test"}, got.Fn(), got.New());
    viz->AnswerError(viz->LastIq().id, "<error type='cancel'/>");
    EXPECT_EQ(got.replies, (std::vector<int>{0, -1}));
    EXPECT_EQ(got.deleted, 2);
}

TEST_F(StatusProtoTest, PresencesOfWatchedUsersBecomeItemsWithTheirShowValues) {
    // The number passed with the presence is translated: 2 is reported as show 3, 5 as 0 and 4 as
    // 4.
    viz->InjectPresence(u"bob@kx.test", u"kx", 2, u"<presence><show>away</show></presence>");
    viz->InjectPresence(u"bob@kx.test", u"KX_Mobile", 5, u"<presence type='unavailable'/>");
    // This stanza has no show element but is reported with 4, so the value comes from the number
    // and not from the XML.
    viz->InjectPresence(u"me@kx.test", u"KX_Mobile", 4, u"<presence/>");
    // not counted: a probe or subscription request, another server's user, a service
    viz->InjectPresence(u"bob@kx.test", u"kx", 0, u"<presence type='subscribe'/>");
    viz->InjectPresence(u"eve@evil.test", u"kx", 1, u"<presence/>");
    viz->InjectPresence(u"xqsubscribe.kx.test", u"", 1, u"<presence/>");
    // Three of the six injected presences arrive, in the order of their injection, so the indexes
    // below match the first three calls.
    ASSERT_EQ(pushed.size(), 3u);
    EXPECT_EQ(U(pushed[0].jid) + "/" + U(pushed[0].resource) + " " + std::to_string(pushed[0].show), "bob@kx.test/kx 3");
    EXPECT_EQ(pushed[1].show, 0);
    EXPECT_EQ(pushed[2].show, 4);
}

}  // namespace
