// The request texts and the reading of replies of the JSON-RPC client.
#include "Module/JsonRpc.h"

#include <gtest/gtest.h>

#include "tests/support/Text.h"

namespace {

TEST(JsonRpcTest, ValuesAreEscapedSoTheRequestStaysJson) {
    const struct {
        const char* value;
        const char* escaped;
    } cases[] = {
        {"plain \xE4\xB8\xAD", "plain \xE4\xB8\xAD"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b/c", "a\\\\b\\/c"},
        {"l1\nl2\r\t\b\f", "l1\\nl2\\r\\t\\b\\f"},
        {"bell\x07", "bell\\u0007"},
    };
    for (const auto& c : cases) EXPECT_EQ(U(CJsonRpc::EscapeValue(W(c.value))), c.escaped) << c.value;
}

TEST(JsonRpcTest, RequestTextsFollowTheEnvelopes) {
    // The whole text is compared, tabs and spaces included, so any change of layout fails here.
    // The id is written as a quoted string, and params keep the order given: userId stays before
    // n.
    EXPECT_EQ(U(CJsonRpc::RequestText(u"utils.client.searchUsername", 7, {{u"userId", u"a\"b"}, {u"n", u"1"}})),
              "{\t\t\t\"jsonrpc\":\"2.0\" ,\t\t\t\"method\":\"utils.client.searchUsername\" ,\t\t\t\"id\":\"7\",\t\t\t"
              "\"params\":{\"userId\":\"a\\\"b\",\"n\":\"1\"}\t\t\t}");
    EXPECT_EQ(U(CJsonRpc::RequestText(u"m", 0, {})),
              "{\t\t\t\"jsonrpc\":\"2.0\" ,\t\t\t\"method\":\"m\" ,\t\t\t\"id\":\"0\",\t\t\t\"params\":{}\t\t\t}");
    // Raw params go in as they are, without escaping, so the caller must pass valid JSON. Empty
    // ones drop the params member altogether, where RequestText writes {}.
    EXPECT_EQ(U(CJsonRpc::RequestRawText(u"m", 3, u"[1,2]")),
              "{\t\t   \"jsonrpc\":\"2.0\" ,\t\t   \"method\":\"m\" ,\t\t   \"id\":\"3\" ,\"params\":[1,2]\t\t   }");
    EXPECT_EQ(U(CJsonRpc::RequestRawText(u"m", 4, u"")),
              "{\t\t   \"jsonrpc\":\"2.0\" ,\t\t   \"method\":\"m\" ,\t\t   \"id\":\"4\" \t\t   }");
}

TEST(JsonRpcTest, RequestRepliesBecomeCodesValuesAndSortedMembers) {
    auto r = CJsonRpc::ReadRequestReply(
        R"({"jsonrpc":"2.0","id":"1","result":{"s":"t\u00e9xt","i":42,"b":true,"a":["x",1,"y"],"n":null,"r":1.5,"o":{}}})");
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(r.members.size(), 5u);  // real numbers and objects are left out
    // An array keeps its strings, each followed by #@!, and skips the rest: ["x",1,"y"] gives
    // x#@!y#@!. A null becomes an empty text.
    const char* expected[][2] = {{"a", "x#@!y#@!"}, {"b", "true"}, {"i", "42"}, {"n", ""}, {"s", "t\xC3\xA9xt"}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(U(r.members[i].first), expected[i][0]);
        EXPECT_EQ(U(r.members[i].second), expected[i][1]);
    }

    // A failure has code -1, and the server's own error code goes to value: 612 arrives there. An
    // error member decides even beside a result, and a code that is not a number leaves value at
    // 0.
    const struct {
        const char* body;
        int code;
        int value;
        const char* message;
    } cases[] = {
        {R"({"error":{"code":612,"message":"user not found"}})", -1, 612, "user not found"},
        {R"({"error":{"code":"x"},"result":{}})", -1, 0, ""},
        {R"({"result":17})", 0, 17, ""},
        {R"({"result":false})", 0, 0, ""},
        {R"({"result":true})", 0, 1, ""},
        {R"({"result":null})", 0, 0, ""},
        {R"({"id":1})", 0, 0, ""},  // no result: as null
        {R"({"result":"text"})", -1, 0, ""},
        {R"({"result":[1]})", -1, 0, ""},
        {"not json", -1, 0, ""},
        {"[1,2]", -1, 0, ""},
    };
    for (const auto& c : cases) {
        auto x = CJsonRpc::ReadRequestReply(c.body);
        EXPECT_EQ(x.code, c.code) << c.body;
        EXPECT_EQ(x.value, c.value) << c.body;
        EXPECT_EQ(U(x.message), c.message) << c.body;
    }
}

// What a broken or hostile server may answer: each reply is a failure, never an exception.
TEST(JsonRpcTest, HostileRepliesFailWithoutThrowing) {
    // Builds balanced arrays: nested(2) is [[]]. By contrast, deepRoot opens 1001 arrays and
    // closes none.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string deepResult = "{\"result\":{\"a\":" + nested(1001) + "}}";
    const std::string deepRoot = std::string(1001, '[') + "{\"result\":1}";
    // The two readers may differ on one body. Request must turn numbers into its own types and
    // fails on 9223372036854775808, while RequestRaw just writes the result back and accepts it.
    // An error beside a usable result also fails Request alone.
    const struct {
        std::string body;
        int code;    // of Request
        int raw;     // of RequestRaw
    } cases[] = {
        {deepResult, -1, -1},
        {deepRoot, -1, -1},
        {"{\"result\":" + nested(200000) + "}", -1, -1},
        {R"({"result":{"big":9223372036854775808}})", -1, 0},   // above INT64_MAX
        {R"({"result":{"big":18446744073709551615}})", -1, 0},  // UINT64_MAX
        {R"({"result":{"big":1e19,"huge":1e300}})", 0, 0},      // real numbers: left out
        {R"({"result":{"big":1e999}})", -1, -1},                // no double
        {R"({"result":9223372036854775807})", -1, 0},           // not an int
        {R"({"result":-1e999})", -1, -1},
        {R"({"result":{"a":1},"error":"busy"})", -1, 0},
        {R"({"error":[1,2]})", -1, -1},
        {R"({"error":{"code":99999999999,"message":7}})", -1, -1},
        {R"({"result":{"a":1)", -1, -1},  // cut short
        {"{\"result\":\"\xFF\xFE\"}", -1, 0},  // not UTF-8 text, but a string
        {"<html>502 Bad Gateway</html>", -1, -1},
        {"", -1, -1},
        {"null", -1, -1},
        {"\"result\"", -1, -1},
    };
    for (const auto& c : cases) {
        // The trace is cut to 60 characters because one body is over 400,000 long.
        SCOPED_TRACE(c.body.substr(0, 60));
        IJsonRpc::RequestResult r;
        ASSERT_NO_THROW(r = CJsonRpc::ReadRequestReply(c.body));
        EXPECT_EQ(r.code, c.code);
        // A failed reply must not hand over members read before the fault was met.
        if (c.code != 0) {
            EXPECT_TRUE(r.members.empty());
        }
        IJsonRpc::RawResult raw;
        ASSERT_NO_THROW(raw = CJsonRpc::ReadRawReply(c.body));
        EXPECT_EQ(raw.code, c.raw);
    }
    // integers within 64 bits stay whole
    auto r = CJsonRpc::ReadRequestReply(R"({"result":{"max":9223372036854775807,"min":-9223372036854775808}})");
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(r.members.size(), 2u);
    // The largest 64-bit value still passes, one less than the number that fails in the table
    // above.
    EXPECT_EQ(U(r.members[0].second), "9223372036854775807");
    EXPECT_EQ(U(r.members[1].second), "-9223372036854775808");
}

// Spaces between tokens are dropped and a newline ends the text. A null result is a failure here,
// though ReadRequestReply takes it as success with value 0.
TEST(JsonRpcTest, RawRepliesGiveTheResultAsCompactJson) {
    auto r = CJsonRpc::ReadRawReply(R"({"jsonrpc":"2.0","result": { "a" : [1, "b"] }})");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(U(r.result), "{\"a\":[1,\"b\"]}\n");
    EXPECT_EQ(CJsonRpc::ReadRawReply(R"({"result":null})").code, -1);
    EXPECT_EQ(CJsonRpc::ReadRawReply(R"({"error":{"code":1}})").code, -1);
    EXPECT_EQ(CJsonRpc::ReadRawReply("").code, -1);
}

}  // namespace
