// A call between two clients end to end: alice and bob, each the Kestrix program on the test's own X
// server, signed in to the test company server and registered with its registrar (kamailio) over UDP on
// 127.0.0.1, their microphones playing a tone (the SIP settings of config/AppConfig.ini). Alice opens the
// dial pad from the main page, types bob's number and calls: her window waits for his answer; bob's popup
// names her and he accepts: both call windows show the connected call and count its duration; alice records
// the call through the call service; alice turns her camera on (the stack's static picture): her preview shows in her window, bob gets the toast and a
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
// last: Xlib's macros
#include "tests/platform/soui/XtestInput.h"
#include "tests/support/Compositor.h"
#include "tests/support/StandInWindows.h"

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
constexpr POINT kHangUp{320, 435};  // the call window's red button
// the call window's state line, which shows the connected call's duration in green (it counts on: blanked
// in the pictures), and its red hang-up button; the popup's red refuse button
constexpr RECT kDuration{250, 170, 390, 196};
constexpr int kDurationRows = 26;
constexpr std::uint32_t kDurationGreen = 0x6CE9A6;
constexpr RECT kHangUpButton{300, 417, 340, 453};
constexpr std::uint32_t kHangUpRed = 0xF04438;
constexpr RECT kPopupRefuse{20, 112, 100, 140};
constexpr std::uint32_t kPopupRed = 0xC00000;
constexpr const char* kRegistered = "OnSipRegEvent Code = 200";
// the connected window's record button, and a point of its face (white when it is on)
constexpr POINT kRecord{240, 362}, kRecordFace{226, 362};
// the connected window's camera button; the preview (bottom right) and, in video mode, the remote video
// (below the caption) as the call window places them; the static picture's orange
constexpr POINT kCamera{320, 362};
constexpr RECT kPreview{424, 291, 636, 411};
constexpr RECT kRemoteVideo{0, 38, 640, 415};
// the preview's middle (the picture's orange cross), where the remote video would show its lower right;
// the caption's name, white in video mode only
constexpr RECT kPreviewMiddle{515, 336, 545, 366};
constexpr RECT kVideoName{0, 0, 60, 30};
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kPictureOrange = 0xF8AD36;
constexpr const char* kRemoteVideoToast = "ShowToastTips 1";
// the caption's video close button; the page's share button; the window chooser and the drawing overlay
constexpr POINT kVideoClose{625, 15};
constexpr POINT kShare{399, 362};
constexpr const char* kChooserRole = "TaskbarListWindow";
constexpr const char* kOverlayRole = "DrawAreaWindow";
// the window alice shares: a pattern of two halves, clear of the call windows and the chooser
constexpr RECT kPattern{860, 20, 1260, 260};
constexpr std::uint32_t kMagenta = 0xE020E0, kCyan = 0x20E0E0;
constexpr std::uint32_t kPenRed = 0xF04438;  // the overlay's pen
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
        sip.NameCalls();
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
    // Bob and alice signed in and registered, her hot-key prompt closed: her main window (0 on failure).
    Window BothSignedIn() {
        if (!SignIn(bob, "bob")) {
            ADD_FAILURE() << bob.LogLinesWith({"Sip", "Login", "login"});
            return 0;
        }
        const Window aliceMain = SignIn(alice, "alice");
        if (!aliceMain) {
            ADD_FAILURE() << alice.LogLinesWith({"Sip", "Login", "login"});
            return 0;
        }
        // bob's program holds the global hot keys of this display: alice's is told so in a prompt that
        // holds her windows until she closes it
        Window prompt = 0;
        if (alice.WaitUntil([&] { return (prompt = alice.FindWindowOfRole(kPromptRole)) != 0; }, 30000 * win32::kTestWaitScale)) {
            alice.Click(prompt, kPromptOk.x, kPromptOk.y, false);
            EXPECT_TRUE(alice.WaitUntil([&] { return alice.FindWindowOfRole(kPromptRole) == 0; }, kWaitMs));
        }
        return aliceMain;
    }
    // The dial pad from alice's main page with bob's number typed on its keys (0 on failure).
    Window DialPadWithBobsNumber(Window aliceMain) {
        // a click the page took before it was ready is given again
        Window pad = 0;
        for (int attempt = 0; attempt < 5 && !pad; ++attempt) {
            alice.Raise(aliceMain);  // above bob's, which lies in the same place
            alice.Click(aliceMain, kDialButton.x, kDialButton.y, false);
            alice.WaitUntil([&] { return (pad = alice.FindWindowOfRole(kDialRole)) != 0; }, 10000 * win32::kTestWaitScale);
        }
        if (!pad) return 0;
        // the first key again until the page takes it
        bool typed = false;
        for (int attempt = 0; attempt < 10 && !typed; ++attempt) {
            alice.Click(pad, kKey8.x, kKey8.y, false);
            typed = alice.WaitUntil([&] { return NumberShown(alice, pad); }, 3000 * win32::kTestWaitScale);
        }
        if (!typed) return 0;
        for (POINT key : {kKey0, kKey0, kKey2}) alice.Click(pad, key.x, key.y);
        return pad;
    }
    // Alice calls bob from the dial pad and he accepts from his popup: both call windows (false on failure).
    bool Connected(Window aliceMain, Window& aliceCall, Window& bobCall) {
        const Window pad = DialPadWithBobsNumber(aliceMain);
        if (!pad) return false;
        alice.Click(pad, kCallButton.x, kCallButton.y, false);
        Window popup = 0;
        if (!alice.WaitUntil([&] { return (aliceCall = alice.FindWindowOfRole(kCallRole)) != 0; }, kWaitMs) ||
            !bob.WaitUntil([&] { return (popup = bob.FindWindowOfRole(kPopupRole)) != 0; }, kWaitMs))
            return false;
        // the accept again while the popup stays (a press the popup took before it was drawn)
        for (int attempt = 0; attempt < 5 && !bobCall; ++attempt) {
            bob.Click(popup, kAccept.x, kAccept.y, false);
            bob.WaitUntil([&] { return (bobCall = bob.FindWindowOfRole(kCallRole)) != 0; }, 10000 * win32::kTestWaitScale);
        }
        return bobCall && alice.WaitUntil([&] { return Holds(alice, aliceCall, kDuration, kDurationGreen); }, kWaitMs);
    }
    // Where the chooser shows the pattern's own picture: the middle of the 40-pixel square of its
    // picture with the most magenta (the whole screen's picture shows the pattern too, smaller).
    bool PatternCard(kxtest::ClientOnScreen& client, Window chooser, POINT& at) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.WindowShot(chooser));
        if (!shot) return false;
        int best = 0;
        for (int y = 0; y + 40 <= shot->Height(); y += 40)
            for (int x = 0; x + 40 <= shot->Width(); x += 40) {
                const int magenta = souitest::CountColour(shot, RECT{x, y, x + 40, y + 40}, kMagenta, 50, 1);
                if (magenta > best) {
                    best = magenta;
                    at = POINT{x + 20, y + 20};
                }
            }
        return best > 1200;
    }
    // Whether the rectangle shows the pattern: mostly magenta in its left half, cyan in its right.
    bool ShowsPattern(kxtest::ClientOnScreen& client, Window w, RECT rc, const std::string& seen) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Shot(client, w));
        if (!shot) return false;
        SOUI::SaveBitmapPng(shot, seen + ".seen.png");
        const int middle = (rc.left + rc.right) / 2, quarter = (rc.right - rc.left) / 4;
        const RECT left{rc.left + quarter / 4, rc.top + 10, middle - quarter / 4, rc.bottom - 10};
        const RECT right{middle + quarter / 4, rc.top + 10, rc.right - quarter / 4, rc.bottom - 10};
        const int area = (left.right - left.left) * (left.bottom - left.top) / 4;  // every second pixel each way
        return souitest::CountColour(shot, left, kMagenta, 60, 2) > area * 6 / 10 &&
               souitest::CountColour(shot, right, kCyan, 60, 2) > area * 6 / 10;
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
    const Window aliceMain = BothSignedIn();
    ASSERT_NE(aliceMain, 0u);
    const Window pad = DialPadWithBobsNumber(aliceMain);
    ASSERT_NE(pad, 0u) << alice.LogTail();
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

    // alice records the call: the call service is asked by the call's id (its answer named it), and the
    // button stays on
    alice.Raise(aliceCall);
    alice.Click(aliceCall, kRecord.x, kRecord.y, false);
    ASSERT_TRUE(alice.WaitUntil([&] { return alice.LogCount("call record start: status ") > 0; }, kWaitMs))
        << alice.LogLinesWith({"Call", "call"});
    EXPECT_EQ(alice.LogCount("call record start: status 0"), 1) << alice.LogLinesWith({"call record"});
    const std::vector<kxtest::CtiService::Request> asked = server.Cti().Requests();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().op, "startCallRecord");
    EXPECT_FALSE(asked.back().callId.empty());
    EXPECT_TRUE(alice.WaitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> button;
        button.Attach(Shot(alice, aliceCall));
        return button && (button->Pixels()[kRecordFace.y * button->Width() + kRecordFace.x] & 0xFFFFFF) == 0xFFFFFF;
    }, kWaitMs)) << "the record button is not on";

    // alice turns her camera on: her preview in her window; bob gets the toast, then her video in video mode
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

// Alice shares a window in her call with bob, her camera on: the chooser from her call window's share
// button lists it with its picture; her choice goes on the call's video in place of her camera, so bob's
// window shows it (a known pattern, magenta on the left, cyan on the right, compared with his decoded
// picture); her drawing overlay lies over the window and takes a stroke; her stop brings her camera back
// to bob and to her preview. A compositing manager runs, as on a desktop: the overlay is translucent.
TEST_F(CallRoadScreenTest, AliceSharesAWindowBobSeesItSheDrawsOnItAndHerCameraComesBack) {
    kxtest::Compositor compositor;
    ASSERT_TRUE(compositor.Start(screen.Name()));
    kxtest::StandInWindows x;
    souitest::XtestInput input(screen.Name());
    ASSERT_TRUE(x.Ok() && input.Ok());
    const Window aliceMain = BothSignedIn();
    ASSERT_NE(aliceMain, 0u);
    Window aliceCall = 0, bobCall = 0;
    ASSERT_TRUE(Connected(aliceMain, aliceCall, bobCall)) << alice.LogLinesWith({"Call", "call"})
                                                          << bob.LogLinesWith({"Call", "call"});

    // her camera on: bob sees the static picture; his video turns her window to video mode, which she
    // leaves for her buttons
    alice.Raise(aliceCall);
    alice.Click(aliceCall, kCamera.x, kCamera.y, false);
    ASSERT_TRUE(bob.WaitUntil([&] { return ShowsPicture(bob, bobCall, kRemoteVideo, "bob_camera"); }, kWaitMs))
        << bob.LogLinesWith({"Call", "call", "Video", "video"});
    ASSERT_TRUE(alice.WaitUntil([&] { return Holds(alice, aliceCall, kVideoName, kWhite); }, kWaitMs));
    alice.Click(aliceCall, kVideoClose.x, kVideoClose.y, false);
    ASSERT_TRUE(alice.WaitUntil([&] { return !Holds(alice, aliceCall, kVideoName, kWhite); }, kWaitMs));

    // the window to share, of a program that runs (this test)
    const Window pattern = x.Ordinary(kPattern.left, kPattern.top, kPattern.right - kPattern.left,
                                      kPattern.bottom - kPattern.top, kMagenta, "Pattern", static_cast<long>(::getpid()));
    const Window half = x.Create(0, 0, (kPattern.right - kPattern.left) / 2, kPattern.bottom - kPattern.top, kCyan);
    XReparentWindow(x.Get(), half, pattern, (kPattern.right - kPattern.left) / 2, 0);
    XMapWindow(x.Get(), half);
    x.Map(pattern);

    // the chooser from her share button: a click on the pattern's picture shares it
    alice.Raise(aliceCall);
    alice.Click(aliceCall, kShare.x, kShare.y, false);
    Window chooser = 0;
    ASSERT_TRUE(alice.WaitUntil([&] { return (chooser = alice.FindWindowOfRole(kChooserRole)) != 0; }, kWaitMs))
        << alice.LogTail();
    POINT card{};
    ASSERT_TRUE(alice.WaitUntil([&] { return PatternCard(alice, chooser, card); }, kWaitMs)) << "the pattern's picture";
    alice.Click(chooser, card.x, card.y, false);
    EXPECT_TRUE(alice.WaitUntil([&] { return alice.FindWindowOfRole(kChooserRole) == 0; }, kWaitMs));
    EXPECT_TRUE(bob.WaitUntil([&] { return ShowsPattern(bob, bobCall, kRemoteVideo, "bob_share"); }, kWaitMs))
        << bob.LogLinesWith({"Call", "call", "Video", "video"}) << alice.LogLinesWith({"Call", "call", "Share", "share"});
    EXPECT_TRUE(alice.WaitUntil([&] { return ShowsPattern(alice, aliceCall, kPreview, "alice_share"); }, kWaitMs))
        << "her preview shows what goes";

    // her overlay over the window: a stroke across it in its pen's red
    Window overlay = 0;
    ASSERT_TRUE(alice.WaitUntil([&] { return (overlay = alice.FindWindowOfRole(kOverlayRole)) != 0; }, kWaitMs));
    const POINT at = alice.Origin(overlay);
    EXPECT_EQ(at.x, kPattern.left - 10);
    EXPECT_EQ(at.y, kPattern.top - 10);
    const RECT stroke{kPattern.left + 60, kPattern.top + 120, kPattern.right - 60, kPattern.top + 180};
    auto drawn = [&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(alice.ScreenPicture(stroke.left, stroke.top, stroke.right - stroke.left, stroke.bottom - stroke.top));
        return shot && souitest::CountColour(shot, RECT{0, 0, stroke.right - stroke.left, stroke.bottom - stroke.top},
                                             kPenRed, 40, 1) > 100;
    };
    // drawn again while the page was still loading when the pointer came
    for (int attempt = 0; attempt < 5 && !drawn(); ++attempt) {
        input.MoveTo(stroke.left, stroke.top);
        input.Button(1, true);
        for (int i = 1; i <= 10; ++i)
            input.MoveTo(stroke.left + (stroke.right - stroke.left) * i / 10, stroke.top + (stroke.bottom - stroke.top) * i / 10);
        input.Button(1, false);
        alice.WaitUntil(drawn, 3000 * win32::kTestWaitScale);
    }
    EXPECT_TRUE(drawn()) << alice.LogTail();
    // the overlay as the screen shows it: the window through it, its frame, tool bar and the stroke
    const int width = kPattern.right - kPattern.left + 20, height = kPattern.bottom - kPattern.top + 20;
    EXPECT_TRUE(souitest::ComesToMatchReference(
        [&] { return alice.ScreenPicture(at.x, at.y, width, height); }, "View/references/call_road_share_overlay",
        [&](const std::function<bool()>& done, int ms) { return alice.WaitUntil(done, ms); }, 15000 * win32::kTestWaitScale));

    // she stops from her share button: the overlay goes, her camera comes back to bob and to her preview
    alice.Raise(aliceCall);
    alice.Click(aliceCall, kShare.x, kShare.y, false);
    EXPECT_TRUE(alice.WaitUntil([&] { return alice.FindWindowOfRole(kOverlayRole) == 0; }, kWaitMs));
    EXPECT_TRUE(bob.WaitUntil([&] { return ShowsPicture(bob, bobCall, kRemoteVideo, "bob_camera_back"); }, kWaitMs))
        << bob.LogLinesWith({"Call", "call", "Video", "video"});
    EXPECT_TRUE(alice.WaitUntil([&] { return ShowsPicture(alice, aliceCall, kPreview, "alice_camera_back"); }, kWaitMs));

    alice.Click(aliceCall, kHangUp.x, kHangUp.y, false);
    EXPECT_TRUE(bob.WaitUntil([&] { return bob.FindWindowOfRole(kCallRole) == 0; }, kWaitMs));
}

}  // namespace
