// Calls end to end: alice and bob (kx_file_peer --call) signed in to the test company server, whose call
// service names kamailio (tests/server/SipServer.h) as their SBC; each peer stands in for the main window
// and stores its finished calls. alice calls bob, both reach the call (a conference stream key answers
// -101 and no window), hold it, send digits, mute and end it; bob's agent gets the digits and hears silence while alice is muted; the records are in Call.db and
// come back at the next sign-in. A first SBC entry where nothing listens, or that drops UDP silently,
// costs one failed registration; with TLS set, entries that give no TLS proxy send nothing over UDP. A
// held call ends once baresip at its far end was killed, and a call up at the sign-out is kept. A call to
// a mobile number the server routes reaches the phone registered under its number.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/qelsip/QelSipUA.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/Module/Service/Ctrl_/CallRoad.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/server/FreePort.h"
#include "tests/server/SipPeers.h"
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

        // A conference member's second stream is more than the layer shows: its status, no window.
        alice.Command("call-remote-show\t7");
        EXPECT_EQ(alice.WaitLine("remote-show ", kCallWaitMs),
                  (std::vector<std::string>{"remote-show", "-101", "-101", "none"}))
            << alice.Output();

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

// With TLS set nothing leaves but over TLS: a call service whose SBC entry the agent refuses (an
// underscore in its host) gives a failed registration the windows can show and no call, and nothing
// reaches the SIP server's UDP port, where a REGISTER would carry the digest of the password.
TEST(Ctrl_CallIntegrationTest, WithTlsSetNoUsableSbcEntryMeansNoRegistrationAndNothingOverUdp) {
    CallRoad road;
    std::string error;
    ASSERT_TRUE(road.Start(&error)) << error;
    kxtest::UdpWitness witness;
    ASSERT_FALSE(witness.Host().empty());
    road.server.Cti().SetSipServer(witness.Host());
    road.server.Cti().SetSbcServer("bad_host:5061");
    FilePeerDriver alice;
    ASSERT_TRUE(road.SignIn(alice, "alice", &error, "2", {"--call-transaction-ms", "2000"})) << error;
    EXPECT_EQ(Field(alice, "reg ", 1), "503") << alice.Output();
    alice.Command("call-out\t8002");
    EXPECT_EQ(Field(alice, "call-out ", 1), std::to_string(XQ::UA_NO_ACCOUNT));
    alice.Command("call-registered");
    EXPECT_EQ(Field(alice, "registered ", 1), "0");
    EXPECT_EQ(witness.Received(), "");
}

// A member's mobile number, as the company's gateway hands it on, rings the phone of his number; one that is
// not routed ends as a number nobody has.
TEST(Ctrl_CallIntegrationTest, ACallToAMobileNumberTheServerRoutesReachesThePhoneOfItsNumber) {
    CallRoad road;
    std::string error;
    ASSERT_TRUE(road.Start(&error)) << error;
    road.server.Cti().SetSbcServer(road.Registrar());
    ASSERT_TRUE(road.sip.RouteNumbers({{"13900000004", "8004"}}));
    EXPECT_FALSE(road.sip.RouteNumbers({{"1390000000x", "8004"}}));
    std::filesystem::create_directories(road.dir / "dave");
    kxtest::BaresipParty dave;
    ASSERT_TRUE(dave.Start(road.dir / "dave", road.sip, "8004", road.dir / "play.wav")) << dave.Output();
    FilePeerDriver alice;
    ASSERT_TRUE(road.SignIn(alice, "alice", &error)) << error;
    ASSERT_FALSE(alice.WaitLine("reg 200 ", kCallWaitMs).empty()) << alice.Output();

    alice.Command("call-out\t13900000005");
    ASSERT_FALSE(alice.WaitLine("event 7 ", kCallWaitMs).empty()) << alice.Output();
    alice.Command("call-out\t13900000004");
    ASSERT_FALSE(alice.WaitLine("event 4 ", kCallWaitMs).empty()) << alice.Output() << road.sip.Log();
    alice.Command("call-end");
    EXPECT_FALSE(alice.WaitLine("event 7 ", kCallWaitMs, 2).empty()) << alice.Output();
}

// baresip killed during a call alice holds: no media tells her it is gone, her agent's checks of the held
// call do, and the call ends (event 7) with its record stored. Then a call still up when she signs out
// is stored before her stores close, and both come back at her next sign-in.
TEST(Ctrl_CallIntegrationTest, AHeldCallEndsOnceItsPeerIsGoneAndACallUpAtTheSignOutIsKept) {
    CallRoad road;
    std::string error;
    ASSERT_TRUE(road.Start(&error)) << error;
    road.server.Cti().SetSbcServer(road.Registrar());
    std::filesystem::create_directories(road.dir / "dave");
    std::filesystem::create_directories(road.dir / "erin");
    std::string firstCall, secondCall;
    {
        FilePeerDriver alice;
        ASSERT_TRUE(road.SignIn(alice, "alice", &error, "0",
                                {"--call-transaction-ms", "2000", "--call-held-check-ms", "1000"}))
            << error;
        ASSERT_FALSE(alice.WaitLine("reg 200 ", kCallWaitMs).empty()) << alice.Output();
        kxtest::BaresipParty dave;
        ASSERT_TRUE(dave.Start(road.dir / "dave", road.sip, "8004", road.dir / "play.wav")) << dave.Output();
        alice.Command("call-out\t8004");
        ASSERT_FALSE(alice.WaitLine("event 4 ", kCallWaitMs).empty()) << alice.Output() << dave.Output();
        alice.Command("call-hold\t1");
        ASSERT_FALSE(alice.WaitLine("event 5 ", kCallWaitMs).empty()) << alice.Output();
        ASSERT_EQ(0, ::kill(dave.Pid(), SIGKILL));
        ASSERT_FALSE(alice.WaitLine("event 7 ", kCallWaitMs).empty()) << "the held call never ended: " << alice.Output();
        const std::vector<std::string> first = alice.WaitLine("added ", kCallWaitMs);
        ASSERT_EQ(first.size(), 3u) << alice.Output();
        firstCall = first[1];

        // The line is free again: the next call is hers.
        kxtest::BaresipParty erin;
        ASSERT_TRUE(erin.Start(road.dir / "erin", road.sip, "8005", road.dir / "play.wav")) << erin.Output();
        alice.Command("call-out\t8005");
        EXPECT_EQ(Field(alice, "call-out ", 1, 2), "0") << alice.Output();
        ASSERT_FALSE(alice.WaitLine("event 4 ", kCallWaitMs, 2).empty()) << alice.Output() << erin.Output();
        alice.Command("sign-out");
        EXPECT_FALSE(alice.WaitLine("signed-out ", kCallWaitMs).empty()) << alice.Output();
        const std::vector<std::string> second = alice.WaitLine("added ", kCallWaitMs, 2);
        ASSERT_EQ(second.size(), 3u) << "the record of the call the sign-out ended: " << alice.Output();
        EXPECT_EQ(second[2], "8005");
        secondCall = second[1];
        alice.Stop();
        erin.Stop();
    }
    FilePeerDriver alice;
    ASSERT_TRUE(road.SignIn(alice, "alice", &error)) << error;
    EXPECT_FALSE(alice.WaitLine("loaded 2", kCallWaitMs).empty()) << alice.Output();
    alice.Command("call-records");
    std::vector<std::string> records = alice.WaitLine("records ", kCallWaitMs);
    ASSERT_EQ(records.size(), 4u) << alice.Output();
    std::sort(records.begin() + 2, records.end());
    std::vector<std::string> expected{firstCall, secondCall};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(std::vector<std::string>(records.begin() + 2, records.end()), expected);
}

}  // namespace
