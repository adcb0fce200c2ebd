#include "Module/testing/ScriptedJsonRpc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Text.h"

namespace {

struct Replies {
    struct Ctx : AsyContext {
        explicit Ctx(int* deleted) : deleted(deleted) {}
        ~Ctx() override { ++*deleted; }
        int* deleted;
    };
    std::vector<std::string> got;
    int deleted = 0;
    void OnPost(AsyContext*, void* r) {
        auto* res = static_cast<IJsonRpc::PostResult*>(r);
        got.push_back(std::to_string(res->code) + " " + U(res->body));
    }
    void OnRequest(AsyContext*, void* r) {
        auto* res = static_cast<IJsonRpc::RequestResult*>(r);
        got.push_back(std::to_string(res->code) + " value " + std::to_string(res->value));
    }
};

TEST(ScriptedJsonRpcTest, CallsWaitUntilTheTestRunsTheScriptedAnswers) {
    ScriptedJsonRpc rpc;
    Replies replies;
    rpc.SetUrls({u"https://a:1/rpc"});
    rpc.ScriptPost("utils.client.getGeneralConfig", 0, R"({"result":{"a":"1"}})");
    IJsonRpc::RequestResult scripted;
    scripted.code = 0;
    scripted.value = 5;
    rpc.ScriptRequest("utils.client.searchUsername", scripted);

    rpc.Post(u"{\"jsonrpc\":\"2.0\",\"method\":\"utils.client.getGeneralConfig\",\"id\":\"1\"}",
             IJsonRpc::ReplyFn(&replies, &Replies::OnPost), new Replies::Ctx(&replies.deleted));
    rpc.Request(u"https://b:2/rpc", u"utils.client.searchUsername", {{u"userId", u"alice"}},
                IJsonRpc::ReplyFn(&replies, &Replies::OnRequest), new Replies::Ctx(&replies.deleted));
    rpc.Post(u"{\"method\":\"unscripted\"}", IJsonRpc::ReplyFn(&replies, &Replies::OnPost),
             new Replies::Ctx(&replies.deleted));
    EXPECT_TRUE(replies.got.empty());
    EXPECT_EQ(rpc.WaitingCount(), 3u);

    EXPECT_EQ(rpc.RunReplies(), 3);
    EXPECT_EQ(replies.got, (std::vector<std::string>{R"(0 {"result":{"a":"1"}})", "0 value 5", "-1 "}));
    EXPECT_EQ(replies.deleted, 3);
    ASSERT_EQ(rpc.Calls().size(), 3u);
    EXPECT_EQ(rpc.Calls()[0].method, "utils.client.getGeneralConfig");
    EXPECT_EQ(rpc.Calls()[1].url, "https://b:2/rpc");
    EXPECT_EQ(rpc.Calls()[1].params, (IJsonRpc::Params{{u"userId", u"alice"}}));
    EXPECT_EQ(rpc.Urls(), std::vector<CString>{u"https://a:1/rpc"});
    EXPECT_EQ(rpc.RunReplies(), 0);
}

}  // namespace
