// scripts/run's demo as a person walks it, by XTEST: alice starts a conference with bob from the add
// menu's picker ("立即开会"): her conference window opens at once, the conference service calls bob (his
// demo peer rings and answers) and his answer shows in her window; her own call outlives the media
// time-out; the window's hang-up button lies inside it. She hangs up only her own call from the close
// question: her window closes and the service tells her out; the calls tab's conference opens it again,
// where "通过电脑加入" has her called and taking part once more while bob's call goes on; she ends the
// conference from the close question. Then the title bar's more button ("≡") shows its menu, and its
// entries open the theme window, the update window and the settings.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <string>

#include "tests/View/Main/MainOnScreen.h"
#include "tests/View/SelectView/PickerOnScreen.h"
#include "tests/View/Main/DemoRun.h"

namespace {

using kxtest::MainOnScreen;
using kxtest::PickerOnScreen;

constexpr const char* kConfRole = "ConfWindowLayout";
constexpr const char* kBoxRole = "MessageBoxLayout";
// The conference window's hang-up button: its red.
constexpr std::uint32_t kHangUpRed = 0xF04438;
// In the main window: the calls tab (25 px above the bottom), the first entry of its conference list; in the
// conference window: "通过电脑加入" of the band that tells she is no longer in.
constexpr int kCallsTabX = 120;
constexpr POINT kFirstEntry{150, 262}, kJoinByComputer{337, 73};
constexpr RECT kJoinBand{300, 62, 374, 84};
constexpr std::uint32_t kLinkBlue = 0x7CB3FF;

class DemoConferenceRoadScreenTest : public kxtest::DemoRun {
protected:
    // The serial number of the conference the client created last (its log), empty when none.
    std::string CreatedSerial() {
        const std::string log = ClientLog(), mark = "CreateConfAck:Success id=";
        const std::size_t at = log.rfind(mark);
        if (at == std::string::npos) return std::string();
        const std::size_t from = at + mark.size();
        return log.substr(from, log.find(' ', from) - from);
    }
    // The x of the right-most red of the hang-up button in the window as the screen shows it (its page is a
    // window of its own); -1 when none.
    int HangUpRight(Window w) {
        client.Raise(w);
        SOUI::SAutoRefPtr<SOUI::IBitmap> own, shot;
        own.Attach(client.SteadyPicture(w));
        if (!own) return -1;
        const POINT at = client.Origin(w);
        shot.Attach(client.ScreenPicture(at.x, at.y, own->Width(), own->Height()));
        if (!shot) return -1;
        for (int x = shot->Width() - 1; x >= 0; --x)
            if (souitest::HoldsColour(shot, RECT{x, shot->Height() * 3 / 4, x + 1, shot->Height()}, kHangUpRed, 40)) return x;
        return -1;
    }
    // Whether the window as the screen shows it holds the colour in `area`.
    bool Shows(Window w, RECT area, std::uint32_t colour) {
        const POINT at = client.Origin(w);
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.ScreenPicture(at.x + area.left, at.y + area.top, area.right - area.left, area.bottom - area.top));
        return shot && souitest::HoldsColour(shot, RECT{0, 0, shot->Width(), shot->Height()}, colour, 40);
    }
    // The window as the screen shows it, into the test output folder (to be looked at).
    void Keep(Window w, const std::string& name) {
        client.Raise(w);
        SOUI::SAutoRefPtr<SOUI::IBitmap> own, shot;
        own.Attach(client.SteadyPicture(w));
        const POINT at = client.Origin(w);
        shot.Attach(client.ScreenPicture(at.x, at.y, client.Width(w), client.Height(w)));
        if (shot) SOUI::SaveBitmapPng(shot, souitest::OutputPath(name + ".png"));
    }
    // The more menu's entry `downs` steps down picked; the window of `role` shows.
    Window FromMoreMenu(Window main, int downs, const char* role) {
        if (!MainOnScreen::FromMoreMenu(client, main, downs, kWaitMs)) return 0;
        Window opened = 0;
        client.WaitUntil([&] { return (opened = client.FindWindowOfRole(role)) != 0; }, kWaitMs);
        return opened;
    }
};

TEST_F(DemoConferenceRoadScreenTest, AConferenceWithBobAndTheMoreMenu) {
    const Window main = Start();
    ASSERT_NE(main, 0u) << Facts();
    client.app = RunDir() / "app";  // the picker's helpers read the client's log there
    ASSERT_TRUE(WaitForPeers()) << Facts();
    ASSERT_TRUE(client.WaitUntil([&] { return LogCount("OnSipRegEvent Code = 200") > 0; }, kWaitMs)) << Facts();

    // ---- the conference: the add menu's entry, bob found and chosen, started at once
    const int filled = LogCount("picker page filled: ");
    ASSERT_TRUE(MainOnScreen::FromAddMenu(client, main, MainOnScreen::kConference, kWaitMs, PickerOnScreen::kRole));
    const Window picker = PickerOnScreen::Wait(client, filled, kWaitMs);
    ASSERT_NE(picker, 0u) << Facts();
    ASSERT_TRUE(PickerOnScreen::ChooseFound(client, picker, "baobo", kWaitMs, true));
    ASSERT_TRUE(PickerOnScreen::Confirm(client, picker, PickerOnScreen::kConfOk, kWaitMs)) << Facts();
    ASSERT_TRUE(client.WaitUntil([&] { return !CreatedSerial().empty(); }, kWaitMs)) << Facts();
    const std::string serial = CreatedSerial();
    // its window opens without anything more
    Window conf = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (conf = client.FindWindowOfRole(kConfRole)) != 0; }, kWaitMs)) << Facts();
    // the service calls bob at his number: his peer rings with the conference's number, and answers
    EXPECT_TRUE(client.WaitUntil([&] { return PeerOutput("bob").find(" met" + serial + " ") != std::string::npos; }, kWaitMs))
        << PeerOutput("bob") << Facts();
    // alice (the first member) and bob take part: the service's pushes reach her window
    for (const char* member : {"1", "2"})
        EXPECT_TRUE(client.WaitUntil([&] {
            return LogCount("MemberStateNotify Id=" + serial + " MemberIndex=" + member + " State=3") > 0;
        }, kWaitMs)) << member << "\n" << Facts();
    // her own call outlives the soft phone's media time-out (30 s): her side sends audio for the service to
    // return; without it the call ended by itself and she was no longer in the conference
    const std::string ended = "Number=met" + serial + " Event=7";
    const auto joined = std::chrono::steady_clock::now();
    client.WaitUntil([&] { return LogCount(ended) > 0 || std::chrono::steady_clock::now() - joined > std::chrono::seconds(40); },
                     kWaitMs);
    EXPECT_EQ(LogCount(ended), 0) << "her conference call ended by itself\n" << Facts();
    // the chairman's buttons leave the hang-up button inside the window
    const int right = HangUpRight(conf);
    EXPECT_GT(right, 0) << "no hang-up button";
    EXPECT_LT(right, client.Width(conf) - 8) << "the hang-up button reaches the window's edge";
    // her close question
    client.Click(conf, client.Width(conf) - 26, 26, false);  // its close button
    Window box = 0;
    ASSERT_TRUE(client.WaitUntil([&] { return (box = client.FindWindowOfRole(kBoxRole)) != 0; }, kWaitMs)) << Facts();
    SOUI::SAutoRefPtr<SOUI::IBitmap> question;
    question.Attach(client.SteadyPicture(box));
    EXPECT_TRUE(souitest::MatchesReference(question, "View/references/demo-conference-close-question"));
    // she hangs up only her own call ("挂断"): her window closes, and the service tells her out
    const std::string herState = "MemberStateNotify Id=" + serial + " MemberIndex=1 State=";
    client.Click(box, client.Width(box) - 117, client.Height(box) - 28, false);
    EXPECT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kConfRole) == 0; }, kWaitMs)) << Facts();
    ASSERT_TRUE(client.WaitUntil([&] { return LogCount(herState + "1") > 0; }, kWaitMs)) << Facts();
    // the calls tab lists the conference, still live: its window again, which offers her to join once more
    conf = 0;
    ASSERT_TRUE(client.Again(
        [&] {
            client.Raise(main);
            client.Click(main, kCallsTabX, client.Height(main) - 25);
            client.WaitUntil([&] { return LogCount("conference list: 1 live") > 0; }, 3000);
            client.DoubleClick(main, kFirstEntry.x, kFirstEntry.y);
        },
        [&] { return (conf = client.FindWindowOfRole(kConfRole)) != 0; }, kWaitMs, 3000)) << Facts();
    // (its page drawn: the band's link)
    EXPECT_TRUE(client.WaitUntil([&] { return Shows(conf, kJoinBand, kLinkBlue); }, kWaitMs)) << Facts();
    Keep(conf, "demo-conference-out");
    // "通过电脑加入": the service calls her again, she takes part once more; bob's call went on all along
    // (clicked again while it asked nothing: a second click would end the call that brings her back)
    const int taking = LogCount(herState + "3"), asked = LogCount("ConfLog:Normal ModifyMember ");
    EXPECT_TRUE(client.Again(
        [&] {
            client.Raise(conf);
            client.Click(conf, kJoinByComputer.x, kJoinByComputer.y, false);
        },
        [&] { return LogCount("ConfLog:Normal ModifyMember ") > asked; }, kWaitMs, 3000)) << Facts();
    EXPECT_TRUE(client.WaitUntil([&] { return LogCount(herState + "3") > taking; }, kWaitMs)) << Facts();
    // her window stays, the band gone
    EXPECT_TRUE(client.WaitUntil([&] { return !Shows(conf, kJoinBand, kLinkBlue); }, kWaitMs)) << Facts();
    ASSERT_EQ(client.FindWindowOfRole(kConfRole), conf) << Facts();
    Keep(conf, "demo-conference-back");
    EXPECT_EQ(PeerOutput("bob").find("event 7 "), std::string::npos) << PeerOutput("bob");
    // and ends the conference from the close question ("结束会议"): bob's call ends too
    client.Click(conf, client.Width(conf) - 26, 26, false);
    ASSERT_TRUE(client.WaitUntil([&] { return (box = client.FindWindowOfRole(kBoxRole)) != 0; }, kWaitMs)) << Facts();
    client.Click(box, client.Width(box) - 42, client.Height(box) - 28, false);
    EXPECT_TRUE(client.WaitUntil([&] { return client.FindWindowOfRole(kConfRole) == 0; }, kWaitMs)) << Facts();
    EXPECT_TRUE(client.WaitUntil([&] { return PeerOutput("bob").find("event 7 ") != std::string::npos; }, kWaitMs))
        << PeerOutput("bob");

    // ---- the more menu: theme, update and settings
    // (the update window last: it stays over the main window)
    const Window theme = FromMoreMenu(main, MainOnScreen::kTheme, "ThemeWindowLayout");
    EXPECT_NE(theme, 0u) << Facts();
    const Window settings = FromMoreMenu(main, MainOnScreen::kSettings, "SysSettingWindowLayout");
    EXPECT_NE(settings, 0u) << Facts();
    const Window update = FromMoreMenu(main, MainOnScreen::kUpdate, "UpdatingWindowLayout");
    EXPECT_NE(update, 0u) << Facts();
}

}  // namespace
