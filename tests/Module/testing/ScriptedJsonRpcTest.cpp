/*
 * Checks that the scripted JSON-RPC module holds calls back with their callbacks and contexts, and
 * hands out the answers scripted per method name when the test calls RunReplies.
 */
#include "Module/testing/ScriptedJsonRpc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/Module/JsonRpcReplies.h"

namespace {

using jsonrpctest::Replies;

TEST(ScriptedJsonRpcTest, CallsWaitUntilTheTestRunsTheScriptedAnswers) {
    ScriptedJsonRpc rpc;
    Replies replies;
    rpc.SetUrls({u"https://a:1/rpc"});
    rpc.ScriptPost("utils.client.getGeneralConfig", 0, R"({"result":{"a":"1"}})");
    IJsonRpc::RequestResult scripted;
    scripted.code = 0;
    scripted.value = 5;
    rpc.ScriptRequest("utils.client.searchUsername", scripted);

    rpc.Post(u"{\"jsonrpc\":\"2.0\",\"method\":\"utils.client.getGeneralConfig\",\"id\":\"1\"}", replies.Post(),
             replies.New(1));
    rpc.Request(u"https://b:2/rpc", u"utils.client.searchUsername", {{u"userId", u"alice"}},
                IJsonRpc::ReplyFn(&replies, &Replies::OnRequest), replies.New(2));
    // A call without a script waits like the others and is answered with the code -1, so a caller
    // is not left hanging.
    rpc.Post(u"{\"method\":\"unscripted\"}", replies.Post(), replies.New(3));
    // Nothing is answered inside Post or Request, so code under test meets the same delay as with
    // a real server.
    EXPECT_TRUE(replies.got.empty());
    EXPECT_EQ(rpc.WaitingCount(), 3u);

    EXPECT_EQ(rpc.RunReplies(), 3);
    ASSERT_EQ(replies.got.size(), 3u);
    EXPECT_EQ(replies.got[0].code, 0);
    EXPECT_EQ(replies.got[0].body, R"({"result":{"a":"1"}})");
    EXPECT_EQ(replies.got[1].request.value, 5);
    EXPECT_EQ(replies.got[2].tag, 3);
    EXPECT_EQ(replies.got[2].code, -1) << "nothing scripted";
    EXPECT_EQ(replies.deleted, 3);
    ASSERT_EQ(rpc.Calls().size(), 3u);
    // For Post the method is read from the JSON body, as it is not passed separately.
    EXPECT_EQ(rpc.Calls()[0].method, "utils.client.getGeneralConfig");
    EXPECT_EQ(rpc.Calls()[1].url, "https://b:2/rpc");
    EXPECT_EQ(rpc.Calls()[1].params, (IJsonRpc::Params{{u"userId", u"alice"}}));
    EXPECT_EQ(rpc.Urls(), std::vector<CString>{u"https://a:1/rpc"});
    // Answered calls leave the queue, so a second run finds none.
    EXPECT_EQ(rpc.RunReplies(), 0);
}

}  // namespace
