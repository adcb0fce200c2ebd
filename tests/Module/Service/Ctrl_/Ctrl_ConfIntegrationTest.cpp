// Conferences end to end: alice and bob (kx_file_peer --call) signed in to the test company server and
// registered at kamailio (tests/server/SipServer.h); the call service brings each participant of a new
// conference in with a SIPp call through the registrar, and ends those calls with the conference. alice creates a type-0 conference with bob and
// carol: the service announces it and her client has it ready to show; her conference call is answered without asking, bob's rings as a conference call; participant
// pushes (a state, bob's camera and screen sharing on and off) reach both, a skipped version is fetched again; alice ends the conference and keeps it in
// Conf.db. alice dialling a conference number reaches the conference answerer. A conference booked for
// later is kept with its start and calls nobody; its delConference cancels it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/testing/TestWaitScale.h"
#include "tests/Module/Service/Ctrl_/CallRoad.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/server/SipPeers.h"
#include "tests/server/CtiService.h"
#include "tests/server/Fixtures.h"
#include "tests/server/SipServer.h"
#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kConfWaitMs = 30000 * win32::kTestWaitScale;

TEST(Ctrl_ConfIntegrationTest, AliceCreatesAConferenceWithBobAndCarolEndsItAndKeepsItsRecord) {
    CallRoad road;
    std::string error;
    ASSERT_TRUE(road.Start(&error)) << error;
    road.server.Cti().SetSbcServer(road.Registrar());
    road.server.Cti().BringMembersIn(&road.sip, 3);
    std::string serial, record;
    {
        FilePeerDriver alice, bob;
        ASSERT_TRUE(road.SignIn(alice, "alice", &error)) << error;
        ASSERT_TRUE(road.SignIn(bob, "bob", &error)) << error;
        ASSERT_FALSE(alice.WaitLine("reg 200 ", kConfWaitMs).empty()) << alice.Output() << road.sip.Log();
        ASSERT_FALSE(bob.WaitLine("reg 200 ", kConfWaitMs).empty()) << bob.Output();
        EXPECT_FALSE(alice.WaitLine("conf-loaded 0", kConfWaitMs).empty()) << alice.Output();

        alice.Command("conf-create\t0\tweekly\talice,bob,carol");
        const std::vector<std::string> created = alice.WaitLine("conf-created ", kConfWaitMs);
        ASSERT_EQ(created.size(), 5u) << alice.Output();
        EXPECT_EQ(created[1], "0");
        serial = created[2];
        const std::string number = "met" + serial;
        // the service announces the new conference: alice's list is refreshed and her window may open
        EXPECT_FALSE(alice.WaitLine("conf-ready " + serial, kConfWaitMs).empty()) << alice.Output();

        // alice's call is answered without asking and connects; bob's rings as a conference call.
        ASSERT_FALSE(alice.WaitLine("conf-accepted 0 ", kConfWaitMs).empty()) << alice.Output() << road.sip.Log();
        ASSERT_FALSE(alice.WaitLine("conf-connected ", kConfWaitMs).empty()) << alice.Output();
        EXPECT_FALSE(alice.WaitLine("conf-call " + serial + " 4 ", kConfWaitMs).empty()) << alice.Output();
        const std::vector<std::string> ring = bob.WaitLine("event 1 ", kConfWaitMs);
        ASSERT_EQ(ring.size(), 5u) << bob.Output();
        EXPECT_EQ(ring[3], number);
        EXPECT_FALSE(bob.WaitLine("conf-call " + serial + " 1 ", kConfWaitMs).empty()) << bob.Output();
        EXPECT_EQ(bob.Output().find("conf-accepted"), std::string::npos) << "bob was not expecting it";

        // A participant push reaches both; a skipped version has each fetch the conference once.
        ASSERT_TRUE(road.server.Cti().SetMemberState(std::stoi(serial), 2, 3));
        EXPECT_FALSE(alice.WaitLine("conf-member " + serial + " 2 3 255 255", kConfWaitMs).empty()) << alice.Output();
        EXPECT_FALSE(bob.WaitLine("conf-member " + serial + " 2 3 255 255", kConfWaitMs).empty()) << bob.Output();
        // bob's camera and screen sharing turn on and off: each change is pushed to both.
        kxtest::CtiService& cti = road.server.Cti();
        const int s = std::stoi(serial);
        ASSERT_TRUE(cti.SetMemberCamera(s, 2, true));
        ASSERT_TRUE(cti.SetMemberSharing(s, 2, true));
        ASSERT_TRUE(cti.SetMemberCamera(s, 2, false));
        ASSERT_TRUE(cti.SetMemberSharing(s, 2, false));
        EXPECT_FALSE(cti.SetMemberCamera(s, 9, true)) << "no such participant";
        for (FilePeerDriver* peer : {&alice, &bob}) {
            EXPECT_FALSE(peer->WaitLine("conf-member " + serial + " 2 3 1 255", kConfWaitMs).empty()) << peer->Output();
            EXPECT_FALSE(peer->WaitLine("conf-member " + serial + " 2 3 1 1", kConfWaitMs).empty()) << peer->Output();
            EXPECT_FALSE(peer->WaitLine("conf-member " + serial + " 2 3 0 1", kConfWaitMs).empty()) << peer->Output();
            EXPECT_FALSE(peer->WaitLine("conf-member " + serial + " 2 3 0 0", kConfWaitMs).empty()) << peer->Output();
        }
        // alice silences everybody, then lets them speak: both hear of each
        for (const char* mute : {"1", "0"}) {
            alice.Command("conf-mute\t" + serial + "\t" + mute);
            EXPECT_FALSE(alice.WaitLine("conf-muted 0", kConfWaitMs).empty()) << alice.Output();
            const std::string state = "conf-state " + serial + (std::string(mute) == "1" ? " 3" : " 4");
            for (FilePeerDriver* peer : {&alice, &bob}) EXPECT_FALSE(peer->WaitLine(state, kConfWaitMs).empty()) << peer->Output();
            // bob silenced, then speaking again (the second such line: the first came with his camera's end)
            const bool muted = std::string(mute) == "1";
            const std::string bobs = "conf-member " + serial + " 2 3 0 0 " + (muted ? "0" : "1");
            EXPECT_FALSE(alice.WaitLine(bobs, kConfWaitMs, muted ? 1 : 2).empty()) << alice.Output();
        }
        const int queries = road.server.Cti().SerialQueries();
        road.server.Cti().SkipNextVersion();
        ASSERT_TRUE(road.server.Cti().SetMemberState(std::stoi(serial), 3, 5));  // carol goes, version 12 on 10
        EXPECT_FALSE(alice.WaitLine("conf-updated " + serial + " 12 2", kConfWaitMs).empty()) << alice.Output();
        EXPECT_FALSE(bob.WaitLine("conf-updated " + serial + " 12 2", kConfWaitMs).empty()) << bob.Output();
        EXPECT_EQ(road.server.Cti().SerialQueries(), queries + 2) << "one fetch each";

        // alice ends the conference: its record (alice and bob) is kept in her Conf.db.
        alice.Command("conf-del\t" + serial);
        EXPECT_FALSE(alice.WaitLine("conf-deleted 0", kConfWaitMs).empty()) << alice.Output();
        const std::vector<std::string> over = alice.WaitLine("conf-over ", kConfWaitMs);
        ASSERT_EQ(over.size(), 3u) << alice.Output();
        record = over[1];
        EXPECT_EQ(record.rfind(serial + "_", 0), 0u);
        EXPECT_EQ(over[2], "2");
        EXPECT_FALSE(alice.WaitLine("conf-stored " + record, kConfWaitMs).empty()) << alice.Output();
        EXPECT_FALSE(bob.WaitLine("conf-over " + serial + "_", kConfWaitMs).empty()) << bob.Output();
        // The service ends the conference's calls: alice's answered one (a BYE), bob's ringing one.
        EXPECT_FALSE(alice.WaitLine("event 7 ", kConfWaitMs).empty()) << alice.Output() << road.sip.Log();
        EXPECT_FALSE(bob.WaitLine("event 7 ", kConfWaitMs).empty()) << bob.Output() << road.sip.Log();
        alice.Stop();
        bob.Stop();
    }
    // The next sign-in loads the record with its participants.
    FilePeerDriver alice;
    ASSERT_TRUE(road.SignIn(alice, "alice", &error)) << error;
    EXPECT_FALSE(alice.WaitLine("conf-loaded 1", kConfWaitMs).empty()) << alice.Output();
    alice.Command("conf-records");
    EXPECT_FALSE(alice.WaitLine("conf-records 1 " + record + ":2", kConfWaitMs).empty()) << alice.Output();
    alice.Stop();
}

TEST(Ctrl_ConfIntegrationTest, DiallingAConferenceNumberReachesTheConference) {
    CallRoad road;
    std::string error;
    ASSERT_TRUE(road.Start(&error)) << error;
    road.server.Cti().SetSbcServer(road.Registrar());
    kxtest::SippParty answerer;
    ASSERT_TRUE(answerer.StartAnswerer(road.sip));
    FilePeerDriver alice;
    ASSERT_TRUE(road.SignIn(alice, "alice", &error)) << error;
    ASSERT_FALSE(alice.WaitLine("reg 200 ", kConfWaitMs).empty()) << alice.Output() << road.sip.Log();
    alice.Command("call-out\tmet555");
    const std::vector<std::string> connected = alice.WaitLine("conf-connected ", kConfWaitMs);
    ASSERT_EQ(connected.size(), 4u) << alice.Output() << answerer.Output();
    EXPECT_EQ(connected[2], "met555");
    // Her BYE may pass her ACK on the way through the registrar, which the answerer's scenario counts as
    // a failure: the end is checked on her side.
    alice.Command("call-end");
    EXPECT_FALSE(alice.WaitLine("event 7 ", kConfWaitMs).empty()) << alice.Output();
    alice.Stop();
}

TEST(Ctrl_ConfIntegrationTest, ABookedConferenceCallsNobodyAndItsDeleteCancelsIt) {
    CallRoad road;
    std::string error;
    ASSERT_TRUE(road.Start(&error)) << error;
    road.server.Cti().SetSbcServer(road.Registrar());
    road.server.Cti().BringMembersIn(&road.sip);
    int serial = 0;
    {
        FilePeerDriver alice;
        ASSERT_TRUE(road.SignIn(alice, "alice", &error)) << error;
        EXPECT_FALSE(alice.WaitLine("conf-loaded 0", kConfWaitMs).empty()) << alice.Output();
        alice.Command("conf-create\t5\tplanning\talice,bob\t90");
        const std::vector<std::string> created = alice.WaitLine("conf-created ", kConfWaitMs);
        ASSERT_EQ(created.size(), 5u) << alice.Output();
        EXPECT_EQ(created[1], "0");
        serial = std::stoi(created[2]);
        alice.Stop();
    }
    kxtest::CtiService::Conference booked;
    ASSERT_TRUE(road.server.Cti().FindConference(serial, booked));
    EXPECT_EQ(booked.state, 1);
    EXPECT_GT(booked.startMs, kxtest::NowMs() + 80 * 60 * 1000);
    // bob's sign-in lists it, booked; nobody was called (his phone never rang), and his delete cancels it
    FilePeerDriver bob;
    ASSERT_TRUE(road.SignIn(bob, "bob", &error)) << error;
    EXPECT_FALSE(bob.WaitLine("conf-list " + std::to_string(serial) + ":1", kConfWaitMs).empty()) << bob.Output();
    bob.Command("conf-del\t" + std::to_string(serial));
    EXPECT_FALSE(bob.WaitLine("conf-deleted 0", kConfWaitMs).empty()) << bob.Output();
    EXPECT_FALSE(bob.WaitLine("conf-over " + std::to_string(serial) + "_", kConfWaitMs).empty()) << bob.Output();
    EXPECT_FALSE(road.server.Cti().FindConference(serial, booked));
    EXPECT_EQ(bob.Output().find("event 1 "), std::string::npos) << bob.Output();
    bob.Stop();
}

}  // namespace
