// The call service's protocol module against the recording XMPP client: the four requests' texts,
// time-outs and sends; their replies read into the records, each completed once with its context gone;
// the SIP account push taken only from the call service and only as the first event element.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/Proto_Call.h"
#include "Module/testing/RecordingVizClient.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

// Serves both the expected requests and the default of Push, so a case that passes another
// namespace differs from an accepted push in that one respect.
constexpr const char* kNsCti = "http://www.kestrix.net/viz/cti";

// Google Test builds a new fixture object for each test, so the list of pushes starts empty every
// time. The tests play the server themselves: they send through proto, read what the client
// recorded, and answer through viz by the request's id.
class Proto_CallTest : public ::testing::Test {
protected:
    // Both registrations must come before LoadAll, and the two pointers are fetched after it. The
    // client is taken as its concrete type because the tests need its recording and answering
    // methods, while the module is used through its interface alone.
    void SetUp() override {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_Call, CProto_Call>();
        ModuleRegistry::Instance().LoadAll();
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
        proto = GetModule<IProto_Call>();
        proto->SipAccountPushed.Connect(this, &Proto_CallTest::OnPushed);
    }
    void OnPushed(const SipAccountInfo& info) { pushes.push_back(info); }
    // Wraps the given event elements in one xqEvent. The return value is the client's own and is
    // true for ignored pushes too, so whether a push was accepted must be judged by the size of
    // pushes.
    bool Push(const std::string& from, const std::string& events, const std::string& ns = kNsCti) {
        return viz->InjectMessage("<message from='" + from + "' to='me@kx.test/kx'><xqEvent xmlns='" + ns + "'>" +
                                  events + "</xqEvent></message>");
    }

    // Being a member, the user exists before SetUp runs and loads the modules.
    SignedInUser user;
    // This pointer and proto are borrowed from the registry; the fixture never deletes them.
    RecordingVizClient* viz = nullptr;
    IProto_Call* proto = nullptr;
    std::vector<SipAccountInfo> pushes;
};

TEST_F(Proto_CallTest, RequestsGoToTheCallServiceWithValuesEscaped) {
    // No case in this test injects a reply and nothing is read from results; it merely supplies
    // the completion argument. The lambdas capture it by reference, so it has to be declared
    // before the table.
    Completions<CtiResult> results;
    // The values carry characters with a meaning in XML: c<1>&' has to arrive as
    // c&lt;1&gt;&amp;&apos;. The server call's number even tries to close its own element and must
    // stay plain text. A recording request names its call by id or by serial number, and the one
    // left empty is still sent as an empty element.
    const struct {
        const char* name;
        std::function<void()> send;
        std::string body;
        int sends;
    } cases[] = {
        {"privacy config", [&] { proto->GetPrivacyConfig(results.Fn(), nullptr); }, "<getPrivacyConfig />", 3},
        {"start recording by call",
         [&] { proto->StartCallRecord(u"c<1>&'", u"", results.Fn(), nullptr); },
         "<startCallRecord><callId>c&lt;1&gt;&amp;&apos;</callId><serialNumber></serialNumber></startCallRecord>", 1},
        {"stop recording by serial number",
         [&] { proto->StopCallRecord(u"", u"77\"", results.Fn(), nullptr); },
         "<stopCallRecord><callId></callId><serialNumber>77&quot;</serialNumber></stopCallRecord>", 1},
        {"server call", [&] { proto->MakeServerCall(u"</callNumber><x>", results.Fn(), nullptr); },
         "<makeCall><callNumber>&lt;/callNumber&gt;&lt;x&gt;</callNumber></makeCall>", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        // The whole text is compared, so the order of the children and the space in a tag such as
        // getPrivacyConfig count as well.
        EXPECT_EQ(viz->LastIq().text, SignedInUser::Iq("cti", kNsCti, c.body));
        EXPECT_EQ(viz->LastIq().timeoutMs, 20000);
        EXPECT_EQ(viz->LastIq().sends, c.sends);
    }
}

// Runs one request through the ways it can end: status 0 is a result, 1 a time-out, 2 a lost
// connection and 4 an error reply. Code and text are filled from the details of an error reply and
// otherwise stay 0 and empty.
TEST_F(Proto_CallTest, RecordingRepliesGiveTheirStatusOnceAndDeleteTheirContexts) {
    Completions<CtiResult> got;
    struct Case {
        const char* name;
        // Receives the id of the request just sent and returns whether the client could deliver
        // the ending.
        std::function<bool(int id)> answer;
        int status, code;
        const char* text;
    };
    const Case cases[] = {
        {"result", [&](int id) { return viz->AnswerResult(id, "<startCallRecord/>"); }, 0, 0, ""},
        {"time-out", [&](int id) { return viz->TimeOut(id); }, 1, 0, ""},
        {"disconnected", [&](int id) {
             // Losing the connection ends the waiting request without naming its id. The client is
             // connected again at once, because the following cases send on the same client.
             viz->Disconnect(1);
             viz->Connect(u"me@kx.test/kx");
             return true;
         }, 2, 0, ""},
        {"error reply", [&](int id) {
             return viz->AnswerError(id, "<error type='cancel'><code>603</code><text>busy line</text></error>");
         }, 4, 603, "busy line"},
        {"error reply without details", [&](int id) { return viz->AnswerError(id, "<error type='cancel'/>"); }, 4, 0, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The context is created with the old n, and n is raised after the answer. In the third
        // case the context is number 2, and afterwards three replies and three deletions are
        // expected, which would expose a second completion as well as a missing one.
        proto->StartCallRecord(u"cid-1", u"", got.Fn(), got.New(n));
        ASSERT_TRUE(c.answer(viz->LastIq().id));
        ++n;
        ASSERT_EQ(got.replies.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(got.deleted, n);
        EXPECT_EQ(got.Last().status, c.status);
        EXPECT_EQ(got.Last().code, c.code);
        EXPECT_EQ(U(got.Last().text), c.text);
    }
    // The last request was already answered by an error, so a late time-out finds no request and
    // must not add a reply.
    EXPECT_FALSE(viz->TimeOut(viz->LastIq().id)) << "nothing waits any more";
    EXPECT_EQ(got.replies.size(), static_cast<std::size_t>(n));
}

TEST_F(Proto_CallTest, PrivacyConfigAndServerCallRepliesAreRead) {
    Completions<PrivacyConfig> config;
    proto->GetPrivacyConfig(config.Fn(), config.New());
    // Leaves out countryCallLimitEnabled, which must then read as an empty text. The city limit's
    // "yes" is kept as text, whereas isExtCallLimitEnabled becomes a bool that is true for the
    // exact text "true".
    ASSERT_TRUE(viz->AnswerResult(
        viz->LastIq().id,
        "<getPrivacyConfig><isExtCallLimitEnabled>true</isExtCallLimitEnabled><availableMinute>30</availableMinute>"
        "<cityCallLimitEnabled>yes</cityCallLimitEnabled><cityAvailableMinute>5</cityAvailableMinute>"
        "<internationalAvailableMinute>7</internationalAvailableMinute></getPrivacyConfig>"));
    proto->GetPrivacyConfig(config.Fn(), config.New());
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id,
                                  "<getPrivacyConfig><isExtCallLimitEnabled>TRUE</isExtCallLimitEnabled></getPrivacyConfig>"));
    proto->GetPrivacyConfig(config.Fn(), config.New());
    ASSERT_TRUE(viz->AnswerError(viz->LastIq().id, "<error type='cancel'/>"));
    // The replies are indexed in the order of the requests, so the count has to be right before
    // any of them is read.
    ASSERT_EQ(config.replies.size(), 3u);
    EXPECT_EQ(config.deleted, 3);
    const PrivacyConfig& a = config.replies[0];
    EXPECT_EQ(a.code, 0);
    EXPECT_TRUE(a.isExtCallLimitEnabled);
    EXPECT_EQ(a.availableMinute, 30);
    EXPECT_EQ(U(a.cityCallLimitEnabled), "yes");
    EXPECT_EQ(a.cityAvailableMinute, 5);
    EXPECT_EQ(U(a.countryCallLimitEnabled), "");
    EXPECT_EQ(a.internationalAvailableMinute, 7);
    EXPECT_EQ(config.replies[1].code, 0);
    EXPECT_FALSE(config.replies[1].isExtCallLimitEnabled) << "the comparison is exact";
    EXPECT_EQ(config.replies[2].code, -1);

    // Only the error reply gives flag 0 and a text here. A time-out and a result both give flag 1,
    // so a caller cannot tell those two apart by the flag.
    Completions<ServerCallResult> call;
    proto->MakeServerCall(u"8002", call.Fn(), call.New());
    ASSERT_TRUE(viz->AnswerError(viz->LastIq().id, "<error type='cancel'><text>no such number</text></error>"));
    proto->MakeServerCall(u"8002", call.Fn(), call.New());
    ASSERT_TRUE(viz->TimeOut(viz->LastIq().id));
    proto->MakeServerCall(u"8002", call.Fn(), call.New());
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id, "<makeCall/>"));
    ASSERT_EQ(call.replies.size(), 3u);
    EXPECT_EQ(call.deleted, 3);
    EXPECT_EQ(call.replies[0].flag, 0);
    EXPECT_EQ(U(call.replies[0].text), "no such number");
    EXPECT_EQ(call.replies[1].flag, 1) << "a time-out is no error reply";
    EXPECT_EQ(call.replies[2].flag, 1);
}

TEST_F(Proto_CallTest, TheSipAccountPushIsTakenFromTheCallServiceOnly) {
    // The password's entity must be decoded to p&w. The server list h1;h2 is handed on unsplit,
    // and the video switch stays a text instead of becoming a bool.
    const std::string update =
        "<updatePrivacySipConfig><sipAccount>8001</sipAccount><password>p&amp;w</password><sbcServer>h1;h2</sbcServer>"
        "<conferenceVideoEnabled>true</conferenceVideoEnabled></updatePrivacySipConfig>";
    ASSERT_TRUE(Push("cti.kx.test", update));
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(U(pushes[0].sipAccount), "8001");
    EXPECT_EQ(U(pushes[0].password), "p&w");
    EXPECT_EQ(U(pushes[0].sbcServer), "h1;h2");
    EXPECT_EQ(U(pushes[0].conferenceVideoEnabled), "true");
    EXPECT_EQ(U(pushes[0].authAccount), "") << "an absent child is an empty text";

    // The first three rows change the sender or the namespace of the accepted push, the last two
    // its event elements. The fourth still contains the full update, but behind another element,
    // so it must not be looked for further along.
    const struct {
        const char* name;
        std::string from, events, ns;
    } ignored[] = {
        {"another sender", "mallory@kx.test/kx", update, kNsCti},
        {"another domain's call service", "cti.evil.test", update, kNsCti},
        {"another namespace", "cti.kx.test", update, "http://www.kestrix.net/viz/privacy"},
        {"the second event element", "cti.kx.test", "<conferenceOver/>" + update, kNsCti},
        {"another event", "cti.kx.test", "<conferenceOver/>", kNsCti},
    };
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Push(c.from, c.events, c.ns));
        // The one push accepted above is the baseline, so an ignored push leaves the count at 1
        // and not at 0.
        EXPECT_EQ(pushes.size(), 1u);
    }
}

}  // namespace
