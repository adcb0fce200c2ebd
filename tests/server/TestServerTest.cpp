// The test company server's answers, checked with the client's own request texts, envelope, bridge and
// HTTPS client, so that the fixtures are known to say what the client expects.
#include "tests/server/TestServer.h"

#include <Poco/Net/NetSSL.h>
#include <Poco/URI.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "Module/GlooxApi.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/MyApp.h"
#include "Module/Service/Timer.h"
#include "Module/Service/TrdDispatcher.h"
#include "base/Base64.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"
#include "common/Utility/HttpHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/parvim/GlooxParvim.h"
#include "platform/parvim/Parvim.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/platform/parvim/ParvimRecorder.h"
#include "tests/Module/File/Component/DigestTestSupport.h"
#include "tests/server/FreePort.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"
#include "xpath/xpath_processor.h"

namespace {

using kxtest::TestServer;

// Upper limit in milliseconds for the run-loop waits of these tests. It is below the 20000 that
// Ask hands to SendIq by default, so an IQ nobody answers fails Ask's own expectation first.
constexpr DWORD kWaitMs = 15000;

// The member at a path such as "result/properties/0/name", as compact JSON ("" when absent).
std::string At(const Json::Value& root, const std::string& path) {
    // Null from here on means that the path has left the tree. An empty path never enters the
    // loop, so the whole document is written out.
    const Json::Value* v = &root;
    std::istringstream parts(path);
    std::string part;
    while (v && std::getline(parts, part, '/')) {
        // Digits count as an index on an array alone; on an object "0" would be looked up as a
        // member name. For "result/properties/0/name" the walk goes object, object, array element
        // 0, then the member "name".
        if (v->isArray() && !part.empty() && part.find_first_not_of("0123456789") == std::string::npos) {
            // An index equal to the size is already outside. With two properties in the answer,
            // "result/properties/2" gives "", which is how a case shows that no third one was
            // sent.
            v = std::stoul(part) < v->size() ? &(*v)[static_cast<Json::ArrayIndex>(std::stoul(part))] : nullptr;
        } else {
            // Membership is tested first because jsoncpp's const operator[] gives a null value for
            // a missing name, and that would be written as "null" instead of "". A member that is
            // there with the value null does give "null".
            v = v->isObject() && v->isMember(part) ? &(*v)[part] : nullptr;
        }
    }
    if (!v) return std::string();
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    w["emitUTF8"] = true;
    return Json::writeString(w, *v);
}

// What OnReply took from one IQ reply. The tests take code 0 as success; code and reason stay -1
// and value stays empty when no reply came before the wait ended.
struct Reply {
    int code = -1;
    int reason = -1;
    std::string value;  // the row's expression evaluated on the result element
};

// One event message as OnMessage recorded it, reduced to text, so that a test can compare it after
// the stanza is gone.
struct Push {
    std::string ns, event, value;
    std::string stamp;  // of its <delay>: when it happened
};

// Runs one server for each test and collects what the client's callbacks deliver. The callbacks
// append to the vectors below while the run loop turns, and the tests wait on those vectors. Post
// and plain page requests need just the server; AskService and Ask go through viz, which is null
// until StartBridge has run.
class TestServerTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so the bodies can use
    // server without checking it for null.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(road.StartServer(&error)) << error;
        // Borrowed: road keeps the ownership, and the pointer is good for as long as road holds
        // this server.
        server = road.server.get();
    }

    // The client's bridge over the real library.
    void StartBridge() {
        // The three modules are registered before LoadAll, and Started is emitted after it, so
        // whoever listens to Started finds the modules loaded. GetModule is asked for the bridge
        // last.
        RegisterModuleOf<IVizClient, GlooxApi>();
        RegisterModuleOf<ITimer, CTimer>();
        RegisterModuleOf<ITrdDispatch, CTrdDispatcher>();
        ModuleSingleton<CMyApp>::Get()->Init(u"");
        ModuleRegistry::Instance().LoadAll();
        GetModule<IApp>()->Started.Emit();
        viz = GetModule<IVizClient>();
        // The handlers are connected before anyone calls Login, so neither an early Connected nor
        // an early Disconnected is lost.
        viz->Connected.Connect(this, &TestServerTest::OnConnected);
        viz->Disconnected.Connect(this, &TestServerTest::OnDisconnected);
        viz->MessageReceived.Connect(this, &TestServerTest::OnMessage);
    }
    // Signs alice in and returns once her Connected has been recorded. An ASSERT that fails in
    // here leaves this function, not the test that called it.
    void SignIn() {
        StartBridge();
        // The 1 says that the sign-in was started, not that it succeeded. Its outcome arrives
        // later through OnConnected or OnDisconnected, hence the run loop on the next line.
        ASSERT_EQ(viz->Login(u"alice", u"alice-secret", W(TestServer::kDomain), server->Xmpp().ClientPort()), 1);
        ASSERT_TRUE(win32::RunLoopUntil([&] { return !connected.empty(); }, kWaitMs));
    }

    // One JSON-RPC POST as the client sends it; the parsed answer (null when it is no JSON).
    bool Post(const std::string& body, Json::Value& answer, std::string* raw = nullptr) {
        CString out;
        Poco::Net::HTTPResponse response;
        // The return value tells of the HTTP exchange, separate from what the body says: a
        // JSON-RPC error inside a 2xx answer still gives true, an HTTP 503 gives false.
        bool ok = HttpHelper::SendPosts(W(server->Https().JsonRpcUrl()), W(body), out, response, 5000);
        std::istringstream in(U(out));
        Json::CharReaderBuilder b;
        std::string errors;
        // Callers use the same Value for several posts, so the last answer is dropped before
        // parsing.
        answer = Json::Value();
        // A failed parse may have filled part of the value. It is set back to null, so that
        // isNull() is a clear sign of an answer that is no JSON; an empty body ends here too.
        if (!Json::parseFromStream(b, in, &answer, &errors)) answer = Json::Value();
        if (raw) *raw = U(out);
        return ok;
    }

    // Sends an IQ and waits for its reply; `expression` is evaluated on the element at `path`.
    Reply Ask(const CString& iq, const std::string& path, const std::string& expression, int timeoutMs = 20000) {
        // Ask keeps its question in members that OnReply reads, so one question can be open at a
        // time. They are filled before SendIq, so that the callback finds them whenever it comes.
        pending = Reply();
        pendingPath = path;
        pendingExpression = expression;
        // Must be cleared before sending: the wait below looks at this flag, and the true left by
        // the question before would end it at once with an empty Reply.
        answered = false;
        viz->SendIq(iq, IVizClient::ReplyFn(this, &TestServerTest::OnReply), nullptr, timeoutMs, 1);
        // This is an EXPECT because ASSERT cannot be used in a function that returns a value.
        // After a time-out the untouched Reply goes back, and its code of -1 fails the caller's
        // check for 0.
        EXPECT_TRUE(win32::RunLoopUntil([&] { return answered; }, kWaitMs));
        return pending;
    }
    Reply AskService(const CString& service, const CString& ns, const CString& body, const std::string& path,
                     const std::string& expression) {
        // The IQ has the type "get" whatever the body does, also for bodies that change something,
        // such as setCustomerServiceState.
        return Ask(VizHelper::FormatIq(u"get", service, W(TestServer::kDomain), ns, body), path, expression);
    }
    // Receives the reply to the question Ask has open and turns it into plain values while the
    // result is at hand; no pointer into it is kept.
    void OnReply(AsyContext*, void* argument) {
        auto* r = static_cast<IqResult*>(argument);
        int code = -1;
        // The path decides which element the expression starts from. Tests that pass an empty path
        // read "@type" and expect "result", so there it is evaluated on the reply stanza itself.
        TiXmlElement* e = pendingPath.empty() ? VizHelper::GetIqResultAt(*r, "", code)
                                              : VizHelper::GetIqResultAt(*r, pendingPath, code);
        pending.code = code;
        pending.reason = r->reason;
        // Without an element or an expression the value stays "". A test whose path finds nothing
        // therefore sees an empty string, as for a user that does not exist.
        if (e && !pendingExpression.empty()) pending.value = xpath_to_string(e, pendingExpression.c_str());
        // Set last, since Ask returns as soon as it sees it and pending has to be complete by
        // then.
        answered = true;
    }
    void OnConnected(const CString& jid) { connected.push_back(U(jid)); }
    void OnDisconnected(int reason) { disconnected.push_back(reason); }
    // Records messages that carry an event element. Others, such as plain chat, are passed over
    // and so do not disturb the tests that count pushes.
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
        CString name;
        TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
        if (!event) return;
        // Each event keeps its facts in another place, so the name selects the expression. A
        // property push becomes "watermark.enable=true". Names not listed use the last expression,
        // which gives "" when the event has no customerService element, as with doApply.
        const char* expression = name == u"updateProperty"               ? "concat(property/@key, '=', property/@value)"
                                 : name == u"doSetSupportAssociateStateMsg" ? "concat(operator/@jid, ' ', publicAccount/@jid, ' ', publicAccount/@state)"
                                 : name == u"sync"                          ? "concat(id, ' ', downloadURL)"
                                                                            : "concat(customerService/@state, '')";
        const TiXmlElement* delay = stanza->FirstChildElement("delay");
        // Both the delay element and its stamp may be absent. The null is replaced by "" below,
        // because a std::string must not be built from a null pointer.
        const char* stamp = delay ? delay->Attribute("stamp") : nullptr;
        pushes.push_back(Push{U(head->eventNs), U(name), xpath_to_string(event, expression), stamp ? stamp : ""});
    }

    // Declared before road, which is built from it: members are constructed in the order of their
    // declaration and destroyed in the reverse order.
    AppEnvironment env;
    TestServer* server = nullptr;
    // Borrowed from the module registry by StartBridge, and null in tests that talk HTTPS alone.
    IVizClient* viz = nullptr;
    std::vector<std::string> connected;
    std::vector<int> disconnected;
    std::vector<Push> pushes;
    // The state of the one question Ask has open, shared with OnReply.
    Reply pending;
    std::string pendingPath, pendingExpression;
    bool answered = false;
    TestServerSession road{env};  // last: the modules go first, while the members above still exist
};

// Each row posts a request text and compares chosen members of the answer as compact JSON. An
// expected "" means that the member must be absent, so a success row can demand that there is no
// "error" and an error row that there is no "result".
TEST_F(TestServerTest, JsonRpcAnswersTheClientsRequestsFromTheFixtures) {
    // Ports are read from the running server, so the expected texts follow whatever it was given.
    // As numbers they are compared without quotes.
    const std::string xmppPort = std::to_string(server->Xmpp().ClientPort());
    const std::string httpsPort = std::to_string(server->Https().Port());
    const struct {
        const char* name;
        std::string body;
        bool ok;                                          // a 2xx answer
        std::vector<std::pair<std::string, std::string>> members;  // path → compact JSON
    } cases[] = {
        {"probe", "", true, {{"error/code", "-32700"}}},
        {"account query (compact form)",
         "{\"id\":\"01\",\"jsonrpc\":\"2.0\",\"method\":\"utils.client.searchUsername\",\"params\":{\"key\":\"alice\"}}\n",
         true,
         {{"id", "\"01\""}, {"result/username", "\"alice\""}, {"result/name", "\"Alice Liddell\""},
          {"result/status", "\"1\""}, {"error", ""}}},
        {"account query (spaced form), typed name differs",
         "{\"jsonrpc\":\"2.0\" , \"method\":\"utils.client.searchUsername\" , \"id\":\"1007\" , "
         "\"params\":{\"key\":\"alice@corp.example\"}}",
         true, {{"id", "\"1007\""}, {"result/username", "\"alice\""}, {"result/tenementIds/0", "\"t-0001\""}}},
        {"unknown user", "{\"jsonrpc\":\"2.0\",\"method\":\"utils.client.searchUsername\",\"id\":\"2\",\"params\":{\"key\":\"nobody\"}}",
         true, {{"error/code", "612"}, {"error/message", "\"user not found\""}, {"result", ""}}},
        {"account does not exist", "{\"jsonrpc\":\"2.0\",\"method\":\"utils.client.searchUsername\",\"id\":\"3\",\"params\":{\"key\":\"ghost\"}}",
         true, {{"error/code", "611"}, {"error/message", "\"user account not exist\""}}},
        {"error without message", "{\"jsonrpc\":\"2.0\",\"method\":\"utils.client.searchUsername\",\"id\":\"4\",\"params\":{\"key\":\"mute\"}}",
         true, {{"error/code", "5"}, {"error/message", ""}, {"result", ""}}},
        {"answer that is no JSON", "{\"jsonrpc\":\"2.0\",\"method\":\"utils.client.searchUsername\",\"id\":\"5\",\"params\":{\"key\":\"garbled\"}}",
         true, {{"", ""}}},
        {"account query that fails over HTTP",
         "{\"jsonrpc\":\"2.0\",\"method\":\"utils.client.searchUsername\",\"id\":\"6\",\"params\":{\"key\":\"broken\"}}", false, {}},
        {"server address configuration",
         "{\"jsonrpc\":\"2.0\" , \"method\":\"utils.client.getServerAddrConfig\" , \"id\":\"1008\" ,\t\t    "
         "\"params\":{\"userId\":\"\" , \"serverAddr\":\"localhost\"}}",
         true,
         {{"result/xmpp.login.ip", "\"localhost\""}, {"result/xmpp.login.port", xmppPort},
          {"result/viz.http.port", httpsPort}, {"result/eimfs.baseUrlSafe", "\"" + server->Files().BaseUrl() + "/eimfs\""},
          {"result/remoteAssistProxy.clientPort", "5901"}, {"result/adjustUrlList/0/srcUrl", "\"http://files.internal/\""},
          {"result/sipConfig/sbcServer", "\"127.0.0.1:5062\""}}},
        {"general configuration, the names asked for",
         "{\"jsonrpc\":\"2.0\" , \"method\":\"utils.client.getGeneralConfig\" , \"id\":\"1009\" , "
         "\"params\":{\"propNames\":[\"watermark.enable\",\"no.such\",\"onlinePreview.enable\"]}}",
         true,
         {{"result/properties/0/name", "\"watermark.enable\""}, {"result/properties/0/value", "\"false\""},
          {"result/properties/1/name", "\"onlinePreview.enable\""}, {"result/properties/2", ""}}},
        {"authentication code",
         "{\"jsonrpc\":\"2.0\" , \"method\":\"utils.client.applyAuthCodeByAuthKey\" , \"id\":\"1010\" ,\t\t    "
         "\"params\":{\"userId\":\"alice\" , \"authKey\":\"k\" , \"type\":\"1\" , \"sendMode\":\"1\" , \"sendChannel\":\"sms\"}}",
         true, {{"result/sendTo", "\"138****0001\""}}},
        {"installation",
         "{\"jsonrpc\":\"2.0\" , \"method\":\"utils.client.queryInstallation\" , \"id\":\"1011\" ,\t\t    "
         "\"params\":{\"type\":\"windows\" , \"localVersion\":\"1.0.0\"}}",
         true, {{"result/version", "\"1.0.1\""}, {"result/versionLog/1", "\"Fixes\""}}},
        {"single sign-on",
         "{\"jsonrpc\":\"2.0\" ,         \"method\":\"utils.client.ssoLogin\" , \"id\":\"1012\" ,        "
         "\"params\":{\"ticket\":\"alice-ticket\" , \"clientType\":\"tnWindows\"}}",
         true, {{"result/username", "\"alice\""}, {"result/password", "\"alice-secret\""}}},
        {"single sign-on, bad ticket",
         "{\"jsonrpc\":\"2.0\" ,         \"method\":\"utils.client.ssoLogin\" , \"id\":\"1013\" ,        "
         "\"params\":{\"ticket\":\"forged\" , \"clientType\":\"tnWindows\"}}",
         true, {{"error/code", "401"}}},
        {"language packs",
         "{\"jsonrpc\":\"2.0\" ,         \"method\":\"utils.client.getLangConfig\" , \"id\":\"1014\" ,        "
         "\"params\":{\"username\":\"alice\"}}",
         true, {{"result/langConfig/0/id", "\"en\""}, {"result/langConfig/0/url", "\"https://localhost:" + httpsPort + "/eimfs/lang-en-1\""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value answer;
        // The HTTP outcome and the JSON-RPC outcome are checked apart: "unknown user" is true here
        // with error 612 in its body, while the "broken" key gives false and has no members to
        // compare.
        EXPECT_EQ(Post(c.body, answer), c.ok);
        for (const auto& [path, value] : c.members) {
            // An empty path marks an answer that is no JSON. It needs its own branch: At with an
            // empty path writes the null document as "null", which would not equal the row's "".
            if (path.empty()) {
                EXPECT_TRUE(answer.isNull());
            } else {
                EXPECT_EQ(At(answer, path), value) << path;
            }
        }
    }
}

// Follows the properties parameter through the server: the page shows it escaped for HTML, while
// ClientPageRequests keeps the decoded text as it was sent.
TEST_F(TestServerTest, TheClientPagesStandInShowsThePropertiesItReceived) {
    // {"service":"ext.vcard","actionKey":"<b>"} as base64url without padding
    const std::string url = server->Https().BaseUrl() +
                            "/viz/client/pages?userIdentify=t&properties=eyJzZXJ2aWNlIjoiZXh0LnZjYXJkIiwiYWN0aW9uS2V5IjoiPGI-In0&_lang=en-US";
    CString body;
    Poco::Net::HTTPResponse response;
    ASSERT_TRUE(HttpHelper::SendGets(W(url), body, response));
    EXPECT_NE(U(body).find(R"({"service":"ext.vcard","actionKey":"&lt;b&gt;"})"), std::string::npos) << U(body);
    // The whole list is compared, so this also says that one request, and no other, has been
    // recorded up to here.
    EXPECT_EQ(server->ClientPageRequests(), std::vector<std::string>{R"({"service":"ext.vcard","actionKey":"<b>"})"});
    // {"service":"ext.client","actionKey":"online"}: the terminal manager
    ASSERT_TRUE(HttpHelper::SendGets(W(server->Https().BaseUrl() + "/viz/client/pages?properties=eyJzZXJ2aWNlIjoiZXh0LmNsaWVudCIsImFjdGlvbktleSI6Im9ubGluZSJ9"),
                                     body, response));
    EXPECT_NE(U(body).find("<span>Linux 桌面</span><span>当前设备 · 在线</span>"), std::string::npos) << U(body);
    // the login window's QR code: its button hands the login page a ticket the server signs alice in with
    const std::string qr = R"({"service":"ext.sso.qrCode","actionKey":"showQrCode"})";
    // The properties are encoded in code here, with the URL-safe alphabet, since the result goes
    // into the query string as it is.
    ASSERT_TRUE(HttpHelper::SendGets(W(server->Https().BaseUrl() + "/viz/client/pages?properties=" + Base64::EncodeUrlSafe(qr)), body,
                                     response));
    EXPECT_NE(U(body).find("postMessage({method:'ssoLogin',params:{ticket:'alice-ticket'}},'*')"), std::string::npos) << U(body);
    Json::Value signedIn;
    // Posts the very ticket that the page's button hands over, which ties the page to the account
    // that ssoLogin answers with.
    ASSERT_TRUE(Post(R"({"jsonrpc":"2.0","id":"1","method":"utils.client.ssoLogin","params":{"ticket":"alice-ticket"}})", signedIn));
    EXPECT_EQ(At(signedIn, "result/username"), "\"alice\"");
}

// The demo's news: one article of the news account in each account's archive, read, and its page here.
TEST_F(TestServerTest, TheDemosNewsIsAReadArticleForEveryAccountWithItsPage) {
    // Has to come first: the deliveries and the article page checked below are what this call sets
    // up.
    server->ServeDemoNews();
    for (const char* user : {"alice", "bob", "carol"}) {
        const auto delivered = server->Messages().DeliveryOf(std::string("kx-news-") + user);
        // The result is dereferenced in the following lines, so a missing delivery ends the test
        // here and names the user.
        ASSERT_TRUE(delivered) << user;
        EXPECT_EQ(delivered->sender, "news@dururodi.localhost");
        EXPECT_EQ(delivered->recipient, std::string(user) + "@localhost");
        EXPECT_TRUE(delivered->read);
    }
    CString body;
    Poco::Net::HTTPResponse response;
    ASSERT_TRUE(HttpHelper::SendGets(W(server->AppsUrl() + "/news/2027"), body, response));
    EXPECT_NE(U(body).find("<h1 style='font-size:22px'>2027 年度规划发布</h1>"), std::string::npos) << U(body);
}

// A sent message's read state, the page its unread mark opens: a person's message names its recipient,
// read or not; a room's its members but the sender, unread (the room keeps no reads).
TEST_F(TestServerTest, TheReadStatePageNamesTheRecipientsOfASentMessage) {
    // Puts both messages straight into the archive, one to a person and one to a room, so no
    // client has to sign in for this test.
    server->Messages().AddArchive("alice@localhost", "bob@localhost", "<message id='m-1' type='chat'/>", 1);
    server->Messages().AddArchive("alice@localhost", "room0001@xqconference.localhost", "<message id='m-2' type='groupchat'/>", 2);
    // The id is pasted into the JSON text without escaping, so it must hold no quote or backslash.
    // The check inside is an EXPECT because the lambda returns a value, which ASSERT does not
    // allow.
    const auto page = [&](const std::string& id) {
        const std::string asked = R"({"service":"ext.utils","actionKey":"archiveDetail","messageId":")" + id + "\"}";
        CString body;
        Poco::Net::HTTPResponse response;
        EXPECT_TRUE(HttpHelper::SendGets(W(server->Https().BaseUrl() + "/viz/client/pages?properties=" + Base64::EncodeUrlSafe(asked)),
                                         body, response));
        return U(body);
    };
    // The name and the read state are matched as neighbouring spans, so the state is known to
    // belong to this recipient and not to another line of the page.
    EXPECT_NE(page("m-1").find("<span>\xE9\xB2\x8D\xE5\x8B\x83</span><span>\xE6\x9C\xAA\xE8\xAF\xBB</span>"), std::string::npos)
        << page("m-1");  // 鲍勃 未读
    const std::string room = page("m-2");
    EXPECT_NE(room.find("<span>\xE5\x8D\xA1\xE7\xBD\x97\xE5\xB0\x94</span>"), std::string::npos) << room;  // 卡罗尔
    // The sender is left out of a room's list, so alice's display name must not appear anywhere on
    // the page.
    EXPECT_EQ(room.find("Alice Liddell"), std::string::npos) << room;
    // No message has the id m-3. The request still succeeds, and the page says that there is no
    // record.
    EXPECT_NE(page("m-3").find("\xE6\xB2\xA1\xE6\x9C\x89"), std::string::npos);  // 没有这条消息的记录
}

// The main search's cloud search: by its scope the members and the searcher's rooms, the searcher's own
// messages (not another pair's) and the fixtures' files that hold the key in any case; a key nothing holds,
// escaped, said so.
// A room's agent page names the room, its members and its owner; a room it does not know says so, and an id
// stays text.
TEST_F(TestServerTest, TheRoomAgentPageNamesTheRoomAndItsMembersTheOwnerFirst) {
    // The room goes into the address as given, so the caller has to percent-encode it: "%3Cb%3E"
    // below stands for "<b>".
    const auto page = [&](const std::string& room) {
        CString body;
        Poco::Net::HTTPResponse response;
        EXPECT_TRUE(HttpHelper::SendGets(W(server->AppsUrl() + "/agent?lang=zh&room=" + room), body, response));
        return U(body);
    };
    // The expected subject, count and names come from the server's own data and not from
    // constants, so a change of the fixture needs no change here. The room pointer leads into this
    // object, which therefore has to stay alive beside it.
    const kxtest::GroupFixture rooms = server->Groups().Snapshot();
    const kxtest::GroupFixture::Room* room = rooms.Find("room0001");
    // What the checks below need from the fixture: an owner to look for, and at least two members,
    // because members[1] is read.
    ASSERT_TRUE(room && !room->admin.empty() && room->members.size() > 1);
    const std::string shown = page("room0001");
    EXPECT_NE(shown.find(room->subject + " · " + std::to_string(room->members.size()) + " 位成员"), std::string::npos)
        << shown;
    // The match begins at the opening of the list, so it proves that the owner is its first item
    // and not just somewhere in it.
    EXPECT_NE(shown.find("<ul id='members'><li>" + server->Org().MemberName(room->admin) + "<span>群主</span></li>"),
              std::string::npos) << shown;
    // This item closes right after the name, without the owner's mark, so the fixture must keep
    // somebody other than the owner in second place.
    EXPECT_NE(shown.find("<li>" + server->Org().MemberName(room->members[1]) + "</li>"), std::string::npos) << shown;
    const std::string unknown = page("%3Cb%3E");
    EXPECT_NE(unknown.find("没有这个群。"), std::string::npos) << unknown;
    // The id comes back inside an attribute with its angle brackets escaped, so it cannot open an
    // element of the page.
    EXPECT_NE(unknown.find("data-room='&lt;b&gt;'"), std::string::npos) << unknown;
}

TEST_F(TestServerTest, TheCloudSearchPageFindsMembersRoomsTheSearchersMessagesAndFiles) {
    // Both messages contain "noon", in different case. The first has alice in it; the second is
    // between bob and carol and must stay hidden when alice searches.
    server->Messages().AddArchive("alice@localhost", "bob@localhost", "<message id='s-1' type='chat'><body>Lunch at NOON?</body></message>", 1);
    server->Messages().AddArchive("bob@localhost", "carol@localhost", "<message id='s-2' type='chat'><body>noon, just us</body></message>", 2);
    const auto page = [&](const std::string& key, const std::string& scope) {
        // The request is built as a Json::Value, so keys with quotes, brackets or Chinese
        // characters are escaped by the writer. This differs from the pages asked for with a fixed
        // text.
        Json::Value asked;
        asked["service"] = "ext.utils";
        asked["actionKey"] = "search";
        asked["searchKey"] = key;
        asked["scope"] = scope;
        CString body;
        Poco::Net::HTTPResponse response;
        // userIdentify says who is searching. The value is the one the fixtures give as alice's
        // client.oauth.userIdentify property, and it decides whose messages can be found.
        EXPECT_TRUE(HttpHelper::SendGets(W(server->Https().BaseUrl() + "/viz/client/pages?userIdentify=alice-identity&properties=" +
                                           Base64::EncodeUrlSafe(Json::writeString(Json::StreamWriterBuilder(), asked))),
                                         body, response));
        return U(body);
    };
    const struct {
        // The scope limits the kinds of results, and the hidden texts check that the sections of
        // other kinds are absent: "BOB" in the scope "entity" must bring no messages section. The
        // row with the empty scope does find messages.
        const char *key, *scope;
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {"BOB", "entity", {"<span>鲍勃</span><span>bob</span>"}, {"id=\"messages\""}},
        {"全员", "entity", {"<span>Kestrix 全员群</span><span>群组</span>"}, {}},
        {"noon", "message", {"<span>Lunch at NOON?</span><span>鲍勃</span>"}, {"just us", "id=\"entities\""}},
        {"PLAN", "file", {"<span>plan.xlsx</span><span>文件</span>"}, {"id=\"messages\""}},
        {"lunch", "", {"id=\"messages\"", "Lunch at NOON?"}, {}},
        {"<b>", "entity", {"没有找到与“&lt;b&gt;”相关的结果"}, {"<b>"}},
    };
    for (const auto& c : cases) {
        const std::string shown = page(c.key, c.scope);
        for (const std::string& text : c.shown) EXPECT_NE(shown.find(text), std::string::npos) << c.key << " " << text << "\n" << shown;
        // The last row forbids a raw "<b>" anywhere in the page, so the page's own markup must do
        // without that element too, or this check fails.
        for (const std::string& text : c.hidden) EXPECT_EQ(shown.find(text), std::string::npos) << c.key << " " << text;
    }
}

// The settings' "修改密码": the server's form takes a new password only with the old one and the new one
// typed twice alike, and prosody signs her in with it afterwards.
TEST_F(TestServerTest, ThePasswordFormChangesThePasswordTheServerSignsInWith) {
    const std::string asked = R"({"actionKey":"showResetPwdPage","searchKey":"alice","service":"sms.utils"})";
    CString body;
    Poco::Net::HTTPResponse response;
    ASSERT_TRUE(HttpHelper::SendGets(W(server->Https().BaseUrl() + "/viz/client/pages?properties=" + Base64::EncodeUrlSafe(asked)),
                                     body, response));
    // The form comes with the account filled in from searchKey, and that is the account the posts
    // below name.
    EXPECT_NE(U(body).find(R"(name="account" value="alice")"), std::string::npos) << U(body);
    // Posts a form text as it stands and returns the page that answers. Callers write the text
    // already encoded: the "%0A" in the last refused row is a line feed within the password.
    const auto post = [&](const std::string& form) {
        CString answer;
        Poco::Net::HTTPResponse posted;
        EXPECT_TRUE(HttpHelper::SendPosts(W(server->Https().BaseUrl() + "/viz/client/password"), W(form), answer, posted, 5000));
        return U(answer);
    };
    // Each row breaks one rule and names a piece of the message it must get. An unknown account is
    // told the same as a wrong old password, so the answer does not tell the two apart. The
    // password "short" has five characters, one fewer than the six demanded.
    const struct {
        const char* form;
        const char* outcome;
    } refused[] = {
        {"account=alice&old=wrong&new=alice-new-1&confirm=alice-new-1", "原密码不正确"},
        {"account=nobody&old=&new=alice-new-1&confirm=alice-new-1", "原密码不正确"},
        {"account=alice&old=alice-secret&new=short&confirm=short", "至少 6 位"},
        {"account=alice&old=alice-secret&new=alice-new-1&confirm=alice-new-2", "不一致"},
        {"account=alice&old=alice-secret&new=alice%0Anew&confirm=alice%0Anew", "不能用的字符"},
    };
    for (const auto& c : refused) EXPECT_NE(post(c.form).find(c.outcome), std::string::npos) << c.form;
    // Checked before the successful change, which gives the same old password: had a refused form
    // altered it, the next post could not be accepted.
    EXPECT_EQ(server->Xmpp().Password("alice"), "alice-secret");
    EXPECT_NE(post("account=alice&old=alice-secret&new=alice-new-1&confirm=alice-new-1").find("密码已修改"), std::string::npos);
    EXPECT_EQ(server->Xmpp().Password("alice"), "alice-new-1");
    // The bridge is started by hand here, because SignIn would use the old password.
    StartBridge();
    ASSERT_EQ(viz->Login(u"alice", u"alice-new-1", W(TestServer::kDomain), server->Xmpp().ClientPort()), 1);
    // Waits for either outcome, so that a refused sign-in ends the wait at once and its code can
    // be printed, instead of running into the time limit.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !connected.empty() || !disconnected.empty(); }, kWaitMs));
    EXPECT_FALSE(connected.empty()) << "refused: " << (disconnected.empty() ? -1 : disconnected.front());
}

// The pages outside the client: a link for each action key the server knows, a page of its own naming the
// item asked for; an unknown key is refused. The approval application's form is a page too.
TEST_F(TestServerTest, ExternalLinksAndTheApprovalFormArePagesOfTheServer) {
    // Links are asked for over XMPP, so this test needs a signed-in client, although the pages
    // themselves are fetched over HTTPS.
    SignIn();
    // In the request "r&amp;1" is XML for "r&1". The page must escape the ampersand anew, in the
    // attribute as well as in the text.
    const Reply notices = AskService(VizDefine::kServiceUtils, VizDefine::kNsSimpleService,
                                     u"<externalLink service='chatRoom'><actionKey>notifications</actionKey>"
                                     u"<chatRoomJID>r&amp;1@xqconference.localhost</chatRoomJID></externalLink>",
                                     "/xqExtension/externalLink", "concat(url, '')");
    ASSERT_EQ(notices.code, 0) << notices.reason;
    CString body;
    Poco::Net::HTTPResponse response;
    ASSERT_TRUE(HttpHelper::SendGets(W(notices.value), body, response)) << notices.value;
    EXPECT_NE(U(body).find("<h1>群公告</h1><p id='item' style='color:#667085' data-item='r&amp;1@xqconference.localhost'>"
                           "r&amp;1@xqconference.localhost</p>"),
              std::string::npos)
        << U(body);
    // a room the server knows is named by its name
    const Reply known = AskService(VizDefine::kServiceUtils, VizDefine::kNsSimpleService,
                                   u"<externalLink service='chatRoom'><actionKey>notifications</actionKey>"
                                   u"<chatRoomJID>room0001@xqconference.localhost</chatRoomJID></externalLink>",
                                   "/xqExtension/externalLink", "concat(url, '')");
    ASSERT_TRUE(HttpHelper::SendGets(W(known.value), body, response)) << known.value;
    // The subject is copied into a string, so nothing here points into the snapshot afterwards.
    const std::string subject = server->Groups().Snapshot().Find("room0001")->subject;
    EXPECT_NE(U(body).find("'>" + subject + "</p>"), std::string::npos) << U(body);

    // its notices: alice owns the room and posts one there; a blank one is not kept, and nobody else posts
    const auto link = [&](const std::string& room) {
        // Takes the room without its domain and returns the address of its notices page. The code
        // is not checked here: a refused request shows itself as an empty address.
        const Reply asked = AskService(
            VizDefine::kServiceUtils, VizDefine::kNsSimpleService,
            u"<externalLink service='chatRoom'><actionKey>notifications</actionKey><chatRoomJID>" + W(room) +
                u"@xqconference.localhost</chatRoomJID></externalLink>",
            "/xqExtension/externalLink", "concat(url, '')");
        return asked.value;
    };
    // Posts a notice the way the page's form does and returns the HTTP status.
    const auto postNotice = [&](const std::string& page, const std::string& text) {
        CString answer;
        Poco::Net::HTTPResponse posted;
        // The token is whatever follows "&t=" in the page's address, with 3 being the length of
        // that text. It runs to the end, so it must be the last parameter: "&t=made-up" gives
        // "made-up".
        std::string form = "t=" + page.substr(page.find("&t=") + 3) + "&text=";
        // Poco appends the encoded text to the form. The characters named in the second argument
        // are encoded as well; left alone, a "&" in a notice would end the field early.
        Poco::URI::encode(text, "&=+#", form);
        // The return value is ignored on purpose: a 403 is one of the expected outcomes, and the
        // status in the response is what the tests compare.
        HttpHelper::SendPosts(W(server->Https().BaseUrl() + "/viz/links/notice"), W(form), answer, posted, 5000);
        return static_cast<int>(posted.getStatus());
    };
    // body still holds the page of room0001 fetched above, so this is its state before the first
    // notice: none kept, and a form, since alice owns the room.
    EXPECT_NE(U(body).find("<p id='empty'>暂无群公告</p>"), std::string::npos);
    EXPECT_NE(U(body).find("<form id='post'"), std::string::npos) << U(body);
    // (taken: back to the page)
    EXPECT_EQ(postNotice(known.value, "周五 15:00 全员会议 <全体>"), 200);
    // A blank notice is answered with the same 200 as one that is kept. That it was dropped can be
    // seen on the page alone, which is looked at below.
    EXPECT_EQ(postNotice(known.value, "   "), 200);
    EXPECT_EQ(postNotice(known.value, "第二条"), 200);
    ASSERT_TRUE(HttpHelper::SendGets(W(known.value), body, response));
    const std::string shown = U(body);
    // Remembers where the newer notice begins, because its place relative to the older one
    // matters: the newest stands on top. The author is shown by display name, not by account.
    const std::size_t second = shown.find("<p class='text'>第二条</p><p class='by'>Alice Liddell · ");
    EXPECT_NE(second, std::string::npos) << shown;
    EXPECT_GT(shown.find("<p class='text'>周五 15:00 全员会议 &lt;全体&gt;</p>"), second) << shown;
    EXPECT_EQ(shown.find("<li><p class='text'>   </p>"), std::string::npos);
    const kxtest::GroupFixture company = server->Groups().Snapshot();
    // Looks up some room that alice does not own instead of naming one. The fixture has to contain
    // such a room, which the ASSERT below makes sure of before the iterator is used.
    const auto others = std::find_if(company.rooms.begin(), company.rooms.end(),
                                     [](const kxtest::GroupFixture::Room& r) { return r.admin != "alice"; });
    ASSERT_NE(others, company.rooms.end());
    const std::string member = link(others->id);
    // For a room she does not own, alice still gets a link and can read the page, but it has no
    // form.
    ASSERT_TRUE(HttpHelper::SendGets(W(member), body, response));
    EXPECT_EQ(U(body).find("<form"), std::string::npos);
    // Uses the token of that very page, so the refusal comes from the server's own check of the
    // owner and does not depend on the form being absent.
    EXPECT_EQ(postNotice(member, "not the owner"), 403);
    EXPECT_EQ(postNotice("&t=made-up", "no token"), 403);
    const Reply help = AskService(VizDefine::kServiceUtils, VizDefine::kNsSimpleService,
                                  u"<externalLinkCMS><actionKey>login</actionKey></externalLinkCMS>", "/xqExtension/externalLinkCMS", "concat(url, '')");
    ASSERT_EQ(help.code, 0) << help.reason;
    EXPECT_NE(help.value.find("/viz/links?key=login"), std::string::npos) << help.value;
    // The action key decides: with a key the server does not know, the reply is an error, so no
    // address is handed out.
    EXPECT_NE(AskService(VizDefine::kServiceUtils, VizDefine::kNsSimpleService,
                         u"<externalLink service='x'><actionKey>nothing</actionKey></externalLink>", "/xqExtension/externalLink", "")
                  .code,
              0);
    ASSERT_TRUE(HttpHelper::SendGets(W(server->AppsUrl() + "/oa/approve"), body, response));
    EXPECT_NE(U(body).find("<title>发起审批</title>"), std::string::npos) << U(body);
}

TEST_F(TestServerTest, JsonRpcSwitchesChangeTheProbeAndTheXmppLoginAddress) {
    Json::Value answer;
    // A status of 503 makes the empty probe fail, and 0 puts the normal answer back, as the second
    // probe shows.
    server->Https().SetHttpStatus("", 503);
    EXPECT_FALSE(Post("", answer));
    server->Https().SetHttpStatus("", 0);
    EXPECT_TRUE(Post("", answer));

    // Changes the address and port given for the XMPP login and nothing else: the HTTPS port and
    // the file service address below must still be the running server's.
    server->SetXmppLoginAddress("127.0.0.1", 1);
    const std::string call =
        "{\"jsonrpc\":\"2.0\" , \"method\":\"utils.client.getServerAddrConfig\" , \"id\":\"7\" ,\t\t    "
        "\"params\":{\"userId\":\"\" , \"serverAddr\":\"localhost\"}}";
    ASSERT_TRUE(Post(call, answer));
    EXPECT_EQ(At(answer, "result/xmpp.login.ip"), "\"127.0.0.1\"");
    EXPECT_EQ(At(answer, "result/xmpp.login.port"), "1");
    EXPECT_EQ(At(answer, "result/viz.http.port"), std::to_string(server->Https().Port()));
    EXPECT_EQ(At(answer, "result/eimfs.baseUrlSafe"), "\"" + server->Files().BaseUrl() + "/eimfs\"");
}

TEST_F(TestServerTest, ComponentAnswersTheSessionAndConfigurationIqs) {
    // The server has a namespace text of its own. If the two differed, the requests below would
    // carry namespaces that it does not expect, so this is settled before anything is sent.
    ASSERT_EQ(U(VizDefine::kNsBase), TestServer::kNsBase);
    SignIn();
    using namespace VizDefine;
    // One row for each question: where it goes, what it says, and an expression that packs the
    // interesting parts of the answer into one text. The counts in the expressions reveal
    // additional elements: of the two keys asked for, "no.such" must be missing, hence "1
    // client.secretKey=...".
    const struct {
        const char* name;
        CString service, ns, body;
        std::string path, expression, expected;
    } cases[] = {
        {"SIP and privacy configuration", kServiceCti, kNsCti, u"<getPrivacySipConfig />", "/xqExtension/getPrivacySipConfig",
         "concat(sipAccount, ' ', sbcServer, ' ', state, ' ', videoEnabled)", "8001 127.0.0.1:5062 1 false"},
        {"properties by key", kServicePrivacy, kNsPrivacy,
         u"<getSystemProperty><property key='client.secretKey'/><property key='no.such'/></getSystemProperty>",
         "/xqExtension/getSystemProperty", "concat(count(property), ' ', property/@key, '=', property/@value)",
         "1 client.secretKey=kx-test-database-key-0001"},
        {"user identity", kServicePrivacy, kNsPrivacy,
         u"<getSystemProperty><property key='client.oauth.userIdentify'/></getSystemProperty>",
         "/xqExtension/getSystemProperty", "concat(property[1]/@value, '')", "alice-identity"},
        {"all properties", kServicePrivacy, kNsPrivacy, u"<getSystemProperties />", "/xqExtension/getSystemProperties",
         "concat(count(property), ' ', property[@key='msg.detail.enabled']/@value)",
         std::to_string(server->SystemProperties().size()) + " true"},
        {"forced password change", kServicePrivacy, kNsPrivacy, u"<isForcePwdChange/>", "/xqExtension/isForcePwdChange",
         "concat(isForce, '')", "false"},
        {"forced mobile binding", kServicePrivacy, kNsPrivacy, u"<isForceBindMobile />", "/xqExtension/isForceBindMobile",
         "concat(isForce, '')", "false"},
        {"main tabs", kServicePrivacy, kNsClientConfig, u"<getMainTabs localVersion='0' />", "/xqExtension/getMainTabs",
         "concat(@isNeedUpdate, ' ', string-length(value) > 0)", "true true"},
        {"bind an e-mail address", kServiceOrganization, kNsOrg,
         u"<bindAuthKey><newEmail>alice@corp.example</newEmail><authCode>1234</authCode></bindAuthKey>", "", "concat(@type, '')",
         "result"},
        {"support-associate state", kServicePublic, kNsPublic, u"<getSupportAssociateState />",
         "/xqExtension/getSupportAssociateState", "concat(publicAccount/@jid, ' ', publicAccount/@state)",
         "helpdesk@dururodi.localhost normal"},
        {"set the support-associate state", kServicePublic, kNsPublic,
         u"<setSupportAssociateState> <publicAccount jid='helpdesk@dururodi.localhost' state='busy'/> </setSupportAssociateState>",
         "", "concat(@type, '')", "result"},
        {"customer-service state", kServiceVisitor, kNsVisitor, u"<getCustomerServiceState/>",
         "/xqExtension/getCustomerServiceState", "concat(customerService/@state, '')", "normal"},
        {"set the customer-service state", kServiceVisitor, kNsVisitor,
         u"<setCustomerServiceState><customerService  state='busy'/></setCustomerServiceState>", "", "concat(@type, '')", "result"},
    };
    // The rows run in order in one session, and some change the server: binding the e-mail address
    // here is what the check of alice's card after the loop relies on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = AskService(c.service, c.ns, c.body, c.path, c.expression);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.value, c.expected);
    }
    // the bound address is her card's now; a binding without its code, or of nothing, is refused
    EXPECT_EQ(server->Org().Snapshot().FindMember("alice")->email, "alice@corp.example");
    for (const CString body : {CString(u"<bindAuthKey><newMobile>13800001111</newMobile><authCode></authCode></bindAuthKey>"),
                               CString(u"<bindAuthKey><authCode>1234</authCode></bindAuthKey>")})
        EXPECT_NE(AskService(kServiceOrganization, kNsOrg, body, "", "concat(@type, '')").code, 0) << U(body);
    // The mobile number came with an empty code, so the refused request must have left her card as
    // it was.
    EXPECT_NE(server->Org().Snapshot().FindMember("alice")->mobile, "13800001111");

    // These switches come after the table, because its rows expect the starting state: no forced
    // change, no forced binding and the first key.
    server->ForcePasswordChange("Change your password");
    server->ForceBindMobile("绑定手机", "綁定手機", "Bind a phone");
    server->SetSystemProperty("client.secretKey", "rotated-key");
    // With the force on, the answer also carries the text to show the user; in the table the same
    // question was read for its "false" alone.
    EXPECT_EQ(AskService(kServicePrivacy, kNsPrivacy, u"<isForcePwdChange/>", "/xqExtension/isForcePwdChange",
                         "concat(isForce, ' ', text)").value,
              "true Change your password");
    // The notice comes in three languages, each in an element of its own, and all three are
    // compared so that none can be swapped for another.
    EXPECT_EQ(AskService(kServicePrivacy, kNsPrivacy, u"<isForceBindMobile />", "/xqExtension/isForceBindMobile",
                         "concat(isForce, ' ', text, ' ', text_zh-TW, ' ', text_en-US)").value,
              "true 绑定手机 綁定手機 Bind a phone");
    EXPECT_EQ(AskService(kServicePrivacy, kNsPrivacy, u"<getSystemProperty><property key='client.secretKey'/></getSystemProperty>",
                         "/xqExtension/getSystemProperty", "concat(property/@value, '')").value,
              "rotated-key");
}

TEST_F(TestServerTest, TheCallServiceNamesTheSbcAndKeepsRecordingAndCallRequests) {
    SignIn();
    using namespace VizDefine;
    // The value holds two addresses, the first with its transport in brackets. It has to arrive in
    // the client's answer character for character, with nothing split or rewritten on the way.
    server->Cti().SetSbcServer("10.0.0.1(TCP:5060);10.0.0.2:5070");
    server->Cti().SetVideoEnabled(true);
    Reply sip = AskService(kServiceCti, kNsCti, u"<getPrivacySipConfig />", "/xqExtension/getPrivacySipConfig",
                           "concat(sipAccount, ' ', password, ' ', sipServer, ' ', sbcServer, ' ', videoEnabled)");
    EXPECT_EQ(sip.value, "8001 sip-8001 localhost 10.0.0.1(TCP:5060);10.0.0.2:5070 true");
    Reply start = AskService(kServiceCti, kNsCti,
                             u"<startCallRecord><callId>c-1</callId><serialNumber></serialNumber></startCallRecord>", "",
                             "concat(@type, '')");
    EXPECT_EQ(start.value, "result");
    // Set after the start request and before the stop request, so the first succeeds and the
    // second meets the error.
    server->Cti().SetRecordError("<error type='cancel'><code>7</code><text>no recorder</text></error>");
    Reply stop = AskService(kServiceCti, kNsCti,
                            u"<stopCallRecord><callId></callId><serialNumber>42</serialNumber></stopCallRecord>", "", "");
    // Since -1 is also what Reply starts with, the reason is compared too.
    EXPECT_EQ(stop.code, -1);
    EXPECT_EQ(stop.reason, IqResult::kReasonErrorReply);
    AskService(kServiceCti, kNsCti, u"<makeCall><callNumber>8002</callNumber></makeCall>", "", "");
    // The configuration query is not among the recorded requests, but the stop request that was
    // answered with an error is. So three entries are left, in the order in which they were sent.
    const auto requests = server->Cti().Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].op + " " + requests[0].callId, "startCallRecord c-1");
    EXPECT_EQ(requests[1].op + " " + requests[1].serialNumber, "stopCallRecord 42");
    EXPECT_EQ(requests[2].op + " " + requests[2].number, "makeCall 8002");
    // The sender is recorded with its resource. The part after the slash is cut off, and just the
    // account is compared.
    EXPECT_EQ(requests[2].from.substr(0, requests[2].from.find('/')), "alice@localhost");
}

TEST_F(TestServerTest, ComponentAnswersTheFileServiceIqsWithTheFileServicesAddressAndToken) {
    SignIn();
    using namespace VizDefine;
    const struct {
        const char* name;
        CString body;
        std::string path, expression, expected;
    } cases[] = {
        {"download token", u"<applyDownloadToken />", "/xqExtension/applyDownloadToken", "concat(token, '')",
         server->Files().Token()},
        {"file id", u"<appFileId><file type='temp' /></appFileId>", "/xqExtension/appFileId", "concat(file/@id, '')",
         "kx-file-0001"},
        {"upload address", u"<appFileUpload><file id='' digest='d' name='a' size='1' type='temp' mimeType='' /></appFileUpload>",
         "/xqExtension/appFileUpload", "concat(@isNeedUpload, ' ', file/@id, ' ', file/@uploadUrl)",
         "true kx-upload-1 " + server->Files().UploadUrl("kx-upload-1")},
        {"offline file received", u"<receivedOfflineFile><file id='a' /></receivedOfflineFile>", "", "concat(@type, '')",
         "result"},
        {"chat-room share downloaded", u"<downloadedChatRoomShared><chatRoomShared id='s' /></downloadedChatRoomShared>",
         "/xqExtension/downloadedChatRoomShared", "concat(chatRoomShared/@downloadCount, '')", "1"},
    };
    // The upload row makes the server hand out kx-upload-1. The checks after the loop count on
    // from there, so another upload row in the table would shift their numbers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = AskService(kServiceFile, kNsFileSystem, c.body, c.path, c.expression);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.value, c.expected);
    }
    // a second upload goes to a file of its own, not on after the first one's bytes
    Reply second = AskService(kServiceFile, kNsFileSystem, cases[2].body, cases[2].path, "concat(file/@id, '')");
    EXPECT_EQ(second.value, "kx-upload-2");

    // a file the service holds whole (a forward of a received file) is not uploaded again
    const struct {
        // The fixture file kx-archive-0002 has 2048 bytes. It is recognised by its digest or by
        // its id, but the size has to agree: 2049 gives a new upload even though id and digest
        // both match. The two recognised rows use up no number, so the new uploads here are 3 and
        // 4.
        const char* name;
        CString file;
        std::string expected;
    } held[] = {
        {"by its digest", u"id='' digest='9f86d081' size='2048'",
         "false kx-archive-0002 " + server->Files().BaseUrl() + "/download?id=kx-archive-0002"},
        {"by its id", u"id='kx-archive-0002' digest='' size='2048'",
         "false kx-archive-0002 " + server->Files().BaseUrl() + "/download?id=kx-archive-0002"},
        {"another size", u"id='kx-archive-0002' digest='9f86d081' size='2049'", "true kx-upload-3 "},
        {"a path for an id", u"id='../kx-archive-0002' digest='' size='2048'", "true kx-upload-4 "},
    };
    for (const auto& h : held) {
        SCOPED_TRACE(h.name);
        Reply r = AskService(kServiceFile, kNsFileSystem,
                             u"<appFileUpload><file " + h.file + u" name='report.pdf' type='offline' /></appFileUpload>",
                             "/xqExtension/appFileUpload", "concat(@isNeedUpload, ' ', file/@id, ' ', file/@downloadUrl)");
        // Compares the beginning only, because the rows for new uploads do not fix what follows
        // the id. Their expected text ends with a blank, so that "kx-upload-3" cannot match
        // "kx-upload-30".
        EXPECT_EQ(r.value.substr(0, h.expected.size()), h.expected);
    }
}

// The version offer as the client reads it, and its package on the file service without a token.
TEST_F(TestServerTest, TheVersionServiceOffersAPackageOnTheFileServiceWithItsDigest) {
    SignIn();
    // The file service hands these bytes out unchanged, so they need not form a real archive; the
    // digest and the download are both checked against this text.
    const std::string package = "PK\x03\x04 an installation archive";
    const std::string url = server->OfferVersion({"2.0.0", package, "force", {"Faster", "更快"}});
    const CString kQueryVersion = u"<queryVersion type='windows' localVersion='1.0.0'/>";
    Reply r = AskService(VizDefine::kServiceVersion, VizDefine::kNsVersion, kQueryVersion,
                         "/xqExtension/queryVersion",
                         "concat(version, ' ', downloadURL, ' ', downloadSHA256, ' ', extControl, ' ', versionLog/item[2])");
    EXPECT_EQ(r.code, 0);
    // The digest is calculated here from the package, independently of the server, so an answer
    // with the wrong digest is noticed.
    EXPECT_EQ(r.value, "2.0.0 " + url + " " + digesttest::Sha256Hex(package) + " force 更快");
    std::string body;
    Poco::Net::HTTPResponse response;
    // Fetched as bytes and not as text, because the package is binary. The address is used exactly
    // as the offer gave it.
    ASSERT_TRUE(HttpHelper::GetBytes(W(url), body, response));
    EXPECT_EQ(response.getStatus(), 200);
    EXPECT_EQ(body, package);

    // A further offer replaces the one before. The false at the end leaves the digest out, and
    // count() then shows 0; reading the element's text would not tell a missing one from an empty
    // one.
    server->OfferVersion({"2.0.1", package, "", {}, false});
    r = AskService(VizDefine::kServiceVersion, VizDefine::kNsVersion, kQueryVersion,
                   "/xqExtension/queryVersion", "concat(version, ' ', count(downloadSHA256))");
    EXPECT_EQ(r.value, "2.0.1 0") << "a server that names no digest";
}

// A client that has its whole answer finds its request counted with its status (tests read the counts
// as soon as their download ended).
TEST_F(TestServerTest, TheFileServiceCountsARequestBeforeItsClientHasTheAnswer) {
    kxtest::FileService& files = server->Files();
    // Large enough that the answer is more than a few bytes, and of a known length, so the client
    // can be seen to have received the whole body before the count is read.
    files.PutFile("counted", std::string(100000, 'x'));
    // Repeated fifty times because a count that is written late would show up in some rounds and
    // not in others.
    for (int i = 1; i <= 50; ++i) {
        CString body;
        Poco::Net::HTTPResponse response;
        ASSERT_TRUE(HttpHelper::SendGets(W(files.DownloadUrl("counted")), body, response));
        ASSERT_EQ(body.GetLength(), 100000);
        // Read at once, without waiting. In round i the count must be exactly i, so neither a late
        // nor a double count gets through.
        ASSERT_EQ(files.WholeDownloads()["counted"], i);
        // The call returns true for a missing file as well, so the status is taken from the
        // service's own record of its last request.
        ASSERT_TRUE(HttpHelper::SendGets(W(files.DownloadUrl("absent")), body, response));
        ASSERT_EQ(files.Requests().back().status, 404) << i;
    }
}

// The files the fixtures' history and file lists name download with their sizes, as new ones do.
TEST_F(TestServerTest, TheFixturesFilesOfTheHistoryAndTheFileListsDownloadWithTheirSizes) {
    kxtest::FileService& files = server->Files();
    // The sizes are those the fixtures state for these ids; a file changed in one place has to be
    // changed in the other as well.
    for (const auto& [id, size] : std::vector<std::pair<const char*, int>>{
             {"kx-archive-0002", 2048}, {"kx-archive-0004", 4096}, {"kx-offline-a3", 12}, {"kx-share-r2", 1024}}) {
        SCOPED_TRACE(id);
        CString body;
        Poco::Net::HTTPResponse response;
        ASSERT_TRUE(HttpHelper::SendGets(W(files.DownloadUrl(id)), body, response));
        EXPECT_EQ(files.Requests().back().status, 200);
        EXPECT_EQ(body.GetLength(), size);
    }
}

// The demo's pictures: the members' pictures are portraits, several of them, and every icon of
// component.json a picture (96 x 96 PNG files), not a text.
TEST_F(TestServerTest, TheDemosPicturesArePortraitsAndDrawnIcons) {
    // Must run before the downloads: it puts the demo's pictures behind the avatar and icon ids
    // asked for below.
    ASSERT_TRUE(server->UseDemoPictures());
    // Looks at the head of a PNG file: the eight bytes of its signature, then the bytes from 16 to
    // 23, which hold width and height as four-byte numbers with the highest byte first, 0x60 being
    // 96. The comparison text is given its length of 8, since it would otherwise end at its first
    // zero byte.
    const auto picture96 = [](const std::string& file) {
        return file.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && file.size() > 24 &&
               file.compare(16, 8, std::string("\0\0\0\x60\0\0\0\x60", 8)) == 0;
    };
    const auto download = [&](const std::string& id) {
        std::string body;
        Poco::Net::HTTPResponse response;
        EXPECT_TRUE(HttpHelper::GetBytes(W(server->Files().DownloadUrl(id)), body, response)) << id;
        return body;
    };
    // Equal pictures fall together in the set, so its size is the number of different ones.
    std::set<std::string> portraits;
    int members = 0;
    for (const kxtest::OrgFixture::Member& m : server->Org().Snapshot().members) {
        // The counter goes up for members with an avatar alone, because the second condition is
        // not evaluated for the others. The first 30 of them are downloaded and the rest passed
        // over, which limits the time the test takes.
        if (m.avatar.empty() || ++members > 30) continue;
        const std::string body = download("avatar-" + m.user);
        // The picture depends on the user name, so it can be made again here and compared byte for
        // byte with the download.
        EXPECT_EQ(body, kxtest::TestServer::DemoPicture(m.user)) << m.user;
        EXPECT_TRUE(picture96(body)) << m.user;
        portraits.insert(body);
    }
    EXPECT_GE(portraits.size(), 4u) << "people look alike";
    for (const char* id : {"app-icon-1", "app-icon-2", "pa-icon-1", "pa-icon-2", "pa-icon-3", "tenement-icon-1",
                           "tenement-icon-2", "tenement-icon-3"})
        EXPECT_TRUE(picture96(download(id))) << id;
}

TEST_F(TestServerTest, TheAccountsServerAnswersTheSipAccountQueryOrKeepsSilent) {
    SignIn();
    // Written out by hand because it has no recipient: an IQ without "to" is answered by the
    // server for the signed-in account, while FormatIq would address it to a service.
    const CString query = u"<iq type='get'><querysipaccount xmlns='" + VizDefine::kNsBase + u"/viz/groupanduser'/></iq>";
    Reply r = Ask(query, "/querysipaccount/accountitem", "concat(@type, ' ', @username, ' ', @password, ' ', @server, ' ', @port)");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.value, "sip 8001 sip-8001 127.0.0.1 5060");

    // Silent: a later request that the server handles after it is answered, and the query is not.
    ASSERT_TRUE(server->DropSelfReplies("querysipaccount", true));
    int dropped = 0;
    // Counts replies in an object of its own. If the query used OnReply, a late answer to it would
    // be taken for the answer to the ping that follows.
    struct Silent {
        int* count;
        void On(AsyContext*, void*) { ++*count; }
    } silent{&dropped};
    viz->SendIq(query, IVizClient::ReplyFn(&silent, &Silent::On), nullptr);
    // The ping goes out over the same connection after the silent query, so its answer marks the
    // moment by which the query has been dealt with.
    EXPECT_EQ(AskService(VizDefine::kServiceUtils, VizDefine::kNsUtils, u"<ping/>", "", "concat(@type, '')").value, "result");
    EXPECT_EQ(dropped, 0);
}

TEST_F(TestServerTest, TheAccountsServerAnswersTheOfflineStorageQuery) {
    SignIn();
    const CString query = u"<iq type='get'>\t\t<query xmlns='http://jabber.org/protocol/disco#info'\t\t"
                          u"node='http://jabber.org/protocol/offline'/></iq>";
    // The node is read back along with the identity, since the answer has to repeat the node it
    // was asked about.
    Reply r = Ask(query, "/query", "concat(@node, ' ', identity/@category, ' ', identity/@type)");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.value, "http://jabber.org/protocol/offline automation message-list");
}

TEST_F(TestServerTest, PushesReachTheSignedInClient) {
    SignIn();
    // The full address, with the resource, that the library reported on signing in; the pushes go
    // to exactly this session.
    const std::string me = connected.front();
    ASSERT_TRUE(server->PushUpdateProperty(me, {{"watermark.enable", "true"}}));
    ASSERT_TRUE(server->PushSupportAssociateState(me, "bob@localhost/kx", "helpdesk@dururodi.localhost", "busy"));
    ASSERT_TRUE(server->PushCustomerServiceState(me, "busy"));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return pushes.size() == 3; }, kWaitMs)) << pushes.size();
    // three services, three connections: no order among them
    std::map<std::string, Push> byEvent;
    // Sorted by event name, so the comparison below does not depend on the order of arrival.
    for (const auto& p : pushes) byEvent[p.event] = p;
    const struct {
        const char* event;
        CString ns;
        const char* value;
    } expected[] = {
        {"updateProperty", VizDefine::kNsPrivacy, "watermark.enable=true"},
        {"doSetSupportAssociateStateMsg", VizDefine::kNsPublic, "bob@localhost/kx helpdesk@dururodi.localhost busy"},
        {"doSetCustomerServiceState", VizDefine::kNsVisitor, "busy"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.event);
        // Checked before the lookups that follow, because operator[] on the map would create an
        // empty Push for an event that never came.
        ASSERT_EQ(byEvent.count(e.event), 1u);
        EXPECT_EQ(byEvent[e.event].ns, U(e.ns));
        EXPECT_EQ(byEvent[e.event].value, e.value);
    }
    EXPECT_EQ(server->SystemProperties().at("watermark.enable"), "true");  // later fills see the pushed value
}

TEST_F(TestServerTest, AlicesPersonalContactsComeAsASyncOfAnArchiveOnTheFileService) {
    SignIn();
    // The reply confirms the request and nothing more. The contacts follow in a separate message,
    // which names an archive to be downloaded, so the test waits for the push next.
    Reply r = AskService(VizDefine::kServicePrivacy, VizDefine::kNsLocalContacts, u"<applySync localVersion=''/>", "", "");
    EXPECT_EQ(r.code, 0);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !pushes.empty(); }, kWaitMs));
    EXPECT_EQ(pushes[0].ns, U(VizDefine::kNsLocalContacts));
    EXPECT_EQ(pushes[0].value, "contacts-alice " + server->Files().DownloadUrl("contacts-alice", ""));
    EXPECT_TRUE(server->Files().HasFile("contacts-alice"));
    // False tells the caller that there was nothing to send, so no empty archive is announced to
    // her.
    EXPECT_FALSE(server->PushLocalContacts("carol@localhost/kx"));  // no contacts of hers
}

TEST_F(TestServerTest, SignInFailuresComeWithTheLibraryCodesTheLoginTurnsIntoResults) {
    // The bridge is started once and used for all the rows; each row makes a sign-in of its own
    // that has to fail.
    StartBridge();
    const int xmpp = server->Xmpp().ClientPort();
    // A second certificate for the same host name. It did not issue the server's, so in the last
    // row the name fits and trust alone is missing.
    kxtest::TestCertificate stranger;
    std::string error;
    std::filesystem::create_directories(env.dir / "stranger");
    ASSERT_TRUE(kxtest::TestCertificate::Make(env.dir / "stranger", "localhost", stranger, &error)) << error;
    // Each row alters one thing about a sign-in that would succeed: password, host, port or
    // trusted certificate. The code is the number that the Disconnected event has to deliver.
    const struct {
        const char* name;
        const char16_t* password;
        std::string host;
        int port;
        std::string trustedCa;
        int code;
    } cases[] = {
        {"wrong password", u"wrong", "localhost", xmpp, server->Certificate().caFile, 16},
        {"a login host the server does not serve: stream error", u"alice-secret", "127.0.0.1", xmpp,
         server->Certificate().caFile, 1},
        {"nothing listens: refused", u"alice-secret", "localhost", kxtest::FreeLoopbackPort(),
         server->Certificate().caFile, 9},
        {"a port that speaks no XMPP: I/O error", u"alice-secret", "localhost", server->Https().Port(),
         server->Certificate().caFile, 7},
        {"a certificate the client does not trust", u"alice-secret", "localhost", xmpp, stranger.caFile, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each row before its Login, so that no row inherits the trust of the one before.
        SetTlsTrust(TlsTrust{c.trustedCa, true});
        // Emptied so that the wait below sees this row's failure and not the last one's.
        disconnected.clear();
        // the library takes a new sign-in once the session before has ended
        int started = 0;
        // Login gives 0 while the session before is still ending and is then tried again. Once it
        // gives 1, "started ||" keeps it from being called a second time.
        ASSERT_TRUE(win32::RunLoopUntil(
            [&] { return started || (started = viz->Login(u"alice", c.password, W(c.host), c.port)); }, kWaitMs));
        ASSERT_TRUE(win32::RunLoopUntil([&] { return !disconnected.empty(); }, kWaitMs));
        EXPECT_EQ(disconnected.front(), c.code);
        // No row may sign in, not even for a moment before it is disconnected.
        EXPECT_TRUE(connected.empty());
    }
}

}  // namespace

// A consultation of the helpdesk account: alice's question reaches its agent bob from the account, naming
// her; bob's answer reaches her from the account; carol, no agent of it, cannot answer for it.
TEST_F(TestServerTest, AConsultationGoesToTheAccountsAgentAndOnlyTheAgentsAnswerComesBack) {
    using parvimtest::Event;
    // The handles follow each other, so handle - kAlice is the index into libs: 0 for alice, 1 for
    // bob, 2 for carol. The loop below has to create the libraries in this same order.
    enum { kAlice = 911, kBob, kCarol };
    parvimtest::Recorder recorder;
    std::vector<std::unique_ptr<parvim::IParvim>> libs;
    for (const auto& [handle, user] : {std::pair<int, std::string>{kAlice, "alice"}, {kBob, "bob"}, {kCarol, "carol"}}) {
        libs.push_back(parvim::CreateGlooxParvim());
        // The recorder listens before Login, so that the Connected event awaited below cannot slip
        // past it.
        recorder.Listen(*libs.back(), handle);
        ASSERT_EQ(libs.back()->Login(handle, (user + "@localhost/kx").c_str(), "localhost", (user + "-secret").c_str(),
                                     server->Xmpp().ClientPort()),
                  1);
        ASSERT_TRUE(recorder.WaitFor(handle, Event::Connected));
        libs.back()->SendPresence(handle, "<presence/>");  // available: a message to the bare address reaches it
    }
    const std::string helpdesk = "helpdesk@dururodi.localhost", ns = U(VizDefine::kNsPublic);
    // Waits for a message to one account that contains the text, looking from the given position
    // on. If none comes, an empty Event is returned and the checks on its fields fail.
    const auto messageTo = [&](int handle, const std::string& needle, std::size_t from) {
        Event found;
        recorder.WaitFor(
            [&](const Event& e) {
                return e.handle == handle && e.kind == Event::Message && e.b.find(needle) != std::string::npos;
            },
            &found, from);
        return found;
    };
    libs[0]->SendXml(kAlice, ("<message type='chat' id='q1' to='" + helpdesk +
                              "'><body>打印机坏了</body><request xmlns='urn:xmpp:receipts'/></message>").c_str());
    const Event question = messageTo(kBob, "打印机坏了", 0);
    // The question reaches bob from the account and not from alice; the resource, if there is one,
    // is cut off before comparing. Her full address travels inside the consult element instead.
    EXPECT_EQ(question.a.substr(0, question.a.find('/')), helpdesk);
    EXPECT_NE(question.b.find("<consult askerJID='alice@localhost/kx'"), std::string::npos) << question.b;
    // The receipt request in alice's message must not be passed on to the agent.
    EXPECT_EQ(question.b.find("urn:xmpp:receipts"), std::string::npos) << question.b;

    // Taken before the answers are sent, so that the wait for bob's begins behind everything
    // recorded so far.
    const std::size_t mark = recorder.Mark();
    // The answer names the asker in consultResp, which is how the account knows whom to pass it
    // to. The same form is used for bob and carol, so the sender is what makes the difference.
    const auto answer = [&](int handle, const std::string& text) {
        libs[handle - kAlice]->SendXml(handle, ("<message type='chat' id='a" + std::to_string(handle) + "' to='" + helpdesk +
                                                "'><body>" + text + "</body><xqEvent xmlns='" + ns +
                                                "'><consultResp askerJID='alice@localhost/kx'/></xqEvent></message>")
                                                   .c_str());
    };
    // Carol answers first, so hers is already on its way when bob's, which ends the wait, is sent.
    answer(kCarol, "我来回答");
    answer(kBob, "马上处理");
    const Event answered = messageTo(kAlice, "马上处理", mark);
    EXPECT_EQ(answered.a.substr(0, answered.a.find('/')), helpdesk);
    // The element that directed the answer is taken out before alice gets it.
    EXPECT_EQ(answered.b.find("consultResp"), std::string::npos) << answered.b;
    // Goes through everything recorded, not just what came after the mark, so that carol's text
    // cannot have reached alice at any time.
    for (const Event& e : recorder.Events())
        EXPECT_FALSE(e.handle == kAlice && e.kind == Event::Message && e.b.find("我来回答") != std::string::npos) << e.b;
    for (int handle : {kAlice, kBob, kCarol}) libs[handle - kAlice]->Logout(handle);
}

// The subscription service learns presences from prosody, answers from them and passes later ones on,
// played between the client's bridge (alice) and a second account through its own library (bob).
TEST_F(TestServerTest, TheSubscriptionServiceAnswersFromPresencesAndPassesLaterOnesToSubscribers) {
    using parvimtest::Event;
    constexpr int kBob = 900;
    SignIn();
    kxtest::SubscriptionService& service = server->Subscriptions();
    // Kept in one string because listsAlice looks for it unchanged, directly before the closing
    // tag of the user: the service has to pass on the client details exactly as alice sent them.
    const std::string info = "<xqExtension xmlns='http://www.kestrix.net/viz/client-info'><tnType>windows</tnType>"
                             "<tnVersion>3.1</tnVersion></xqExtension>";
    viz->SendPresence(W("<presence><show>away</show>" + info + "</presence>"));
    // The service learns of the presence a little later than it is sent. Without this wait bob
    // could subscribe first and get an answer that does not have her as away.
    ASSERT_TRUE(service.WaitForShow("alice@localhost", "kx", "away"));

    // Declared before the library that reports to it, so that it is destroyed after it.
    parvimtest::Recorder bob;
    std::unique_ptr<parvim::IParvim> bobLib = parvim::CreateGlooxParvim();
    bob.Listen(*bobLib, kBob);
    ASSERT_EQ(bobLib->Login(kBob, "bob@localhost/kx", "localhost", "bob-secret", server->Xmpp().ClientPort()), 1);
    ASSERT_TRUE(bob.WaitFor(kBob, Event::Connected));
    int id = 0;
    // Sends a body to the subscription service as bob and returns the reply as text. Each IQ gets
    // a new number and the wait looks for that number, so an earlier result is not taken for this
    // one.
    auto ask = [&](const std::string& body) {
        const CString iq = VizHelper::FormatIq(u"set", VizDefine::kServiceSubscribe, W(TestServer::kDomain),
                                               VizDefine::kNsSubscribe, W(body));
        const int number = ++id;
        EXPECT_EQ(bobLib->SendIq(kBob, U(iq).c_str(), number), 1);
        Event reply;
        EXPECT_TRUE(bob.WaitFor([&](const Event& e) { return e.kind == Event::Result && e.n == number; }, &reply));
        return reply.a;
    };
    // alice's item, whichever order prosody gives its attributes
    auto listsAlice = [&](const std::string& reply) {
        // The parts are looked for one by one because the order of attributes in XML carries no
        // meaning.
        return reply.find("<user ") != std::string::npos && reply.find("jid='alice@localhost/kx'") != std::string::npos &&
               reply.find("show='away'") != std::string::npos && reply.find(info + "</user>") != std::string::npos;
    };
    const std::string subscribed = ask("<subscribe withClientInfo='true'><user jid='alice@localhost'/></subscribe>");
    EXPECT_TRUE(listsAlice(subscribed)) << subscribed;
    // The subscription is kept under alice's bare address, while the subscriber is bob's full one,
    // with his resource.
    EXPECT_EQ(service.SubscribersOf("alice@localhost"), std::set<std::string>{"bob@localhost/kx"});
    // Names no user at all: the service has to find out for itself who bob's top contacts are.
    const std::string top = ask("<getPresences><topContacts/></getPresences>");
    EXPECT_TRUE(listsAlice(top)) << "bob's top contacts (fixtures) name alice: " << top;

    // a later presence of alice reaches bob from alice's own address
    const std::size_t mark = bob.Mark();
    viz->SendPresence(W("<presence><show>dnd</show>" + info + "</presence>"));
    Event pushed;
    ASSERT_TRUE(bob.WaitFor([](const Event& e) { return e.kind == Event::Presence && e.a == "alice@localhost"; },
                            &pushed, mark));
    // The event has the sender's bare address in a, as the wait has just matched, and the resource
    // apart from it in c.
    EXPECT_EQ(pushed.c, "kx");
    EXPECT_EQ(pushed.n, parvim::kPresenceDnd);
    EXPECT_NE(pushed.b.find("<tnVersion>3.1</tnVersion>"), std::string::npos);

    // unsubscribed: nothing more
    EXPECT_NE(ask("<unSubscribe><user jid='alice@localhost'/></unSubscribe>").find("<unSubscribe"), std::string::npos);
    // Read before the next presence is sent, as the number to compare with afterwards.
    const int forwarded = service.Forwarded();
    viz->SendPresence(u"<presence><show>xa</show></presence>");
    // Waiting until the service knows of "xa" shows that it has handled this presence; the
    // unchanged count then says that it passed it on to nobody.
    ASSERT_TRUE(service.WaitForShow("alice@localhost", "kx", "xa"));
    EXPECT_EQ(service.Forwarded(), forwarded);
    viz->Logout();
    // After the sign-out the service must have no show left for this resource.
    ASSERT_TRUE(service.WaitForShow("alice@localhost", "kx", ""));
    bobLib->Logout(kBob);
    // Lets the session end before the library and then the recorder are destroyed at the end of
    // the test.
    bob.WaitFor(kBob, Event::Ended);
}

TEST_F(TestServerTest, APublicAccountSubscriptionPutsTheAccountIntoTheSubscribersList) {
    SignIn();
    viz->SendPresence(u"<presence/>");
    const std::string canteen = "canteen@dururodi." + std::string(TestServer::kDomain);
    // Sends one operation for one account and returns the reply's code. The operation serves as
    // the opening and the closing tag, so it has to be a plain element name.
    auto ask = [&](const std::string& op, const std::string& jid) {
        return AskService(VizDefine::kServicePublic, VizDefine::kNsPublic,
                          W("<" + op + "><publicAccount jid='" + jid + "'/></" + op + ">"), "", "").code;
    };
    // An unknown account is answered with 0 as well, so the code does not show whether a
    // subscription was made. The list of subscribers and the pushes tell that.
    EXPECT_EQ(ask("subscribe", "nobody@dururodi.localhost"), 0);
    EXPECT_EQ(ask("subscribe", canteen), 0);
    // Listed by the bare address, so the subscription belongs to the person and not to one of her
    // devices.
    EXPECT_EQ(server->PublicAccountSubscribers(canteen), std::set<std::string>{"alice@localhost"});
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !pushes.empty(); }, kWaitMs));
    ASSERT_EQ(pushes.size(), 1u);  // nothing for the unknown account
    EXPECT_EQ(pushes[0].event, "createPublicAccount");
    EXPECT_EQ(ask("unSubscribe", canteen), 0);
    EXPECT_TRUE(server->PublicAccountSubscribers(canteen).empty());
}

TEST_F(TestServerTest, TheFriendServiceKeepsRequestsAndFindsAccountsByKey) {
    SignIn();
    const Reply found = AskService(VizDefine::kServiceUtils, VizDefine::kNsUtils, u"<getUsersWithAuthKey><user key='carol' /></getUsersWithAuthKey>",
                                   "/xqExtension/getUsersWithAuthKey/user", "concat(userId, ' ', userStatus)");
    EXPECT_EQ(found.code, 0);
    EXPECT_EQ(found.value, "carol active");
    // With no match the answer has no user element, the path finds nothing, and the value stays
    // empty.
    EXPECT_EQ(AskService(VizDefine::kServiceUtils, VizDefine::kNsUtils, u"<getUsersWithAuthKey><user key='nobody' /></getUsersWithAuthKey>",
                         "/xqExtension/getUsersWithAuthKey/user", "string(userId)").value, "");
    // With isReturnDetail the answer lists the users applied to, each with its own outcome; one
    // was asked for, so one that is done must come back.
    const Reply applied = AskService(VizDefine::kServicePrivateContact, VizDefine::kNsFriend,
                                     u"<apply isReturnDetail='true'><user jid='carol@localhost'/></apply>", "/xqExtension/apply", "concat(count(user), ' ', user/@isDone)");
    EXPECT_EQ(applied.code, 0);
    EXPECT_EQ(applied.value, "1 true");
    EXPECT_EQ(server->Friends().RequestState("alice@localhost", "carol@localhost"), "applying");
    // the asker's own devices hear of it
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !pushes.empty(); }, kWaitMs));
    EXPECT_EQ(pushes.front().ns, U(VizDefine::kNsFriend));
    EXPECT_EQ(pushes.front().event, "doApply");
    // Compares the length alone, since the time itself differs from run to run: date, time with
    // milliseconds and the closing Z make 24 characters.
    EXPECT_EQ(pushes.front().stamp.size(), std::string("2026-12-18T10:29:38.734Z").size()) << "when it happened";
    // requests to alice: none; her friends: none yet
    EXPECT_EQ(AskService(VizDefine::kServicePrivateContact, VizDefine::kNsFriend, u"<getApplyList/>", "/xqExtension/getApplyList",
                         "count(friendApply)").value, "0");
    EXPECT_TRUE(server->Friends().FriendsOf("alice@localhost").empty());

    // carol, through her own library, finds the request in her list and accepts it: both are friends,
    // and alice, online, hears of it
    viz->SendPresence(u"<presence/>");
    using parvimtest::Event;
    constexpr int kCarol = 901;
    parvimtest::Recorder carol;
    std::unique_ptr<parvim::IParvim> carolLib = parvim::CreateGlooxParvim();
    carol.Listen(*carolLib, kCarol);
    ASSERT_EQ(carolLib->Login(kCarol, "carol@localhost/kx", "localhost", "carol-secret", server->Xmpp().ClientPort()), 1);
    ASSERT_TRUE(carol.WaitFor(kCarol, Event::Connected));
    int id = 0;
    // Asks the friend service as carol and returns the reply as text. Unlike AskService it lets
    // the caller choose "get" or "set".
    auto ask = [&](const char16_t* type, const std::string& body) {
        const CString iq = VizHelper::FormatIq(type, VizDefine::kServicePrivateContact, W(TestServer::kDomain),
                                               VizDefine::kNsFriend, W(body));
        const int number = ++id;
        EXPECT_EQ(carolLib->SendIq(kCarol, U(iq).c_str(), number), 1);
        Event reply;
        EXPECT_TRUE(carol.WaitFor([&](const Event& e) { return e.kind == Event::Result && e.n == number; }, &reply));
        return reply.a;
    };
    const std::string list = ask(u"get", "<getApplyList/>");
    // The list names the one who asked and the state of the request, which is still open at this
    // point.
    EXPECT_NE(list.find("from='alice@localhost'"), std::string::npos) << list;
    EXPECT_NE(list.find("applyStatus='applying'"), std::string::npos) << list;
    // The doApply recorded above would otherwise be taken for the acceptance awaited below.
    pushes.clear();
    ask(u"set", "<acceptApply><user jid='alice@localhost'/></acceptApply>");
    EXPECT_EQ(server->Friends().RequestState("alice@localhost", "carol@localhost"), "accept");
    // The friendship is entered on both sides by carol's acceptance alone; alice does not have to
    // confirm it.
    EXPECT_EQ(server->Friends().FriendsOf("alice@localhost"), std::set<std::string>{"carol@localhost"});
    EXPECT_EQ(server->Friends().FriendsOf("carol@localhost"), std::set<std::string>{"alice@localhost"});
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !pushes.empty(); }, kWaitMs));
    EXPECT_EQ(pushes.front().event, "acceptApply");
    // accepted once: a second acceptance changes nothing and tells nobody
    pushes.clear();
    ask(u"set", "<acceptApply><user jid='alice@localhost'/></acceptApply>");
    // Besides counting the friends, this question turns alice's run loop, so a push caused by the
    // second acceptance gets its chance to be recorded before the list is checked.
    EXPECT_EQ(AskService(VizDefine::kServicePrivateContact, VizDefine::kNsFriend, u"<getFriends/>", "/xqExtension/getFriends",
                         "count(items/friend)").value, "1");
    EXPECT_TRUE(pushes.empty());
    carolLib->Logout(kCarol);
    carol.WaitFor(kCarol, Event::Ended);
}

namespace {

// 0 when a TCP connection to 127.0.0.1:port is made, else the error of the attempt.
int ConnectError(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // errno is picked up in the same expression, before close() can overwrite it. With no listener
    // on the loopback address the attempt fails at once with ECONNREFUSED.
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

// Whether another socket, asking to share addresses, may bind 127.0.0.1:port: 0, or the error.
int SharedBindError(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    // Both ways of sharing are switched on, so the attempt is as permissive as it can be. If
    // bind() still says EADDRINUSE, the socket that holds the port does not share it.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding is enough to find out, with no need to listen; the errno is again read before the
    // socket is closed.
    const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

}  // namespace

// A client started while the server starts (its ports known once bound) meets a refused connection, a
// network error it can retry, until everything is up and the server opens.
TEST(TestServerStartTest, TheHttpsServicesRefuseConnectionsUntilTheServerOpens) {
    // This test does without the fixture, which would start a server of its own, so it has to set
    // up Poco's SSL itself. The inner block makes sure that the server is gone before SSL is taken
    // down.
    Poco::Net::initializeSSL();
    {
        // Declared before the server, so that the directory is removed after the server has been
        // destroyed.
        TempDir dir;
        TestServer server(dir.path());
        // Tries the three HTTPS services one after the other and gives an error for each, 0
        // meaning connected. The vectors it is compared with therefore have three entries.
        auto errors = [&] {
            std::vector<int> all;
            for (int port : {server.Https().Port(), server.CorpLookup().Port(), server.Files().Port()})
                all.push_back(ConnectError(port));
            return all;
        };
        const std::vector<int> refused(3, ECONNREFUSED);
        std::vector<int> whileStarting;
        std::string listeners, error;
        // The function passed in runs while the server is starting, when the ports are already
        // known. It stores what it sees, and the checks follow after Start. The false leaves the
        // server started but not open, so Open can be tested as a step of its own.
        ASSERT_TRUE(server.Start(&error, [&] {
            whileStarting = errors();
            listeners = server.DescribeListeners();
        }, false)) << error;
        EXPECT_EQ(whileStarting, refused);
        // a port bound ahead is the server's alone: another server starting beside it (the tests run side by
        // side) is never handed the same port, to fail at listening or to share its connections
        for (int port : {server.Https().Port(), server.CorpLookup().Port(), server.Files().Port()})
            EXPECT_EQ(SharedBindError(port), EADDRINUSE) << port;
        // The text was taken during the start, so a client launched at that moment is already told
        // the port that will be served later.
        EXPECT_NE(listeners.find("ClientPagesPort=" + std::to_string(server.Https().Port())), std::string::npos) << listeners;
        EXPECT_EQ(errors(), refused) << "started, not yet open";
        ASSERT_TRUE(server.Open(&error)) << error;
        // The same three ports as before now accept connections, so a client that kept trying
        // needs no new address.
        EXPECT_EQ(errors(), std::vector<int>(3, 0));
    }
    Poco::Net::uninitializeSSL();
}
