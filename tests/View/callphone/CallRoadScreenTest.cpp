// A call between two clients end to end: alice and bob, each the Kestrix program on the test's own X
// server, signed in to the test company server and registered with its registrar (kamailio) over UDP on
// 127.0.0.1, their microphones playing a tone (the SIP settings of config/AppConfig.ini). Alice opens the
// dial pad from the main page, types bob's number and calls: her window waits for his answer; bob's popup
// names her and he accepts: both call windows show the connected call and count its duration; alice turns
// her camera on (the stack's static picture): her preview shows in her window, bob gets the toast and a
// second later her video in video mode; alice hangs up and both windows close, and each side's call,
// its party filled, is the first row of its main window's call list. Each step's window is compared
// with its reference (the duration's line, the videos and the calls' times blanked: they change).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "platform/soui/Render.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Login/ClientOnScreen.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/server/SipServer.h"

namespace {

constexpr int kWaitMs = 60000 * win32::kTestWaitScale;
constexpr const char* kDialRole = "DialWindowLayout";
constexpr const char* kCallRole = "CallingControlWindowLayout";
constexpr const char* kPopupRole = "CallNotificationWindowLayout";
constexpr const char* kPromptRole = "MessageBoxLayout";
constexpr POINT kPromptOk{312, 162};  // the hot-key prompt's button
constexpr POINT kDialButton{293, 120};  // beside the main page's search field
// the dial pad's keys and its call button
constexpr POINT kKey0{230, 475}, kKey2{230, 319}, kKey8{230, 423}, kCallButton{230, 534};
constexpr RECT kNumberField{120, 50, 340, 88};  // where the typed number shows, in the text colour
constexpr std::uint32_t kNumberColour = 0x1D2939;
constexpr POINT kAccept{200, 130};  // the popup's accept button
constexpr POINT kHangUp{320, 428};  // the call window's red button
// the call window's state line, which shows the connected call's duration in green (it counts on: blanked
// in the pictures), and its red hang-up button; the popup's red refuse button
constexpr RECT kDuration{250, 202, 390, 229};
constexpr int kDurationRows = 27;
constexpr std::uint32_t kDurationGreen = 0x6CE9A6;
constexpr RECT kHangUpButton{300, 410, 340, 446};
constexpr std::uint32_t kHangUpRed = 0xF04438;
constexpr RECT kPopupRefuse{20, 112, 100, 140};
constexpr std::uint32_t kPopupRed = 0xC00000;
constexpr const char* kRegistered = "OnSipRegEvent Code = 200";
// the connected window's camera button; the preview (bottom right) and, in video mode, the remote video
// (below the caption) as the call window places them; the static picture's orange
constexpr POINT kCamera{437, 342};
constexpr RECT kPreview{424, 291, 636, 411};
constexpr RECT kRemoteVideo{0, 38, 640, 415};
// the preview's middle (the picture's orange cross), where the remote video would show its lower right;
// the caption's name, white in video mode only
constexpr RECT kPreviewMiddle{515, 336, 545, 366};
constexpr RECT kVideoName{0, 0, 60, 30};
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kPictureOrange = 0xF8AD36;
constexpr const char* kRemoteVideoToast = "ShowToastTips 1";
// the main window's calls tab, its first row's line of time and duration
constexpr int kCallsTabFromBottom = 25;
constexpr int kTabBarHeight = 60;  // the main window's bottom tabs
constexpr RECT kFirstCallTime{60, 262, 320, 284};
constexpr RECT kFirstCallPicture{10, 220, 60, 300};
// the parties' pictures on the test company's file service
constexpr std::uint32_t kBobsLime = 0x00FF00, kAlicesRed = 0xFF0000;

class CallRoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        std::filesystem::create_directories(dir / "sip");
        ASSERT_TRUE(qelsiptest::WriteTone(dir / "tone.wav", 500, 5));
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(sip.Start(server.Certificate())) << sip.Error();
        server.Cti().SetSbcServer("127.0.0.1:" + std::to_string(sip.Port()));
        server.Cti().SetVideoEnabled(true);
        for (auto [client, name] : {std::pair{&alice, "alice"}, std::pair{&bob, "bob"}}) {
            ASSERT_TRUE(client->Prepare(true, &error, &server)) << error;
            std::ofstream(client->app / "config/AppConfig.ini", std::ios::app)
                << "[Qel]\nSipTransportType=0\nSipBindAddress=127.0.0.1\nSipPlayWav=" << (dir / "tone.wav")
                << "\nSipRecordWav=" << (dir / (std::string(name) + "-heard.wav")) << "\n";
        }
        // alice's camera: the stack's static picture
        std::filesystem::create_directories(alice.Accounts() / "alice#localhost");
        std::ofstream(alice.Accounts() / "alice#localhost" / "config.ini")
            << "[User_Profile]\r\nVideoDevice=StaticImage: Static picture\r\n";
    }
    // The window as the screen shows it, raised above the other program's; the duration's line blanked
    // (`blank` rows from `blankTop`).
    SOUI::IBitmap* Shot(kxtest::ClientOnScreen& client, Window w, int blankTop = 0, int blank = 0) {
        client.Raise(w);
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.Picture(w));
        const POINT at = client.Origin(w);
        const int width = p ? p->Width() : 0;
        return souitest::Blank(client.ScreenPicture(at.x, at.y, width, p ? p->Height() : 0), RECT{0, blankTop, width, blankTop + blank});
    }
    // Once the window shows `colour` in `where` and has stopped changing, its picture matches the reference.
    ::testing::AssertionResult Looks(kxtest::ClientOnScreen& client, Window w, const std::string& reference, RECT where,
                                     std::uint32_t colour, int blankTop = 0, int blank = 0) {
        return LooksBlanked(client, w, reference, where, colour, blankTop, blank, RECT{});
    }
    // The same with a rectangle that changes on its own (a video) blanked too; what waits for the
    // rectangle's own colour does not wait for the window to stop changing.
    ::testing::AssertionResult LooksBlanked(kxtest::ClientOnScreen& client, Window w, const std::string& reference,
                                            RECT where, std::uint32_t colour, int blankTop, int blank, RECT moving) {
        if (!client.WaitUntil([&] { return Holds(client, w, where, colour); }, kWaitMs))
            return ::testing::AssertionFailure() << reference << ": the window never showed what it waits for";
        const bool still = moving.right <= moving.left;
        if (still) {
            SOUI::SAutoRefPtr<SOUI::IBitmap> steady;
            steady.Attach(client.SteadyPicture(w));
        }
        return souitest::ComesToMatchReference(
            [&] { return souitest::Blank(Shot(client, w, blankTop, blank), moving); },
            "View/references/" + reference,
            [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 15000 * win32::kTestWaitScale);
    }
    // Whether the rectangle of the window shows the static picture: a good share of its orange. The last
    // picture looked at is left as <seen>.seen.png in the test-output folder.
    bool ShowsPicture(kxtest::ClientOnScreen& client, Window w, RECT rc, const std::string& seen) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(client, w));
        if (!shot) return false;
        SOUI::SaveBitmapPng(shot, souitest::OutputPath(seen + ".seen.png"));
        const int orange = souitest::CountColour(shot, rc, kPictureOrange, 50, 2);
        return orange > std::min(50, (rc.right - rc.left) * (rc.bottom - rc.top) / 20);
    }
    Window SignIn(kxtest::ClientOnScreen& client, const std::string& user) {
        if (!client.Start()) return 0;
        Window main = client.SignIn(user, user + "-secret", kWaitMs);
        if (!main) return 0;
        // her soft phone registered with the registrar
        if (!client.WaitUntil([&] { return client.LogCount(kRegistered) > 0; }, kWaitMs)) return 0;
        return main;
    }
    // Whether the dial pad's field shows a digit: more of the text colour than its caret has.
    bool NumberShown(kxtest::ClientOnScreen& client, Window pad) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(client, pad));
        if (!shot) return false;
        int dark = 0;
        for (int y = kNumberField.top; y < kNumberField.bottom && y < shot->Height(); ++y)
            for (int x = kNumberField.left; x < kNumberField.right && x < shot->Width(); ++x)
                dark += souitest::HoldsColour(shot, SOUI::MakeRect(x, y, x + 1, y + 1), kNumberColour, 40);
        return dark > 80;
    }
    // Whether the rectangle of the window as shown holds the colour.
    bool Holds(kxtest::ClientOnScreen& client, Window w, RECT rc, std::uint32_t rgb) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(client, w));
        return souitest::HoldsColour(shot, rc, rgb, 40);
    }

    souitest::Screen& screen = souitest::Screen::Get();
    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::SipServer sip{dir / "sip"};
    kxtest::ClientOnScreen alice, bob;
};

TEST_F(CallRoadScreenTest, AliceCallsBobFromTheDialPadHeAnswersAndSheHangsUp) {
    ASSERT_NE(SignIn(bob, "bob"), 0u) << bob.LogLinesWith({"Sip", "Login", "login"});
    const Window aliceMain = SignIn(alice, "alice");
    ASSERT_NE(aliceMain, 0u) << alice.LogLinesWith({"Sip", "Login", "login"});
    // bob's program holds the global hot keys of this display: alice's is told so in a prompt that
    // holds her windows until she closes it
    Window prompt = 0;
    if (alice.WaitUntil([&] { return (prompt = alice.FindWindowOfRole(kPromptRole)) != 0; }, 30000 * win32::kTestWaitScale)) {
        alice.Click(prompt, kPromptOk.x, kPromptOk.y, false);
        EXPECT_TRUE(alice.WaitUntil([&] { return alice.FindWindowOfRole(kPromptRole) == 0; }, kWaitMs));
    }

    // the dial pad from the main page (a click the page took before it was ready is given again)
    Window pad = 0;
    for (int attempt = 0; attempt < 5 && !pad; ++attempt) {
        alice.Raise(aliceMain);  // above bob's, which lies in the same place
        alice.Click(aliceMain, kDialButton.x, kDialButton.y, false);
        alice.WaitUntil([&] { return (pad = alice.FindWindowOfRole(kDialRole)) != 0; }, 10000 * win32::kTestWaitScale);
    }
    ASSERT_NE(pad, 0u) << alice.LogTail();
    // bob's number typed on its keys: the first key again until the page takes it
    bool typed = false;
    for (int attempt = 0; attempt < 10 && !typed; ++attempt) {
        alice.Click(pad, kKey8.x, kKey8.y, false);
        typed = alice.WaitUntil([&] { return NumberShown(alice, pad); }, 3000 * win32::kTestWaitScale);
    }
    ASSERT_TRUE(typed) << alice.LogTail();
    for (POINT key : {kKey0, kKey0, kKey2}) alice.Click(pad, key.x, key.y);
    EXPECT_TRUE(Looks(alice, pad, "call_road_dial_pad", kNumberField, kNumberColour));

    // her call: the window waits for bob's answer while his popup names her
    alice.Click(pad, kCallButton.x, kCallButton.y, false);
    Window aliceCall = 0, popup = 0;
    ASSERT_TRUE(alice.WaitUntil([&] { return (aliceCall = alice.FindWindowOfRole(kCallRole)) != 0; }, kWaitMs))
        << alice.LogLinesWith({"Call", "call"});
    ASSERT_TRUE(bob.WaitUntil([&] { return (popup = bob.FindWindowOfRole(kPopupRole)) != 0; }, kWaitMs))
        << bob.LogLinesWith({"Call", "call"}) << sip.Log();
    EXPECT_TRUE(Looks(bob, popup, "call_road_popup", kPopupRefuse, kPopupRed));
    EXPECT_TRUE(Looks(alice, aliceCall, "call_road_awaiting", kHangUpButton, kHangUpRed));

    // he accepts: his call window opens, both show the connected call and count its duration
    bob.Click(popup, kAccept.x, kAccept.y, false);
    Window bobCall = 0;
    ASSERT_TRUE(bob.WaitUntil([&] { return (bobCall = bob.FindWindowOfRole(kCallRole)) != 0; }, kWaitMs))
        << bob.LogLinesWith({"Call", "call"});
    EXPECT_TRUE(bob.WaitUntil([&] { return bob.FindWindowOfRole(kPopupRole) == 0; }, kWaitMs));
    EXPECT_TRUE(Looks(bob, bobCall, "call_road_bob_connected", kDuration, kDurationGreen, kDuration.top, kDurationRows));
    EXPECT_TRUE(Looks(alice, aliceCall, "call_road_alice_connected", kDuration, kDurationGreen, kDuration.top, kDurationRows));
    for (auto [client, w] : {std::pair{&alice, aliceCall}, std::pair{&bob, bobCall}}) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> first;
        first.Attach(Shot(*client, w));
        EXPECT_TRUE(client->WaitUntil([&] {
            SOUI::SAutoRefPtr<SOUI::IBitmap> now;
            now.Attach(Shot(*client, w));
            return !kxtest::ClientOnScreen::Same(now, first);
        }, 5000 * win32::kTestWaitScale)) << "the duration counts on";
    }

    // alice turns her camera on: her preview in her window; bob gets the toast, then her video in video mode
    alice.Raise(aliceCall);
    alice.Click(aliceCall, kCamera.x, kCamera.y, false);
    EXPECT_TRUE(alice.WaitUntil([&] { return ShowsPicture(alice, aliceCall, kPreview, "alice_preview"); }, kWaitMs))
        << alice.LogLinesWith({"Call", "call", "Video", "video"});
    EXPECT_TRUE(bob.WaitUntil([&] { return bob.LogCount(kRemoteVideoToast) > 0; }, kWaitMs))
        << bob.LogLinesWith({"Call", "call", "Video", "video"});
    EXPECT_TRUE(bob.WaitUntil([&] { return ShowsPicture(bob, bobCall, kRemoteVideo, "bob_video"); }, kWaitMs))
        << bob.LogLinesWith({"Call", "call", "Video", "video"});
    EXPECT_TRUE(LooksBlanked(bob, bobCall, "call_road_bob_video", kHangUpButton, kHangUpRed, 0, 0, kRemoteVideo));
    // bob's agent answers with video of its own (the stack's picture): alice's window turns to video mode
    // too, her preview staying above his video
    EXPECT_TRUE(alice.WaitUntil([&] { return alice.LogCount(kRemoteVideoToast) > 0; }, kWaitMs));
    EXPECT_TRUE(alice.WaitUntil([&] { return Holds(alice, aliceCall, kVideoName, kWhite); }, kWaitMs));
    EXPECT_TRUE(alice.WaitUntil([&] { return ShowsPicture(alice, aliceCall, kPreviewMiddle, "alice_video"); }, kWaitMs))
        << "the preview under the remote video";
    EXPECT_TRUE(LooksBlanked(alice, aliceCall, "call_road_alice_video", kVideoName, kWhite, 0, 0, kRemoteVideo));

    // alice hangs up: both windows close
    alice.Raise(aliceCall);
    alice.Click(aliceCall, kHangUp.x, kHangUp.y, false);
    EXPECT_TRUE(alice.WaitUntil([&] { return alice.FindWindowOfRole(kCallRole) == 0; }, kWaitMs));
    EXPECT_TRUE(bob.WaitUntil([&] { return bob.FindWindowOfRole(kCallRole) == 0; }, kWaitMs))
        << bob.LogLinesWith({"Call", "call"});

    // each side's call heads its main window's call list, under the other's name and picture (the tab bar
    // blanked: its unread marks follow what else the test company has for each, which this road does not set)
    const Window bobMain = bob.FindWindowOfRole(kxtest::ClientOnScreen::kMainRole);
    for (auto [client, main, reference, picture] : {std::tuple{&alice, aliceMain, "call_road_alice_calls", kBobsLime},
                                                    std::tuple{&bob, bobMain, "call_road_bob_calls", kAlicesRed}}) {
        client->Raise(main);
        client->Click(main, client->Width(main) * 3 / 8, client->Height(main) - kCallsTabFromBottom, false);
        const POINT at = client->Origin(main);
        client->MoveTo(at.x + client->Width(main) + 40, at.y + 40);  // no tab's tip over the list
        const int tabBar = client->Height(main) - kTabBarHeight;
        EXPECT_TRUE(LooksBlanked(*client, main, reference, kFirstCallPicture, picture, tabBar, kTabBarHeight, kFirstCallTime))
            << client->LogTail();
    }
}

}  // namespace
