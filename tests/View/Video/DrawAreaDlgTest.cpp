// The drawing overlay headless over a desktop of the test's (windows, screen copies, pointer watch, file
// dialogs) with the manual clock: following the shared window, the end requests, the save paths and
// pictures, the laser pointer's order of things, and the outline kept where nothing composites.
#include "View/Video/DrawAreaDlg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "View/Browser/SCefWebView.h"
#include "View/Video/OwnerMessages.h"
#include "View/Video/VideoCursorDlg.h"
#include "base/media/ImageHelper.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/testing/RecordingFileDialogs.h"
#include "platform/win32/Window.h"
#include "platform/win32/WindowImpl.h"
#include "platform/win32/desktop/testing/FakeDesktop.h"
#include "platform/win32/desktop/testing/FakeDesktopWindows.h"
#include "platform/win32/desktop/testing/RecordingPointerWatch.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/View/Video/RectText.h"
#include "tests/support/TempDir.h"

namespace SOUI {
namespace {

// Stands in for the window that owns the share. The overlay reports to it by message alone, so
// counting the stop messages shows how often it asked for the share to end.
class StopCounter : public win32::WindowImpl {
public:
    int stops = 0;
    // Claims the stop message only. False for the rest leaves them unhandled here, so creating and
    // destroying the window go their usual way.
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM, LRESULT& result) override {
        result = 0;
        if (msg != kMsgStopSharing) return false;
        ++stops;
        return true;
    }
};

// Holds the faked surroundings and at most one overlay. A test builds the overlay with
// FollowWindow or CoverArea, or directly, then moves time with Tick and reads the result from the
// overlay, the fakes and the owner's count.
class DrawAreaDlgTest : public MainViewFixture {
protected:
    void SetUp() override {
        // two monitors side by side: the virtual screen is 3840 x 1080
        win32::MonitorFacts second = desktop.monitors.front();
        second.monitor = RECT{1920, 0, 3840, 1080};
        second.work = second.monitor;
        second.primary = false;
        // The second monitor has to be in place before a test makes its overlay, as the expected
        // rectangles are worked out against both monitors.
        desktop.monitors.push_back(second);
        StartUi(nullptr, "EN");
        ASSERT_TRUE(owner.Create(nullptr, u"owner", WS_POPUP));
    }
    void TearDown() override {
        // The overlay goes first, while the owner it reports to and the UI started in SetUp still
        // exist. Its end also closes a pointer watch that is still open.
        overlay.reset();
        owner.DestroyWindow();
        MainViewFixture::TearDown();
    }
    // Moving the clock runs nothing by itself: the timers that have come due are handled in the
    // pump that follows. Both steps are needed, in this order.
    void Tick(int ms) {
        clock.Advance(static_cast<std::uint64_t>(ms));
        win32::PumpPendingMessages();
    }
    // Puts the target into the faked desktop before the overlay exists, so that the first tick
    // already finds it. The four zeros are the area's edges, which CoverArea fills instead.
    void FollowWindow(RECT rect) {
        windows.states[kTarget] = win32::DesktopWindowState{rect, true, false, false};
        overlay = std::make_unique<DrawAreaDlg>(DrawAreaDlg::kModeWindow, 100, 0, win32::ForeignWindow(kTarget),
                                                owner.GetHwnd(), 0, 0, 0, 0);
    }
    void CoverArea(RECT r) {
        overlay = std::make_unique<DrawAreaDlg>(DrawAreaDlg::kModeArea, 100, 0, nullptr, owner.GetHwnd(), r.left, r.top,
                                                r.right, r.bottom);
    }

    // A made-up window number: it keys the faked state and, through ForeignWindow, is the handle
    // the overlay follows. No real window stands behind it.
    static constexpr std::uint64_t kTarget = 77;
    win32::ManualTickSource clock;
    win32::FakeDesktop desktop;
    win32::FakeDesktopWindows windows;
    win32::RecordingPointerWatch watch;
    StopCounter owner;
    std::unique_ptr<DrawAreaDlg> overlay;
};

// The overlay surrounds the shared window with a margin of 10 on each side: 100,100,500,400
// becomes 90,90,510,410. Each step changes the faked state first and then lets a period pass.
TEST_F(DrawAreaDlgTest, FollowsTheSharedWindowEvery300ms) {
    FollowWindow(MakeRect(100, 100, 500, 400));
    EXPECT_FALSE(overlay->IsWindowVisible());  // until the first tick
    Tick(300);
    ASSERT_TRUE(overlay->IsWindowVisible());
    EXPECT_EQ(RectText(overlay->GetWindowRect()), "90,90,510,410");

    windows.states[kTarget].rect = MakeRect(200, 150, 600, 450);
    // One millisecond short of the period the old place still holds; the next one completes the
    // 300 and moves the overlay.
    Tick(299);
    EXPECT_EQ(RectText(overlay->GetWindowRect()), "90,90,510,410");
    Tick(1);
    EXPECT_EQ(RectText(overlay->GetWindowRect()), "190,140,610,460");

    // minimised: hidden; shown again where it comes back
    windows.states[kTarget].minimised = true;
    Tick(300);
    EXPECT_FALSE(overlay->IsWindowVisible());
    windows.states[kTarget].minimised = false;
    Tick(300);
    EXPECT_TRUE(overlay->IsWindowVisible());
    EXPECT_EQ(RectText(overlay->GetWindowRect()), "190,140,610,460");

    // maximised beyond the edges: kept within the virtual screen
    windows.states[kTarget] = win32::DesktopWindowState{MakeRect(1912, -8, 3848, 1088), true, false, true};
    // The clipping comes before the margin: 1912,-8,3848,1088 is cut to 1912,0,3840,1080 and then
    // grows by 10 to 1902,-10,3850,1090. The overlay itself may therefore reach past the screen by
    // its margin.
    Tick(300);
    EXPECT_EQ(RectText(overlay->VirtualScreen()), "0,0,3840,1080");
    EXPECT_EQ(RectText(overlay->GetWindowRect()), "1902,-10,3850,1090");

    // gone: the owner is asked on every tick until it ends the overlay
    windows.states.erase(kTarget);
    Tick(300);
    Tick(300);
    // One request for each of the two ticks since the window went. The total also proves that the
    // earlier ticks, the minimised one among them, asked for nothing.
    EXPECT_EQ(owner.stops, 2);
}

// The chooser's "Full screen sharing" answers the desktop window: the overlay covers the virtual screen and
// never asks its owner to stop.
TEST_F(DrawAreaDlgTest, TheWholeScreenIsCoveredAndNeverEndsItsOwnShare) {
    overlay = std::make_unique<DrawAreaDlg>(DrawAreaDlg::kModeWindow, 100, 0, GetDesktopWindow(), owner.GetHwnd(), 0, 0,
                                            0, 0);
    Tick(300);
    Tick(300);
    EXPECT_TRUE(overlay->IsWindowVisible());
    // Both monitors together, 0,0,3840,1080, with the margin of 10 around them.
    EXPECT_EQ(RectText(overlay->GetWindowRect()), "-10,-10,3850,1090");
    EXPECT_EQ(owner.stops, 0);
}

TEST_F(DrawAreaDlgTest, SavePathsKeepKnownExtensionsInLowerCaseAndAppendTheFiltersOtherwise) {
    struct Case {
        const char16_t* chosen;
        // Counted from 1 here: png, bmp, jpg.
        int filter;
        const char16_t* path;
    } cases[] = {
        {u"/d/shot.PNG", 1, u"/d/shot.png"},       {u"/d/shot", 2, u"/d/shot.bmp"},
        {u"/d/shot.gif", 1, u"/d/shot.gif.png"},   {u"/d/shot.Jpg", 1, u"/d/shot.jpg"},
        {u"/d/shot.bmp", 3, u"/d/shot.bmp"},       {u"/d.e/shot", 3, u"/d.e/shot.jpg"},
        {u"/d/shot.", 1, u"/d/shot..png"},         {u"/d/a.b.jpeg", 3, u"/d/a.b.jpeg.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.chosen)));
        EXPECT_EQ(DrawAreaDlg::SavePathFor(c.chosen, c.filter), CString(c.path));
    }
}

// Saving goes in two timed steps: the page's button starts a short timer that opens the file
// dialog, and the picture is taken 500 ms after the answer. The dialog's filter counts from 0
// while SavePathFor counts from 1, so "b" with filter 1 must come out as b.bmp.
TEST_F(DrawAreaDlgTest, SavesThePictureOfTheSharedRectangleInTheFormatOfItsName) {
    TempDir dir;
    CoverArea(MakeRect(100, 100, 420, 340));
    EXPECT_TRUE(overlay->IsWindowVisible());
    EXPECT_EQ(RectText(overlay->GetWindowRect()), "90,90,430,350");
    struct Case {
        std::string chosen;
        int filter;  // as the dialog counts them, from 0
        std::string written;
        int type;
    } cases[] = {
        {"a.PNG", 0, "a.png", ImageHelper::kTypePng},
        {"b", 1, "b.bmp", ImageHelper::kTypeBmp},
        {"c.gif", 0, "c.gif.png", ImageHelper::kTypePng},
        {"d.jpg", 0, "d.jpg", ImageHelper::kTypeJpeg},
    };
    RecordingFileDialogs dialogs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // The answer is laid down before the button event, because the faked dialog gives it as
        // soon as it is asked.
        dialogs.ChooseWithFilter(W(dir.path() + "/" + c.chosen), c.filter);
        overlay->OnPageEvent(u"OnBtnSave", {});
        Tick(10);  // 1 ms asked: a window timer's shortest period
        ASSERT_FALSE(dialogs.Requests().empty());
        Tick(499);
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + c.written));  // the dialog is still going away
        Tick(1);
        const CString written = W(dir.path() + "/" + c.written);
        EXPECT_EQ(ImageHelper::GetImageType(written), c.type);
        int width = 0, height = 0;
        ASSERT_TRUE(ImageHelper::GetImageSize(written, width, height));
        // The shared rectangle without the overlay's margin: 420 - 100 wide and 340 - 100 high.
        EXPECT_EQ(width, 320);
        EXPECT_EQ(height, 240);
        EXPECT_EQ(RectText(windows.screenCopies.back()), "100,100,420,340");
    }
    const FileDialogRequest& asked = dialogs.Requests().front();
    EXPECT_EQ(asked.title, u"截图保存");
    EXPECT_EQ(asked.fileName.Left(2), u"截图");
    EXPECT_EQ(asked.fileName.GetLength(), 2 + 14);
    ASSERT_EQ(asked.filters.size(), 3u);
    EXPECT_EQ(asked.filters[2].name, u"JPEG (*.jpg)");
    EXPECT_TRUE(asked.overwritePrompt);

    // cancelled: no picture
    const std::size_t copies = windows.screenCopies.size();
    // The same waits as for a saved picture, so an unchanged number of copies means that none was
    // taken, not that it is still to come.
    dialogs.Cancel();
    overlay->OnPageEvent(u"OnBtnSave", {});
    Tick(10);
    Tick(500);
    EXPECT_EQ(windows.screenCopies.size(), copies);
}

// Switching on opens the pointer watch and shows the cursor window; switching off removes the
// cursor before the watch closes. The recorded calls at the end check that opens and closes stay
// paired.
TEST_F(DrawAreaDlgTest, TheLaserShowsTheCursorWhileTheWatchIsOpenAndGoesCursorFirst) {
    CoverArea(MakeRect(100, 100, 420, 340));
    bool cursorGoneAtClose = false;
    DrawAreaDlg* raw = overlay.get();
    // Runs in the middle of the watch's closing, the one moment at which the order of the two
    // steps can be seen.
    watch.onClose = [&] { cursorGoneAtClose = raw->Cursor() == nullptr; };
    overlay->OnPageEvent(u"OnBtnLaser", {u"true"});
    ASSERT_NE(overlay->Cursor(), nullptr);
    EXPECT_EQ(watch.window, overlay->GetHwnd());
    EXPECT_EQ(watch.message, overlay->MouseMessage());

    // the watch's messages: the cursor follows the pointer, pressed while the button is down
    desktop.cursor = POINT{1500, 700};
    ::PostMessageW(watch.window, watch.message, WM_MOUSEMOVE, 0);
    ::PostMessageW(watch.window, watch.message, WM_LBUTTONDOWN, 0);
    win32::PumpPendingMessages();
    const RECT at = overlay->Cursor()->GetWindowRect();
    // The posted messages carry no position, so the cursor window must have centred itself on the
    // desktop's pointer, 1500,700.
    EXPECT_EQ((at.left + at.right) / 2, 1500);
    EXPECT_EQ((at.top + at.bottom) / 2, 700);
    EXPECT_TRUE(overlay->Cursor()->IsPressed());
    EXPECT_FALSE(overlay->Cursor()->FindChildByName(u"BtnNormal")->IsVisible());
    ::PostMessageW(watch.window, watch.message, WM_LBUTTONUP, 0);
    win32::PumpPendingMessages();
    EXPECT_FALSE(overlay->Cursor()->IsPressed());

    overlay->OnPageEvent(u"OnBtnLaser", {u"false"});
    EXPECT_EQ(overlay->Cursor(), nullptr);
    EXPECT_TRUE(cursorGoneAtClose);
    // The hook looks into the overlay, and the next close comes while the overlay is being
    // destroyed, so it is taken off before that.
    watch.onClose = nullptr;
    overlay->OnPageEvent(u"OnBtnLaser", {u"on"});  // anything but "true" switches it off: nothing more to do
    overlay->OnPageEvent(u"OnBtnLaser", {u"true"});  // on again: opened anew
    EXPECT_NE(overlay->Cursor(), nullptr);
    overlay.reset();  // going switches it off
    // The "on" event left no entry, and the second "close" comes from the overlay's end, not from
    // a page event.
    EXPECT_EQ(watch.calls, (std::vector<std::string>{"open", "close", "open", "close"}));
}

// A watch that failed to open must not be closed either: the list still holds the one "open" after
// the overlay has gone.
TEST_F(DrawAreaDlgTest, AWatchThatCannotOpenLeavesTheLaserOff) {
    CoverArea(MakeRect(100, 100, 420, 340));
    watch.opens = false;
    overlay->OnPageEvent(u"OnBtnLaser", {u"true"});
    EXPECT_EQ(overlay->Cursor(), nullptr);
    overlay.reset();
    EXPECT_EQ(watch.calls, std::vector<std::string>{"open"});
}

TEST_F(DrawAreaDlgTest, TheAreaOverlaysCloseButtonReachesItsOwner) {
    CoverArea(MakeRect(100, 100, 420, 340));
    ASSERT_NE(overlay->WebView(), nullptr);
    // The fragment follows the language "EN" given to StartUi in SetUp.
    EXPECT_TRUE(U(overlay->WebView()->GetUrl()).ends_with("/draw.html#en")) << U(overlay->WebView()->GetUrl());
    overlay->OnPageEvent(u"OnBtnClose", {});
    // No time has to pass for this request, unlike the one for a vanished window, which waits for
    // the follow timer; pumping the messages is enough.
    win32::PumpPendingMessages();
    EXPECT_EQ(owner.stops, 1);
}

TEST_F(DrawAreaDlgTest, WithoutACompositorOnlyTheFrameAndTheToolBarShow) {
    CoverArea(MakeRect(100, 100, 900, 700));  // 820 x 620 with the margin
    std::vector<std::string> shape;
    for (const RECT& r : overlay->GetNative()->ShownShape()) shape.push_back(RectText(r));
    // Four strips 10 thick, the side ones running from 10 to 610 so that they do not overlap the
    // top and bottom. The last rectangle is the tool bar, 392 wide and centred: (820 - 392) / 2 =
    // 214. The rest of the area stays out of the shape, and the order of the rectangles is
    // compared too.
    EXPECT_EQ(shape, (std::vector<std::string>{"0,0,820,10", "0,610,820,620", "0,10,10,610", "810,10,820,610",
                                               "214,14,606,54"}));
}

}  // namespace
}  // namespace SOUI
