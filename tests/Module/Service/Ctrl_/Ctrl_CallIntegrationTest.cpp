// Calls end to end: alice and bob (kx_file_peer --call) signed in to the test company server, whose call
// service names kamailio (tests/server/SipServer.h) as their SBC; each peer stands in for the main window
// and stores its finished calls. alice calls bob, both reach the call, hold it, send digits, mute and end
// it; bob's agent gets the digits and hears silence while alice is muted; the records are in Call.db and
// come back at the next sign-in. A first SBC entry where nothing listens, or that drops UDP silently,
// costs one failed registration.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/testing/TestWaitScale.h"
#include "tests/Module/Service/Ctrl_/CallRoad.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/server/FreePort.h"
#include "tests/server/SipServer.h"
#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kCallWaitMs = 30000 * win32::kTestWaitScale;

// What a peer hears is recorded at 48 kHz (Opus between the peers); her microphone plays this tone.
constexpr int kHeardRate = 48000;
constexpr double kToneHz = 500;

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

        // Hold and resume reach both sides.
        alice.Command("call-hold\t1");
        EXPECT_FALSE(alice.WaitLine("event 5 ", kCallWaitMs).empty()) << alice.Output();
        EXPECT_FALSE(bob.WaitLine("event 5 ", kCallWaitMs).empty()) << bob.Output();
        alice.Command("call-hold\t0");
        EXPECT_FALSE(alice.WaitLine("event 6 ", kCallWaitMs).empty()) << alice.Output();
        EXPECT_FALSE(bob.WaitLine("event 6 ", kCallWaitMs).empty()) << bob.Output();

        // Once bob hears alice, her digits reach his agent in order, and while she is muted he hears
        // silence (her microphone plays a 500 Hz tone).
        const std::string heard = road.dir / "bob-heard.wav";
        ASSERT_TRUE(qelsiptest::RecordsMore(heard, 1, kHeardRate, kCallWaitMs)) << "bob hears nothing";
        alice.Command("call-dtmf\t5");
        EXPECT_FALSE(bob.WaitLine("dtmf 5", kCallWaitMs).empty()) << bob.Output();
        alice.Command("call-dtmf\t#");
        EXPECT_FALSE(bob.WaitLine("dtmf #", kCallWaitMs).empty()) << bob.Output();
        const double muted = qelsiptest::RecordedBytes(heard);
        alice.Command("call-mute\t1");
        ASSERT_TRUE(qelsiptest::RecordsMore(heard, qelsiptest::kSwitchPartSeconds, kHeardRate, kCallWaitMs));
        const double unmuted = qelsiptest::RecordedBytes(heard);
        alice.Command("call-mute\t0");
        ASSERT_TRUE(qelsiptest::RecordsMore(heard, qelsiptest::kSwitchPartSeconds, kHeardRate, kCallWaitMs));
        const double end = qelsiptest::RecordedBytes(heard);

        alice.Command("call-end");
        ASSERT_FALSE(alice.WaitLine("event 7 ", kCallWaitMs).empty()) << alice.Output();
        ASSERT_FALSE(bob.WaitLine("event 7 ", kCallWaitMs).empty()) << bob.Output();
        const qelsiptest::Recording all = qelsiptest::ReadWav(heard);
        ASSERT_EQ(kHeardRate, all.rate);
        EXPECT_LT(qelsiptest::AmplitudeBetween(all, muted, unmuted, kToneHz), 100) << "muted";
        EXPECT_GT(qelsiptest::AmplitudeBetween(all, unmuted, end, kToneHz), 1000) << "unmuted";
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

// Entry 1 refuses TCP connections (the failure comes at once), or drops UDP silently (the REGISTER times
// out after the agent's transaction time-out, here 2 s): one failure, then 200 through entry 2.
TEST(Ctrl_CallIntegrationTest, AFirstSbcEntryWhereNothingAnswersCostsOneFailure) {
    struct Case {
        const char* transport;
        bool silent;
    };
    for (const Case& c : {Case{"1", false}, Case{"0", true}}) {
        SCOPED_TRACE(c.silent ? "UDP dropped" : "TCP refused");
        CallRoad road;
        std::string error;
        ASSERT_TRUE(road.Start(&error)) << error;
        kxtest::SilentUdpPort silent;
        const int entry1 = c.silent ? silent.Port() : kxtest::FreeLoopbackPort();
        ASSERT_NE(0, entry1);
        road.server.Cti().SetSbcServer("127.0.0.1:" + std::to_string(entry1) + ";" + road.Registrar());
        FilePeerDriver alice;
        ASSERT_TRUE(road.SignIn(alice, "alice", &error, c.transport, {"--call-transaction-ms", "2000"})) << error;
        const std::vector<std::string> failure = alice.WaitLine("reg ", kCallWaitMs);
        ASSERT_EQ(failure.size(), 3u) << alice.Output();
        EXPECT_NE(failure[1], "200");
        EXPECT_FALSE(alice.WaitLine("reg 200 ", kCallWaitMs).empty()) << alice.Output();
        EXPECT_EQ(alice.Output().find("reg ", alice.Output().find("reg 200 ") + 1), std::string::npos);
        alice.Command("call-registered");
        EXPECT_EQ(Field(alice, "registered ", 1), "1");
    }
}

}  // namespace
