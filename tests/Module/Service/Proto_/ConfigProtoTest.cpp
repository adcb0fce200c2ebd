// The corporate-code lookup's pieces without network: the URL, the reading of answers, the cipher.
#include "Module/Service/Proto_/ConfigProto.h"

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <functional>
#include <string>

#include "Module/Service/ModuleRegistry.h"
#include "Module/testing/RecordingVizClient.h"
#include "Module/testing/ScriptedJsonRpc.h"
#include "base/StringHelper.h"
#include "common/Utility/JsonHelper.h"
#include "common/Utility/VizHelper.h"
#include "tests/server/CorpLookupServer.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using kxtest::CorpLookupServer;

// This key does two jobs: CorpLookupServer::Encrypt uses it to make ciphertext, and ReadCorpDomain
// gets it as the default for answers that name no key. Its sixteen bytes fill one IV exactly but
// only half of an AES-256 key, so zero bytes make up the other half.
constexpr const char* kKey = "a2VzdHJpeC10ZXN0LWtleQ==";  // "kestrix-test-key"
// Named in an answer whose ciphertext was made with kKey, so the two disagree and the read has to
// fail.
constexpr const char* kOtherKey = "b3RoZXIta2V5LTE2Ynl0ZQ==";
// The text must keep its opening brace as its first character, because the tests drop it with
// substr(1) and put their own members in front. Inner and outer values differ (a and 1, b and 2),
// so an exchange of the two shows up.
const std::string kFields =
    "{\"corpCode\":\"KX\",\"corpName\":\"N\",\"viz.https.inner.ip\":\"a\",\"viz.https.inner.port\":\"1\","
    "\"viz.https.outer.ip\":\"b\",\"viz.https.outer.port\":\"2\"}";
// kFields encrypted with kKey by the openssl command (aes-256-cbc, key zero-extended, IV = key).
constexpr const char* kFieldsByOpenssl =
    "6ZDOUOT/3nKEhrcNsuda4T4Fxx6th5PT6XSCW+KNWsgfdZJxKI6HsV3fy5ZbaZzNIKBoE/uXxzh8q3gfKK8hLQTuO729CQWRWEgvneYiaq8W/"
    "tXy0IF0mTaHVAJk0iCvVHtRrqZNCLsBoRcI9QxUjIL78pgVRsL/1CaBMpQIC8IMHpuDOPipVF0f2sgVErDj";

// keyMember is raw JSON text placed straight after the encryptType value, which lets a caller name
// a key, give null or a number, or leave the member out altogether.
std::string Aes(const std::string& encrypt, const std::string& keyMember = std::string()) {
    return "{\"resp_code\":\"200\",\"encryptType\":\"aes\"" + keyMember + ",\"data\":{\"encrypt\":\"" + encrypt + "\"}}";
}
// The leading comma belongs to the member because Aes adds none. The key is not escaped, so it
// must hold no quote or backslash.
std::string NamedKey(const std::string& key) { return ",\"encodingAesKey\":\"" + key + "\""; }

// Both port texts must arrive as numbers and the textual resp_code as 200. Every successful row of
// the plain and encrypted test goes through here, so the form of the answer must leave no trace in
// the record.
void ExpectFields(const CorpDomainInfo& info) {
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(info.respCode, 200);
    EXPECT_EQ(U(info.corpCode), "KX");
    EXPECT_EQ(U(info.corpName), "N");
    EXPECT_EQ(U(info.innerIp), "a");
    EXPECT_EQ(info.innerPort, 1);
    EXPECT_EQ(U(info.outerIp), "b");
    EXPECT_EQ(info.outerPort, 2);
}

TEST(ConfigProtoTest, LookupUrlCarriesTheEncodedCodeAndTheEncryptionOnlyWhenAsked) {
    // An empty second member drops the encryptType parameter entirely instead of sending it with
    // an empty value.
    EXPECT_EQ(U(ConfigProto::CorpLookupUrl(u"lookup.example", 10086, {u"KX-001", u""})),
              "https://lookup.example:10086/api/client/getDomain?corpCode=KX-001");
    EXPECT_EQ(U(ConfigProto::CorpLookupUrl(u"127.0.0.1", 4443, {u"KX-001", u"aes"})),
              "https://127.0.0.1:4443/api/client/getDomain?corpCode=KX-001&encryptType=aes");
    // The code tries to bring its own parameter and to cut off the rest with a fragment. Encoded,
    // & becomes %26, = becomes %3D and # becomes %23, so everything stays inside the corpCode
    // value and the real encryptType still follows. The blank goes out as %20, not as a plus sign.
    EXPECT_EQ(U(ConfigProto::CorpLookupUrl(u"h", 1, {u"a&encryptType=none#", u"a b"})),
              "https://h:1/api/client/getDomain?corpCode=a%26encryptType%3Dnone%23&encryptType=a%20b");
}

TEST(ConfigProtoTest, PlainAndEncryptedAnswersGiveTheSixFields) {
    // Only the exact lower-case "aes" selects decryption, so "AES" is read as a plain answer, and
    // "200 OK" counts as 200 by its leading digits. The rows with kFieldsByOpenssl check the
    // cipher against an independent implementation, which a round trip through
    // CorpLookupServer::Encrypt could not do. In the last row 43 characters and one "=" decode to
    // 44 / 4 * 3 - 1 = 32 bytes, a full AES-256 key without zero filling.
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"plain", "{\"resp_code\":\"200\",\"resp_msg\":\"ok\"," + kFields.substr(1)},
        {"plain, encryptType of another name", "{\"resp_code\":\"200\",\"encryptType\":\"AES\"," + kFields.substr(1)},
        {"resp_code with a tail", "{\"resp_code\":\"200 OK\"," + kFields.substr(1)},
        {"aes, key named", Aes(kFieldsByOpenssl, NamedKey(kKey))},
        {"aes, key null: the default", Aes(kFieldsByOpenssl, ",\"encodingAesKey\":null")},
        {"aes, no key: the default", Aes(kFieldsByOpenssl)},
        {"aes, 32-byte key", Aes(CorpLookupServer::Encrypt(std::string(44, 'Q').replace(43, 1, "="), kFields),
                                 NamedKey(std::string(44, 'Q').replace(43, 1, "=")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // kKey is handed over in every row, so the 32-byte row also proves that a key named in the
        // answer wins over the default.
        ExpectFields(ConfigProto::ReadCorpDomain(true, c.body, kKey));
    }
}

TEST(ConfigProtoTest, FieldsMissingFromAnAnswerTakeTheirDefaults) {
    // Used twice, once as a plain body and once as the encrypted payload, where the outer answer
    // already carries a resp_code of its own.
    const std::string innerOnly =
        R"({"resp_code":"200","corpCode":"KX","viz.https.inner.ip":"10.0.0.1","viz.https.inner.port":"443"})";
    // One address is enough for success. Null reads like a missing member, and a port that is
    // missing, null or empty becomes 0 without failing the record, unlike a port with bad text
    // such as "44x3".
    const struct {
        const char* name;
        std::string body;
        const char* expected;  // code|corpCode|corpName|innerIp|innerPort|outerIp|outerPort
    } cases[] = {
        {"only the inner address", innerOnly, "0|KX||10.0.0.1|443||0"},
        {"only the outer address, without a port", R"({"resp_code":"200","viz.https.outer.ip":"kx.example"})",
         "0||||0|kx.example|0"},
        {"null and empty members",
         R"({"resp_code":"200","corpCode":null,"corpName":"N","viz.https.inner.ip":"a","viz.https.inner.port":"",)"
         R"("viz.https.outer.ip":null,"viz.https.outer.port":null})",
         "0||N|a|0||0"},
        {"encrypted, only the inner address", Aes(CorpLookupServer::Encrypt(kKey, innerOnly)), "0|KX||10.0.0.1|443||0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CorpDomainInfo info = ConfigProto::ReadCorpDomain(true, c.body, kKey);
        // Joined into one line, an empty text shows as nothing between two bars, and a mismatch
        // prints the whole record. For the outer-only row that gives 0, three empty texts, port 0,
        // kx.example and port 0 again.
        EXPECT_EQ(std::to_string(info.code) + "|" + U(info.corpCode) + "|" + U(info.corpName) + "|" + U(info.innerIp) +
                      "|" + std::to_string(info.innerPort) + "|" + U(info.outerIp) + "|" +
                      std::to_string(info.outerPort),
                  c.expected);
        EXPECT_EQ(info.respCode, 200);
    }
}

TEST(ConfigProtoTest, TheServiceRefusalCarriesItsCodeAndMessage) {
    // A resp_code other than 200 fails the record with -1, yet the service's own code and message
    // are kept. That lets a caller tell a refusal, here 404, from an answer that could not be
    // read, where respCode is 0.
    CorpDomainInfo info =
        ConfigProto::ReadCorpDomain(true, "{\"resp_code\":\"404\",\"resp_msg\":\"corp code not exist\"}", kKey);
    EXPECT_EQ(info.code, -1);
    EXPECT_EQ(info.respCode, 404);
    EXPECT_EQ(U(info.respMsg), "corp code not exist");
    EXPECT_TRUE(info.corpCode.IsEmpty());
}

TEST(ConfigProtoTest, BadPayloadsAreFailuresWithNoFields) {
    // Bytes that decrypt to a padding the cipher refuses: the last byte says 17, or says 2 over "\x01\x02".
    const std::string pad17 = CorpLookupServer::Encrypt(kKey, std::string(15, 'x') + "\x11", false);
    // Fourteen characters and two more bytes make exactly one block, so these last bytes stand
    // where the padding would be. The final 2 claims two padding bytes of value 2, but the one
    // before it is 1.
    const std::string pad12 = CorpLookupServer::Encrypt(kKey, std::string(14, 'x') + "\x01\x02", false);
    // A complete answer that would be accepted as it stands. Each row built from it changes one
    // member, so the failure can only come from that member.
    const std::string whole = "{\"resp_code\":\"200\"," + kFields.substr(1);
    // Returns a copy of whole with one member's value replaced. The value begins after the name,
    // its two quotes and the colon, hence size + 3: for corpName that is 8 + 3 = 11 characters
    // past the opening quote. It ends at the next comma or brace, so this works only for members
    // that are present and whose values contain neither. The new value is raw JSON, and a text
    // must bring its own quotes.
    auto with = [&](const std::string& member, const std::string& value) {
        std::string s = whole;
        std::size_t at = s.find("\"" + member + "\":") + member.size() + 3;
        std::size_t end = s.find_first_of(",}", at);
        return s.replace(at, end - at, value);
    };
    // The respCode column tells how far the reading came: 0 when no usable resp_code was found,
    // 200 when the code was fine and something after it failed. "no answer" carries a perfectly
    // good body to show that it is ignored when answered is false. The key that is "not base64" is
    // kKey without its closing "==", so missing base64 padding is refused. 48 characters decode to
    // 36 bytes, over the limit of 32, and 65536 is one above the highest port.
    const struct {
        const char* name;
        bool answered;
        std::string body;
        int respCode;
    } cases[] = {
        {"no answer", false, whole, 0},
        {"not JSON", true, "<html>502</html>", 0},
        {"empty body", true, "", 0},
        {"JSON but no object", true, "[\"resp_code\",\"200\"]", 0},
        {"too deep", true, std::string(300, '[') + std::string(300, ']'), 0},
        {"no resp_code", true, kFields, 0},
        {"numeric resp_code", true, "{\"resp_code\":200," + kFields.substr(1), 0},
        {"resp_code out of range", true, "{\"resp_code\":\"2000000000000\"," + kFields.substr(1), 0},
        {"no address at all", true,
         R"({"resp_code":"200","corpCode":"KX","corpName":"N","viz.https.inner.port":"1","viz.https.outer.port":"2"})",
         200},
        {"addresses empty", true,
         R"({"resp_code":"200","corpCode":"KX","viz.https.inner.ip":"","viz.https.outer.ip":""})", 200},
        {"numeric port", true, with("viz.https.inner.port", "443"), 200},
        {"port not a number", true, with("viz.https.inner.port", "\"44x3\""), 200},
        {"port out of range", true, with("viz.https.outer.port", "\"65536\""), 200},
        {"numeric name", true, with("corpName", "7"), 200},
        {"numeric address", true, with("viz.https.outer.ip", "10"), 200},
        {"aes without data", true, "{\"resp_code\":\"200\",\"encryptType\":\"aes\"}", 200},
        {"aes, encrypt not a text", true, "{\"resp_code\":\"200\",\"encryptType\":\"aes\",\"data\":{\"encrypt\":5}}",
         200},
        {"aes, ciphertext not base64", true, Aes("6ZDOUOT/3nKE*rcNsuda4T4Fxx6th5PT6XSCW+KNWsg="), 200},
        {"aes, ciphertext not whole blocks", true, Aes("AAAAAAAAAAAAAAAAAAAA"), 200},
        {"aes, empty ciphertext", true, Aes(""), 200},
        {"aes, padding byte above 16", true, Aes(pad17), 200},
        {"aes, padding bytes that differ", true, Aes(pad12), 200},
        {"aes, another key", true, Aes(kFieldsByOpenssl, NamedKey(kOtherKey)), 200},
        {"aes, key not base64", true, Aes(kFieldsByOpenssl, NamedKey("a2VzdHJpeC10ZXN0LWtleQ")), 200},
        {"aes, key longer than 32 bytes", true, Aes(kFieldsByOpenssl, NamedKey(std::string(48, 'Q'))), 200},
        {"aes, numeric key", true, Aes(kFieldsByOpenssl, ",\"encodingAesKey\":5"), 200},
        {"aes, decrypted text not JSON", true, Aes(CorpLookupServer::Encrypt(kKey, "corpCode=KX")), 200},
        {"aes, decrypted JSON without ports", true,
         Aes(CorpLookupServer::Encrypt(kKey, "{\"corpCode\":\"KX\",\"corpName\":\"N\"}")), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // CBC has no check of its own for a wrong key. The "another key" row can therefore fail
        // only at the padding or at the JSON that comes out, and both have to end in the same -1.
        CorpDomainInfo info = ConfigProto::ReadCorpDomain(c.answered, c.body, kKey);
        EXPECT_EQ(info.code, -1);
        EXPECT_EQ(info.respCode, c.respCode);
        // Nothing read before the fault may remain. With a numeric outer address, for example, the
        // code, the name and the inner address were all valid, and still the record comes back
        // without them.
        EXPECT_TRUE(info.corpCode.IsEmpty() && info.corpName.IsEmpty() && info.innerIp.IsEmpty() &&
                    info.outerIp.IsEmpty());
        // One sum stands for both ports, since an accepted port is not negative.
        EXPECT_EQ(info.innerPort + info.outerPort, 0);
    }
}

TEST(ConfigProtoTest, DecryptionRemovesItsPaddingAndStopsAtNul) {
    // The NUL row needs the explicit length 5, because a string built from the literal alone would
    // already end at "ab". The 5000 characters are 312 blocks and 8 bytes, so they get 8 bytes of
    // padding and become 5008.
    const struct {
        std::string plain, expected;
    } cases[] = {
        {"abc", "abc"},                                          // 13 bytes of padding
        {std::string(16, 'y'), std::string(16, 'y')},            // a whole block of padding
        {std::string("ab\0cd", 5), "ab"},                        // the text ends at its first NUL
        {std::string(5000, 'z'), std::string(5000, 'z')},        // longer than any fixed buffer
    };
    for (const auto& c : cases) {
        // The output starts with old text to prove that decryption replaces it: "abc" must not
        // come back as "oldabc".
        std::string plain = "old";
        ASSERT_TRUE(ConfigProto::DecryptCorpPayload(kKey, CorpLookupServer::Encrypt(kKey, c.plain), plain));
        EXPECT_EQ(plain, c.expected);
    }
    // A key shorter than the IV: the IV is padded with zero bytes too.
    const std::string shortKey = "c2hvcnQ=";  // "short"
    // Five key bytes leave 27 zero bytes to add for the AES-256 key and 11 for the IV. Both sides
    // must fill up in the same way, or the first block would come out wrong.
    std::string plain;
    ASSERT_TRUE(ConfigProto::DecryptCorpPayload(shortKey, CorpLookupServer::Encrypt(shortKey, kFields), plain));
    EXPECT_EQ(plain, kFields);
}

// ---- the configuration requests, against the recording XMPP client and the scripted JSON-RPC client

// A reply as the XMPP door delivers it, for the readers.
struct Reply {
    // The parsed document sits beside the result, so both live equally long. When a test passes
    // Reply(...).result straight to a reader, the temporary lasts until the end of that full
    // expression, and the reader has finished by then.
    TiXmlDocument doc;
    IqResult result;
    explicit Reply(const std::string& stanza) {
        // The text has to be set before the call below, because result is the only way the stanza
        // reaches ReadIqReply.
        result.text = stanza;
        VizHelper::ReadIqReply(doc, result);
    }
};

class ConfigProtoRequestsTest : public ::testing::Test {
protected:
    // The recording and scripted clients are registered under the interfaces ConfigProto talks to,
    // so nothing goes over a network. All registrations come before LoadAll, and the instances are
    // fetched only after it.
    void SetUp() override {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IJsonRpc, ScriptedJsonRpc>();
        RegisterModuleOf<IConfigProto, ConfigProto>();
        ModuleRegistry::Instance().LoadAll();
        // The two doubles are fetched by their concrete types because the tests need their extra
        // calls, such as LastIq and ScriptPost. The protocol itself is used through its interface,
        // as other modules would do.
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
        rpc = ModuleSingleton<ScriptedJsonRpc>::s_instance;
        proto = GetModule<IConfigProto>();
    }

    // As a member this is constructed before SetUp runs, so the signed-in account is already there
    // when the modules are loaded.
    SignedInUser user;
    RecordingVizClient* viz = nullptr;
    ScriptedJsonRpc* rpc = nullptr;
    IConfigProto* proto = nullptr;
};

TEST_F(ConfigProtoRequestsTest, IqsGoOutInTheirEnvelopesWithValuesEscaped) {
    // With an empty completion and a null context a request must still go out. These rows look
    // only at what is sent.
    const IConfigProto::ReplyFn none;
    // Each lambda runs only in the loop below, so LastIq belongs to the row being checked.
    // Unescaped, the second key would close its attribute and add an element of its own.
    // BindAuthKey leaves out the element of an empty mobile or e-mail instead of sending it empty,
    // and GetUserIdentify is the by-key property request with a fixed key.
    const struct {
        const char* name;
        std::function<void()> send;
        std::string text;
    } cases[] = {
        {"all properties", [&] { proto->GetSystemProperties(none, nullptr); },
         SignedInUser::Iq("ruzirezad", SignedInUser::kNsPrivacy, "<getSystemProperties />")},
        {"properties by key", [&] { proto->GetSystemProperty({u"k1", u"x'/><evil a='"}, none, nullptr); },
         SignedInUser::Iq("ruzirezad", SignedInUser::kNsPrivacy,
            "<getSystemProperty><property key='k1'/><property key='x&apos;/&gt;&lt;evil a=&apos;'/></getSystemProperty>")},
        {"bind, mobile", [&] { proto->BindAuthKey({u"138", u"", u"42"}, none, nullptr); },
         SignedInUser::Iq("xqorganization", "xq:viz:org",
            "<bindAuthKey><newMobile>138</newMobile><authCode>42</authCode></bindAuthKey>")},
        {"bind, e-mail", [&] { proto->BindAuthKey({u"", u"a<b>@x", u"4&2"}, none, nullptr); },
         SignedInUser::Iq("xqorganization", "xq:viz:org",
            "<bindAuthKey><newEmail>a&lt;b&gt;@x</newEmail><authCode>4&amp;2</authCode></bindAuthKey>")},
        {"bind, code alone", [&] { proto->BindAuthKey({u"", u"", u"42"}, none, nullptr); },
         SignedInUser::Iq("xqorganization", "xq:viz:org", "<bindAuthKey><authCode>42</authCode></bindAuthKey>")},
        {"force bind", [&] { proto->IsForceBindMobile(none, nullptr); },
         SignedInUser::Iq("ruzirezad", SignedInUser::kNsPrivacy, "<isForceBindMobile />")},
        {"main tabs", [&] { proto->GetMainTabs(u"1.0'", none, nullptr); },
         SignedInUser::Iq("ruzirezad", "xq:x:client:config", "<getMainTabs localVersion='1.0&apos;' />")},
        {"user identify", [&] { proto->GetUserIdentify(none, nullptr); },
         SignedInUser::Iq("ruzirezad", SignedInUser::kNsPrivacy,
            "<getSystemProperty><property key='client.oauth.userIdentify'/></getSystemProperty>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        EXPECT_EQ(viz->LastIq().text, c.text);
        // All these requests share one waiting time, 20 seconds, and one send count. A request
        // with different values would need its own columns in the table.
        EXPECT_EQ(viz->LastIq().timeoutMs, 20000);
        EXPECT_EQ(viz->LastIq().sends, 3);
    }
}

TEST_F(ConfigProtoRequestsTest, JsonRpcTextsCarryTheirIdAndStayValidJsonWhateverTheValues) {
    const IConfigProto::ReplyFn none;
    // The quote, the backslash and the line break would each spoil a JSON string if copied in as
    // they are. The closing tag needs no JSON escape and must pass through unchanged.
    const CString nasty = u"a\"b\\c\n</d>";
    // The order of these eight calls is fixed: the indices used below and the arrays methods and
    // valueAt all follow it.
    proto->GetGeneralConfig({u"onlinePreview.enable", u"watermark.enable"}, none, nullptr);
    proto->GetGeneralConfig({}, none, nullptr);
    proto->SearchUsername(nasty, none, nullptr);
    proto->ApplyAuthCodeByAuthKey({nasty, u"k", u"t", u"m", u"c"}, none, nullptr);
    proto->GetServerAddrConfig({u"", nasty}, none, nullptr);
    proto->QueryInstallation(nasty, none, nullptr);
    proto->SsoLogin(nasty, none, nullptr);
    proto->GetLangConfig(nasty, none, nullptr);
    const auto& calls = rpc->Calls();
    // The test has to stop here on a wrong count, because the code below indexes calls up to 7
    // without a check.
    ASSERT_EQ(calls.size(), 8u);

    // The texts the server knows, with the id each request took.
    auto id = [&](std::size_t i) {
        Json::Value v;
        EXPECT_TRUE(JsonHelper::Parse(calls[i].text, v)) << calls[i].text;
        return v["id"].asString();
    };
    // The comparison is byte for byte, including the blanks before the commas, so a general JSON
    // writer with its own spacing would not pass.
    EXPECT_EQ(calls[0].text, "{\"jsonrpc\":\"2.0\" , \"method\":\"utils.client.getGeneralConfig\" , \"id\":\"" + id(0) +
                                 "\" , \"params\":{\"propNames\":[\"onlinePreview.enable\",\"watermark.enable\"]}}");
    // An empty list of names still sends the propNames member, as an empty array.
    EXPECT_EQ(calls[1].text, "{\"jsonrpc\":\"2.0\" , \"method\":\"utils.client.getGeneralConfig\" , \"id\":\"" + id(1) +
                                 "\" , \"params\":{\"propNames\":[]}}");
    // Here tabs and blanks are part of the expected text as well. In the value, the quote and the
    // backslash get a backslash in front and the line break becomes \n, while </d> stays as it is.
    EXPECT_EQ(calls[4].text, "{\"jsonrpc\":\"2.0\" , \"method\":\"utils.client.getServerAddrConfig\" , \"id\":\"" +
                                 id(4) + "\" ,\t\t    \"params\":{\"userId\":\"\" , \"serverAddr\":\"a\\\"b\\\\c\\n</d>\"}}");
    // The ids are decimal numbers and a later request takes a greater one, so replies to two calls
    // of the same method can be told apart.
    EXPECT_GT(std::stoi(id(1)), std::stoi(id(0)));

    const char* methods[] = {"utils.client.getGeneralConfig", "utils.client.getGeneralConfig",
                             "utils.client.searchUsername",   "utils.client.applyAuthCodeByAuthKey",
                             "utils.client.getServerAddrConfig", "utils.client.queryInstallation",
                             "utils.client.ssoLogin",         "utils.client.getLangConfig"};
    // Runs parallel to methods and names the parameter that carries the nasty text. The two
    // getGeneralConfig calls have no such value, hence the null entries, which the loop skips.
    const char* valueAt[] = {nullptr, nullptr, "key", "userId", "serverAddr", "localVersion", "ticket", "username"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].text);
        Json::Value v;
        ASSERT_TRUE(JsonHelper::Parse(calls[i].text, v));
        EXPECT_EQ(v["method"].asString(), methods[i]);
        if (valueAt[i]) {
            // Parsing the request must give back exactly the original text. This covers the five
            // calls whose full text is not compared above, and serverAddr a second time.
            EXPECT_EQ(v["params"][valueAt[i]].asString(), U(nasty));
        }
    }
}

TEST_F(ConfigProtoRequestsTest, IqRepliesAreReadIntoTheirRecords) {
    // Properties are kept as a plain list in document order: 'a', 'A' and the second 'a' stay
    // three separate entries, and a property without a value gets an empty text.
    PropertyListReply list = ConfigProto::ReadPropertyList(
        Reply("<iq type='result'><xqExtension xmlns='x'><getSystemProperties><property key='a' value='1'/>"
              "<property key='A'/><property key='a' value='2'/></getSystemProperties></xqExtension></iq>")
            .result,
        "/getSystemProperties");
    EXPECT_EQ(list.code, 0);
    ASSERT_EQ(list.properties.size(), 3u);
    EXPECT_EQ(U(list.properties[1].first + u"=" + list.properties[1].second), "A=");
    // An element that is there but empty is a success with no properties. Only its absence or an
    // error makes the reading fail.
    EXPECT_EQ(ConfigProto::ReadPropertyList(Reply("<iq type='result'><xqExtension xmlns='x'><getSystemProperties/>"
                                                  "</xqExtension></iq>").result,
                                            "/getSystemProperties")
                  .code,
              0);
    // In an error stanza the properties are ignored even though the element is present, so a
    // caller cannot take them for an answer.
    PropertyListReply failed = ConfigProto::ReadPropertyList(
        Reply("<iq type='error'><xqExtension xmlns='x'><getSystemProperties><property key='a'/></getSystemProperties>"
              "</xqExtension></iq>").result, "/getSystemProperties");
    EXPECT_EQ(failed.code, -1);
    EXPECT_TRUE(failed.properties.empty());

    // Upper-case TRUE counts as true here. The three texts joined must give "t" + "tw" + "en" =
    // "ttwen", which also catches two languages being exchanged.
    ForceBindInfo bind = ConfigProto::ReadForceBind(
        Reply("<iq type='result'><xqExtension xmlns='x'><isForceBindMobile><isForce>TRUE</isForce><text>t</text>"
              "<text_zh-TW>tw</text_zh-TW><text_en-US>en</text_en-US></isForceBindMobile></xqExtension></iq>").result);
    EXPECT_EQ(bind.code, 0);
    EXPECT_TRUE(bind.isForce);
    EXPECT_EQ(U(bind.text + bind.textTw + bind.textEn), "ttwen");

    MainTabsReply tabs = ConfigProto::ReadMainTabs(
        Reply("<iq type='result'><xqExtension xmlns='x'><getMainTabs isNeedUpdate='false'><value>[1]</value>"
              "</getMainTabs></xqExtension></iq>").result);
    EXPECT_EQ(tabs.code, 0);
    EXPECT_FALSE(tabs.isNeedUpdate);
    EXPECT_EQ(U(tabs.value), "[1]");
    // The code is -1 as for any error, but the flag lets a caller tell a server that does not know
    // this request from one that failed to serve it.
    MainTabsReply notImplemented = ConfigProto::ReadMainTabs(
        Reply("<iq type='error'><error type='cancel'><feature-not-implemented xmlns='urn:ietf:params:xml:ns:"
              "xmpp-stanzas'/></error></iq>").result);
    EXPECT_EQ(notImplemented.code, -1);
    EXPECT_TRUE(notImplemented.notImplemented);
    // A time-out has the code -1 but no stanza, so nothing may claim that the server lacks the
    // request.
    IqResult timedOut;
    timedOut.code = -1;
    EXPECT_FALSE(ConfigProto::ReadMainTabs(timedOut).notImplemented);

    UserIdentifyReply identity = ConfigProto::ReadUserIdentify(
        Reply("<iq type='result'><xqExtension xmlns='x'><getSystemProperty><property key='client.oauth.userIdentify' "
              "value='alice-id'/></getSystemProperty></xqExtension></iq>").result);
    EXPECT_EQ(U(identity.value), "alice-id");

    // For a bind only the kind of the stanza counts: an empty result gives 0 and an error gives
    // -1. Two requests, two replies in the order of the answers, and two contexts deleted.
    Completions<int> codes;
    proto->BindAuthKey({u"1", u"", u"2"}, codes.Fn(), codes.New());
    viz->AnswerResult(viz->LastIq().id, "");
    proto->BindAuthKey({u"1", u"", u"2"}, codes.Fn(), codes.New());
    viz->AnswerError(viz->LastIq().id, "<error type='cancel'/>");
    EXPECT_EQ(codes.replies, (std::vector<int>{0, -1}));
    EXPECT_EQ(codes.deleted, 2);
}

TEST_F(ConfigProtoRequestsTest, JsonRpcRepliesAreReadWithTheirTypesChecked) {
    ServerAddrConfig config = ConfigProto::ReadServerAddrConfig(
        0, R"({"result":{"eimfs.baseUrl":"http://f","eimfs.baseUrlSafe":"https://f","xmpp.login.ip":"x.kx.test",
               "xmpp.login.port":5222,"viz.http.port":8080,"remoteAssistProxy.ip":"10.0.0.1",
               "remoteAssistProxy.serverPort":1,"remoteAssistProxy.clientPort":2,
               "adjustUrlList":[{"srcUrl":"a","dstUrl":"b"},{"srcUrl":"c","dstUrl":"d"}],
               "sipConfig":{"authAccount":"8001","sipServer":"s","sbcServer":"h;1","callPrefix":"9"}}})");
    EXPECT_EQ(config.code, 0);
    EXPECT_EQ(U(config.xmppLoginIp) + ":" + std::to_string(config.xmppLoginPort), "x.kx.test:5222");
    EXPECT_EQ(config.httpPort, 8080);
    // Both ports are checked in one number: 1 * 10 + 2 = 12, while exchanged ports would give 21.
    EXPECT_EQ(config.remoteAssistServerPort * 10 + config.remoteAssistClientPort, 12);
    ASSERT_EQ(config.adjustUrlList.size(), 2u);
    EXPECT_EQ(U(config.adjustUrlList[1].srcUrl + config.adjustUrlList[1].dstUrl), "cd");
    EXPECT_EQ(U(config.sip.sbcServer), "h;1");

    // The code column is the outcome of the HTTP call and want is that of the record. An error
    // object beats a result beside it, and a missing result is still a success with empty fields.
    // A member of the wrong type fails the whole record instead of falling back to a default.
    // 70000 is over the port limit of 65535.
    const struct {
        const char* name;
        int code;
        std::string body;
        int want, errorCode;
        std::string message;
    } cases[] = {
        {"error object", 0, R"({"error":{"code":5,"message":"no"}})", -1, 5, "no"},
        {"error and result", 0, R"({"error":{"code":5},"result":{"xmpp.login.ip":"h"}})", -1, 5, ""},
        {"no result", 0, R"({"id":"1"})", 0, 0, ""},
        {"HTTP failure", -1, R"({"result":{}})", -1, 0, ""},
        {"not JSON", 0, "<html/>", -1, 0, ""},
        {"textual port", 0, R"({"result":{"xmpp.login.port":"5222"}})", -1, 0, ""},
        {"port out of range", 0, R"({"result":{"xmpp.login.port":70000}})", -1, 0, ""},
        {"numeric address", 0, R"({"result":{"xmpp.login.ip":127}})", -1, 0, ""},
        {"list not an array", 0, R"({"result":{"adjustUrlList":{}}})", -1, 0, ""},
        {"result not an object", 0, R"({"result":[1]})", -1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerAddrConfig r = ConfigProto::ReadServerAddrConfig(c.code, c.body);
        EXPECT_EQ(r.code, c.want);
        EXPECT_EQ(r.errorCode, c.errorCode);
        EXPECT_EQ(U(r.errorMessage), c.message);
        // This matters most for "error and result", where a proper address stands in the body and
        // still must not reach the record.
        EXPECT_TRUE(r.xmppLoginIp.IsEmpty());
    }

    // The general configuration counts any reply with a result, and never reads an error.
    PropertyListReply general = ConfigProto::ReadGeneralConfig(
        0, R"({"error":{"code":1},"result":{"properties":[{"name":"watermark.enable","value":true},{"name":"n"}]}})");
    EXPECT_EQ(general.code, 0);
    ASSERT_EQ(general.properties.size(), 2u);
    EXPECT_EQ(U(general.properties[0].second), "true");
    // With only an error there is no result, and here that fails, whereas ReadServerAddrConfig
    // accepts a reply without a result.
    EXPECT_EQ(ConfigProto::ReadGeneralConfig(0, R"({"error":{"code":1}})").code, -1);

    InstallationInfo install =
        ConfigProto::ReadInstallation(0, R"({"result":{"version":"1.0.1","versionLog":["a","b"]}})");
    EXPECT_EQ(install.code, 0);
    EXPECT_EQ(install.versionLog.size(), 2u);
    // One entry that is not a text spoils the whole log; it is not skipped.
    EXPECT_EQ(ConfigProto::ReadInstallation(0, R"({"result":{"versionLog":["a",1]}})").code, -1);

    UsernameSearchReply search =
        ConfigProto::ReadUsernameSearch(0, R"({"result":{"username":"alice","status":"1","tenementIds":["t1","t2"]}})");
    EXPECT_EQ(U(search.username), "alice");
    EXPECT_EQ(search.tenementIds.size(), 2u);
    // The status has to be a text: "1" is accepted above, the number 1 is refused.
    EXPECT_EQ(ConfigProto::ReadUsernameSearch(0, R"({"result":{"status":1}})").code, -1);

    EXPECT_EQ(U(ConfigProto::ReadAuthCode(0, R"({"result":{"sendTo":"138****"}})").sendTo), "138****");
    EXPECT_EQ(U(ConfigProto::ReadSsoLogin(0, R"({"result":{"username":"u","tenementId":"t"}})").tenementId), "t");
    LangConfigReply lang = ConfigProto::ReadLangConfig(0, R"({"result":{"langConfig":[{"id":"en","url":"u"}]}})");
    ASSERT_EQ(lang.packs.size(), 1u);
    EXPECT_EQ(U(lang.packs[0].id + lang.packs[0].url), "enu");
}

TEST_F(ConfigProtoRequestsTest, CompletionsRunOnceWithTheCallersContext) {
    // The answer is scripted before the request is made, so it is ready when the replies are run.
    rpc->ScriptPost("utils.client.getServerAddrConfig", 0, R"({"result":{"xmpp.login.ip":"h","xmpp.login.port":1}})");
    Completions<ServerAddrConfig> config;
    Completions<PropertyListReply> props;
    // The tags 1 and 2 travel in the contexts. They show that each completion gets the context of
    // its own request, although the two requests go through different clients.
    proto->GetServerAddrConfig({u"", u"h"}, config.Fn(), config.New(1));
    proto->GetSystemProperties(props.Fn(), props.New(2));
    // Exactly one reply runs, because the properties request went out through the XMPP client and
    // is finished separately by the time-out below.
    EXPECT_EQ(rpc->RunReplies(), 1);
    viz->TimeOut(viz->LastIq().id);
    ASSERT_EQ(config.replies.size(), 1u);
    EXPECT_EQ(config.tags[0], 1);
    EXPECT_EQ(config.Last().code, 0);
    EXPECT_EQ(config.deleted, 1);
    ASSERT_EQ(props.replies.size(), 1u);
    EXPECT_EQ(props.Last().code, -1);
    // A time-out is a completion like any other: the callback runs once with -1 and the context is
    // deleted once, so a request without an answer leaks nothing.
    EXPECT_EQ(props.deleted, 1);
}

TEST_F(ConfigProtoRequestsTest, ThePropertyPushOfThePrivacyServiceIsAnnouncedAndOtherMessagesAreNot) {
    std::vector<PropertyList> pushes;
    struct Listener {
        std::vector<PropertyList>* pushes;
        // The signal passes only a pointer, so the list is copied and can be examined after the
        // push is over.
        void On(const PropertyList* list) { pushes->push_back(*list); }
    } listener{&pushes};
    proto->PropertiesPushed.Connect(&listener, &Listener::On);
    const std::string privacy = "http://www.kestrix.net/viz/privacy";
    // The default sender is the privacy service in the account's own domain. The rows that expect
    // silence change the namespace, the event or the sender and leave the other two right.
    auto push = [&](const std::string& ns, const std::string& event, const std::string& from = "ruzirezad.kx.test") {
        return viz->InjectMessage("<message from='" + from + "'><xqEvent xmlns='" + ns + "'>" + event +
                                  "</xqEvent></message>");
    };
    ASSERT_TRUE(push(privacy, "<updateProperty><property key='a' value='1'/><property key='b' value=''/></updateProperty>"));
    ASSERT_TRUE(push(privacy, "<updateProperty/>"));
    ASSERT_TRUE(push("xq:viz:visitor", "<updateProperty><property key='c' value='1'/></updateProperty>"));
    ASSERT_TRUE(push(privacy, "<somethingElse><property key='d' value='1'/></somethingElse>"));
    // Only the privacy service of the account's own domain sets properties.
    const std::string evil =
        "<updateProperty><property key='client.log.bakbox.upload.url' value='x'/></updateProperty>";
    // Each sender fails in its own way: a user of the same domain, the right service name in
    // another domain, another service of the own domain, the service's address used as a user
    // name, and no sender. Comparing only the beginning or the end of the address would let some
    // of them through.
    for (const char* from :
         {"bob@kx.test/kx", "ruzirezad.evil.test", "xqutils.kx.test", "ruzirezad.kx.test@kx.test", ""})
        ASSERT_TRUE(push(privacy, evil, from));
    // Nine messages went in and two came out, the first two.
    ASSERT_EQ(pushes.size(), 2u);
    ASSERT_EQ(pushes[0].size(), 2u);
    EXPECT_EQ(U(pushes[0][0].first + u"=" + pushes[0][0].second), "a=1");
    EXPECT_TRUE(pushes[1].empty()) << "an update without properties is announced too";
}

}  // namespace
