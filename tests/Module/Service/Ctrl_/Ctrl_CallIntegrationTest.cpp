// Calls end to end: alice and bob (kx_file_peer --call) signed in to the test company server, whose call
// service names kamailio (tests/server/SipServer.h) as their SBC; each peer stands in for the main window
// and stores its finished calls. alice calls bob, both reach the call, hold it, send a digit, mute and end
// it; the records are in Call.db and come back at the next sign-in. A first SBC entry where nothing
// listens costs one failed registration.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/Module/File/FilePeerDriver.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/server/FreePort.h"
#include "tests/server/SipServer.h"
#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kCallWaitMs = 30000;

class CallRoad {
public:
    bool Start(std::string* error) {
        std::filesystem::create_directories(logs);
        std::filesystem::create_directories(dir / "sip");
        // The peers' microphone plays a tone (without one they would open sound devices).
        if (!qelsiptest::WriteTone(dir / "play.wav", 500, 10)) {
            *error = "no tone";
            return false;
        }
        if (!server.Start(error)) return false;
        if (!sip.Start(server.Certificate())) {
            *error = sip.Error();
            return false;
        }
        return true;
    }
    // Signs the user in with the call modules; its home (so its Call.db) stays across sign-ins.
    bool SignIn(FilePeerDriver& peer, const std::string& user, std::string* error, const std::string& transport = "0") {
        std::filesystem::create_directories(dir / ("home-" + user));
        for (const auto& a : kxtest::TestServer::Accounts())
            if (a.user == user)
                return peer.Start(KX_FILE_PEER, a, server, logs, error,
                                  {"--call", dir.path(), "--call-transport", transport, "--home", dir / ("home-" + user)});
        *error = "no account " + user;
        return false;
    }
    std::string Registrar() const { return "127.0.0.1:" + std::to_string(sip.Port()); }

    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::SipServer sip{dir / "sip"};
    std::string logs = dir / "logs";
};

// The field `n` of the first line starting with `prefix`; empty after the wait.
std::string Field(FilePeerDriver& peer, const std::string& prefix, std::size_t n, int nth = 1) {
    const std::vector<std::string> line = peer.WaitLine(prefix, kCallWaitMs, nth);
    return line.size() > n ? line[n] : std::string();
}

TEST(Ctrl_CallIntegrationTest, AliceCallsBobAndBothKeepTheCallInTheirHistory) {
    CallRoad road;
    std::string error;
    ASSERT_TRUE(road.Start(&error)) << error;
    road.server.Cti().SetSbcServer(road.Registrar());
    std::string aliceCall, bobCall;
    {
        FilePeerDriver alice, bob;
        ASSERT_TRUE(road.SignIn(alice, "alice", &error)) << error;
        ASSERT_TRUE(road.SignIn(bob, "bob", &error)) << error;
        ASSERT_FALSE(alice.WaitLine("reg 200 ", kCallWaitMs).empty()) << alice.Output() << road.sip.Log();
        ASSERT_FALSE(bob.WaitLine("reg 200 ", kCallWaitMs).empty()) << bob.Output();
        EXPECT_FALSE(alice.WaitLine("loaded 0", kCallWaitMs).empty());

        alice.Command("call-out\t8002");
        EXPECT_EQ(Field(alice, "call-out ", 1), "0") << alice.Output();
        EXPECT_EQ(Field(alice, "event 11 ", 3), "8002");
        ASSERT_EQ(Field(bob, "event 1 ", 3), "8001") << bob.Output();
        bob.Command("call-accept");
        EXPECT_EQ(Field(bob, "call-accept ", 1), "0") << bob.Output();
        ASSERT_FALSE(alice.WaitLine("event 4 ", kCallWaitMs).empty()) << alice.Output();
        ASSERT_FALSE(bob.WaitLine("event 4 ", kCallWaitMs).empty()) << bob.Output();

        // Hold and resume reach both sides; a digit and mute keep the call going.
        alice.Command("call-hold\t1");
        EXPECT_FALSE(alice.WaitLine("event 5 ", kCallWaitMs).empty()) << alice.Output();
        EXPECT_FALSE(bob.WaitLine("event 5 ", kCallWaitMs).empty()) << bob.Output();
        alice.Command("call-hold\t0");
        EXPECT_FALSE(alice.WaitLine("event 6 ", kCallWaitMs).empty()) << alice.Output();
        EXPECT_FALSE(bob.WaitLine("event 6 ", kCallWaitMs).empty()) << bob.Output();
        alice.Command("call-dtmf\t5");
        alice.Command("call-mute\t1");
        alice.Command("call-mute\t0");

        alice.Command("call-end");
        ASSERT_FALSE(alice.WaitLine("event 7 ", kCallWaitMs).empty()) << alice.Output();
        ASSERT_FALSE(bob.WaitLine("event 7 ", kCallWaitMs).empty()) << bob.Output();
        const std::vector<std::string> aliceRecord = alice.WaitLine("finished ", kCallWaitMs);
        const std::vector<std::string> bobRecord = bob.WaitLine("finished ", kCallWaitMs);
        ASSERT_EQ(aliceRecord.size(), 5u) << alice.Output();
        ASSERT_EQ(bobRecord.size(), 5u) << bob.Output();
        EXPECT_EQ(aliceRecord[2], "2") << "outgoing, connected";
        EXPECT_EQ(aliceRecord[3], "8002");
        EXPECT_EQ(bobRecord[2], "0") << "incoming, connected";
        EXPECT_EQ(bobRecord[3], "8001");
        aliceCall = aliceRecord[1];
        bobCall = bobRecord[1];
        EXPECT_EQ(Field(alice, "added ", 1), aliceCall);
        EXPECT_EQ(Field(bob, "added ", 1), bobCall);
        EXPECT_EQ(alice.Output().find("event 7 ", alice.Output().find("event 7 ") + 1), std::string::npos)
            << "one end";
        alice.Stop();
        bob.Stop();
    }
    // The next sign-in loads what each side stored.
    FilePeerDriver alice, bob;
    ASSERT_TRUE(road.SignIn(alice, "alice", &error)) << error;
    ASSERT_TRUE(road.SignIn(bob, "bob", &error)) << error;
    EXPECT_FALSE(alice.WaitLine("loaded 1", kCallWaitMs).empty()) << alice.Output();
    alice.Command("call-records");
    EXPECT_EQ(alice.WaitLine("records ", kCallWaitMs), (std::vector<std::string>{"records", "1", aliceCall}));
    EXPECT_FALSE(bob.WaitLine("loaded 1", kCallWaitMs).empty()) << bob.Output();
    bob.Command("call-records");
    EXPECT_EQ(bob.WaitLine("records ", kCallWaitMs), (std::vector<std::string>{"records", "1", bobCall}));
}

TEST(Ctrl_CallIntegrationTest, AFirstSbcEntryWhereNothingListensCostsOneFailure) {
    CallRoad road;
    std::string error;
    ASSERT_TRUE(road.Start(&error)) << error;
    road.server.Cti().SetSbcServer("127.0.0.1:" + std::to_string(kxtest::FreeLoopbackPort()) + ";" + road.Registrar());
    FilePeerDriver alice;
    ASSERT_TRUE(road.SignIn(alice, "alice", &error, "1")) << error;  // TCP: the refusal comes at once
    const std::vector<std::string> failure = alice.WaitLine("reg ", kCallWaitMs);
    ASSERT_EQ(failure.size(), 3u) << alice.Output();
    EXPECT_NE(failure[1], "200");
    EXPECT_FALSE(alice.WaitLine("reg 200 ", kCallWaitMs).empty()) << alice.Output();
    EXPECT_EQ(alice.Output().find("reg ", alice.Output().find("reg 200 ") + 1), std::string::npos);
    alice.Command("call-registered");
    EXPECT_EQ(Field(alice, "registered ", 1), "1");
}

}  // namespace
