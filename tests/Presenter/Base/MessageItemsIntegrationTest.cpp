// Chat items of a real conversation: alice and bob as kx_file_peer --im against the test company server.
// Bob sends alice a text with a base emoticon code and an emoji and a second one he recalls; the chat
// items alice's client builds from her stored conversation are compared with the expected table, and her
// unread cache counts the arrivals and empties when she reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/Module/File/FilePeerDriver.h"
#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 30000;

std::string Account(const std::string& user) { return user + "@" + kxtest::TestServer::kDomain; }

class MessageItemsIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        fs::create_directories(logs);
        // the emoticons of the installation: base codes of the source tree, emoji the build drew
        fs::create_directories(smiley + "base");
        fs::copy_file(KX_SOURCE_DIR "/res/smiley/base/config.xml", smiley + "base/config.xml");
        fs::create_directory_symlink(KX_BINARY_DIR "/res/smiley/emoji", smiley + "emoji");
    }
    bool Start(FilePeerDriver& peer, const std::string& user) {
        std::string error;
        for (const auto& a : kxtest::TestServer::Accounts()) {
            if (a.user != user) continue;
            const bool ok = peer.Start(KX_FILE_PEER, a, server, logs, &error, {"--im"});
            EXPECT_TRUE(ok) << error;
            return ok;
        }
        return false;
    }
    // Sends a text and waits until it is delivered; its id.
    static std::string Say(FilePeerDriver& from, const std::string& to, const std::string& text, int nth) {
        from.Command("text\t" + to + "\t" + text);
        const auto sending = from.WaitLine("sending ", kWaitMs, nth);
        if (sending.size() != 3) return std::string();
        return from.WaitLine("state " + sending[1] + " 0", kWaitMs).empty() ? std::string() : sending[1];
    }
    static std::string Ask(FilePeerDriver& peer, const std::string& op, const std::string& session, int nth) {
        peer.Command(op + "\t" + session);
        const auto answer = peer.WaitLine(op + " " + session, kWaitMs, nth);
        return answer.size() == 3 ? answer[2] : "?";
    }

    TempDir dir;
    kxtest::TestServer server{dir.path()};
    std::string logs = dir / "logs";
    std::string smiley = dir / "smiley/";
};

TEST_F(MessageItemsIntegrationTest, BobsMessagesBecomeAlicesChatItemsAndHerUnreadCacheFollowsHerReading) {
    FilePeerDriver alice, bob;
    ASSERT_TRUE(Start(alice, "alice"));
    ASSERT_TRUE(Start(bob, "bob"));
    const std::string a = Account("alice"), b = Account("bob");
    alice.Command("smiley\t" + smiley);
    ASSERT_FALSE(alice.WaitLine("smiley ", kWaitMs).empty()) << alice.Output();

    const std::string text = "早/wx好\xF0\x9F\x98\x80!";  // a base code and U+1F600
    const std::string first = Say(bob, a, text, 1);
    ASSERT_FALSE(first.empty()) << bob.Output();
    const std::string second = Say(bob, a, "说错了", 2);
    ASSERT_FALSE(second.empty()) << bob.Output();
    ASSERT_FALSE(alice.WaitLine("arrived " + second, kWaitMs).empty()) << alice.Output();
    EXPECT_EQ(Ask(alice, "cache", b, 1), "2");

    // her store has written both before the recall comes (the store's thread answers after its writes)
    alice.Command("stored\t" + b);
    ASSERT_FALSE(alice.WaitLine("stored-end " + b + " ", kWaitMs).empty()) << alice.Output();
    bob.Command("recall\t" + a + "\t" + second);
    ASSERT_FALSE(bob.WaitLine("recalled " + a + " " + second, kWaitMs).empty()) << bob.Output();
    ASSERT_FALSE(alice.WaitLine("recalled " + b + " " + second, kWaitMs).empty()) << alice.Output();

    alice.Command("items\t" + b);
    // (after the test server's archived messages of the conversation)
    ASSERT_FALSE(alice.WaitLine("items-end " + b + " ", kWaitMs).empty()) << alice.Output();
    const std::string smile = "Path=" + smiley + "base/smile.png;SmileyType=BaseSmiley;Text=/wx;UserData=smile;";
    const std::vector<std::string> expected = {
        "item " + first + " 0 " +
            HexText("Text{Text=早;} Smiley{Id=smile;" + smile + "} Text{Text=好;} Smiley{Id=U+1F600;Path=" + smiley +
                    "emoji/U+1F600.png;SmileyType=EmojiSmiley;Text=\xF0\x9F\x98\x80;UserData=U+1F600;} Text{Text=!;}"),
        // the recalled message names its sender (this client has no directory: the fallback name), and
        // cannot be edited again on alice's side
        "item " + second + " 3 " + HexText("Tips{Reedit=False;Text=未知用户;}"),
        // an archived file never downloaded
        "item kx-archive-0002 0 " + HexText("File{Complete=0;Continue=True;Direct=In;ExpireTime=0;Icon=pdf;IsOffline=True;"
                                            "IsOnlinePreview=False;Name=report.pdf;Size=2048;State=Before;}"),
    };
    const std::string out = alice.Output();
    for (const std::string& line : expected) {
        const std::size_t at = out.find(line.substr(0, line.find(' ', 5) + 1));
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_EQ(out.substr(at, out.find('\n', at) - at), line);
    }

    // she reads the conversation: the cache lets it go
    alice.Command("read\t" + b);
    ASSERT_FALSE(alice.WaitLine("read " + b + " 0", kWaitMs).empty()) << alice.Output();
    EXPECT_EQ(Ask(alice, "cache", b, 2), "0");
}

}  // namespace
