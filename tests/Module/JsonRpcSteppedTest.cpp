// The JSON-RPC client over the scripted HTTP transport and the manual dispatcher: each POST is a step
// of a temporary thread that the test runs, each answer a step of thread 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/JsonRpc.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "common/Utility/testing/ScriptedHttp.h"
#include "tests/Module/JsonRpcReplies.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

using jsonrpctest::Replies;

const std::string kA = "https://a.kx.test:8443/plugins/eimplugin/jsonrpc";
const std::string kB = "https://b.kx.test:8443/plugins/eimplugin/jsonrpc";

class JsonRpcSteppedTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleOf<IJsonRpc, CJsonRpc>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        rpc = static_cast<CJsonRpc*>(GetModule<IJsonRpc>());
    }
    void Post(const char* json, int tag) { rpc->Post(W(json), replies.Post(), replies.New(tag)); }
    // tag, code and body (or value) of each reply
    std::vector<std::string> Got() const {
        std::vector<std::string> rows;
        for (const auto& g : replies.got)
            rows.push_back(std::to_string(g.tag) + ": " + std::to_string(g.code) + " " +
                           (g.body.empty() ? std::to_string(g.request.value) : g.body));
        return rows;
    }
    ManualDispatcher& Dispatcher() { return env.Dispatcher(); }

    ScriptedHttp http;
    AppEnvironment env;
    CJsonRpc* rpc = nullptr;
    Replies replies;
};

TEST_F(JsonRpcSteppedTest, SweepTriesTheUrlsOneAfterTheOtherAndKeepsTheOneThatAnswered) {
    http.ScriptUnreachable(kA);
    http.Script(kB, {200, "{\"result\":\"pong\"}"});
    rpc->SetUrls({W(kA), W(kB)});
    Post("{\"method\":\"ping\"}", 1);
    EXPECT_TRUE(rpc->IsProbing());
    Post("{\"method\":\"second\"}", 2);  // waits for the sweep
    EXPECT_EQ(Dispatcher().Pending(LogicalThread::Temporary), 1u) << "one URL at a time";

    Dispatcher().RunUntilIdle();
    EXPECT_EQ(Got(), (std::vector<std::string>{"1: 0 {\"result\":\"pong\"}", "2: 0 {\"result\":\"pong\"}"}));
    EXPECT_EQ(replies.deleted, 2);
    EXPECT_EQ(U(rpc->CurrentUrl()), kB);
    auto requests = http.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].url, kA);
    EXPECT_EQ(requests[0].timeoutMs, CJsonRpc::kSweepTimeoutMs);
    EXPECT_EQ(requests[1].url, kB);
    EXPECT_EQ(requests[2].url, kB) << "the waiting request follows to the server found";
    EXPECT_EQ(requests[2].body, "{\"method\":\"second\"}");
    EXPECT_EQ(requests[2].timeoutMs, CJsonRpc::kCurrentUrlTimeoutMs);
    EXPECT_TRUE(requests[2].tls);
}

// A post the dispatcher refuses still reaches its caller exactly once, with a failure.
TEST_F(JsonRpcSteppedTest, RefusedPostsFailOnceAtOnce) {
    rpc->SetUrls({W(kA), W(kB)});
    Dispatcher().Refuse(LogicalThread::Temporary);
    Post("{\"method\":\"ping\"}", 1);
    rpc->Request(W(kA), u"m", {}, IJsonRpc::ReplyFn(&replies, &Replies::OnRequest), replies.New(2));
    EXPECT_EQ(Got(), (std::vector<std::string>{"1: -1 0", "2: -1 0"}));
    EXPECT_EQ(replies.deleted, 2);
    EXPECT_FALSE(rpc->IsProbing());
    EXPECT_TRUE(http.Requests().empty());
    EXPECT_EQ(Dispatcher().PendingTotal(), 0u);
}

// A post the dispatcher drops unrun (cleared at shutdown) frees its caller's context, unanswered: a post
// to the current URL and one of a fail-over sweep alike.
TEST_F(JsonRpcSteppedTest, PostsDroppedUnrunFreeTheirCallersContexts) {
    http.Script(kA, {200, "{\"result\":\"pong\"}"});
    rpc->SetUrls({W(kA), W(kB)});
    Post("{\"method\":\"ping\"}", 1);
    Dispatcher().RunUntilIdle();
    ASSERT_EQ(U(rpc->CurrentUrl()), kA);
    Post("{\"method\":\"to the current URL\"}", 2);
    rpc->SetUrls({W(kA), W(kB)});
    Post("{\"method\":\"in a sweep\"}", 3);
    ASSERT_EQ(Dispatcher().Pending(LogicalThread::Temporary), 2u);

    Dispatcher().Clear();
    EXPECT_EQ(Got(), std::vector<std::string>{"1: 0 {\"result\":\"pong\"}"});
    EXPECT_EQ(replies.deleted, 3);
}

TEST_F(JsonRpcSteppedTest, RequestRepliesArriveOnThreadTwo) {
    http.Script(kA, {200, R"({"jsonrpc":"2.0","id":"0","result":17})"});
    rpc->Request(W(kA), u"utils.client.count", {{u"k", u"v\""}}, IJsonRpc::ReplyFn(&replies, &Replies::OnRequest),
                 replies.New(1));
    EXPECT_EQ(Dispatcher().RunAll(LogicalThread::Temporary), 1);
    EXPECT_TRUE(replies.got.empty()) << "the answer waits for thread 2";
    EXPECT_EQ(Dispatcher().RunAll(LogicalThread::UI), 1);
    EXPECT_EQ(Got(), std::vector<std::string>{"1: 0 17"});
    EXPECT_EQ(http.Requests()[0].body, U(CJsonRpc::RequestText(u"utils.client.count", 0, {{u"k", u"v\""}})));
}

}  // namespace
