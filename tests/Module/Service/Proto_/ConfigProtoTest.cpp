// The corporate-code lookup's pieces without network: the URL, the reading of answers, the cipher.
#include "Module/Service/Proto_/ConfigProto.h"

#include <gtest/gtest.h>

#include <string>

#include "base/StringHelper.h"
#include "tests/server/CorpLookupServer.h"

namespace {

using kxtest::CorpLookupServer;

constexpr const char* kKey = "a2VzdHJpeC10ZXN0LWtleQ==";  // "kestrix-test-key"
constexpr const char* kOtherKey = "b3RoZXIta2V5LTE2Ynl0ZQ==";
const std::string kFields =
    "{\"corpCode\":\"KX\",\"corpName\":\"N\",\"viz.https.inner.ip\":\"a\",\"viz.https.inner.port\":\"1\","
    "\"viz.https.outer.ip\":\"b\",\"viz.https.outer.port\":\"2\"}";
// kFields encrypted with kKey by the openssl command (aes-256-cbc, key zero-extended, IV = key).
constexpr const char* kFieldsByOpenssl =
    "6ZDOUOT/3nKEhrcNsuda4T4Fxx6th5PT6XSCW+KNWsgfdZJxKI6HsV3fy5ZbaZzNIKBoE/uXxzh8q3gfKK8hLQTuO729CQWRWEgvneYiaq8W/"
    "tXy0IF0mTaHVAJk0iCvVHtRrqZNCLsBoRcI9QxUjIL78pgVRsL/1CaBMpQIC8IMHpuDOPipVF0f2sgVErDj";

std::string U(const CString& s) { return StringHelper::CStringToUtf8(s); }

std::string Aes(const std::string& encrypt, const std::string& keyMember = std::string()) {
    return "{\"resp_code\":\"200\",\"encryptType\":\"aes\"" + keyMember + ",\"data\":{\"encrypt\":\"" + encrypt + "\"}}";
}
std::string NamedKey(const std::string& key) { return ",\"encodingAesKey\":\"" + key + "\""; }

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
    EXPECT_EQ(U(ConfigProto::CorpLookupUrl(u"lookup.example", 10086, {u"KX-001", u""})),
              "https://lookup.example:10086/api/client/getDomain?corpCode=KX-001");
    EXPECT_EQ(U(ConfigProto::CorpLookupUrl(u"127.0.0.1", 4443, {u"KX-001", u"aes"})),
              "https://127.0.0.1:4443/api/client/getDomain?corpCode=KX-001&encryptType=aes");
    EXPECT_EQ(U(ConfigProto::CorpLookupUrl(u"h", 1, {u"a&encryptType=none#", u"a b"})),
              "https://h:1/api/client/getDomain?corpCode=a%26encryptType%3Dnone%23&encryptType=a%20b");
}

TEST(ConfigProtoTest, PlainAndEncryptedAnswersGiveTheSixFields) {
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
        ExpectFields(ConfigProto::ReadCorpDomain(true, c.body, kKey));
    }
}

TEST(ConfigProtoTest, TheServiceRefusalCarriesItsCodeAndMessage) {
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
    const std::string pad12 = CorpLookupServer::Encrypt(kKey, std::string(14, 'x') + "\x01\x02", false);
    const std::string whole = "{\"resp_code\":\"200\"," + kFields.substr(1);
    auto without = [&](const std::string& member) {  // never the first member
        std::string s = whole;
        std::size_t at = s.find(",\"" + member + "\"");
        return s.erase(at, s.find_first_of(",}", at + 1) - at);
    };
    auto with = [&](const std::string& member, const std::string& value) {
        std::string s = whole;
        std::size_t at = s.find("\"" + member + "\":") + member.size() + 3;
        std::size_t end = s.find_first_of(",}", at);
        return s.replace(at, end - at, value);
    };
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
        {"missing corpName", true, without("corpName"), 200},
        {"missing outer port", true, without("viz.https.outer.port"), 200},
        {"numeric port", true, with("viz.https.inner.port", "443"), 200},
        {"port not a number", true, with("viz.https.inner.port", "\"44x3\""), 200},
        {"empty port", true, with("viz.https.outer.port", "\"\""), 200},
        {"port out of range", true, with("viz.https.outer.port", "\"65536\""), 200},
        {"numeric name", true, with("corpName", "7"), 200},
        {"aes without data", true, "{\"resp_code\":\"200\",\"encryptType\":\"aes\"}", 200},
        {"aes, encrypt not a text", true, "{\"resp_code\":\"200\",\"encryptType\":\"aes\",\"data\":{\"encrypt\":5}}", 200},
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
        CorpDomainInfo info = ConfigProto::ReadCorpDomain(c.answered, c.body, kKey);
        EXPECT_EQ(info.code, -1);
        EXPECT_EQ(info.respCode, c.respCode);
        EXPECT_TRUE(info.corpCode.IsEmpty() && info.corpName.IsEmpty() && info.innerIp.IsEmpty() &&
                    info.outerIp.IsEmpty());
        EXPECT_EQ(info.innerPort + info.outerPort, 0);
    }
}

TEST(ConfigProtoTest, DecryptionRemovesItsPaddingAndStopsAtNul) {
    const struct {
        std::string plain, expected;
    } cases[] = {
        {"abc", "abc"},                                          // 13 bytes of padding
        {std::string(16, 'y'), std::string(16, 'y')},            // a whole block of padding
        {std::string("ab\0cd", 5), "ab"},                        // the text ends at its first NUL
        {std::string(5000, 'z'), std::string(5000, 'z')},        // longer than any fixed buffer
    };
    for (const auto& c : cases) {
        std::string plain = "old";
        ASSERT_TRUE(ConfigProto::DecryptCorpPayload(kKey, CorpLookupServer::Encrypt(kKey, c.plain), plain));
        EXPECT_EQ(plain, c.expected);
    }
    // A key shorter than the IV: the IV is padded with zero bytes too.
    const std::string shortKey = "c2hvcnQ=";  // "short"
    std::string plain;
    ASSERT_TRUE(ConfigProto::DecryptCorpPayload(shortKey, CorpLookupServer::Encrypt(shortKey, kFields), plain));
    EXPECT_EQ(plain, kFields);
}

}  // namespace
