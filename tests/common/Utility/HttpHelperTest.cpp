// HttpHelper against Poco HTTP and HTTPS servers on 127.0.0.1.
#include "common/Utility/HttpHelper.h"

#include <Poco/Net/NetSSL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/TrdDispatcher.h"
#include "base/InputLimits.h"
#include "base/TlsTrust.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/server/FreePort.h"
#include "tests/server/JsonRpcServer.h"
#include "tests/server/TestCertificate.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

using kxtest::JsonRpcServer;
using Poco::Net::HTTPResponse;

// Counts over the server's whole request record, so a test that uses a path more than once has to
// compare with an earlier count. Each comparison adds 0 or 1.
int Count(const JsonRpcServer& server, const std::string& path) {
    int n = 0;
    for (const auto& r : server.Requests()) n += r.path == path;
    return n;
}

// Runs one TLS and one plain server with the same routes, so a call can be checked on either
// scheme and a redirect can lead from one to the other. The trust settings and input limits are
// process-wide, which is why the fixture sets them up and puts them back for each test.
class HttpHelperTest : public ::testing::Test {
protected:
    // The order matters: the certificate has to exist before its CA can be trusted and before the
    // TLS server can start with it. Both servers have to be running before AddRoutes, which builds
    // redirect targets from their base URLs, and with port 0 the real port is known only after the
    // start.
    void SetUp() override {
        Poco::Net::initializeSSL();
        std::string error;
        ASSERT_TRUE(kxtest::TestCertificate::Make(dir.path(), "localhost", cert, &error)) << error;
        SetTlsTrust(TlsTrust{cert.caFile, true});
        ASSERT_TRUE(https.Start(cert.certFile, cert.keyFile, 0, &error)) << error;
        ASSERT_TRUE(http.Start("", "", 0, &error)) << error;
        for (JsonRpcServer* s : {&https, &http}) AddRoutes(*s);
    }
    void TearDown() override {
        // each stop waits out Poco's accept loop (a quarter second): stop both at once
        auto stopping = std::async(std::launch::async, [this] { https.Stop(); });
        http.Stop();
        // The TLS server has to be fully stopped before SSL is uninitialized below. The limits and
        // the trust go back to their defaults so that a test that changed them does not affect the
        // next one.
        stopping.wait();
        SetInputLimits(InputLimits{});
        SetTlsTrust(TlsTrust{});
        Poco::Net::uninitializeSSL();
    }

    // The absolute targets come from the fixture's own two servers and not from s. On the plain
    // server /r/absolute therefore leads to the TLS server, while /r/relative stays on whichever
    // server was asked.
    void AddRoutes(JsonRpcServer& s) {
        // Builds a handler that answers 302. The location is captured by value because the handler
        // runs long after this call has returned; an empty one gives a redirect without a Location
        // header.
        auto redirect = [](std::string location) {
            return [location](const JsonRpcServer::Request&, JsonRpcServer::Response& r) {
                r.status = 302;
                if (!location.empty()) r.headers["Location"] = location;
            };
        };
        s.Route("/ok", [](const JsonRpcServer::Request& q, JsonRpcServer::Response& r) { r.body = "got:" + q.body; });
        s.Route("/r/relative", redirect("/ok"));
        s.Route("/r/absolute", redirect(https.BaseUrl() + "/ok"));
        s.Route("/r/loop", redirect("/r/loop"));
        s.Route("/r/nolocation", redirect(""));
        s.Route("/r/plain", redirect(http.BaseUrl() + "/ok"));
        // Names the same TLS server and port by address instead of by the host name in its base
        // URL, so the host text is the only difference that can stop this redirect.
        s.Route("/r/otherhost", redirect("https://127.0.0.1:" + std::to_string(https.Port()) + "/ok"));
        s.Route("/r/secure", redirect(https.BaseUrl() + "/ok"));
        s.Route("/broken", [](const JsonRpcServer::Request&, JsonRpcServer::Response& r) {
            r.status = 500;
            r.body = "oops";
        });
    }

    TempDir dir;
    kxtest::TestCertificate cert;
    JsonRpcServer https;
    JsonRpcServer http;
};

TEST_F(HttpHelperTest, PostsSendTheBodyAsUtf8AndReadTheAnswer) {
    const CString body = W("h\xC3\xA9llo \xE4\xBD\xA0\xE5\xA5\xBD");
    CString out;
    HTTPResponse response;
    // The answer echoes the request body behind "got:", so one comparison covers the encoding on
    // the way out and the decoding on the way back.
    ASSERT_TRUE(HttpHelper::SendPost(W(http.BaseUrl() + "/ok"), body, out, response, 5000));
    EXPECT_EQ(U(out), "got:h\xC3\xA9llo \xE4\xBD\xA0\xE5\xA5\xBD");
    ASSERT_TRUE(HttpHelper::SendPosts(W(https.BaseUrl() + "/ok"), body, out, response, 5000));
    EXPECT_EQ(response.getStatus(), HTTPResponse::HTTP_OK);

    auto plain = http.Requests();
    auto secure = https.Requests();
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(secure.size(), 1u);
    EXPECT_EQ(plain[0].method, "POST");
    EXPECT_EQ(plain[0].target, http.BaseUrl() + "/ok");  // absolute form
    EXPECT_EQ(secure[0].target, "/ok");                  // origin form
    EXPECT_EQ(secure[0].body, "h\xC3\xA9llo \xE4\xBD\xA0\xE5\xA5\xBD");
}

TEST_F(HttpHelperTest, PostRedirectsAreFollowedOnlyToTheSameHostAndScheme) {
    struct Case {
        const char* path;
        bool ok;
        int status;      // of the last answer
        const char* at;  // the path that must have received the body, if any
    };
    // Each case is posted once to the TLS server. A refused redirect leaves its own 302 as the
    // last answer, so status tells a redirect that was not followed from an error such as 404 or
    // 500.
    const Case cases[] = {
        {"/r/relative", true, 200, "/ok"},
        {"/r/absolute", true, 200, "/ok"},
        {"/r/loop", false, 302, nullptr},
        {"/r/nolocation", false, 302, nullptr},
        {"/r/plain", false, 302, nullptr},      // never from TLS to plain HTTP
        {"/r/otherhost", false, 302, nullptr},  // never to another host
        {"/broken", false, 500, nullptr},
        {"/nowhere", false, 404, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int okBefore = Count(https, "/ok");
        // The preset text shows that a failed post leaves the output alone, instead of handing the
        // caller the error page or the redirect's body.
        CString out = u"unchanged";
        HTTPResponse response;
        EXPECT_EQ(HttpHelper::SendPosts(W(https.BaseUrl() + c.path), u"body", out, response, 5000), c.ok);
        EXPECT_EQ(response.getStatus(), c.status);
        if (c.ok) {
            EXPECT_EQ(U(out), "got:body");
            EXPECT_EQ(Count(https, "/ok"), okBefore + 1);
        } else {
            EXPECT_EQ(out, CString(u"unchanged"));
            EXPECT_EQ(Count(https, "/ok"), okBefore);
        }
    }
    // The loop stops after a fixed number of hops: 1 first request plus 3 followed redirects make
    // 4, and the fourth 302 is returned as the failure.
    EXPECT_EQ(Count(https, "/r/loop"), 4) << "the request and three redirects";
    EXPECT_EQ(Count(https, "/broken"), 1) << "no second attempt";
    EXPECT_TRUE(http.Requests().empty());

    // plain HTTP: the same rules
    CString out;
    HTTPResponse response;
    EXPECT_TRUE(HttpHelper::SendPost(W(http.BaseUrl() + "/r/relative"), u"b", out, response, 5000));
    EXPECT_FALSE(HttpHelper::SendPost(W(http.BaseUrl() + "/r/secure"), u"b", out, response, 5000));
    // The 2 are /r/relative and /r/absolute from the table. The plain /r/relative ended on the
    // http server, and /r/secure would have raised this to 3 had it been followed, so a change of
    // scheme is refused upwards too.
    EXPECT_EQ(Count(https, "/ok"), 2);
}

TEST_F(HttpHelperTest, GetsReturnEveryAnswerAndLeaveRedirectsToTheCaller) {
    CString out;
    HTTPResponse response;
    // A get succeeds whenever an answer arrives, whatever its status, so the caller has to look at
    // the response. A post to the same path returns false.
    ASSERT_TRUE(HttpHelper::SendGet(W(http.BaseUrl() + "/nowhere"), out, response));
    EXPECT_EQ(response.getStatus(), HTTPResponse::HTTP_NOT_FOUND);
    EXPECT_EQ(U(out), "not found");

    ASSERT_TRUE(HttpHelper::SendGets(W(https.BaseUrl() + "/r/absolute"), out, response));
    EXPECT_EQ(response.getStatus(), HTTPResponse::HTTP_FOUND);
    EXPECT_EQ(response.get("Location"), https.BaseUrl() + "/ok");
    EXPECT_EQ(Count(https, "/ok"), 0);
    auto requests = https.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, https.BaseUrl() + "/r/absolute");  // absolute form on TLS too

    // Nothing listens on the free port, so no answer exists at all, and that is what makes a get
    // return false.
    EXPECT_FALSE(HttpHelper::SendGet(W("http://localhost:" + std::to_string(kxtest::FreeLoopbackPort()) + "/"), out,
                                     response));
}

// A server that fails the check hears nothing of the call: the peer (chain and name) is verified before
// a byte of the request goes out.
TEST_F(HttpHelperTest, ServerCertificatesAreCheckedAgainstTheTrustStoreBeforeTheRequestIsSent) {
    kxtest::TestCertificate other;
    std::string error;
    // Issued by the same test CA but for another name: the chain is valid, so a refusal of this
    // server can come only from the name check.
    ASSERT_TRUE(cert.IssueFor("elsewhere.test", other, &error)) << error;
    JsonRpcServer otherHost;
    ASSERT_TRUE(otherHost.Start(other.certFile, other.keyFile, 0, &error)) << error;
    AddRoutes(otherHost);
    struct Case {
        const char* what;
        JsonRpcServer* server;
        TlsTrust trust;
        bool ok;
        // 0 for the missing trust store, because the calls then fail before they open a
        // connection; a rejected certificate still costs one connection for each call.
        int connections;  // made by the two calls
    };
    const Case cases[] = {
        {"the test CA is trusted", &https, {cert.caFile, true}, true, 2},
        {"only the system's CAs", &https, {"/etc/ssl/certs/ca-certificates.crt", true}, false, 2},
        {"a trusted certificate of another host", &otherHost, {cert.caFile, true}, false, 2},
        {"a trust store that does not exist", &https, {dir.path() + "/none.pem", true}, false, 0},
        {"verification switched off", &otherHost, {"/etc/ssl/certs/ca-certificates.crt", false}, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetTlsTrust(c.trust);
        // The servers are shared between cases, so both numbers are compared as differences. After
        // the first case https has 2 more requests, and the second case must leave that total as
        // it is.
        const std::size_t before = c.server->Requests().size();
        const int connections = c.server->Connections();
        CString out;
        HTTPResponse response;
        EXPECT_EQ(HttpHelper::SendPosts(W(c.server->BaseUrl() + "/ok"), u"secret parameters", out, response, 5000),
                  c.ok);
        EXPECT_EQ(HttpHelper::SendGets(W(c.server->BaseUrl() + "/ok?token=t"), out, response), c.ok);
        // each call connected once; once the server is done with both, what it heard is all it hears
        ASSERT_TRUE(c.server->WaitForConnectionsEnded(connections + c.connections));
        EXPECT_EQ(c.server->Requests().size(), before + (c.ok ? 2 : 0));
    }
}

TEST_F(HttpHelperTest, PostGivesUpWhenTheAnswerDoesNotComeInTime) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // The handler holds its answer back until the test sets release, or for 10 seconds at most.
    // That is far beyond the 300 ms the post is given, so the timeout has to end the call.
    https.Route("/slow", [&](const JsonRpcServer::Request&, JsonRpcServer::Response& r) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        r.body = "late";
    });
    CString out;
    HTTPResponse response;
    // Starts as true so that the false expected below must have been written by the call.
    bool answered = true;
    EXPECT_FALSE(HttpHelper::SendPosts(W(https.BaseUrl() + "/slow"), u"x", out, response, 300, &answered));
    EXPECT_FALSE(answered);
    EXPECT_EQ(Count(https, "/slow"), 1) << "no second attempt";
    {
        // Setting the flag under the mutex and then notifying lets the handler finish at once
        // instead of sitting out its 10 seconds.
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();

    // a server that answers at all has answered, even with an error
    EXPECT_FALSE(HttpHelper::SendPosts(W(https.BaseUrl() + "/broken"), u"x", out, response, 5000, &answered));
    EXPECT_TRUE(answered);
}

// Servers that answer too slowly or too much: each call ends by its deadline or at the body cap, and
// the server sees the client go away instead of being read to the end.
TEST_F(HttpHelperTest, AnswersBeyondTheDeadlineOrTheBodyCapFailWithoutBeingReadToTheEnd) {
    // The cap is inclusive: 64 * 1024 is 65536 bytes, so /at-cap passes with exactly 65536 and
    // /over-cap fails with 65537.
    InputLimits limits;
    limits.httpDeadlineMs = 1000;
    limits.httpMaxBodyBytes = 64 * 1024;
    SetInputLimits(limits);
    using Response = JsonRpcServer::Response;
    using std::chrono::milliseconds;
    struct Case {
        const char* path;
        std::function<void(JsonRpcServer&, Response&)> answer;
        bool ok;
        bool answered;  // a server cut off by the deadline has not answered
    };
    // answered tells the two kinds of failure apart: a body that is too long or cut short still
    // counts as an answer, while running into the deadline does not.
    const Case cases[] = {
        {"/at-cap", [&](JsonRpcServer&, Response& r) { r.body.assign(limits.httpMaxBodyBytes, 'a'); }, true, true},
        {"/over-cap", [&](JsonRpcServer&, Response& r) { r.body.assign(limits.httpMaxBodyBytes + 1, 'a'); }, false,
         true},
        {"/announces-a-gibibyte",
         [](JsonRpcServer& s, Response& r) {
             // 1073741824 is 1024 * 1024 * 1024, far above the 65536-byte cap, and the endless
             // writer would never complete it.
             r.headers["Content-Length"] = "1073741824";
             r.writer = s.Endless();
         },
         false, true},
        {"/endless-chunks", [](JsonRpcServer& s, Response& r) { r.writer = s.Endless(); }, false, true},
        {"/breaks-off",
         [](JsonRpcServer&, Response& r) {
             // The writer sends 10 of the 100 announced bytes. The short body has to fail the call
             // and not be returned as if it were whole.
             r.headers["Content-Length"] = "100";
             r.writer = [](std::ostream& out) { out << "only ten.." << std::flush; };
         },
         false, true},
        {"/trickle",
         [](JsonRpcServer& s, Response& r) {
             // A piece every 50 ms keeps each single read well inside its 5 s timeout, so only the
             // deadline for the whole call can end this one.
             r.headers["Content-Length"] = "1000";
             r.writer = s.Trickle(milliseconds(50));
         },
         false, false},
        {"/trickle-chunks", [](JsonRpcServer& s, Response& r) { r.writer = s.Trickle(milliseconds(50)); }, false, false},
        {"/silent", [](JsonRpcServer& s, Response&) { s.Pause(std::chrono::seconds(60)); }, false, false},
    };
    for (const auto& c : cases) {
        for (JsonRpcServer* s : {&https, &http}) {
            // The handler gets the server it is registered on, so the writers and pauses belong to
            // the server that is answering and WaitForWriters below can watch each one separately.
            s->Route(c.path, [s, answer = c.answer](const JsonRpcServer::Request&, Response& r) { answer(*s, r); });
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CString out = u"unchanged";
        HTTPResponse response;
        // Preset to the opposite of the expected value, so the check fails if the call leaves the
        // flag unset.
        bool answered = !c.answered;
        auto start = std::chrono::steady_clock::now();
        // each call waits up to 5 s for every single read, far longer than the deadline
        EXPECT_EQ(HttpHelper::SendPosts(W(https.BaseUrl() + c.path), u"x", out, response, 5000, &answered), c.ok);
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(HttpHelper::SendGet(W(http.BaseUrl() + c.path), out, response), c.ok);
        // Covers both calls: two deadlines of 1 s make about 2 s, which leaves slack for a slow
        // machine yet stays below the 10 s that two read timeouts of 5 s would take.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << "the deadline is 1 s";
        if (c.ok) {
            EXPECT_EQ(out.GetLength(), static_cast<int>(limits.httpMaxBodyBytes));
        } else {
            EXPECT_EQ(out, CString(u"unchanged"));
        }
        EXPECT_TRUE(https.WaitForWriters(std::chrono::seconds(10))) << "the client has hung up";
        EXPECT_TRUE(http.WaitForWriters(std::chrono::seconds(10))) << "the client has hung up";
    }
}

// The callback and the context both point into this object, so it has to stay alive until the last
// context is deleted. Comparing deletedWhenCalled with deleted shows whether the context went
// before or after the callback.
struct AsyncReceiver {
    struct Ctx : AsyContext {
        explicit Ctx(int* deleted) : deleted(deleted) {}
        ~Ctx() override { ++*deleted; }
        int* deleted;
    };
    int calls = 0;
    int deleted = 0;
    int deletedWhenCalled = -1;
    HttpHelper::SendHttpResult last;
    DWORD thread = 0;
    void Done(AsyContext* ctx, HttpHelper::SendHttpResult* r) {
        ++calls;
        deletedWhenCalled = deleted;
        thread = GetCurrentThreadId();
        last.code = r->code;
        last.url = r->url;
        last.body = r->body;
        EXPECT_NE(ctx, nullptr);
    }
};

TEST_F(HttpHelperTest, AsyncPostAnswersOnTheUserInterfaceThread) {
    ModuleRegistry::Instance().Reset();
    RegisterModuleOf<ITrdDispatch, CTrdDispatcher>();
    ModuleRegistry::Instance().LoadAll();

    AsyncReceiver rec;
    const CString url = W(http.BaseUrl() + "/ok");
    HttpHelper::AsyncSendPost(url, u"async", 5000, HttpHelper::SendHttpCallback(&rec, &AsyncReceiver::Done),
                              new AsyncReceiver::Ctx(&rec.deleted));
    // Waits for the deletion and not for the call, because the context goes last: once deleted is
    // 1 the callback has returned too. The callback is delivered while this loop runs, hence on
    // the test's own thread.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return rec.deleted == 1; }));
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.deletedWhenCalled, 0) << "the context lives until its callback has returned";
    EXPECT_EQ(rec.thread, GetCurrentThreadId());
    EXPECT_EQ(rec.last.code, 0);
    EXPECT_EQ(U(rec.last.body), "got:async");
    EXPECT_EQ(rec.last.url, url);

    // With no listener on the port the request fails, yet the callback still has to come, with
    // code -1 and an empty body, and the second context has to be deleted as well.
    const CString dead = W("http://localhost:" + std::to_string(kxtest::FreeLoopbackPort()) + "/ok");
    HttpHelper::AsyncSendPost(dead, u"x", 1000, HttpHelper::SendHttpCallback(&rec, &AsyncReceiver::Done),
                              new AsyncReceiver::Ctx(&rec.deleted));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return rec.deleted == 2; }));
    EXPECT_EQ(rec.calls, 2);
    EXPECT_EQ(rec.last.code, -1);
    EXPECT_TRUE(rec.last.body.IsEmpty());

    ModuleRegistry::Instance().ShutdownAll();
    ModuleRegistry::Instance().Reset();
}

}  // namespace

TEST_F(HttpHelperTest, ABinaryGetFollowsSafeRedirectsAndKeepsTheBodyCap) {
    // The explicit length of 9 is needed because of the zero byte in the middle: built from the
    // literal alone, the string would end after 4 bytes and the test would miss a truncated body.
    std::string bytes("\x89PNG\0\r\n\x1a\xff", 9);
    for (JsonRpcServer* s : {&https, &http}) {
        s->Route("/bytes", [bytes](const JsonRpcServer::Request&, JsonRpcServer::Response& r) { r.body = bytes; });
        s->Route("/r/bytes", [](const JsonRpcServer::Request&, JsonRpcServer::Response& r) {
            r.status = 307;
            r.headers["Location"] = "/bytes";
        });
    }
    https.Route("/r/down", [this](const JsonRpcServer::Request&, JsonRpcServer::Response& r) {
        r.status = 302;
        r.headers["Location"] = http.BaseUrl() + "/bytes";
    });
    std::string body;
    HTTPResponse response;
    ASSERT_TRUE(HttpHelper::GetBytes(W(https.BaseUrl() + "/r/bytes"), body, response));
    EXPECT_EQ(response.getStatus(), HTTPResponse::HTTP_OK);
    EXPECT_EQ(body, bytes);
    ASSERT_TRUE(HttpHelper::GetBytes(W(http.BaseUrl() + "/bytes"), body, response));
    EXPECT_EQ(body, bytes);
    // never down from TLS to plain HTTP: the redirect is the answer
    ASSERT_TRUE(HttpHelper::GetBytes(W(https.BaseUrl() + "/r/down"), body, response));
    EXPECT_EQ(response.getStatus(), HTTPResponse::HTTP_FOUND);
    // The 1 is the direct plain request above; following /r/down would have made it 2.
    EXPECT_EQ(Count(http, "/bytes"), 1);
    // beyond the cap: no answer
    InputLimits small;
    // The 9-byte body exceeds a cap of 4, so the same path that was read in full before now fails.
    small.httpMaxBodyBytes = 4;
    SetInputLimits(small);
    EXPECT_FALSE(HttpHelper::GetBytes(W(https.BaseUrl() + "/bytes"), body, response));
}
