// The local file server on 127.0.0.1: restarts with the session, the probe and the pingHttpServer
// offer, whole files and ranges, refusals, cancel, two fetches of one id, peers that stop reading or
// trickle, the cap on connections, and a standard client (curl) downloading and resuming.
#include "Module/File/Component/FileServer.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Module/File/FileProto.h"
#include "Module/Service/Config.h"
#include "Module/testing/RecordingVizClient.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Module/File/Component/DigestTestSupport.h"
#include "tests/server/ChildProcess.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/HttpGet.h"
#include "tests/support/Text.h"

namespace {

using digesttest::Bytes;
using Reason = FileRequestHandler;

constexpr DWORD kFileServerWaitMs = 20000;
constexpr std::uint64_t kBig = 64ull << 20;  // a sparse file the server cannot push into the socket buffers

using Answer = HttpAnswer;

Answer Get(const std::string& url, const std::string& range = std::string(), const char* method = "GET") {
    return HttpGet(url, range, method);
}

// A client on a bare socket with a small receive buffer, so that the server is soon blocked on it.
class RawClient {
public:
    explicit RawClient(int port) : m_socket(Poco::Net::SocketAddress::IPv4) {
        m_socket.setReceiveBufferSize(4096);
        m_socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
        m_socket.setReceiveTimeout(Poco::Timespan(10, 0));
    }
    void Send(const std::string& text) { m_socket.sendBytes(text.data(), static_cast<int>(text.size())); }
    void SendGet(const std::string& target) { Send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"); }
    // The head; the body bytes read with it stay in Body().
    std::string ReadHead() {
        std::string::size_type end;
        while ((end = m_data.find("\r\n\r\n")) == std::string::npos && ReadSome()) {
        }
        if (end == std::string::npos) return std::string();
        std::string head = m_data.substr(0, end + 4);
        m_data.erase(0, end + 4);
        return head;
    }
    // Reads until `count` body bytes are in, or the connection ends; true when they are.
    bool ReadBody(std::size_t count) {
        while (m_data.size() < count && ReadSome()) {
        }
        return m_data.size() >= count;
    }
    // Reads (and keeps) what comes until the server closes; false when it stays open for `timeoutMs`.
    bool WaitClosed(int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            if (!m_socket.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ)) continue;
            if (!ReadSome()) return true;
        }
        return false;
    }
    // Waits up to `ms` for the server to close: true when it did.
    bool ClosedWithin(int ms) {
        if (!m_socket.poll(Poco::Timespan(0, ms * 1000), Poco::Net::Socket::SELECT_READ)) return false;
        return !ReadSome();
    }
    const std::string& Body() const { return m_data; }
    void Close() { m_socket.close(); }

private:
    bool ReadSome() {
        char buffer[65536];
        try {
            const int n = m_socket.receiveBytes(buffer, sizeof buffer);
            if (n <= 0) return false;
            m_data.append(buffer, static_cast<std::size_t>(n));
            return true;
        } catch (const Poco::Exception&) {
            return false;
        }
    }

    Poco::Net::StreamSocket m_socket;
    std::string m_data;
};

void MakeSparse(const std::string& path, std::uint64_t size) {
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

class FileServerTest : public ::testing::Test {
protected:
    void TearDown() override {
        server.reset();
        ModuleRegistry::Instance().ShutdownAll();
    }
    // The modules, the server, and a first session connection; `appConfig` is the application settings,
    // `listen` the server's address (empty: every address, the offered ones those of the interfaces).
    void Start(const std::string& appConfig = std::string(), const std::string& listen = "127.0.0.1") {
        if (!appConfig.empty()) {
            env.WriteAppConfig(appConfig);
            RegisterModuleOf<IConfig, CConfig>();
        }
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IFileProto, FileProto>();
        env.LoadModules();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        server = std::make_unique<FileServer>(GetModule<ITrdDispatch>(), GetModule<IFileProto>(), viz,
                                              FileServer::Options{listen});
        server->Progress.Connect(this, &FileServerTest::OnProgress);
        viz->Connect();
        ASSERT_TRUE(server->IsRunning());
        ASSERT_EQ(server->BaseUrls().size(), 1u);
        base = U(server->BaseUrls()[0]);
        port = Poco::URI(base).getPort();
    }

    std::string Local(const std::string& name) { return env.dir / name; }
    // Publishes the file; its one URL.
    std::string Publish(const std::string& id, const std::string& path) {
        std::vector<std::string> urls;
        struct Urls {
            std::vector<std::string>* out;
            void On(AsyContext*, const ServedFileUrls* r) {
                EXPECT_EQ(r->code, 0);
                for (const CString& url : r->urls) out->push_back(U(url));
            }
        } seen{&urls};
        server->AddFile(ServedFile{W(id), W(path)}, FileServer::UrlsCallback(&seen, &Urls::On), nullptr);
        EXPECT_EQ(urls.size(), 1u);
        return urls.empty() ? std::string() : urls[0];
    }
    // Publishes a sparse file of `size` bytes as "big" with a waiter.
    void PublishBig(std::uint64_t size = kBig) {
        MakeSparse(Local("big.bin"), size);
        Publish("big", Local("big.bin"));
        Wait("big");
    }
    // A fetch of "big" under way: its head and first bytes are in, and the server will soon be blocked
    // on the full connection.
    std::unique_ptr<RawClient> FetchBig() {
        auto client = std::make_unique<RawClient>(port);
        client->SendGet("/file_id=big");
        EXPECT_NE(client->ReadHead().find("200 OK"), std::string::npos);
        EXPECT_TRUE(client->ReadBody(1));
        return client;
    }
    void Wait(const std::string& id) {
        server->WaitResult(W(id), FileServer::ResultCallback(this, &FileServerTest::OnResult), new IdContext(this, W(id)));
    }
    // Waits for the id's result.
    ServeResult Result(const std::string& id) {
        EXPECT_TRUE(win32::RunLoopUntil([&] { return results.count(id) != 0; }, kFileServerWaitMs)) << id;
        return results.count(id) ? results[id] : ServeResult{99, 99};
    }
    int Cancel(const std::string& id) {
        struct Code {
            int code = 99;
            void On(AsyContext*, int* c) { code = *c; }
        } seen;
        server->Cancel(W(id), FileServer::CodeCallback(&seen, &Code::On), nullptr);
        return seen.code;
    }
    void OnResult(AsyContext* context, const ServeResult* result) {
        const std::string id = U(static_cast<IdContext*>(context)->m_id);
        EXPECT_EQ(results.count(id), 0u) << "one result per wait";
        results[id] = *result;
    }
    void OnProgress(const ServerProgress* p) { progress.push_back(*p); }

    AppEnvironment env;
    RecordingVizClient* viz = nullptr;
    std::unique_ptr<FileServer> server;
    std::string base;
    int port = 0;
    std::map<std::string, ServeResult> results;
    std::vector<ServerProgress> progress;
};

TEST_F(FileServerTest, ServerFollowsTheSessionAndOffersItsProbeUrlsToPeers) {
    Start();
    EXPECT_EQ(base, "http://127.0.0.1:" + std::to_string(port) + "/");
    Answer ping = Get(base + "ping");
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.body, "");

    struct Seen {
        std::vector<std::string> items;
        int code = 99;
        void On(AsyContext*, void* r) {
            auto* list = static_cast<FileIdListResult*>(r);
            code = list->code;
            for (const CString& item : list->items) items.push_back(U(item));
        }
    } seen;
    server->PingHttpServer(u"bob@kx.test/kx", IFileProto::ReplyFn(&seen, &Seen::On), nullptr);
    const auto& iq = viz->LastIq();
    EXPECT_NE(iq.text.find("to='bob@kx.test/kx'"), std::string::npos) << iq.text;
    EXPECT_NE(iq.text.find("<pingHttpServer><serverAddr>" + base + "ping</serverAddr></pingHttpServer>"),
              std::string::npos)
        << iq.text;
    viz->AnswerResult(iq.id, "<pingHttpServer><serverAddr>" + base + "ping</serverAddr></pingHttpServer>");
    EXPECT_EQ(seen.code, 0);
    EXPECT_EQ(seen.items, std::vector<std::string>{base + "ping"});

    // the connection is lost: the server stops, its URLs stay; the next connection starts it again
    TempDir::Write(Local("a.bin"), "abc");
    const std::string url = Publish("abc1", Local("a.bin"));
    viz->Disconnect(0);
    EXPECT_FALSE(server->IsRunning());
    EXPECT_EQ(U(server->BaseUrls()[0]), base);
    EXPECT_THROW(Get(base + "ping"), Poco::Exception);
    viz->Connect();
    ASSERT_TRUE(server->IsRunning());
    const std::string again = U(server->BaseUrls()[0]);
    EXPECT_EQ(Get(again + "ping").status, 200);
    EXPECT_EQ(Get(again + "file_id=abc1").body, "abc");  // published files stay published
}

// The process's listening TCP sockets (IPv4).
int ListeningSockets() {
    std::set<std::string> listening;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state == "0A") listening.insert("socket:[" + inode + "]");
    }
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        n += listening.count(std::filesystem::read_symlink(fd.path(), error).string()) > 0;
    }
    return n;
}

// A connection's restart waits for the server's first use: the connection's turn opens no port.
// Runs `command` with the shell in the calling thread's network namespace (a child inherits it).
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A peer on another machine, as two network namespaces joined by a veth pair make it: the server's
// thread (this one, which makes its listening socket) in one with the address 10.201.0.1, the peer's in
// the other with 10.201.0.2. Where this machine's host name resolves to a loopback address, that address
// would be offered, and the peer reaches nothing there. Needs the right to make namespaces (root) and
// iproute2; skipped without them. The namespaces go with their threads.
TEST_F(FileServerTest, APeerOnAnotherMachineFetchesFromEveryOfferedAddress) {
    const char* ip = "/usr/sbin/ip";
    if (::access(ip, X_OK) != 0) GTEST_SKIP() << "no " << ip;
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    if (::unshare(CLONE_NEWNET) != 0) {
        ::close(home);
        GTEST_SKIP() << "no network namespace: " << std::strerror(errno);
    }
    struct BackHome {
        int fd;
        ~BackHome() {
            EXPECT_EQ(::setns(fd, CLONE_NEWNET), 0);
            ::close(fd);
        }
    } back{home};
    ASSERT_TRUE(Shell(std::string(ip) + " link set lo up && " + ip + " link add kxs type veth peer name kxp && " + ip +
                      " addr add 10.201.0.1/24 dev kxs && " + ip + " link set kxs up"));

    // The peer: a thread in a namespace of its own, which takes the pair's other end, then fetches.
    struct Peer {
        std::promise<pid_t> id;
        std::promise<bool> linkMoved;
        std::promise<std::vector<std::string>> urls;
        std::vector<Answer> answers;
        std::string failure;
        std::atomic<bool> done{false};
        std::thread thread;
        ~Peer() {
            // whatever the test reached, the thread is let go and waited for
            try {
                linkMoved.set_value(false);
            } catch (const std::future_error&) {
            }
            try {
                urls.set_value({});
            } catch (const std::future_error&) {
            }
            if (thread.joinable()) thread.join();
        }
    } peer;
    peer.thread = std::thread([&peer, ip] {
        if (::unshare(CLONE_NEWNET) != 0) {
            peer.failure = "unshare";
            peer.id.set_value(0);
        } else {
            peer.id.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
            if (peer.linkMoved.get_future().get() &&
                !Shell(std::string(ip) + " link set lo up && " + ip + " addr add 10.201.0.2/24 dev kxp && " + ip +
                       " link set kxp up"))
                peer.failure = "the peer's link";
            for (const std::string& url : peer.urls.get_future().get()) {
                try {
                    peer.answers.push_back(Get(url));
                } catch (const Poco::Exception& e) {
                    peer.answers.push_back(Answer{-1, "", -1, e.displayText()});
                }
            }
        }
        peer.done = true;
    });
    const pid_t peerId = peer.id.get_future().get();
    const bool moved = peerId != 0 && Shell(std::string(ip) + " link set kxp netns " + std::to_string(peerId));
    peer.linkMoved.set_value(moved);
    ASSERT_TRUE(moved) << "the pair's other end not moved to the peer: " << peer.failure;

    Start(std::string(), std::string());
    EXPECT_EQ(base, "http://10.201.0.1:" + std::to_string(port) + "/");
    TempDir::Write(Local("a.bin"), "abc");
    std::vector<std::string> urls;
    for (const CString& b : server->BaseUrls()) urls.push_back(U(b) + "ping");
    urls.push_back(Publish("abc1", Local("a.bin")));
    peer.urls.set_value(urls);
    EXPECT_TRUE(win32::RunLoopUntil([&] { return peer.done.load(); }, kFileServerWaitMs));
    peer.thread.join();
    EXPECT_EQ(peer.failure, "");
    ASSERT_EQ(peer.answers.size(), urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i)
        EXPECT_EQ(peer.answers[i].status, 200) << urls[i] << " " << peer.answers[i].body;
    EXPECT_EQ(peer.answers.back().body, "abc");
}

TEST_F(FileServerTest, AConnectionStartsTheServerAtItsFirstUse) {
    Start();
    const int running = ListeningSockets();
    viz->Disconnect(0);
    EXPECT_EQ(ListeningSockets(), running - 1);
    viz->Connect();
    EXPECT_EQ(ListeningSockets(), running - 1) << "the connection's turn opened the port";
    // publishing a file is a use: its URL names the new port, which serves it
    TempDir::Write(Local("a.bin"), "abc");
    const std::string url = Publish("abc1", Local("a.bin"));
    EXPECT_EQ(ListeningSockets(), running);
    EXPECT_NE(url.rfind(base, 0), 0u) << "a new port";
    EXPECT_EQ(Get(url).body, "abc");
    // a connection lost before any use leaves nothing to start
    viz->Disconnect(0);
    viz->Connect();
    viz->Disconnect(0);
    EXPECT_FALSE(server->IsRunning());
    EXPECT_EQ(ListeningSockets(), running - 1);
}

TEST_F(FileServerTest, ARebootThatCannotListenIsLoggedAndLeavesTheServerStopped) {
    const std::string folder = env.StartLog();
    RegisterModuleOf<IVizClient, RecordingVizClient>();
    env.LoadModules();
    // an address of no interface of this computer (TEST-NET-1): nothing can listen on it
    FileServer stray(GetModule<ITrdDispatch>(), nullptr, GetModule<IVizClient>(), FileServer::Options{"192.0.2.1"});
    static_cast<RecordingVizClient*>(GetModule<IVizClient>())->Connect();
    EXPECT_FALSE(stray.IsRunning());
    EXPECT_TRUE(stray.BaseUrls().empty());
    EXPECT_NE(env.LogText(folder).find("reboot server failure: code = "), std::string::npos);
}

TEST_F(FileServerTest, WholeFilesAndRangesAreServedAndEachFetchIsReported) {
    Start();
    const std::string content = Bytes(1000, 3);
    TempDir::Write(Local("f.bin"), content);
    const std::string url = Publish("file-1", Local("f.bin"));
    EXPECT_EQ(url, base + "file_id=file-1");

    Wait("file-1");
    Answer whole = Get(url);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.contentLength, 1000);
    EXPECT_EQ(whole.contentRange, "");
    EXPECT_TRUE(whole.body == content);
    EXPECT_EQ(Result("file-1").code, 0);

    struct Case {
        const char* range;
        int status;
        const char* contentRange;
        std::size_t first, count;
    };
    const Case cases[] = {
        {"bytes=100-", 206, "bytes 100-999/1000", 100, 900},
        {"bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
        {"bytes=-10", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=0-", 200, "", 0, 1000},
    };
    for (const Case& c : cases) {
        results.clear();
        Wait("file-1");
        Answer a = Get(url, c.range);
        EXPECT_EQ(a.status, c.status) << c.range;
        EXPECT_EQ(a.contentRange, c.contentRange) << c.range;
        EXPECT_EQ(a.contentLength, static_cast<long long>(c.count)) << c.range;
        EXPECT_TRUE(a.body == content.substr(c.first, c.count)) << c.range;
        EXPECT_EQ(Result("file-1").code, 0) << c.range;
    }
    for (const char* range : {"items=1-2", "bytes=5", "bytes=-", "bytes=200-100", "bytes=0-1000", "bytes=1000-"}) {
        Answer a = Get(url, range);
        EXPECT_EQ(a.status, 416) << range;
        EXPECT_EQ(a.contentRange, "bytes */1000") << range;
        EXPECT_EQ(a.body, "") << range;
    }
    Answer head = Get(url, "bytes=100-", "HEAD");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.contentLength, 900);
    EXPECT_EQ(head.body, "");
}

TEST_F(FileServerTest, OnlyPublishedIdsOfThreeCharactersOrMoreAreServedAndMissingFilesAre404) {
    Start();
    TempDir::Write(Local("f.bin"), "content");
    Publish("ab", Local("f.bin"));
    const std::string url = Publish("f-1", Local("f.bin"));
    EXPECT_EQ(Get(url).status, 200);
    EXPECT_EQ(Get(base + "file_id=ab").status, 501);       // too short
    EXPECT_EQ(Get(base + "file_id=zzz").status, 501);      // not published
    EXPECT_EQ(Get(base + "other").status, 501);
    EXPECT_EQ(Get(base + "file_id=f-1%00x").status, 501);  // no tricks with a NUL
    EXPECT_EQ(Get(base + "file%5Fid=f-1").status, 200);    // the path is read decoded

    server->DelFile(W("f-1"), FileServer::CodeCallback());
    EXPECT_EQ(Get(url).status, 501);  // withdrawn

    Publish("gone", Local("f.bin"));
    std::filesystem::remove(Local("f.bin"));
    Answer a = Get(base + "file_id=gone");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "");
}

TEST_F(FileServerTest, CancelEndsARunningFetchAndItsWaiterHearsIt) {
    Start();
    PublishBig();
    auto client = FetchBig();
    EXPECT_EQ(Cancel("big"), 0);
    ServeResult r = Result("big");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.reason, Reason::kReasonCancelled);
    EXPECT_TRUE(client->WaitClosed(kFileServerWaitMs));  // the peer is not left waiting for the rest
    EXPECT_LT(client->Body().size(), kBig);

    // a cancel of an id with only a waiter answers it at once; an unknown id is -1
    Wait("idle");
    Wait("idle");  // replaces the first waiter, which hears so at once
    ASSERT_EQ(results.count("idle"), 1u);
    EXPECT_EQ(results["idle"].reason, Reason::kReasonOther);
    results.erase("idle");
    EXPECT_EQ(Cancel("idle"), 0);
    EXPECT_EQ(Result("idle").reason, Reason::kReasonCancelled);
    EXPECT_EQ(Cancel("unknown"), -1);
}

TEST_F(FileServerTest, AFetchUnderWayWhenTheSessionIsLostFinishesOnTheStoppedServer) {
    Start();
    PublishBig(kBig / 8);
    auto client = FetchBig();
    viz->Disconnect(0);  // does not wait for the fetch
    EXPECT_FALSE(server->IsRunning());
    ASSERT_TRUE(client->ReadBody(kBig / 8));
    EXPECT_EQ(Result("big").code, 0);
    viz->Connect();
    EXPECT_TRUE(server->IsRunning());
}

TEST_F(FileServerTest, TwoFetchesOfOneIdRunTogetherAndBothSucceed) {
    Start();
    const std::string content = Bytes(8u << 20, 5);
    TempDir::Write(Local("f.bin"), content);
    Publish("both", Local("f.bin"));
    Wait("both");
    RawClient first(port), second(port);
    first.SendGet("/file_id=both");
    second.SendGet("/file_id=both");
    ASSERT_NE(first.ReadHead().find("200 OK"), std::string::npos);
    ASSERT_NE(second.ReadHead().find("200 OK"), std::string::npos);
    // both are under way before either ends
    ASSERT_TRUE(first.ReadBody(1u << 20));
    ASSERT_TRUE(second.ReadBody(1u << 20));
    ASSERT_TRUE(first.ReadBody(content.size()));
    ASSERT_TRUE(second.ReadBody(content.size()));
    EXPECT_TRUE(first.Body() == content);
    EXPECT_TRUE(second.Body() == content);
    EXPECT_EQ(Result("both").code, 0);
    // each fetch took its own entry away when it ended: nothing is left to cancel
    EXPECT_TRUE(win32::RunLoopUntil([&] { return Cancel("both") == -1; }, kFileServerWaitMs));
}

TEST_F(FileServerTest, APeerThatGoesMidwayEndsTheFetchWithReasonZeroAndRefusalsAreNotReported) {
    Start();
    PublishBig();
    {
        // one connection: a bad range, a HEAD, then a GET the peer leaves after its first bytes; the
        // waiter hears only of the GET
        RawClient client(port);
        client.Send("GET /file_id=big HTTP/1.1\r\nHost: x\r\nRange: bytes=9-1\r\n\r\n"
                    "HEAD /file_id=big HTTP/1.1\r\nHost: x\r\n\r\n");
        client.SendGet("/file_id=big");
        EXPECT_NE(client.ReadHead().find("416"), std::string::npos);
        EXPECT_NE(client.ReadHead().find("200 OK"), std::string::npos);
        EXPECT_NE(client.ReadHead().find("200 OK"), std::string::npos);
        ASSERT_TRUE(client.ReadBody(1));
        client.Close();
    }
    ServeResult r = Result("big");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.reason, Reason::kReasonOther);
}

TEST_F(FileServerTest, ProgressIsReportedOnTheOwnersThreadOnceHalfASecondHasPassed) {
    Start();
    PublishBig();
    auto client = FetchBig();
    {
        win32::ManualTickSource later(win32::NowMs() + 1000);  // a second on
        ASSERT_TRUE(client->ReadBody(1u << 20));                // the next blocks see it
        ASSERT_TRUE(win32::RunLoopUntil([&] { return !progress.empty(); }, kFileServerWaitMs));
    }
    EXPECT_EQ(U(progress[0].id), "big");
    EXPECT_EQ(progress[0].total, kBig);
    EXPECT_GT(progress[0].transferred, 0u);
    EXPECT_LT(progress[0].transferred, kBig);
    EXPECT_GT(progress[0].speed, 0u);
}

TEST_F(FileServerTest, ClientsThatStallOrTrickleAreCutAfterTheIdleTimeout) {
    Start("[FileTransfer]\nIdleTimeoutSeconds=1\n");
    PublishBig();
    auto stalled = FetchBig();  // and then takes nothing
    ServeResult r = Result("big");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.reason, Reason::kReasonOther);

    // sends its head a byte at a time, each well within the time-out: the connection still goes
    RawClient trickle(port);
    const std::string head = "GET /ping HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(200, 'p') + "\r\n\r\n";
    const auto started = std::chrono::steady_clock::now();
    bool cut = false;
    for (char c : head) {
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) break;
        try {
            trickle.Send(std::string(1, c));
        } catch (const Poco::Exception&) {
            cut = true;
            break;
        }
        if (trickle.ClosedWithin(100)) {
            cut = true;
            break;
        }
    }
    EXPECT_TRUE(cut) << "the whole head went through";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(Get(base + "ping").status, 200);  // the server serves on
}

TEST_F(FileServerTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
    Start();
    constexpr int kExtra = 8;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < FileServer::kMaxThreads + FileServer::kMaxQueued + kExtra; ++i)
        clients.push_back(std::make_unique<RawClient>(port));
    int closed = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (closed < kExtra && std::chrono::steady_clock::now() < until) {
        closed = 0;
        for (auto& client : clients) closed += client->ClosedWithin(1) ? 1 : 0;
    }
    EXPECT_GE(closed, kExtra);
    clients.clear();
    EXPECT_TRUE(win32::RunLoopUntil(
        [&] {
            try {
                return Get(base + "ping").status == 200;
            } catch (const Poco::Exception&) {
                return false;
            }
        },
        kFileServerWaitMs));
}

TEST_F(FileServerTest, CurlDownloadsRangesAndResumes) {
    Start();
    const std::string content = Bytes(1000000, 9);
    TempDir::Write(Local("f.bin"), content);
    const std::string url = Publish("curl-file", Local("f.bin"));
    auto curl = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {"curl", "-sS", "-f", "-w", "%{http_code}"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(url);
        std::string output;
        const int status = kxtest::ChildProcess::Run(argv, &output, 30000);
        return std::to_string(status) + " " + output;
    };
    EXPECT_EQ(curl({"-o", Local("whole")}), "0 200");
    EXPECT_TRUE(TempDir::Read(Local("whole")) == content);

    EXPECT_EQ(curl({"-r", "100-199", "-o", Local("part")}), "0 206");
    EXPECT_TRUE(TempDir::Read(Local("part")) == content.substr(100, 100));

    TempDir::Write(Local("resumed"), content.substr(0, 300000));
    EXPECT_EQ(curl({"-C", "-", "-o", Local("resumed")}), "0 206");
    EXPECT_TRUE(TempDir::Read(Local("resumed")) == content);
}

}  // namespace
