// The session's protocol module against the recording XMPP client (IQs) and the scripted HTTP transport
// (the account query).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/Proto_UserSession.h"
#include "Module/testing/RecordingVizClient.h"
#include "common/Utility/testing/ScriptedHttp.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

// Drives the session's protocol module over two transports. Requests sent as IQs are caught and
// answered through viz, while the account query goes over HTTP and is served by a ScriptedHttp
// that its test creates locally.
class Proto_UserSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_UserSession, CProto_UserSession>();
        // Comes after both registrations and before the pointers are fetched; with the recorder
        // registered as IVizClient, the module's IQs end up in its table.
        ModuleRegistry::Instance().LoadAll();
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
        proto = GetModule<IProto_UserSession>();
    }

    // Constructed with the fixture, and so before SetUp loads the modules.
    SignedInUser user;
    RecordingVizClient* viz = nullptr;
    IProto_UserSession* proto = nullptr;
};

TEST_F(Proto_UserSessionTest, IqsGoOutInTheirEnvelopesWithValuesEscaped) {
    // Only needed as a callback target here; no request in this test is answered.
    Completions<SystemPropertyReply> props;
    // The expected text is a std::string because most rows build it with SignedInUser::Iq from a
    // service name, a namespace and a body. The SIP account query is written out whole: it is a
    // plain get without that envelope. The two state setters turn numbers into words, 0 into busy
    // for the support account and 1 into normal for customer service.
    const struct {
        const char* name;
        std::function<void()> send;
        std::string text;
    } cases[] = {
        {"privacy sip config", [&] { proto->GetPrivacySipConfig(IProto_UserSession::ReplyFn(), nullptr); },
         SignedInUser::Iq("cti", "http://www.kestrix.net/viz/cti", "<getPrivacySipConfig />")},
        {"property by keys",
         [&] {
             // Two keys give two property elements in the order passed. The second key contains an
             // apostrophe and a less-than sign, which must both be escaped inside the attribute.
             proto->GetSystemProperty({u"client.secretKey", u"a'b<c"}, u"", u"", u"", props.Fn(), nullptr);
         },
         SignedInUser::Iq("ruzirezad", SignedInUser::kNsPrivacy,
            "<getSystemProperty><property key='client.secretKey'/><property "
            "key='a&apos;b&lt;c'/></getSystemProperty>")},
        {"no keys", [&] { proto->GetSystemProperty({}, u"", u"", u"", props.Fn(), nullptr); },
         SignedInUser::Iq("ruzirezad", SignedInUser::kNsPrivacy, "<getSystemProperty></getSystemProperty>")},
        {"all properties", [&] { proto->GetSystemProperties(props.Fn(), nullptr); },
         SignedInUser::Iq("ruzirezad", SignedInUser::kNsPrivacy, "<getSystemProperties/>")},
        {"support associate", [&] { proto->SetSupportAssociateState(0, u"pa'x@dururodi.kx.test"); },
         SignedInUser::Iq("dururodi", "http://www.kestrix.net/viz/public",
            "<setSupportAssociateState> <publicAccount jid='pa&apos;x@dururodi.kx.test' state='busy'/> "
            "</setSupportAssociateState>")},
        {"force password", [&] { proto->IsForcePwdChange(IProto_UserSession::ReplyFn(), nullptr); },
         SignedInUser::Iq("ruzirezad", SignedInUser::kNsPrivacy, "<isForcePwdChange/>")},
        {"customer service", [&] { proto->GetCustomerServiceState(IProto_UserSession::ReplyFn(), nullptr); },
         SignedInUser::Iq("xqvisitor", "xq:viz:visitor", "<getCustomerServiceState/>")},
        {"set customer service", [&] { proto->SetCustomerServiceState(1); },
         SignedInUser::Iq("xqvisitor", "xq:viz:visitor",
            "<setCustomerServiceState><customerService  state='normal'/></setCustomerServiceState>")},
        {"sip account", [&] { proto->QuerySipAccount(IProto_UserSession::ReplyFn(), nullptr); },
         "<iq type='get'><querysipaccount xmlns='http://www.kestrix.net/viz/groupanduser'/></iq>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        // The table is not cleared between rows, but no two rows expect the same text, so a call
        // that sent nothing would leave the previous message here and fail. Odd spacing, such as
        // the double space before a state attribute, is part of the comparison.
        EXPECT_EQ(viz->LastIq().text, c.text);
        EXPECT_EQ(viz->LastIq().timeoutMs, 20000);
        EXPECT_EQ(viz->LastIq().sends, 3);
    }
}

TEST_F(Proto_UserSessionTest, RepliesAreReadIntoTheirRecords) {
    Completions<PrivacySipConfig> sip;
    // The wanted records are filled by position, so reordering the fields of PrivacySipConfig
    // would silently shift these values. The gateway address is split at its first semicolon:
    // "h;5062" gives host h and port 5062, "h;1;2" gives port "1;2", and "h" leaves the port
    // empty, while sipServer stays in one piece. Flags that are missing default to 1 for dtmfInner
    // and conferenceEnabled and to 0 for the two video flags; "yes" does not count as true.
    const struct {
        const char* payload;
        PrivacySipConfig want;
    } sipCases[] = {
        {"<getPrivacySipConfig><sipAccount>8001</sipAccount><authAccount>a</authAccount><password>p</password>"
         "<sipServer>s:5060</sipServer><sbcServer>h;5062</sbcServer><state>2</state><useDTMFInnerFlag>FALSE"
         "</useDTMFInnerFlag><speechCodec>PCMA</speechCodec><callPrefix>9</callPrefix><conferenceEnabled>false"
         "</conferenceEnabled><conferenceVideoEnabled>true</conferenceVideoEnabled><videoEnabled>yes</videoEnabled>"
         "</getPrivacySipConfig>",
         {0, u"8001", u"a", u"p", u"s:5060", u"h", u"5062", 2, 0, u"PCMA", u"9", 0, 1, 0}},
        {"<getPrivacySipConfig><sbcServer>h</sbcServer><state/></getPrivacySipConfig>",
         {0, u"", u"", u"", u"", u"h", u"", 0, 1, u"", u"", 1, 0, 0}},
        {"<getPrivacySipConfig><sbcServer>h;1;2</sbcServer></getPrivacySipConfig>",
         {0, u"", u"", u"", u"", u"h", u"1;2", 0, 1, u"", u"", 1, 0, 0}},
    };
    for (const auto& c : sipCases) {
        SCOPED_TRACE(c.payload);
        proto->GetPrivacySipConfig(sip.Fn(), nullptr);
        // The id is read right after the request, while it is still the latest one. A failed
        // answer stops the test, because the next line needs a reply to look at.
        ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id, c.payload));
        const PrivacySipConfig& got = sip.Last();
        EXPECT_EQ(got.code, 0);
        // Joining the eight texts with bars checks them in one step and still notices a value that
        // slipped into the neighbouring field, such as a port left attached to its host.
        EXPECT_EQ(
            U(got.sipAccount + u"|" + got.authAccount + u"|" + got.password + u"|" + got.sipServer + u"|" +
              got.sbcHost + u"|" + got.sbcPort + u"|" + got.speechCodec + u"|" + got.callPrefix),
            U(c.want.sipAccount + u"|" + c.want.authAccount + u"|" + c.want.password + u"|" + c.want.sipServer + u"|" +
              c.want.sbcHost + u"|" + c.want.sbcPort + u"|" + c.want.speechCodec + u"|" + c.want.callPrefix));
        EXPECT_EQ(got.state, c.want.state);
        EXPECT_EQ(got.dtmfInner, c.want.dtmfInner);
        EXPECT_EQ(got.conferenceEnabled, c.want.conferenceEnabled);
        EXPECT_EQ(got.conferenceVideoEnabled, c.want.conferenceVideoEnabled);
        EXPECT_EQ(got.videoEnabled, c.want.videoEnabled);
    }

    Completions<ForcePwdReply> pwd;
    // The flag is not read as a number: "0" gives 1, "False" gives 0, and a missing flag gives 0
    // with a successful code. Only a reply with a different element is a failure.
    const struct {
        const char* payload;
        int code, isForce;
    } pwdCases[] = {
        {"<isForcePwdChange><isForce>0</isForce><text>change it</text></isForcePwdChange>", 0, 1},
        {"<isForcePwdChange><isForce>False</isForce><text/></isForcePwdChange>", 0, 0},
        {"<isForcePwdChange><text>no flag</text></isForcePwdChange>", 0, 0},
        {"<somethingElse/>", -1, 0},
    };
    for (const auto& c : pwdCases) {
        SCOPED_TRACE(c.payload);
        proto->IsForcePwdChange(pwd.Fn(), nullptr);
        viz->AnswerResult(viz->LastIq().id, c.payload);
        EXPECT_EQ(pwd.Last().code, c.code);
        EXPECT_EQ(pwd.Last().isForce, c.isForce);
    }
    // The collector keeps the replies of the whole loop, so index 0 is still the first row.
    EXPECT_EQ(U(pwd.replies[0].text), "change it");

    Completions<CustomerServiceReply> service;
    proto->GetCustomerServiceState(service.Fn(), nullptr);
    viz->AnswerResult(viz->LastIq().id,
                      "<getCustomerServiceState><customerService state='busy'/></getCustomerServiceState>");
    proto->GetCustomerServiceState(service.Fn(), nullptr);
    // The right element without a customerService child counts as a failure, unlike the missing
    // flag in the password reply above, which still succeeds.
    viz->AnswerResult(viz->LastIq().id, "<getCustomerServiceState/>");
    ASSERT_EQ(service.replies.size(), 2u);
    EXPECT_EQ(service.replies[0].code, 0);
    EXPECT_EQ(U(service.replies[0].state), "busy");
    EXPECT_EQ(service.replies[1].code, -1) << "a reply that names no state";

    Completions<SipAccountReply> account;
    proto->QuerySipAccount(account.Fn(), nullptr);
    // Answer is given the complete stanza, since this reply has its query element directly under
    // iq, just like the request. The request is picked by the id passed as the first argument, not
    // by the id='1' inside the text.
    viz->Answer(viz->LastIq().id,
                "<iq type='result' id='1'><querysipaccount xmlns='http://www.kestrix.net/viz/groupanduser'>"
                "<accountitem type='sip' username='8001' password='pw' server='10.0.0.1' port='5060'/>"
                "</querysipaccount></iq>");
    ASSERT_EQ(account.replies.size(), 1u);
    EXPECT_EQ(account.Last().code, 0);
    EXPECT_EQ(U(account.Last().username + u"@" + account.Last().server + u":" + account.Last().port),
              "8001@10.0.0.1:5060");
}

TEST_F(Proto_UserSessionTest, PropertiesComeBackWithTheRequestersTextsInReplyOrder) {
    Completions<SystemPropertyReply> got;
    // The three texts are for the caller alone: they are expected back in tag1 to tag3 of the
    // reply. The number 7 marks the object handed along with the callback, so the check on tags
    // shows that the same one returns.
    proto->GetSystemProperty({u"b", u"a"}, u"one", u"two", u"three", got.Fn(), got.New(7));
    viz->AnswerResult(viz->LastIq().id,
                      "<getSystemProperty><property key='b' value='2'/><property key='a'/></getSystemProperty>");
    ASSERT_EQ(got.replies.size(), 1u);
    EXPECT_EQ(got.tags[0], 7);
    EXPECT_EQ(got.deleted, 1);
    const SystemPropertyReply& r = got.Last();
    EXPECT_EQ(r.code, 0);
    // Three different words joined without separators also prove the order of the tags.
    EXPECT_EQ(U(r.tag1 + r.tag2 + r.tag3), "onetwothree");
    ASSERT_EQ(r.properties.size(), 2u);
    EXPECT_EQ(U(r.properties[0].first + u"=" + r.properties[0].second), "b=2");
    // A property without a value stays in the list with an empty text, so the caller can still see
    // that its key was answered.
    EXPECT_EQ(U(r.properties[1].first + u"=" + r.properties[1].second), "a=");

    // The same collector is used again, so Last now means this second request.
    proto->GetSystemProperty({u"k"}, u"x", u"", u"", got.Fn(), got.New(8));
    viz->AnswerError(viz->LastIq().id, "<error type='cancel'/>");
    EXPECT_EQ(got.Last().code, -1);
    EXPECT_EQ(U(got.Last().tag1), "x") << "the texts come back on failure too";
}

TEST_F(Proto_UserSessionTest, EveryRequestIsAnsweredOnceOnTimeOutAndOnALostConnection) {
    // Each request has a collector of its own because the reply types differ.
    Completions<SipAccountReply> sip;
    Completions<PrivacySipConfig> config;
    Completions<SystemPropertyReply> props;
    Completions<ForcePwdReply> pwd;
    Completions<CustomerServiceReply> service;
    proto->QuerySipAccount(sip.Fn(), sip.New());
    proto->GetPrivacySipConfig(config.Fn(), config.New());
    proto->GetSystemProperties(props.Fn(), props.New());
    // Saved now, because the two requests that follow change what LastIq returns.
    const int timedOut = viz->LastIq().id;
    proto->IsForcePwdChange(pwd.Fn(), pwd.New());
    proto->GetCustomerServiceState(service.Fn(), service.New());
    ASSERT_TRUE(viz->TimeOut(timedOut));
    // Four requests are still open and are ended by this. The properties request has already timed
    // out and must not be answered a second time.
    viz->Disconnect(7);
    // The sizes are converted to int so that one loop can check five collectors of different
    // types. Exactly one reply is wanted: none would leave a caller waiting, and two would run its
    // callback again.
    for (int sizes : {static_cast<int>(sip.replies.size()), static_cast<int>(config.replies.size()),
                      static_cast<int>(props.replies.size()), static_cast<int>(pwd.replies.size()),
                      static_cast<int>(service.replies.size())}) {
        EXPECT_EQ(sizes, 1);
    }
    EXPECT_EQ(sip.Last().code, -1) << "the SIP account query answers its caller too";
    EXPECT_EQ(config.Last().code, -1);
    EXPECT_EQ(props.Last().code, -1);
    EXPECT_EQ(pwd.Last().code, -1);
    EXPECT_EQ(service.Last().code, -1);
    // Five objects were handed over, one for each request, and all are released although no
    // request succeeded.
    EXPECT_EQ(sip.deleted + config.deleted + props.deleted + pwd.deleted + service.deleted, 5);
}

TEST_F(Proto_UserSessionTest, TheAccountQueryPostsItsTextAndReadsEveryKindOfAnswer) {
    // Host and port are the ones passed to GetAccount; the scheme and path are added by the
    // module.
    const std::string url = "https://rpc.kx.test:8443/plugins/eimplugin/jsonrpc";
    // Three numbers tell the outcomes apart. The status is -1 for every failure, networkError is 1
    // only when the transport or the HTTP status failed, and errorCode repeats the code from the
    // server's error object. An empty error object is no error. A result without a username is
    // still a success with an empty account, so a caller has to check the account as well as the
    // status; a numeric username is a failure.
    const struct {
        const char* name;
        ScriptedHttp::Answer answer;
        int status, networkError, errorCode;
        std::string errorText, account;
    } cases[] = {
        {"account", {200, R"({"result":{"username":"alice","name":"Alice","status":"1"}})"}, 0, 0, 0, "", "alice"},
        {"empty error object", {200, R"({"error":{},"result":{"username":"alice"}})"}, 0, 0, 0, "", "alice"},
        {"user not found", {200, R"({"error":{"code":612,"message":"x"}})"}, -1, 0, 612, "x", ""},
        {"error without message", {200, R"({"error":{"code":5}})"}, -1, 0, 5, "", ""},
        {"no JSON", {200, "<html>502</html>"}, -1, 0, 0, "", ""},
        {"result without account", {200, R"({"result":{"name":"nobody"}})"}, 0, 0, 0, "", ""},
        {"numeric account", {200, R"({"result":{"username":7}})"}, -1, 0, 0, "", ""},
        {"HTTP 500", {500, "internal error"}, -1, 1, 0, "", ""},
        {"unreachable", {0, "", {}, false}, -1, 1, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new transport for each row keeps scripted answers and recorded requests from reaching
        // the next one.
        ScriptedHttp http;
        http.Script(url, c.answer);
        // Also new each time, so a field the call leaves untouched cannot show a value from an
        // earlier row.
        AccountLookupResult r;
        // The return value says the same as the record: true exactly when the status is 0.
        EXPECT_EQ(proto->GetAccount(u"al\"ice", u"rpc.kx.test", 8443, r), c.status == 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.networkError, c.networkError);
        EXPECT_EQ(r.errorCode, c.errorCode);
        EXPECT_EQ(U(r.errorText), c.errorText);
        EXPECT_EQ(U(r.account), c.account);
    }
    // No answer is scripted this time, since only the outgoing request is examined and the result
    // is not looked at.
    ScriptedHttp http;
    AccountLookupResult r;
    proto->GetAccount(u"al\"ice", u"rpc.kx.test", 8443, r);
    const auto requests = http.Requests();
    // Must stop the test if nothing was recorded, because the lines below read the first entry.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].url, url);
    EXPECT_EQ(requests[0].timeoutMs, 5000);
    EXPECT_TRUE(requests[0].tls);
    // The body is compared as exact text, so the order of the members, the id written as a string
    // and the closing newline all matter. The quote in al"ice arrives with a backslash before it,
    // which keeps it inside the JSON string.
    EXPECT_EQ(requests[0].body,
              "{\"id\":\"01\",\"jsonrpc\":\"2.0\",\"method\":\"utils.client.searchUsername\",\"params\":{\"key\":"
              "\"al\\\"ice\"}}\n");
}

}  // namespace
