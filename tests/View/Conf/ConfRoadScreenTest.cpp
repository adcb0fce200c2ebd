// A conference end to end: alice, the Kestrix program on the test's own X server, signed in to the test
// company server and registered with its registrar (kamailio on 127.0.0.1); bob, kx_file_peer --call,
// creates a conference with alice and carol, and the conference service calls its members through SIPp.
// Alice's popup names the conference; she accepts: the conference window shows the three members with
// their states; the server has carol take part and pushes volumes (one refresh); alice turns her camera on
// from the page: the video window opens beside the conference window with her preview (the stack's static
// picture) and the camera button on; she closes it: the camera stops and the button goes off; the server
// turns carol's camera on: a second later alice asks for carol's video, is granted a stream the SIP stack
// cannot show and gives it back, and asks nothing more while it stays on; alice mutes herself and
// the push shows her silenced; she opens the conference's group chat: the chat window opens on its room;
// she hangs up and confirms: her call ends and the window closes. A second conference, ended by the server
// with finish status 6, shows the chairman-busy box and closes after it. Each step's window is compared
// with its reference (looked at when it was made).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/testing/TestWaitScale.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/server/SipServer.h"

namespace {

constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
constexpr const char* kConfRole = "ConfWindowLayout";
constexpr const char* kPopupRole = "CallNotificationWindowLayout";
constexpr const char* kBoxRole = "MessageBoxLayout";
constexpr const char* kVideoRole = "RemoteVideoWindow";
constexpr const char* kRegistered = "OnSipRegEvent Code = 200";
constexpr POINT kAccept{200, 130};  // the popup's accept button
// the conference window: its microphone, group-chat and hang-up buttons; the hang-up's red
constexpr POINT kMic{228, 429}, kCamera{352, 429}, kGroup{476, 429}, kHangUp{604, 439};
// the camera button on (white); the video window's close button and its one big video below the caption;
// the static picture's orange
constexpr RECT kCameraOn{340, 417, 364, 441};
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr POINT kVideoClose{764, 15};
constexpr RECT kBigVideo{0, 30, 779, 475};
constexpr std::uint32_t kPictureOrange = 0xF8AD36;
constexpr const char* kAutoOpenArmed = "AutoOpenVideos armed";
constexpr const char* kAutoOpenDue = "AutoOpenVideos due";
constexpr RECT kHangUpButton{590, 426, 618, 452};
constexpr std::uint32_t kHangUpRed = 0xF04438;
constexpr RECT kPopupRefuse{20, 112, 100, 140};
constexpr std::uint32_t kPopupRed = 0xC00000;

class ConfRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::filesystem::create_directories(dir / "sip");
        std::filesystem::create_directories(dir / "logs");
        std::filesystem::create_directories(dir / "home-bob");
        ASSERT_TRUE(qelsiptest::WriteTone(dir / "tone.wav", 500, 5));
        ASSERT_TRUE(qelsiptest::WriteTone(dir / "play.wav", 500, 10));
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(sip.Start(server.Certificate())) << sip.Error();
        server.Cti().SetSbcServer("127.0.0.1:" + std::to_string(sip.Port()));
        server.Cti().BringMembersIn(&sip, 3);
        ASSERT_TRUE(alice.Prepare(true, &error, &server)) << error;
        std::ofstream(alice.app / "config/AppConfig.ini", std::ios::app)
            << "[Qel]\nSipTransportType=0\nSipBindAddress=127.0.0.1\nSipPlayWav=" << (dir / "tone.wav")
            << "\nSipRecordWav=" << (dir / "alice-heard.wav") << "\n";
        // alice's camera: the stack's static picture
        std::filesystem::create_directories(alice.Accounts() / "alice#localhost");
        std::ofstream(alice.Accounts() / "alice#localhost" / "config.ini")
            << "[User_Profile]\r\nVideoDevice=StaticImage: Static picture\r\n";
    }
    // The video-control requests alice made so far: their controls ("1" open a member's video, "0" close it).
    std::vector<std::string> VideoControls() {
        std::vector<std::string> out;
        for (const auto& r : server.Components().Received()) {
            if (r.op != "createVideoConference" || r.from.rfind("alice@", 0) != 0) continue;
            const std::size_t at = r.stanza.find("<controlVideo>"), end = r.stanza.find("</controlVideo>");
            if (at != std::string::npos && end != std::string::npos && end > at)
                out.push_back(r.stanza.substr(at + 14, end - at - 14));
        }
        return out;
    }
    // Whether the rectangle of the window shows the static picture: a good share of its orange.
    bool ShowsPicture(Window w, RECT rc) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(w));
        return souitest::CountColour(shot, rc, kPictureOrange, 50, 4) > 50;
    }
    SOUI::IBitmap* Shot(Window w) {
        alice.Raise(w);
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(alice.Picture(w));
        const POINT at = alice.Origin(w);
        return alice.ScreenPicture(at.x, at.y, p ? p->Width() : 0, p ? p->Height() : 0);
    }
    bool Holds(Window w, RECT rc, std::uint32_t rgb) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(w));
        return souitest::HoldsColour(shot, rc, rgb, 40);
    }
    ::testing::AssertionResult Looks(Window w, const std::string& reference, RECT where, std::uint32_t colour) {
        if (!alice.WaitUntil([&] { return Holds(w, where, colour); }, kWaitMs))
            return ::testing::AssertionFailure() << reference << ": the window never showed what it waits for";
        SOUI::SAutoRefPtr<SOUI::IBitmap> steady;
        steady.Attach(alice.SteadyPicture(w));
        return souitest::ComesToMatchReference(
            [&] { return Shot(w); }, "View/references/" + reference,
            [&](const std::function<bool()>& done, int ms) { return alice.WaitUntil(done, ms); }, 15000 * win32::kTestWaitScale);
    }
    // The box that comes, compared with its reference: its "Yes" button pressed (the box's right button of
    // two, its only one of one).
    ::testing::AssertionResult PressYes(const std::string& reference) {
        Window box = 0;
        if (!alice.WaitUntil([&] { return (box = alice.FindWindowOfRole(kBoxRole)) != 0; }, kWaitMs))
            return ::testing::AssertionFailure() << "no box: " << alice.LogTail();
        alice.Raise(box);
        SOUI::SAutoRefPtr<SOUI::IBitmap> steady;
        steady.Attach(alice.SteadyPicture(box));
        if (auto same = souitest::ComesToMatchReference(
                [&] { return Shot(box); }, "View/references/" + reference,
                [&](const std::function<bool()>& done, int ms) { return alice.WaitUntil(done, ms); }, 15000 * win32::kTestWaitScale);
            !same)
            return same;
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(alice.Picture(box));
        if (!p) return ::testing::AssertionFailure() << "no picture of the box";
        alice.Click(box, p->Width() - 42, p->Height() - 28, false);
        if (!alice.WaitUntil([&] { return alice.FindWindowOfRole(kBoxRole) == 0; }, kWaitMs))
            return ::testing::AssertionFailure() << "the box stayed";
        return ::testing::AssertionSuccess();
    }
    // Creates a conference as bob with alice and carol; its serial number, 0 when it failed.
    int Create(FilePeerDriver& bob, const std::string& subject) {
        const int last = server.Cti().LastSerial();
        const std::string next = std::to_string(last ? last + 1 : 100);
        bob.Command("conf-create\t0\t" + subject + "\tbob,alice,carol");
        const std::vector<std::string> created = bob.WaitLine("conf-created 0 " + next + " ", kWaitMs);
        return created.size() == 5 && created[1] == "0" ? std::stoi(created[2]) : 0;
    }
    // Alice's popup for the conference, accepted: the conference window.
    Window Accept(const std::string& popupReference) {
        Window popup = 0, conf = 0;
        if (!alice.WaitUntil([&] { return (popup = alice.FindWindowOfRole(kPopupRole)) != 0; }, kWaitMs)) return 0;
        if (!popupReference.empty()) {
            EXPECT_TRUE(Looks(popup, popupReference, kPopupRefuse, kPopupRed));
        }
        alice.Click(popup, kAccept.x, kAccept.y, false);
        alice.WaitUntil([&] { return (conf = alice.FindWindowOfRole(kConfRole)) != 0; }, kWaitMs);
        return conf;
    }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::SipServer sip{dir / "sip"};
    kxtest::ClientOnScreen alice;
};

TEST_F(ConfRoadScreenTest, AliceTakesPartInBobsConferenceAndLeavesItThenAnEndedOneExplainsItself) {
    ASSERT_TRUE(alice.Start());
    ASSERT_NE(alice.SignIn("alice", "alice-secret", kWaitMs), 0u) << alice.LogTail();
    ASSERT_TRUE(alice.WaitUntil([&] { return alice.LogCount(kRegistered) > 0; }, kWaitMs)) << alice.LogLinesWith({"Sip"});
    FilePeerDriver bob;
    std::string error;
    ASSERT_TRUE(bob.Start(KX_FILE_PEER, "bob", server, dir / "logs", &error,
                          {"--call", dir.path(), "--call-transport", "0", "--home", dir / "home-bob"}))
        << error;
    ASSERT_FALSE(bob.WaitLine("reg 200 ", kWaitMs).empty()) << bob.Output();

    // bob's conference rings at alice's: the popup names it; she accepts
    const int serial = Create(bob, "Weekly");
    ASSERT_NE(serial, 0) << bob.Output();
    const Window conf = Accept("conf_road_popup");
    ASSERT_NE(conf, 0u) << alice.LogLinesWith({"Conf", "conf", "Call"}) << sip.Log();
    // bob and alice take part, carol is still called
    ASSERT_TRUE(server.Cti().SetMemberState(serial, 1, 3));
    ASSERT_TRUE(server.Cti().SetMemberState(serial, 2, 3));
    EXPECT_TRUE(Looks(conf, "conf_road_members", kHangUpButton, kHangUpRed));

    // carol takes part, the volumes come: one refresh
    const int refreshes = alice.LogCount("HandleInitConf Is Init Conf Info");
    ASSERT_TRUE(server.Cti().SetMemberState(serial, 3, 3));
    ASSERT_TRUE(server.Cti().PushVolume(serial, {{1, "3|9|15"}, {2, "12|6|0"}, {3, "8|8|8"}}));
    EXPECT_TRUE(alice.WaitUntil([&] { return alice.LogCount("HandleInitConf Is Init Conf Info") > refreshes; }, kWaitMs));
    EXPECT_TRUE(Looks(conf, "conf_road_all_in", kHangUpButton, kHangUpRed));
    EXPECT_EQ(alice.LogCount("HandleInitConf Is Init Conf Info"), refreshes + 1);

    // alice turns her camera on from the page: the video window with her preview, the button on
    alice.Click(conf, kCamera.x, kCamera.y, false);
    Window video = 0;
    ASSERT_TRUE(alice.WaitUntil([&] { return (video = alice.FindWindowOfRole(kVideoRole)) != 0; }, kWaitMs))
        << alice.LogLinesWith({"Conf", "Video", "video", "Sip"}) << sip.Log();
    EXPECT_TRUE(alice.WaitUntil([&] { return ShowsPicture(video, kBigVideo); }, kWaitMs))
        << alice.LogLinesWith({"Video", "video"});
    EXPECT_TRUE(Looks(video, "conf_road_preview", kBigVideo, kPictureOrange));
    EXPECT_TRUE(Looks(conf, "conf_road_camera_on", kCameraOn, kWhite));
    // she closes it (her preview is its only video): the camera stops, the window goes, the button is off
    alice.Click(video, kVideoClose.x, kVideoClose.y, false);
    EXPECT_TRUE(alice.WaitUntil([&] { return alice.FindWindowOfRole(kVideoRole) == 0; }, kWaitMs));
    EXPECT_TRUE(Looks(conf, "conf_road_camera_off", kHangUpButton, kHangUpRed));

    // carol's camera on: about a second later alice asks for her video, is granted a stream the SIP stack
    // cannot show (tip 4) and gives it back
    ASSERT_TRUE(server.Cti().SetMemberCamera(serial, 3, true));
    EXPECT_TRUE(alice.WaitUntil([&] { return VideoControls().size() >= 2; }, kWaitMs)) << alice.LogLinesWith({"Conf"});
    EXPECT_EQ(VideoControls(), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(alice.LogCount("RemoteVideoShow2 of 3 answered -101"), 1) << alice.LogLinesWith({"Conf"});
    // another refresh, and every automatic opening after it: nothing more asked while the camera stays on
    const int armed = alice.LogCount(kAutoOpenArmed);
    ASSERT_TRUE(server.Cti().SetMemberState(serial, 2, 3));
    EXPECT_TRUE(alice.WaitUntil([&] {
        return alice.LogCount(kAutoOpenArmed) > armed && alice.LogCount(kAutoOpenDue) == alice.LogCount(kAutoOpenArmed);
    }, kWaitMs)) << alice.LogLinesWith({"AutoOpen"});
    EXPECT_EQ(VideoControls(), (std::vector<std::string>{"1", "0"}));

    // alice mutes herself: the push shows her silenced
    alice.Click(conf, kMic.x, kMic.y, false);
    ASSERT_TRUE(alice.WaitUntil([&] {
        kxtest::CtiService::Conference now;
        return server.Cti().FindConference(serial, now) && now.members.size() > 1 && now.members[1].role == 0;
    }, kWaitMs)) << alice.LogLinesWith({"Conf", "conf"});
    EXPECT_TRUE(Looks(conf, "conf_road_muted", kHangUpButton, kHangUpRed));

    // the conference's group chat opens on its room
    alice.Click(conf, kGroup.x, kGroup.y, false);
    Window chat = 0;
    EXPECT_TRUE(alice.WaitUntil([&] { return (chat = alice.ChatWindow()) != 0; }, kWaitMs))
        << alice.LogLinesWith({"Conf", "Chat", "Group"});
    if (chat) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> settled;
        settled.Attach(alice.SteadyPicture(chat));
    }

    // she hangs up and confirms: her call ends, the window closes (once it is above the chat window)
    ASSERT_TRUE(alice.WaitUntil([&] { return Holds(conf, kHangUpButton, kHangUpRed); }, kWaitMs));
    alice.Click(conf, kHangUp.x, kHangUp.y, false);
    ASSERT_TRUE(PressYes("conf_road_hang_up_box"));
    EXPECT_TRUE(alice.WaitUntil([&] { return alice.FindWindowOfRole(kConfRole) == 0; }, kWaitMs));
    EXPECT_TRUE(alice.WaitUntil([&] { return alice.LogCount("Event:7") > 0 || alice.LogCount("Event:3") > 0; }, kWaitMs))
        << alice.LogLinesWith({"Call", "call"});

    // the first one ends as usual (no box); a second one is ended by the server because its chairman is busy
    ASSERT_TRUE(server.Cti().EndConference(serial, 2));
    ASSERT_FALSE(bob.WaitLine("conf-over " + std::to_string(serial) + "_", kWaitMs).empty()) << bob.Output();
    const int second = Create(bob, "Retro");
    ASSERT_NE(second, 0) << bob.Output();
    const Window again = Accept(std::string());
    ASSERT_NE(again, 0u) << alice.LogLinesWith({"Conf", "conf"});
    ASSERT_TRUE(server.Cti().EndConference(second, 6)) << alice.LogLinesWith({"Conf", "conf", "Gloox"}) << bob.Output();
    ASSERT_TRUE(PressYes("conf_road_chairman_busy_box")) << alice.LogLinesWith({"Conf", "conf"});
    EXPECT_TRUE(alice.WaitUntil([&] { return alice.FindWindowOfRole(kConfRole) == 0; }, kWaitMs))
        << alice.LogLinesWith({"Conf", "conf"});
}

}  // namespace
