// The JSON-RPC client against HTTPS servers of the test company server.
#include <Poco/Net/NetSSL.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <future>
#include <map>

#include "Module/JsonRpc.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/InputLimits.h"
#include "base/TlsTrust.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Module/JsonRpcReplies.h"
#include "tests/server/FreePort.h"
#include "tests/server/JsonRpcServer.h"
#include "tests/server/TestCertificate.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

using jsonrpctest::Replies;
using kxtest::JsonRpcServer;

CString Call(const std::string& method, int id) {
    return W("{\"jsonrpc\":\"2.0\" , \"method\":\"" + method + "\" , \"id\":\"" + std::to_string(id) + "\"}");
}

class JsonRpcFailoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        Poco::Net::initializeSSL();
        std::string error;
        ASSERT_TRUE(kxtest::TestCertificate::Make(env.dir.path(), "localhost", cert, &error)) << error;
        SetTlsTrust(TlsTrust{cert.caFile, true});
        for (JsonRpcServer* s : {&a, &b}) {
            ASSERT_TRUE(s->Start(cert.certFile, cert.keyFile, 0, &error)) << error;
            s->SetResult("ping", "\"pong\"");
        }
        dead = "https://localhost:" + std::to_string(kxtest::FreeLoopbackPort()) + JsonRpcServer::kPath;
        RegisterModuleOf<IJsonRpc, CJsonRpc>();
        env.LoadModules();
        rpc = static_cast<CJsonRpc*>(GetModule<IJsonRpc>());
    }
    void TearDown() override {
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
        auto stopping = std::async(std::launch::async, [this] { a.Stop(); });
        b.Stop();
        stopping.wait();
        SetInputLimits(InputLimits{});
        SetTlsTrust(TlsTrust{});
        Poco::Net::uninitializeSSL();
    }

    AppEnvironment env;
    kxtest::TestCertificate cert;
    JsonRpcServer a, b;
    std::string dead;
    CJsonRpc* rpc = nullptr;
    Replies replies;
};

TEST_F(JsonRpcFailoverTest, FailsOverToTheServerThatAnswersAndKeepsIt) {
    rpc->SetUrls({W(dead), W(b.JsonRpcUrl())});
    rpc->Post(Call("ping", 1), replies.Post(), replies.New(1));
    EXPECT_TRUE(rpc->IsProbing());
    // arrives while the sweep runs: waits, then follows to the server found
    rpc->Post(Call("ping", 2), replies.Post(), replies.New(2));
    ASSERT_TRUE(replies.WaitFor(2));
    EXPECT_EQ(replies.got[0].tag, 1);
    EXPECT_EQ(replies.got[0].code, 0);
    EXPECT_NE(replies.got[0].body.find("\"pong\""), std::string::npos) << replies.got[0].body;
    EXPECT_EQ(replies.got[1].tag, 2);
    EXPECT_EQ(replies.got[1].code, 0);
    EXPECT_EQ(U(rpc->CurrentUrl()), b.JsonRpcUrl());
    EXPECT_FALSE(rpc->IsProbing());

    rpc->Post(Call("ping", 3), replies.Post(), replies.New(3));
    ASSERT_TRUE(replies.WaitFor(3));
    EXPECT_EQ(b.CountOf("ping"), 3);

    // the list changes: the current server is forgotten, the first new one is asked first
    rpc->SetUrls({W(a.JsonRpcUrl()), W(b.JsonRpcUrl())});
    EXPECT_TRUE(rpc->CurrentUrl().IsEmpty());
    rpc->Post(Call("ping", 4), replies.Post(), replies.New(4));
    ASSERT_TRUE(replies.WaitFor(4));
    EXPECT_EQ(U(rpc->CurrentUrl()), a.JsonRpcUrl());
    EXPECT_EQ(a.CountOf("ping"), 1);
    EXPECT_EQ(b.CountOf("ping"), 3) << "one server answered: the call went nowhere else";
}

TEST_F(JsonRpcFailoverTest, ACallThatAServerAnsweredIsNeverSentAgain) {
    a.Route(JsonRpcServer::kPath, [](const JsonRpcServer::Request&, JsonRpcServer::Response& r) {
        r.status = 500;
        r.body = "busy";
    });
    rpc->SetUrls({W(a.JsonRpcUrl()), W(b.JsonRpcUrl())});
    rpc->Post(Call("ping", 1), replies.Post(), replies.New(1));
    ASSERT_TRUE(replies.WaitFor(1));
    EXPECT_EQ(replies.got[0].code, -1);
    EXPECT_TRUE(replies.got[0].body.empty()) << "only a 2xx answer brings its body";
    EXPECT_EQ(U(rpc->CurrentUrl()), a.JsonRpcUrl()) << "it answers, so it is reachable";
    rpc->Post(Call("ping", 2), replies.Post(), replies.New(2));
    ASSERT_TRUE(replies.WaitFor(2));
    EXPECT_EQ(replies.got[1].code, -1);
    EXPECT_EQ(b.Requests().size(), 0u);

    // the current server goes away: the next call moves on to the other one
    a.Stop();
    rpc->Post(Call("ping", 3), replies.Post(), replies.New(3));
    ASSERT_TRUE(replies.WaitFor(3));
    EXPECT_EQ(replies.got[2].code, 0);
    EXPECT_EQ(U(rpc->CurrentUrl()), b.JsonRpcUrl());
    EXPECT_EQ(b.CountOf("ping"), 1);
}

TEST_F(JsonRpcFailoverTest, WhenNoServerAnswersTheCallAndThoseWaitingFail) {
    const std::string dead2 = "https://localhost:" + std::to_string(kxtest::FreeLoopbackPort()) + "/x";
    rpc->SetUrls({W(dead), W(dead2)});
    rpc->Post(Call("ping", 1), replies.Post(), replies.New(1));
    rpc->Post(Call("ping", 2), replies.Post(), replies.New(2));
    ASSERT_TRUE(replies.WaitFor(2));
    EXPECT_EQ(replies.got[0].code, -1);
    EXPECT_EQ(replies.got[1].code, -1);
    EXPECT_TRUE(replies.got[1].body.empty());
    EXPECT_FALSE(rpc->IsProbing());
    EXPECT_TRUE(rpc->CurrentUrl().IsEmpty());

    // no URLs at all: a failure, later, like any other
    rpc->SetUrls({});
    rpc->Post(Call("ping", 3), replies.Post(), replies.New(3));
    EXPECT_TRUE(replies.got.size() == 2u);
    ASSERT_TRUE(replies.WaitFor(3));
    EXPECT_EQ(replies.got[2].code, -1);
    EXPECT_FALSE(rpc->IsProbing());
}

TEST_F(JsonRpcFailoverTest, RequestsCarryEscapedParamsAndReadTheResult) {
    b.SetResult("utils.client.searchUsername", R"({"name":"Bob \"B\"","count":2,"vip":false,"tags":["x","y"]})");
    b.SetError("utils.client.ssoLogin", 612, "user not found");
    b.SetResult("utils.client.getLangConfig", R"({"lang":"EN"})");
    const std::string url = b.JsonRpcUrl();
    rpc->Request(W(url), u"utils.client.searchUsername", {{u"userId", W("a\"b\nc/d")}},
                 IJsonRpc::ReplyFn(&replies, &Replies::OnRequest), replies.New(1));
    rpc->Request(W(url), u"utils.client.ssoLogin", {}, IJsonRpc::ReplyFn(&replies, &Replies::OnRequest),
                 replies.New(2));
    rpc->RequestRaw(W(url), u"utils.client.getLangConfig", u"{\"k\":1}", IJsonRpc::ReplyFn(&replies, &Replies::OnRaw),
                    replies.New(3));
    ASSERT_TRUE(replies.WaitFor(3));
    for (const auto& g : replies.got) {
        if (g.tag == 1) {
            EXPECT_EQ(g.code, 0);
            ASSERT_EQ(g.request.members.size(), 4u);
            EXPECT_EQ(U(g.request.members[1].second), "Bob \"B\"");  // count, name, tags, vip
            EXPECT_EQ(U(g.request.members[2].second), "x#@!y#@!");
        } else if (g.tag == 2) {
            EXPECT_EQ(g.code, -1);
            EXPECT_EQ(g.request.value, 612);
            EXPECT_EQ(U(g.request.message), "user not found");
        } else {
            EXPECT_EQ(g.code, 0);
            EXPECT_EQ(U(g.raw.result), "{\"lang\":\"EN\"}\n");
        }
    }
    // the server received valid JSON with the value intact, and ids from the module's own counter
    for (const auto& r : b.Requests()) {
        Json::Value call;
        Json::CharReaderBuilder builder;
        std::istringstream in(r.body);
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(builder, in, &call, &errors)) << r.body;
        if (call["method"] == "utils.client.searchUsername") {
            EXPECT_EQ(call["params"]["userId"].asString(), "a\"b\nc/d");
            EXPECT_EQ(call["id"].asString(), "0");
        }
    }
}

// A server whose certificate names another host hears nothing of the calls sent to it, neither of the
// probe nor of the call's parameters: the calls go to the next server or fail.
TEST_F(JsonRpcFailoverTest, AServerWithAnotherHostsCertificateReceivesNothing) {
    kxtest::TestCertificate other;
    std::string error;
    ASSERT_TRUE(cert.IssueFor("elsewhere.test", other, &error)) << error;
    JsonRpcServer wrong;
    ASSERT_TRUE(wrong.Start(other.certFile, other.keyFile, 0, &error)) << error;
    wrong.SetResult("ping", "\"pong\"");

    rpc->SetUrls({W(wrong.JsonRpcUrl()), W(b.JsonRpcUrl())});
    rpc->Post(Call("ping", 1), replies.Post(), replies.New(1));
    rpc->Request(W(wrong.JsonRpcUrl()), u"utils.client.searchUsername", {{u"password", u"secret"}},
                 IJsonRpc::ReplyFn(&replies, &Replies::OnRequest), replies.New(2));
    ASSERT_TRUE(replies.WaitFor(2));
    for (const auto& g : replies.got) EXPECT_EQ(g.code, g.tag == 1 ? 0 : -1) << g.tag;
    EXPECT_EQ(U(rpc->CurrentUrl()), b.JsonRpcUrl());
    EXPECT_EQ(b.CountOf("ping"), 1);
    // the probe and the call connected; once the server is done with them it has heard all it hears
    ASSERT_TRUE(wrong.WaitForConnectionsEnded(2));
    EXPECT_TRUE(wrong.Requests().empty());
}

// A server that keeps the call busy (it answers one byte at a time, or not at all) is left at the
// call's deadline: the call moves on to the next server and those waiting follow it.
TEST_F(JsonRpcFailoverTest, ASlowServerIsLeftAtTheDeadlineForTheNextOne) {
    InputLimits limits;
    limits.httpDeadlineMs = 1000;  // each read may wait 3 s or 5 s: only the deadline ends these calls
    SetInputLimits(limits);
    auto trickle = [](JsonRpcServer& s) {
        return [&s](const JsonRpcServer::Request&, JsonRpcServer::Response& r) { r.writer = s.Trickle(std::chrono::milliseconds(50)); };
    };
    a.Route(JsonRpcServer::kPath, trickle(a));
    rpc->SetUrls({W(a.JsonRpcUrl()), W(b.JsonRpcUrl())});
    rpc->Post(Call("ping", 1), replies.Post(), replies.New(1));
    rpc->Post(Call("ping", 2), replies.Post(), replies.New(2));
    ASSERT_TRUE(replies.WaitFor(2));
    EXPECT_EQ(replies.got[0].code, 0);
    EXPECT_EQ(replies.got[1].code, 0);
    EXPECT_EQ(U(rpc->CurrentUrl()), b.JsonRpcUrl());
    EXPECT_EQ(b.CountOf("ping"), 2);

    // the current server falls silent: the next call goes back to the list
    a.Route(JsonRpcServer::kPath, nullptr);
    b.Route(JsonRpcServer::kPath,
            [this](const JsonRpcServer::Request&, JsonRpcServer::Response&) { b.Pause(std::chrono::seconds(60)); });
    rpc->Post(Call("ping", 3), replies.Post(), replies.New(3));
    ASSERT_TRUE(replies.WaitFor(3));
    EXPECT_EQ(replies.got[2].code, 0);
    EXPECT_NE(replies.got[2].body.find("\"pong\""), std::string::npos) << replies.got[2].body;
    EXPECT_EQ(U(rpc->CurrentUrl()), a.JsonRpcUrl());
    EXPECT_EQ(a.CountOf("ping"), 2) << "the first call and this one";
}

// Answers that no reader may take: each call fails with code -1, on the worker thread that read it,
// and the process lives on.
TEST_F(JsonRpcFailoverTest, HostileAnswersFailTheCallNotTheProcess) {
    const std::string deep = std::string(1001, '[') + std::string(1001, ']');
    const std::map<std::string, std::string> bodies = {  // by the method called
        {"deep", "{\"jsonrpc\":\"2.0\",\"id\":\"0\",\"result\":{\"a\":" + deep + "}}"},
        {"above-int64", R"({"jsonrpc":"2.0","id":"0","result":{"count":9223372036854775808}})"},
        {"no-double", R"({"jsonrpc":"2.0","id":"0","result":{"count":1e999}})"},
        {"wrong-types", R"({"jsonrpc":"2.0","id":"0","error":{"code":"x","message":[]}})"},
        {"cut-short", R"({"jsonrpc":"2.0","id":"0","result":{"count":1)"},
        {"not-json", "<html>502 Bad Gateway</html>"},
    };
    b.Route(JsonRpcServer::kPath, [&bodies](const JsonRpcServer::Request& q, JsonRpcServer::Response& r) {
        r.body = bodies.at(q.rpcMethod);
    });
    int tag = 0;
    for (const auto& [method, body] : bodies) {
        SCOPED_TRACE(method);
        rpc->Request(W(b.JsonRpcUrl()), W(method), {}, IJsonRpc::ReplyFn(&replies, &Replies::OnRequest),
                     replies.New(++tag));
        ASSERT_TRUE(replies.WaitFor(tag));
        EXPECT_EQ(replies.got.back().code, -1);
        EXPECT_TRUE(replies.got.back().request.members.empty());
        // the raw result is only written back: a large integer is no harm there
        rpc->RequestRaw(W(b.JsonRpcUrl()), W(method), u"", IJsonRpc::ReplyFn(&replies, &Replies::OnRaw),
                        replies.New(++tag));
        ASSERT_TRUE(replies.WaitFor(tag));
        EXPECT_EQ(replies.got.back().code, method == "above-int64" ? 0 : -1);
    }
}

}  // namespace
