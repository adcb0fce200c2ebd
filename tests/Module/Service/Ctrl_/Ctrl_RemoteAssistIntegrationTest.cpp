// Remote assistance end to end: alice, bob and carol (kx_file_peer --assist-dir) signed in to the test
// company server, with the fake tools. alice assists bob; carol asks bob meanwhile.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/Module/Service/Ctrl_/RemoteAssistRoad.h"

namespace {

constexpr int kAssistWaitMs = RemoteAssistRoad::kWaitMs;

TEST(Ctrl_RemoteAssistIntegrationTest, AliceAssistsBobWhileCarolIsTurnedAway) {
    RemoteAssistRoad road(KX_FILE_PEER, KX_FAKE_ASSIST_TOOL);
    std::string error;
    ASSERT_TRUE(road.StartServer(&error)) << error;
    FilePeerDriver alice, bob, carol;
    ASSERT_TRUE(road.Start(alice, "alice", &error)) << error;
    ASSERT_TRUE(road.Start(bob, "bob", &error)) << error;
    ASSERT_TRUE(road.Start(carol, "carol", &error)) << error;
    const std::string a = RemoteAssistRoad::Jid("alice"), b = RemoteAssistRoad::Jid("bob"),
                      c = RemoteAssistRoad::Jid("carol");
    // The server offers the feature.
    EXPECT_FALSE(alice.WaitLine("assist-enabled 1", kAssistWaitMs).empty()) << alice.Output();

    alice.Command("assist-request\t" + b);
    ASSERT_FALSE(alice.WaitLine("assist " + b + " 1", kAssistWaitMs).empty()) << alice.Output();
    ASSERT_FALSE(bob.WaitLine("assist " + a + " 2", kAssistWaitMs).empty()) << bob.Output();

    // bob accepts: his sharer starts with its INI, then alice hears of it and starts her viewer.
    bob.Command("assist-accept\t" + a);
    ASSERT_FALSE(bob.WaitLine("assist " + a + " 9", kAssistWaitMs).empty()) << bob.Output();
    const std::string sharer = road.Record("bob", "sharer");
    const std::string sharerIni = RemoteAssistRoad::Ini(sharer);
    const auto idcode = sharerIni.find("idcode=ID:");
    ASSERT_NE(idcode, std::string::npos) << sharer;
    const std::string code = sharerIni.substr(idcode + 10, sharerIni.find('\r', idcode) - idcode - 10);
    EXPECT_EQ(sharerIni, "[UltraVNC]\r\nhostname=127.0.0.1:5500\r\nidcode=ID:" + code + "\r\n");
    ASSERT_FALSE(alice.WaitLine("assist " + b + " 5", kAssistWaitMs).empty()) << alice.Output();
    ASSERT_FALSE(alice.WaitLine("assist " + b + " 8", kAssistWaitMs).empty()) << alice.Output();
    const std::string viewer = road.Record("alice", "viewer");
    EXPECT_EQ(RemoteAssistRoad::Ini(viewer),
              "[connection]\r\nproxyhost=127.0.0.1\r\nproxyport=5901\r\nport=" + code + "\r\n");
    EXPECT_NE(viewer.find("args --ini " + road.Folder("alice") + "/qrnrac.ini --record"), std::string::npos) << viewer;

    // carol asks bob meanwhile: bob is busy and never shows her request.
    carol.Command("assist-request\t" + b);
    ASSERT_FALSE(carol.WaitLine("assist " + b + " 10", kAssistWaitMs).empty()) << carol.Output();
    bob.Command("assist-table");
    EXPECT_EQ(bob.WaitLine("assist-table ", kAssistWaitMs), (std::vector<std::string>{"assist-table", "1", "8"}));
    EXPECT_EQ(bob.Output().find("assist " + c), std::string::npos);

    // alice closes her viewer: bob's sharer is told to quit, and both sides are over.
    ASSERT_EQ(::kill(RemoteAssistRoad::Pid(viewer), SIGTERM), 0);
    ASSERT_FALSE(alice.WaitLine("assist " + b + " 7", kAssistWaitMs).empty()) << alice.Output();
    ASSERT_FALSE(bob.WaitLine("assist " + a + " 7", kAssistWaitMs).empty()) << bob.Output();
    EXPECT_TRUE(road.NoToolLeft(kAssistWaitMs));
    EXPECT_NE(road.Record("bob", "sharer").find("ended\n"), std::string::npos);
    for (FilePeerDriver* peer : {&alice, &bob}) {
        peer->Command("assist-table");
        EXPECT_EQ(peer->WaitLine("assist-table ", kAssistWaitMs, 1 + (peer == &bob)),
                  (std::vector<std::string>{"assist-table", "0", "0"}));
    }
    // Each side was over once.
    EXPECT_EQ(alice.Output().find("assist " + b + " 7", alice.Output().find("assist " + b + " 7") + 1),
              std::string::npos);
}

}  // namespace
