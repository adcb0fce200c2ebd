// The call detail window end to end: the Kestrix program signed in as alice on the test's own X server,
// registered with the test's registrar (kamailio) over UDP; bob as kx_file_peer --call registered there.
// bob calls her twice (she answers from the popup and hangs up) and once more, hanging up while it
// rings; a double click on his entry of the main window's call list opens his detail window (its rows'
// times and lengths blanked in the picture: they differ from run to run); its call button opens a call
// window to bob; deleting his records from the entry's menu closes the detail window. Conferences: bob
// books one with alice and holds another that the service ends; from alice's list the booked one's page
// opens with its number and password (its time line blanked); bob is its chairman, so it offers alice no
// cancel.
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
constexpr const char* kDetailRole = "calllistwindow";
constexpr const char* kCallRole = "CallingControlWindowLayout";
constexpr const char* kPopupRole = "CallNotificationWindowLayout";
constexpr POINT kAccept{200, 130};   // the popup's accept button
constexpr POINT kHangUp{320, 428};   // the call window's red button
constexpr int kCallsTabX = 120;      // the main page's tab bar, 25 px above the window's bottom
constexpr POINT kFirstEntry{150, 262};  // the call list's first entry, below the number field
constexpr POINT kFirstRowCall{413, 232};  // the detail window's first row's call button
constexpr std::uint32_t kCallGreen = 0x12B76A;
constexpr POINT kMenuDelete{40, 106};  // the entry menu's last item ("delete records"), from the pointer
// the detail window's rows: title and time lines; the time lines blanked
constexpr int kRowsTop = 218, kRowHeight = 55, kTimeLineTop = 228, kTimeLineRows = 18;
constexpr const char* kRecordRole = "ConfRecordWindowLayout";
constexpr std::uint32_t kTextColour = 0x1D2939;
constexpr RECT kPageTimeLine{30, 84, 400, 102};  // a conference page's time line

class CallDetailRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::filesystem::create_directories(dir / "sip");
        std::filesystem::create_directories(logs);
        ASSERT_TRUE(qelsiptest::WriteTone(dir / "play.wav", 500, 10));
        ASSERT_TRUE(qelsiptest::WriteTone(dir / "tone.wav", 500, 5));
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(sip.Start(server.Certificate())) << sip.Error();
        server.Cti().SetSbcServer("127.0.0.1:" + std::to_string(sip.Port()));
        ASSERT_TRUE(client.Prepare(true, &error, &server)) << error;
        std::ofstream(client.app / "config/AppConfig.ini", std::ios::app)
            << "[Qel]\nSipTransportType=0\nSipBindAddress=127.0.0.1\nSipPlayWav=" << (dir / "tone.wav")
            << "\nSipRecordWav=" << (dir / "alice-heard.wav") << "\n";
    }
    int Height(Window w) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.Picture(w));
        return p ? p->Height() : 0;
    }
    // The detail window with its rows' time lines blanked.
    SOUI::IBitmap* DetailShot(Window w, int rows) {
        client.Raise(w);  // above the main window, which lies in the same place
        SOUI::IBitmap* shot = client.WindowShot(w);
        for (int row = 0; row < rows; ++row) {
            const int top = kTimeLineTop + row * kRowHeight;
            souitest::Blank(shot, RECT{20, top, 380, top + kTimeLineRows});
        }
        return shot;
    }
    // bob calls; alice answers from the popup and hangs up once connected, or (`answer` false) bob ends it
    // while it rings.
    void BobCalls(FilePeerDriver& bob, bool answer, int nth) {
        bob.Command("call-out\t8001");
        Window popup = 0;
        ASSERT_TRUE(client.WaitUntil([&] { return (popup = client.FindWindowOfRole(kPopupRole)) != 0; }, kWaitMs))
            << client.LogLinesWith({"Call", "call"}) << bob.Output();
        if (!answer) {
            bob.Command("call-end");
            ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kPopupRole) == 0; }, kWaitMs));
            ASSERT_FALSE(bob.WaitLine("finished ", kWaitMs, nth).empty()) << bob.Output();
            return;
        }
        client.Click(popup, kAccept.x, kAccept.y, false);
        Window call = 0;
        ASSERT_TRUE(client.WaitUntil([&] { return (call = client.FindWindowOfRole(kCallRole)) != 0; }, kWaitMs))
            << client.LogLinesWith({"Call", "call"});
        ASSERT_FALSE(bob.WaitLine("event 4 ", kWaitMs, nth).empty()) << bob.Output();
        client.Raise(call);
        client.Click(call, kHangUp.x, kHangUp.y, false);
        ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kCallRole) == 0; }, kWaitMs));
        ASSERT_FALSE(bob.WaitLine("finished ", kWaitMs, nth).empty()) << bob.Output();
    }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    std::string logs = dir / "logs";
    kxtest::TestServer server{dir.path()};
    kxtest::SipServer sip{dir / "sip"};
    kxtest::ClientOnScreen client;
};

TEST_F(CallDetailRoadScreenTest, BobsEntryOpensHisCallsWhichCallHimAndDeletingThemClosesTheWindow) {
    FilePeerDriver bob;
    std::string error;
    std::filesystem::create_directories(dir / "home-bob");
    ASSERT_TRUE(bob.Start(KX_FILE_PEER, "bob", server, logs, &error,
                          {"--call", dir.path(), "--call-transport", "0", "--home", dir / "home-bob"}))
        << error;
    ASSERT_FALSE(bob.WaitLine("reg 200 ", kWaitMs).empty()) << bob.Output() << sip.Log();
    ASSERT_TRUE(client.Start());
    Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    ASSERT_TRUE(client.WaitUntil([&] { return client.Log().find("OnSipRegEvent Code = 200") != std::string::npos; }, kWaitMs))
        << client.LogLinesWith({"Call", "Sip", "SIP", "sip"});

    BobCalls(bob, true, 1);
    BobCalls(bob, true, 2);
    BobCalls(bob, false, 3);

    // the calls tab; bob's entry, double clicked: his detail window with the three calls
    client.Raise(main);
    client.Click(main, kCallsTabX, Height(main) - 25);
    client.DoubleClick(main, kFirstEntry.x, kFirstEntry.y);
    Window detail = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (detail = client.FindWindowOfRole(kDetailRole)) != 0; }, kWaitMs))
        << client.LogTail();
    const POINT corner = client.Origin(detail);
    client.MoveTo(corner.x + 440, corner.y + 100);  // no row under the pointer
    // drawn once its page has its rows: their green call buttons
    ASSERT_TRUE(client.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.Picture(detail));
        return souitest::HoldsColour(shot, SOUI::MakeRect(380, 200, 450, 400), kCallGreen, 40);
    }, kWaitMs)) << client.LogTail();
    EXPECT_TRUE(souitest::ComesToMatchReference(
        [&] { return DetailShot(detail, 3); }, "View/references/call_detail_road",
        [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 20000 * win32::kTestWaitScale));

    // its first row's call button: a call window to bob
    client.Raise(detail);
    client.Click(detail, kFirstRowCall.x, kFirstRowCall.y, false);
    Window call = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (call = client.FindWindowOfRole(kCallRole)) != 0; }, kWaitMs))
        << client.LogLinesWith({"Call", "call"});
    EXPECT_FALSE(bob.WaitLine("event 1 ", kWaitMs).empty()) << bob.Output();
    client.Raise(call);
    client.Click(call, kHangUp.x, kHangUp.y, false);
    ASSERT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kCallRole) == 0; }, kWaitMs));

    // his records deleted from the entry's menu: the detail window closes
    client.Raise(main);
    client.RightClick(main, kFirstEntry.x, kFirstEntry.y);
    const POINT mainCorner = client.Origin(main);
    client.WaitUntil([] { return false; }, 1000);
    EXPECT_TRUE(souitest::ComesToMatchReference(
        [&] { return client.ScreenPicture(mainCorner.x + kFirstEntry.x, mainCorner.y + kFirstEntry.y, 220, 200); },
        "View/references/call_detail_road_menu",
        [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 20000 * win32::kTestWaitScale));
    client.ClickAt(mainCorner.x + kFirstEntry.x + kMenuDelete.x, mainCorner.y + kFirstEntry.y + kMenuDelete.y);
    EXPECT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kDetailRole) == 0; }, kWaitMs)) << client.LogTail();
    bob.Stop();
}

TEST_F(CallDetailRoadScreenTest, ABookedConferenceOfBobsOpensItsPageFromAlicesList) {
    FilePeerDriver bob;
    std::string error;
    std::filesystem::create_directories(dir / "home-bob");
    ASSERT_TRUE(bob.Start(KX_FILE_PEER, "bob", server, logs, &error,
                          {"--call", dir.path(), "--call-transport", "0", "--home", dir / "home-bob"}))
        << error;
    ASSERT_TRUE(client.Start());
    Window main = client.SignIn("alice", "alice-secret", kWaitMs);
    ASSERT_NE(main, 0u) << client.LogTail();
    // bob books one, then holds and ends another: its end has alice's list read again, the booked one in it
    bob.Command("conf-create\t5\tplanning\talice,bob\t90");
    const std::vector<std::string> booked = bob.WaitLine("conf-created ", kWaitMs);
    ASSERT_EQ(booked.size(), 5u) << bob.Output();
    bob.Command("conf-create\t0\tweekly\tbob,alice");
    const std::vector<std::string> held = bob.WaitLine("conf-created ", kWaitMs, 2);
    ASSERT_EQ(held.size(), 5u) << bob.Output();
    // (the service ends it: bob's controller knows a conference only from its call or his list)
    ASSERT_TRUE(server.Cti().EndConference(std::stoi(held[2]), 2));
    ASSERT_FALSE(bob.WaitLine("conf-over " + held[2] + "_", kWaitMs).empty()) << bob.Output();

    // the meetings of the calls tab: the booked one first
    client.Raise(main);
    client.Click(main, kCallsTabX, Height(main) - 25);
    client.WaitUntil([] { return false; }, 1000);  // the list drawn
    client.DoubleClick(main, kFirstEntry.x, kFirstEntry.y);
    Window page = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (page = client.FindWindowOfRole(kRecordRole)) != 0; }, kWaitMs))
        << client.LogLinesWith({"ConfRecord", "MainConf"});
    auto pageShot = [&](Window w) {
        client.Raise(w);  // above the main window, which lies in the same place
        return souitest::Blank(client.WindowShot(w), kPageTimeLine);
    };
    // drawn once its page is filled: the subject in the text colour, on the window raised above the main window
    ASSERT_TRUE(client.WaitUntil([&] {
        client.Raise(page);
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.WindowShot(page));
        return souitest::HoldsColour(shot, SOUI::MakeRect(36, 58, 300, 80), kTextColour, 30);
    }, kWaitMs)) << client.LogLinesWith({"ConfRecord", "MainConf"});
    EXPECT_TRUE(souitest::ComesToMatchReference(
        [&] { return pageShot(page); }, "View/references/conf_road_booked",
        [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 20000 * win32::kTestWaitScale));

    bob.Stop();
}

}  // namespace
