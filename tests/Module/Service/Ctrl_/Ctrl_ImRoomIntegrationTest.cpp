// Group messages through the message controllers of three members of one chat room (kx_file_peer --im
// as alice, bob and carol) against the whole test company server, whose room relays every member's
// message to all members.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Module/File/FilePeerDriver.h"
#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

constexpr int kRoomWaitMs = 30000;
const std::string kRoom = "room0001@xqconference.localhost";  // alice (its owner), bob and carol

class Ctrl_ImRoomIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        std::filesystem::create_directories(logs);
    }
    bool Start(FilePeerDriver& peer, const std::string& user) {
        for (const auto& a : kxtest::TestServer::Accounts()) {
            if (a.user != user) continue;
            std::string error;
            const bool ok = peer.Start(KX_FILE_PEER, a, server, logs, &error, {"--im"});
            EXPECT_TRUE(ok) << error;
            return ok;
        }
        return false;
    }
    // Sends a text to the room and waits until the server took it; its id.
    static std::string Say(FilePeerDriver& from, const std::string& text, int nth) {
        return from.SendAndWait("text\t" + kRoom + "\t" + text, nth, kRoomWaitMs);
    }
    // The room's stored messages: "id from hex-text" each.
    static std::vector<std::string> Stored(FilePeerDriver& peer, int nth) {
        peer.Command("stored\t" + kRoom);
        const auto head = peer.WaitLine("stored " + kRoom, kRoomWaitMs, nth);
        std::vector<std::string> rows;
        if (head.size() != 3) return rows;
        const std::string out = peer.Output();
        std::size_t at = out.rfind("stored " + kRoom + " ");
        for (int i = 0; i < std::stoi(head[2]); ++i) {
            at = out.find("\nrow ", at);
            if (at == std::string::npos) break;
            const std::size_t end = out.find('\n', at + 1);
            rows.push_back(out.substr(at + 5, end - at - 5));
            at = end;
        }
        return rows;
    }

    TempDir dir;
    kxtest::TestServer server{dir.path()};
    std::string logs = dir / "logs";
};

TEST_F(Ctrl_ImRoomIntegrationTest, AMessageToARoomReachesEveryMembersControllerAndIsStoredOncePerClient) {
    FilePeerDriver alice, bob, carol;
    ASSERT_TRUE(Start(alice, "alice"));
    ASSERT_TRUE(Start(bob, "bob"));
    ASSERT_TRUE(Start(carol, "carol"));
    const std::string a = "alice@" + std::string(kxtest::TestServer::kDomain),
                      b = "bob@" + std::string(kxtest::TestServer::kDomain);

    const std::string morning = Say(alice, "早上好, all", 1);
    ASSERT_FALSE(morning.empty()) << alice.Output();
    for (FilePeerDriver* member : {&bob, &carol})
        ASSERT_FALSE(
            member->WaitLine("arrived " + morning + " " + kRoom + " 0 " + HexText("早上好, all"), kRoomWaitMs).empty())
            << member->Output();
    const std::string reply = Say(bob, "hello", 1);
    ASSERT_FALSE(reply.empty()) << bob.Output();
    for (FilePeerDriver* member : {&alice, &carol})
        ASSERT_FALSE(member->WaitLine("arrived " + reply + " " + kRoom + " 0 " + HexText("hello"), kRoomWaitMs).empty())
            << member->Output();

    // Every client holds both once, with their senders; the room's copy of one's own message is not
    // taken again.
    const std::vector<std::string> both{morning + " " + a + " " + HexText("早上好, all"), reply + " " + b + " " + HexText("hello")};
    for (FilePeerDriver* member : {&alice, &bob, &carol}) {
        std::vector<std::string> rows = Stored(*member, 1);
        // (the room's history on the server holds a file of carol's from before: not these two)
        std::erase_if(rows, [](const std::string& row) { return row.rfind("kx-archive-", 0) == 0; });
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> expected = both;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rows, expected) << member->Output();
    }
    EXPECT_EQ(alice.Output().find("arrived " + morning), std::string::npos) << "alice's own message came back";
    carol.Command("unread\t" + kRoom);
    EXPECT_FALSE(carol.WaitLine("unread " + kRoom + " 2", kRoomWaitMs).empty()) << carol.Output();
}

}  // namespace
