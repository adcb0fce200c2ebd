// The older stack's local server on 127.0.0.1: files at "/tempfile/<id>" only while published, ranges,
// a transfer id of its own for every fetch in its begin, progress and end signals, and a fetch cut by
// CancelServing.
#include "Module/FileTransfer/HttpServer.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <set>

#include "Module/File/Component/FileServer.h"
#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/testing/RecordingVizClient.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/HttpGet.h"
#include "tests/support/Text.h"

namespace {

using Answer = HttpAnswer;

Answer Get(const std::string& url, const std::string& range = std::string()) { return HttpGet(url, range); }

// Runs the server as a loaded module and collects its signals as lines of text. They arrive
// through the message loop, so a test waits for them instead of reading the lists right after a
// fetch.
class HttpServerTest : public ::testing::Test {
protected:
    // The configuration is written before the modules load. Its single listen address is why
    // exactly one base URL is expected, and that URL is read only after the client's Connect. The
    // signals are connected before that, ahead of any fetch.
    void SetUp() override {
        env.WriteAppConfig("[FileTransfer]\nListenAddress=127.0.0.1\n");
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IHttpServer, HttpServer>();
        env.LoadModules();
        server = GetModule<IHttpServer>();
        server->Began.Connect(this, &HttpServerTest::OnBegan);
        server->Ended.Connect(this, &HttpServerTest::OnEnded);
        static_cast<RecordingVizClient*>(GetModule<IVizClient>())->Connect();
        ASSERT_EQ(server->GetBaseUrls().size(), 1u);
        base = U(server->GetBaseUrls()[0]);
    }
    void TearDown() override { ModuleRegistry::Instance().ShutdownAll(); }
    void OnBegan(const CString* transfer, const CString* file) { began.push_back(U(*transfer) + " " + U(*file)); }
    void OnEnded(const CString* transfer, const CString* file, int code, int, std::uint64_t done, const CString* info) {
        ended.push_back(U(*transfer) + " " + U(*file) + " " + std::to_string(code) + " " + std::to_string(done) + " " +
                        U(*info));
    }
    // Accepts more than n, so an end that arrives together with another does not make the wait
    // miss its count.
    bool WaitEnded(std::size_t n) { return win32::RunLoopUntil([&] { return ended.size() >= n; }, 20000); }
    // Writes the file and publishes it under its own path; the server fills in the name and the
    // URL by which it can be fetched.
    std::string PublishFile(const std::string& name, const std::string& content) {
        TempDir::Write(env.dir / name, content);
        OnlineFile file;
        server->Publish(PublishedEndpoint{W(env.dir / name), CString(), CString(), static_cast<std::int64_t>(content.size())},
                        file, CString());
        EXPECT_EQ(file.Name, W(name));
        return U(file.Url);
    }

    AppEnvironment env;
    IHttpServer* server = nullptr;
    std::string base;
    std::vector<std::string> began, ended;
};

TEST_F(HttpServerTest, ServesPublishedIdsWithRangesAndANewTransferIdPerFetch) {
    const std::string url = PublishFile("a.txt", "0123456789");
    // A test for a prefix: rfind from position 0 can match only at the start. The base URL ends in
    // a slash, so the path is added without one.
    ASSERT_EQ(url.rfind(base + "tempfile/", 0), 0u) << url;
    // The part after the last slash is the id that Unpublish, CancelServing and the signals use.
    const std::string id = url.substr(url.rfind('/') + 1);
    EXPECT_EQ(id.size(), 36u) << "a GUID text";

    const Answer whole = Get(url);
    EXPECT_EQ(std::make_tuple(whole.status, whole.body), std::make_tuple(200, std::string("0123456789")));
    // Bytes 4 to 9 of ten, so six bytes come back.
    const Answer part = Get(url, "bytes=4-");
    EXPECT_EQ(std::make_tuple(part.status, part.contentRange, part.body),
              std::make_tuple(206, std::string("bytes 4-9/10"), std::string("456789")));
    ASSERT_TRUE(WaitEnded(2));
    ASSERT_EQ(began.size(), 2u);
    // (each fetch's end is told from its own connection's thread: the two may come in either order)
    std::set<std::string> transfers, ends(ended.begin(), ended.end()), expected;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string transfer = began[i].substr(0, began[i].find(' '));
        transfers.insert(transfer);
        // Both fetches report 10, also the ranged one that sent only six bytes: the count includes
        // the four bytes before its start.
        expected.insert(transfer + " " + id + " 1 10 ");
    }
    EXPECT_EQ(ends, expected) << "each served whole from its start";
    EXPECT_EQ(transfers.size(), 2u) << "each fetch its own transfer id";

    // Refused: the bare path, an unknown id, any other path; and the id once unpublished.
    for (const std::string& target : {base + "tempfile/", base + "tempfile/nope", base + "file_id=" + id})
        EXPECT_EQ(Get(target).status, 501) << target;
    // Answered without anything published, so the refusals above concern their paths and not the
    // server as a whole.
    EXPECT_EQ(Get(base + "ping").status, 200);
    server->Unpublish(W(id));
    EXPECT_EQ(Get(url).status, 501);
    // The URL is put together from the given base and id alone; neither the host nor the id has to
    // exist.
    EXPECT_EQ(U(server->MakeFileUrl(u"http://h:1/", u"abc")), "http://h:1/tempfile/abc");
}

TEST_F(HttpServerTest, CancelServingEndsAFetchAfterItsBlock) {
    // 64 << 20 is 67108864 bytes, far more than the socket buffers take, so the fetch is still
    // running when it is cancelled.
    const std::string url = PublishFile("big.bin", std::string(64 << 20, 'x'));
    const std::string id = url.substr(url.rfind('/') + 1);
    // A client that reads the head only: the server blocks on the full socket.
    Poco::URI uri(url);
    // A session of its own instead of Get, because the test must stop after the head and leave the
    // body unread.
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    Poco::Net::HTTPRequest request("GET", uri.getPath(), Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    session.receiveResponse(response);
    // The fetch has to be known as begun before it is looked up and cancelled.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !began.empty(); }, 20000));
    TransferProgressInfo serving;
    // One fetch of this id is being served.
    EXPECT_EQ(server->FindServed(W(id), serving), 1);
    server->CancelServing(W(id), 7);
    // The client still holds its connection open and reads nothing, so the end comes from the
    // cancel and not from the client.
    ASSERT_TRUE(WaitEnded(1));
    // Only the id and the code 2 are looked for: the transfer id is new each time, and the number
    // of bytes sent depends on the buffers.
    EXPECT_NE(ended[0].find(" " + id + " 2 "), std::string::npos) << ended[0];
    EXPECT_NE(ended[0].find("\xE4\xB8\xBB\xE5\x8A\xA8\xE5\x8F\x96\xE6\xB6\x88\xE4\xBA\x86\xE4\xBC\xA0\xE8\xBE\x93"),
              std::string::npos)
        << "cancelled here: " << ended[0];
}

}  // namespace
