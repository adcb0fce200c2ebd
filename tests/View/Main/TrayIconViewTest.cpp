// The tray icon over a desktop of the test's making and the manual clock: requests, tips, clicks and
// the notification area coming back.
#include "View/Main/TrayIconView.h"

#include <gtest/gtest.h>

#include "platform/win32/Window.h"
#include "platform/win32/desktop/testing/FakeDesktop.h"
#include "platform/win32/testing/ManualTickSource.h"

namespace {

// Drives a tray icon view against a fake desktop and a clock that moves only when told, so delays
// are checked to the millisecond. Pointer messages and clock steps go in through the helpers,
// which pump the message queue before returning. Results are read from the desktop's icon table
// and from the codes the view raises, gathered in order in `events`.
class TrayIconViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.CreateView(0, 100);
        view.Event.Connect(this, &TrayIconViewTest::OnEvent);
    }
    void TearDown() override { view.Event.Disconnect(this, &TrayIconViewTest::OnEvent); }
    void OnEvent(int code) { events.push_back(code); }
    void Advance(int ms) {
        clock.Advance(static_cast<std::uint64_t>(ms));
        win32::PumpPendingMessages();
    }
    void Pointer(UINT message) {
        win32::TrayIconEvent(view.GetHwnd(), SOUI::TrayIconView::kIconId, message);
        win32::PumpPendingMessages();
    }
    // Null while the desktop holds no such icon; look it up again after each step, since the entry
    // may have gone.
    const win32::TrayIconState* Shown() {
        auto it = desktop.icons.find({view.GetHwnd(), SOUI::TrayIconView::kIconId});
        return it == desktop.icons.end() ? nullptr : &it->second;
    }

    // Declared before the view, the clock and desktop exist when it is built and outlive it.
    win32::ManualTickSource clock;
    win32::FakeDesktop desktop;
    SOUI::TrayIconView view;
    std::vector<int> events;
};

TEST_F(TrayIconViewTest, TheLastRequestWithinTwoHundredMillisecondsShowsWithItsTip) {
    view.SetTip(std::u16string(200, u'x').c_str());
    ASSERT_NE(Shown(), nullptr);  // the tip adds the icon
    // The Windows tip field holds 128 characters including the terminator, so 200 are cut to 127.
    EXPECT_EQ(Shown()->tip.size(), 127u);
    view.SetTip(u"Kestrix");
    EXPECT_EQ(Shown()->tip, u"Kestrix");  // nothing of the longer tip is left
    const int changes = desktop.iconChanges;
    view.SetIcon({u"OnlineIcon", u"", 0});
    Advance(100);
    view.SetIcon({u"OfflineIcon", u"", 0});
    // 299 ms after the first request but 199 after the second: each request restarts the wait.
    Advance(199);
    EXPECT_EQ(desktop.iconChanges, changes);
    Advance(1);
    EXPECT_EQ(desktop.iconChanges, changes + 1);  // one change, the last request's
}

TEST_F(TrayIconViewTest, ADoubleClickIsOneClickThreeHundredMillisecondsLaterAndARightClickIsItsOwn) {
    view.SetTip(u"Kestrix");
    Pointer(WM_LBUTTONUP);
    Advance(100);
    Pointer(WM_LBUTTONDBLCLK);
    Pointer(WM_LBUTTONUP);
    // Now 399 ms after the first click, whose own wait would have ended at 300.
    Advance(299);
    EXPECT_TRUE(events.empty());
    Advance(1);
    EXPECT_EQ(events, std::vector<int>{0});
    Pointer(WM_RBUTTONUP);
    Pointer(WM_MOUSEMOVE);
    Advance(300);
    EXPECT_EQ(events, (std::vector<int>{0, 3, 2}));
}

TEST_F(TrayIconViewTest, TheIconComesBackWithItsTipWhenTheNotificationAreaRestartsAndItsRectangleIsKnown) {
    view.SetTip(u"Kestrix");
    desktop.RestartTray();
    EXPECT_EQ(Shown(), nullptr);
    win32::PumpPendingMessages();
    ASSERT_NE(Shown(), nullptr);
    EXPECT_EQ(Shown()->tip, u"Kestrix");

    // the rectangle: the desktop's, else around the pointer of the last hover
    RECT r{};
    EXPECT_EQ(view.GetIconRect(&r), 0);
    desktop.cursor = POINT{1700, 1060};
    Pointer(WM_MOUSEMOVE);
    EXPECT_EQ(view.GetIconRect(&r), 1);
    // 1700 - 8; the bottom is likewise 1060 + 8.
    EXPECT_EQ(r.left, 1692);
    EXPECT_EQ(r.bottom, 1068);
    desktop.iconRects[{view.GetHwnd(), SOUI::TrayIconView::kIconId}] = RECT{1800, 1045, 1824, 1069};
    EXPECT_EQ(view.GetIconRect(&r), 1);
    EXPECT_EQ(r.left, 1800);
}

}  // namespace
