// A call between two clients end to end: alice and bob, each the Kestrix program on the test's own X
// server, signed in to the test company server and registered with its registrar (kamailio) over UDP on
// 127.0.0.1, their microphones playing a tone (the SIP settings of config/AppConfig.ini). Alice opens the
// dial pad from the main page, types bob's number and calls: her window waits for his answer; bob's popup
// names her and he accepts: both call windows show the connected call and count its duration; alice hangs
// up and both windows close. Each step's window is compared with its reference (the duration's line
// blanked: it counts on).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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
        for (auto [client, name] : {std::pair{&alice, "alice"}, std::pair{&bob, "bob"}}) {
            ASSERT_TRUE(client->Prepare(true, &error, &server)) << error;
            std::ofstream(client->app / "config/AppConfig.ini", std::ios::app)
                << "[Qel]\nSipTransportType=0\nSipBindAddress=127.0.0.1\nSipPlayWav=" << (dir / "tone.wav")
                << "\nSipRecordWav=" << (dir / (std::string(name) + "-heard.wav")) << "\n";
        }
    }
    // The window as the screen shows it, raised above the other program's; the duration's line blanked
    // (`blank` rows from `blankTop`).
    SOUI::IBitmap* Shot(kxtest::ClientOnScreen& client, Window w, int blankTop = 0, int blank = 0) {
        client.Raise(w);
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(client.Picture(w));
        const POINT at = client.Origin(w);
        SOUI::IBitmap* shot = client.ScreenPicture(at.x, at.y, p ? p->Width() : 0, p ? p->Height() : 0);
        for (int y = blankTop; shot && y < blankTop + blank && y < shot->Height(); ++y)
            for (int x = 0; x < shot->Width(); ++x) shot->Pixels()[y * shot->Width() + x] = 0xFF000000;
        return shot;
    }
    // Once the window shows `colour` in `where` and has stopped changing, its picture matches the reference.
    ::testing::AssertionResult Looks(kxtest::ClientOnScreen& client, Window w, const std::string& reference, RECT where,
                                     std::uint32_t colour, int blankTop = 0, int blank = 0) {
        if (!client.WaitUntil([&] { return Holds(client, w, where, colour); }, kWaitMs))
            return ::testing::AssertionFailure() << reference << ": the window never showed what it waits for";
        SOUI::SAutoRefPtr<SOUI::IBitmap> steady;
        steady.Attach(client.SteadyPicture(w));
        return souitest::ComesToMatchReference(
            [&] { return Shot(client, w, blankTop, blank); }, "View/references/" + reference,
            [&](const std::function<bool()>& done, int ms) { return client.WaitUntil(done, ms); }, 15000 * win32::kTestWaitScale);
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

    // alice hangs up: both windows close
    alice.Raise(aliceCall);
    alice.Click(aliceCall, kHangUp.x, kHangUp.y, false);
    EXPECT_TRUE(alice.WaitUntil([&] { return alice.FindWindowOfRole(kCallRole) == 0; }, kWaitMs));
    EXPECT_TRUE(bob.WaitUntil([&] { return bob.FindWindowOfRole(kCallRole) == 0; }, kWaitMs))
        << bob.LogLinesWith({"Call", "call"});
}

}  // namespace
