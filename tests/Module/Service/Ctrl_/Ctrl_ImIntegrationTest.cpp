// Two clients chatting through their message controllers against the whole test company server: alice
// and bob as kx_file_peer --im (each a signed-in client with its message store and conversation list),
// and a plain XMPP client (gloox, no company extensions) signed in as carol.
#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/tag.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/Module/File/FilePeerDriver.h"
#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

constexpr int kChatWaitMs = 30000;

std::string Account(const std::string& user) { return user + "@" + kxtest::TestServer::kDomain; }

// A standard XMPP client: signs in, sends chat messages with a body and nothing else, signs out.
class PlainClient : public gloox::ConnectionListener {
public:
    PlainClient(const std::string& user, const std::string& password, int port)
        : m_client(gloox::JID(Account(user) + "/plain"), password, port) {
        m_client.setServer("127.0.0.1");
        m_client.registerConnectionListener(this);
    }
    ~PlainClient() override {
        m_stop = true;
        if (m_loop.joinable()) m_loop.join();
    }
    // Signs in on the client's own thread, which then sends what Send queues.
    bool Connect(int timeoutMs) {
        if (!m_client.connect(false)) return false;
        m_loop = std::thread([this] {
            while (!m_stop && m_client.recv(50000) == gloox::ConnNoError) {
                std::vector<std::unique_ptr<gloox::Tag>> out;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    out.swap(m_out);
                }
                for (auto& tag : out) m_client.send(tag.release());
            }
            m_client.disconnect();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
            m_changed.notify_all();
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_connected || m_ended; }) &&
               m_connected;
    }
    void Send(const std::string& id, const std::string& to, const std::string& body) {
        auto message = std::make_unique<gloox::Tag>("message");
        message->addAttribute("type", "chat");
        message->addAttribute("id", id);
        message->addAttribute("to", to);
        new gloox::Tag(message.get(), "body", body);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_out.push_back(std::move(message));
    }

    void onConnect() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connected = true;
        m_changed.notify_all();
    }
    void onDisconnect(gloox::ConnectionError) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connected = false;
    }
    bool onTLSConnect(const gloox::CertInfo&) override { return true; }  // the test server's own certificate

private:
    gloox::Client m_client;
    std::thread m_loop;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_connected = false, m_ended = false;
    std::vector<std::unique_ptr<gloox::Tag>> m_out;
};

class Ctrl_ImIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.KeepOfflineMessages(true);
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        std::filesystem::create_directories(logs);
    }
    // `home`: the client's home folder, for the same device across sign-ins (else a new one).
    bool Start(FilePeerDriver& peer, const std::string& user, const std::string& home = std::string()) {
        std::string error;
        std::vector<std::string> options = {"--im"};
        if (!home.empty()) options.insert(options.end(), {"--home", home});
        const bool ok = peer.Start(KX_FILE_PEER, user, server, logs, &error, options);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // Sends a text and waits until the sender's message is delivered; its id.
    static std::string Say(FilePeerDriver& from, const std::string& to, const std::string& text, int nth) {
        return from.SendAndWait("text\t" + to + "\t" + text, nth, kChatWaitMs);
    }
    // The stored messages of a conversation: (id, from, hex of the text). The answer is read once its
    // closing line came: a long answer reaches the test in pieces.
    static std::vector<std::vector<std::string>> Stored(FilePeerDriver& peer, const std::string& session, int nth) {
        peer.Command("stored\t" + session);
        std::vector<std::vector<std::string>> rows;
        const auto tail = peer.WaitLine("stored-end " + session + " ", kChatWaitMs, nth);
        if (tail.size() != 3) return rows;
        const std::string out = peer.Output();
        std::size_t end = 0;
        for (int k = 0; k < nth; ++k) end = out.find("\nstored-end " + session + " ", end) + 1;
        std::size_t at = out.rfind("stored " + session + " ", end);
        while ((at = out.find("\nrow ", at)) != std::string::npos && at < end - 1) {
            const std::size_t lineEnd = out.find('\n', at + 1);
            std::istringstream words(out.substr(at + 1, lineEnd - at - 1));
            std::vector<std::string> fields;
            for (std::string w; words >> w;) fields.push_back(w);
            rows.push_back(std::vector<std::string>(fields.begin() + 1, fields.end()));
            at = lineEnd;
        }
        EXPECT_EQ(std::to_string(rows.size()), tail[2]) << "rows of the stored answer";
        return rows;
    }
    // Lines of the peer's output so far that start with `prefix`.
    static std::size_t Lines(const FilePeerDriver& peer, const std::string& prefix) {
        const std::string out = "\n" + peer.Output();
        std::size_t n = 0;
        for (std::size_t at = out.find("\n" + prefix); at != std::string::npos; at = out.find("\n" + prefix, at + 1)) ++n;
        return n;
    }
    static std::string Ask(FilePeerDriver& peer, const std::string& op, const std::string& session, int nth) {
        peer.Command(op + "\t" + session);
        const auto answer = peer.WaitLine(op + " " + session, kChatWaitMs, nth);
        return answer.size() == 3 ? answer[2] : "?";
    }

    TempDir dir;
    kxtest::TestServer server{dir.path()};
    std::string logs = dir / "logs";
};

TEST_F(Ctrl_ImIntegrationTest, AliceAndBobChatReadAndCatchUpAfterASignOut) {
    FilePeerDriver alice;
    auto bob = std::make_unique<FilePeerDriver>();
    ASSERT_TRUE(Start(alice, "alice"));
    ASSERT_TRUE(Start(*bob, "bob"));
    const std::string a = Account("alice"), b = Account("bob");

    const std::string first = Say(alice, b, "hello bob", 1);
    ASSERT_FALSE(first.empty()) << alice.Output();
    ASSERT_FALSE(bob->WaitLine("arrived " + first + " " + a + " 0 " + HexText("hello bob"), kChatWaitMs).empty())
        << bob->Output();
    const std::string second = Say(alice, b, "are you there?", 2);
    ASSERT_FALSE(second.empty());
    ASSERT_FALSE(bob->WaitLine("arrived " + second, kChatWaitMs).empty());
    EXPECT_EQ(Ask(*bob, "unread", a, 1), "2");

    // Bob reads: his count goes to 0, and alice learns that her messages were read.
    bob->Command("read\t" + a);
    ASSERT_FALSE(bob->WaitLine("read " + a + " 0", kChatWaitMs).empty());
    EXPECT_EQ(Ask(*bob, "unread", a, 2), "0");
    EXPECT_FALSE(alice.WaitLine("detail " + first + " 0", kChatWaitMs).empty()) << alice.Output();
    EXPECT_FALSE(alice.WaitLine("detail " + second + " 0", kChatWaitMs).empty()) << alice.Output();

    const std::string reply = Say(*bob, a, "yes, here", 1);
    ASSERT_FALSE(reply.empty()) << bob->Output();
    ASSERT_FALSE(alice.WaitLine("arrived " + reply + " " + b + " 0 " + HexText("yes, here"), kChatWaitMs).empty())
        << alice.Output();

    // Each side stored every message once, in order; the history download brought their older
    // conversation from the server's archive before it.
    auto aliceRows = Stored(alice, b, 1), bobRows = Stored(*bob, a, 1);
    for (auto* rows : {&aliceRows, &bobRows}) {
        ASSERT_EQ(rows->size(), 6u) << alice.Output() << bob->Output();
        for (int i = 0; i < 3; ++i) EXPECT_EQ((*rows)[i][0], "kx-archive-000" + std::to_string(i + 1));
        rows->erase(rows->begin(), rows->begin() + 3);
    }
    for (const auto* rows : {&aliceRows, &bobRows}) {
        EXPECT_EQ((*rows)[0][0], first);
        EXPECT_EQ((*rows)[1][0], second);
        EXPECT_EQ((*rows)[2][0], reply);
        EXPECT_EQ((*rows)[2][2], HexText("yes, here"));
    }
    // The conversation lists show the latest message; alice has bob's reply unread, and the archived
    // file that the server still holds as unprocessed for her.
    EXPECT_EQ(Ask(*bob, "conv", a, 1), HexText("yes, here"));
    EXPECT_EQ(Ask(alice, "conv", b, 1), HexText("yes, here"));
    EXPECT_EQ(Ask(alice, "unread", b, 1), "2");

    // Bob signs out; what alice says meanwhile reaches him at his next sign-in.
    bob.reset();
    const std::string away = Say(alice, b, "while you were away", 3);
    ASSERT_FALSE(away.empty()) << alice.Output();
    FilePeerDriver bobAgain;
    ASSERT_TRUE(Start(bobAgain, "bob"));
    // A new device: it comes unread, with the history download of the sign-in's synchronisation or as
    // the server's offline message, whichever is first; it is announced and stored once.
    ASSERT_FALSE(bobAgain.WaitLine("sync-done", kChatWaitMs, 2).empty()) << "the history download ended";
    const std::string announced = " " + away + " " + a + " 0 " + HexText("while you were away") + "\n";
    ASSERT_TRUE(bobAgain.WaitText(announced, kChatWaitMs)) << bobAgain.Output();
    const std::string out = bobAgain.Output();
    EXPECT_EQ(out.find(announced, out.find(announced) + 1), std::string::npos) << "announced twice";
    // Stored once; its place among the last rows is left open, since an archive stamp can tie with the
    // reply's.
    const auto later = Stored(bobAgain, a, 1);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(std::count_if(later.begin(), later.end(), [&](const auto& row) { return row[0] == away; }), 1);
}

TEST_F(Ctrl_ImIntegrationTest, AHundredMessagesSentWhileSignedOutComeOnceInOrderThroughTheSignInSync) {
    const std::string home = dir / "bob-home";
    std::filesystem::create_directories(home);
    FilePeerDriver alice;
    auto bob = std::make_unique<FilePeerDriver>();
    ASSERT_TRUE(Start(alice, "alice"));
    ASSERT_TRUE(Start(*bob, "bob", home));
    const std::string a = Account("alice"), b = Account("bob");
    const std::string hello = Say(alice, b, "before", 1);
    ASSERT_FALSE(hello.empty());
    ASSERT_FALSE(bob->WaitLine("arrived " + hello, kChatWaitMs).empty()) << bob->Output();
    // The first sign-in's history download ended too: one left unfinished goes on at the next sign-in
    // from the newest message back, and would announce the messages below newest first.
    ASSERT_FALSE(bob->WaitLine("sync-done", kChatWaitMs, 2).empty()) << bob->Output();
    bob.reset();  // signed out; the same device comes back

    std::vector<std::string> sent;
    for (int i = 0; i < 100; ++i) {
        sent.push_back(Say(alice, b, "away " + std::to_string(i), i + 2));
        ASSERT_FALSE(sent.back().empty()) << alice.Output();
    }
    FilePeerDriver bobAgain;
    ASSERT_TRUE(Start(bobAgain, "bob", home));  // signed in once its synchronisation ended
    // Announced once each, in the order sent (messages stored within one millisecond may sit in either
    // order in the store, so the order is read from the announcements).
    const std::string out = bobAgain.Output();
    std::size_t next = 0;  // where the next one may start
    for (const std::string& id : sent) {
        const std::size_t at = out.find("synced " + id + " ");
        ASSERT_NE(at, std::string::npos) << id;
        EXPECT_GE(at, next) << id << " out of order";
        next = at + 1;
        EXPECT_EQ(out.find("synced " + id + " ", at + 1), std::string::npos) << id << " announced twice";
        EXPECT_EQ(out.find("arrived " + id + " "), std::string::npos) << id << " announced live too";
    }
    std::vector<std::string> ids;
    for (const auto& row : Stored(bobAgain, a, 1))
        if (row[0] != hello && row[0].rfind("kx-archive-", 0) != 0) ids.push_back(row[0]);
    std::vector<std::string> expected = sent;
    std::sort(ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected) << "each stored once";
    // Alice's own store holds each of hers once; she recalls her last one and bob's copy shows as recalled.
    std::vector<std::string> own;
    for (const auto& row : Stored(alice, b, 1))
        if (row[0] != hello && row[0].rfind("kx-archive-", 0) != 0) own.push_back(row[0]);
    std::sort(own.begin(), own.end());
    EXPECT_EQ(own, expected) << "alice's own store";
    alice.Command("recall\t" + b + "\t" + sent.back());
    EXPECT_FALSE(alice.WaitLine("recalled " + b + " " + sent.back(), kChatWaitMs).empty()) << alice.Output();
    EXPECT_FALSE(bobAgain.WaitLine("recalled " + a + " " + sent.back(), kChatWaitMs).empty()) << bobAgain.Output();
}

// A second device of bob's, signing in after the first read the conversation there, gets the
// conversation through its own synchronisation, already read.
TEST_F(Ctrl_ImIntegrationTest, ASecondDeviceSeesTheConversationAndItsReadStateAfterItsSync) {
    FilePeerDriver alice;
    auto bob = std::make_unique<FilePeerDriver>();
    ASSERT_TRUE(Start(alice, "alice"));
    ASSERT_TRUE(Start(*bob, "bob", dir / "bob-first"));
    const std::string a = Account("alice"), b = Account("bob");
    const std::string first = Say(alice, b, "one", 1), second = Say(alice, b, "two", 2);
    ASSERT_FALSE(first.empty() || second.empty()) << alice.Output();
    ASSERT_FALSE(bob->WaitLine("arrived " + second, kChatWaitMs).empty()) << bob->Output();
    bob->Command("read\t" + a);
    ASSERT_FALSE(bob->WaitLine("read " + a + " 0", kChatWaitMs).empty());
    ASSERT_FALSE(alice.WaitLine("detail " + second + " 0", kChatWaitMs).empty()) << alice.Output();
    bob.reset();

    FilePeerDriver other;
    ASSERT_TRUE(Start(other, "bob", dir / "bob-second"));
    ASSERT_FALSE(other.WaitLine("sync-done", kChatWaitMs, 2).empty()) << "the history download ended";
    std::vector<std::string> ids;
    for (const auto& row : Stored(other, a, 1)) ids.push_back(row[0]);
    ASSERT_GE(ids.size(), 2u) << other.Output();
    EXPECT_EQ(std::vector<std::string>(ids.end() - 2, ids.end()), (std::vector<std::string>{first, second}));
    EXPECT_EQ(Ask(other, "conv", a, 1), HexText("two"));
    EXPECT_EQ(Ask(other, "unread", a, 1), "0") << other.Output();
}

// alice's connection drops while her sign-in synchronisation waits for a page, after she sent a message
// meanwhile (its receipt comes with a later time than what the pages hold): what bob said in between
// reaches her once her connection is back, each message once.
TEST_F(Ctrl_ImIntegrationTest, AConnectionCutDuringTheSyncAfterAnOwnMessageLosesNoMessage) {
    FilePeerDriver alice, bob;
    ASSERT_TRUE(Start(alice, "alice"));
    ASSERT_TRUE(Start(bob, "bob"));
    const std::string a = Account("alice"), b = Account("bob");
    const std::string before = Say(bob, a, "before", 1);
    ASSERT_FALSE(before.empty()) << bob.Output();
    ASSERT_FALSE(alice.WaitLine("arrived " + before, kChatWaitMs).empty()) << alice.Output();
    // Later than anything alice has seen (her timestamp), on the machine's one calendar clock.
    const long long seen = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();

    // alice's connection comes back; the first page of her synchronisation is held.
    kxtest::TestComponent& components = server.Components();
    components.Hold("xqmessage", "queryRecentArchive");
    const std::size_t asked = components.CountOf("xqmessage", "queryRecentArchive");
    alice.Command("cut");
    ASSERT_FALSE(alice.WaitLine("disconnected ", kChatWaitMs, 1).empty()) << alice.Output();
    alice.Command("reconnect");
    ASSERT_TRUE(components.WaitForCount("xqmessage", "queryRecentArchive", asked + 1, kChatWaitMs)) << alice.Output();
    // She says something meanwhile; its receipt comes.
    const std::string own = Say(alice, b, "meanwhile", 1);
    ASSERT_FALSE(own.empty()) << alice.Output();
    const long long stampOwn = server.Messages().StampOf(own);
    // What bob said before that, archived while alice's pages were held.
    const int gap = static_cast<int>(std::min<long long>(20, stampOwn - seen - 1));
    ASSERT_GE(gap, 5) << "the archive times leave room";
    for (int i = 1; i <= gap; ++i) {
        const std::string id = "gap-" + std::to_string(i);
        server.Messages().AddArchive(b, a, "<message type='chat' id='" + id + "' from='" + b + "/kx' to='" + a +
                                               "'><body>" + id + "</body></message>", seen + i);
    }
    server.Messages().SetPageSize(4);
    alice.Command("cut");
    ASSERT_FALSE(alice.WaitLine("disconnected ", kChatWaitMs, 2).empty()) << alice.Output();
    components.Release("xqmessage", "queryRecentArchive");
    alice.Command("reconnect");
    ASSERT_TRUE(alice.WaitText("synced gap-" + std::to_string(gap) + " ", kChatWaitMs)) << alice.Output();
    std::map<std::string, int> stored;
    for (const auto& row : Stored(alice, b, 1)) ++stored[row[0]];
    for (int i = 1; i <= gap; ++i) EXPECT_EQ(stored["gap-" + std::to_string(i)], 1) << "gap-" << i;
    EXPECT_EQ(stored[before], 1);
    EXPECT_EQ(stored[own], 1);
}

// bob sends alice a message under the id of one of hers while she is away: her message stays hers,
// whether bob's copy comes through her synchronisation's archive pages or as the server's offline
// message.
TEST_F(Ctrl_ImIntegrationTest, AMessageReusingTheIdOfAnotherSendersMessageRewritesNothing) {
    FilePeerDriver alice, bob;
    ASSERT_TRUE(Start(alice, "alice"));
    ASSERT_TRUE(Start(bob, "bob"));
    const std::string a = Account("alice"), b = Account("bob");
    const std::string hers = Say(alice, b, "alice's words", 1);
    ASSERT_FALSE(hers.empty()) << alice.Output();
    ASSERT_FALSE(bob.WaitLine("arrived " + hers, kChatWaitMs).empty()) << bob.Output();

    alice.Command("cut");
    ASSERT_FALSE(alice.WaitLine("disconnected ", kChatWaitMs).empty()) << alice.Output();
    bob.Command("text-as\t" + hers + "\t" + a + "\tbob's words");
    ASSERT_FALSE(bob.WaitLine("forged " + hers + " 0", kChatWaitMs).empty()) << bob.Output();
    const std::size_t synced = Lines(alice, "sync-done");
    alice.Command("reconnect");
    ASSERT_FALSE(alice.WaitLine("sync-done", kChatWaitMs, static_cast<int>(synced) + 1).empty()) << alice.Output();
    const std::string last = Say(bob, a, "last", 1);  // after the offline copy
    ASSERT_FALSE(alice.WaitLine("arrived " + last, kChatWaitMs).empty()) << alice.Output();

    const std::string out = alice.Output();
    EXPECT_EQ(out.find(HexText("bob's words")), std::string::npos) << out;
    EXPECT_EQ(out.find("changed " + hers), std::string::npos) << out;
    bool found = false;
    for (const auto& row : Stored(alice, b, 1)) {
        if (row[0] != hers) continue;
        found = true;
        EXPECT_EQ(row[1], a);
        EXPECT_EQ(row[2], HexText("alice's words"));
    }
    EXPECT_TRUE(found);
}

// alice's message is still on its way (no receipt yet) when her connection drops and comes back: it is
// sent on, never reported failed, and delivered once the service answers.
TEST_F(Ctrl_ImIntegrationTest, AMessageInFlightAcrossAReconnectionIsDeliveredNotFailed) {
    auto alice = std::make_unique<FilePeerDriver>();
    FilePeerDriver bob;
    ASSERT_TRUE(Start(*alice, "alice"));
    ASSERT_TRUE(Start(bob, "bob"));
    const std::string b = Account("bob");
    server.Messages().SetReceipts(kxtest::MessageService::Receipts::None);
    alice->Command("text\t" + b + "\ton its way");
    const auto sending = alice->WaitLine("sending ", kChatWaitMs);
    ASSERT_EQ(sending.size(), 3u) << alice->Output();
    const std::string id = sending[1];
    ASSERT_FALSE(bob.WaitLine("arrived " + id, kChatWaitMs).empty()) << bob.Output();
    alice->Command("cut");
    ASSERT_FALSE(alice->WaitLine("disconnected ", kChatWaitMs).empty()) << alice->Output();
    const std::size_t synced = Lines(*alice, "sync-done");
    alice->Command("reconnect");  // the resend queue starts again before the synchronisation
    ASSERT_FALSE(alice->WaitLine("sync-done", kChatWaitMs, static_cast<int>(synced) + 1).empty()) << alice->Output();
    server.Messages().SetReceipts(kxtest::MessageService::Receipts::WithStamp);
    // The protocol module sends it again on its own; the service's receipt delivers it.
    ASSERT_FALSE(alice->WaitLine("state " + id + " 0", 2 * kChatWaitMs).empty()) << alice->Output();
    EXPECT_EQ(alice->Output().find("state " + id + " 1"), std::string::npos) << alice->Output();
    alice->Stop();
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        if (entry.path().filename().string().rfind("alice", 0) == 0) log += TempDir::Read(entry.path().string());
    EXPECT_NE(log.find("im still sending when resend im : id = " + id), std::string::npos) << log;
    EXPECT_EQ(log.find("message " + id + " not sent"), std::string::npos) << "a resend refused, counted as a failure";
}

TEST_F(Ctrl_ImIntegrationTest, PlainChatFromAStandardClientReachesTheControllerWithItsExactText) {
    FilePeerDriver alice;
    ASSERT_TRUE(Start(alice, "alice"));
    const std::string carol = Account("carol");
    PlainClient plain("carol", "carol-secret", server.Xmpp().ClientPort());
    ASSERT_TRUE(plain.Connect(kChatWaitMs));

    const std::string text = "\xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80 &<>\"' done";  // 你好 😀 &<>"'
    plain.Send("plain-1", Account("alice"), text);
    ASSERT_FALSE(alice.WaitLine("arrived plain-1 " + carol + " 0 " + HexText(text), kChatWaitMs).empty())
        << alice.Output();
    plain.Send("plain-1", Account("alice"), text);  // a repeat of the same message
    ASSERT_FALSE(alice.WaitLine("changed plain-1", kChatWaitMs).empty()) << alice.Output();

    const auto rows = Stored(alice, carol, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], carol);
    EXPECT_EQ(rows[0][2], HexText(text));
    EXPECT_EQ(Ask(alice, "unread", carol, 1), "1");
}

}  // namespace
