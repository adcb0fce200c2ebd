// Other programs' windows and the pointer watch on an X server of the test's own (Xvfb), the windows made
// by the test: pictures and icons, a window manager's stacking list and its activation, processes that
// run or are stopped, and the pointer's moves and presses posted while the watch is open, none after it.
// The icon reader gets another program's data: malformed properties come in a table.
#include "platform/win32/desktop/DesktopWindows.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win32/Window.h"
#include "platform/win32/WindowImpl.h"
#include "platform/win32/desktop/PointerWatch.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/XvfbDisplay.h"
// last: Xlib's macros
#include <X11/extensions/XTest.h>

#include "tests/support/StandInWindows.h"

namespace win32 {
namespace {

// The server is shared by the suite, while x is made anew for each test. What a test sets on the
// root window belongs to the shared server, so the test has to take it away again, as Leave does
// below.
class DesktopWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xvfb = new kxtest::XvfbDisplay("800x600x24"); }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    // A fatal failure here keeps the test body from running, so the tests need not check the
    // display themselves.
    void SetUp() override { ASSERT_TRUE(xvfb->Ok() && x.Ok()); }

    static inline kxtest::XvfbDisplay* xvfb = nullptr;
    kxtest::StandInWindows x;
};

TEST_F(DesktopWindowsTest, WindowsAreListedTopmostFirstWithTheirFacts) {
    const Window a = x.Ordinary(10, 10, 100, 60, 0xFF0000, "A", 4242);
    x.Map(a);
    // Created after a, and X puts a new window on top of its siblings. No stacking list is set in
    // this test, so the order has to come from the server itself, and b is expected first.
    const Window b = x.Ordinary(50, 50, 100, 60, 0x00FF00, "B", 0);
    // The dock type is what makes the window count as a tool window.
    x.Type(b, "_NET_WM_WINDOW_TYPE_DOCK");
    x.Owner(b, a);
    x.Map(b);
    std::vector<DesktopWindowInfo> list;
    ASSERT_TRUE(DesktopWindows().TopLevelWindows(list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, b);
    EXPECT_TRUE(list[0].toolWindow);
    EXPECT_EQ(list[0].owner, a);
    EXPECT_EQ(list[1].id, a);
    EXPECT_EQ(list[1].title, u"A");
    EXPECT_EQ(list[1].pid, 4242u);
    EXPECT_FALSE(list[1].toolWindow);
    EXPECT_TRUE(list[1].visible);

    DesktopWindowState state;
    ASSERT_TRUE(DesktopWindows().WindowState(a, state));
    EXPECT_EQ(state.rect.left, 10);
    // Top 10 plus height 60: the sides are in screen coordinates, with the bottom exclusive.
    EXPECT_EQ(state.rect.bottom, 70);
    x.Destroy(b);
    EXPECT_FALSE(DesktopWindows().WindowState(b, state));  // gone: a failed call, nothing more
    DesktopPicture none;
    EXPECT_FALSE(DesktopWindows().WindowPicture(b, none));
}

TEST_F(DesktopWindowsTest, PicturesOfAWindowAndOfTheScreen) {
    // The fill has no alpha of its own; the pictures below must give it as opaque, 0xFF3366CC.
    const Window w = x.Ordinary(100, 80, 40, 30, 0x3366CC, "Blue", 1);
    x.Map(w);
    DesktopPicture picture;
    ASSERT_TRUE(DesktopWindows().WindowPicture(w, picture));
    ASSERT_EQ(picture.width, 40);
    ASSERT_EQ(picture.height, 30);
    EXPECT_EQ(picture.bgra[0], 0xFF3366CCu);
    // The picture starts at (90, 70), so the window at (100, 80) covers it from column 10 and row
    // 10 on. The index below is row 15, column 15 of a picture 20 wide.
    ASSERT_TRUE(DesktopWindows().ScreenPicture(RECT{90, 70, 110, 90}, picture));
    EXPECT_EQ(picture.width, 20);
    EXPECT_EQ(picture.bgra[20 * 15 + 15], 0xFF3366CCu);  // (105, 85): the window
    // cut to the screen; nothing of it left
    ASSERT_TRUE(DesktopWindows().ScreenPicture(RECT{790, 590, 900, 700}, picture));
    // Compares both sides in one number. Of the 110 x 110 asked for, 800 - 790 = 10 columns and
    // 600 - 590 = 10 rows are on the screen.
    EXPECT_EQ(picture.width * 1000 + picture.height, 10 * 1000 + 10);
    EXPECT_FALSE(DesktopWindows().ScreenPicture(RECT{900, 0, 1000, 10}, picture));
    x.Unmap(w);
    EXPECT_FALSE(DesktopWindows().WindowPicture(w, picture));
}

TEST_F(DesktopWindowsTest, TheIconNearestTheSmallSizeIsTakenFromWholeEntriesOnly) {
    // Builds one entry as the property holds it: width, height, then the pixels. A take below w *
    // h cuts the entry short; the default leaves it whole.
    auto icon = [](unsigned long w, unsigned long h, unsigned long fill, std::size_t take = ~0ul) {
        std::vector<unsigned long> v{w, h};
        v.insert(v.end(), std::min<std::size_t>(take, w * h), fill);
        return v;
    };
    auto join = [](std::vector<std::vector<unsigned long>> parts) {
        std::vector<unsigned long> v;
        for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    // From 48, 16 and 32 the 16 is taken; from 8 and 24 the larger one, though both are 8 away
    // from 16. A cut entry ends the reading but keeps what came before: the second icon has 100 of
    // its 256 pixels, so the 32 stays. Two sides of 0x100000000 multiply to 2^64, which wraps to 0
    // in 64 bits, so a check of the product alone would let them through.
    struct Case {
        const char* name;
        std::vector<unsigned long> values;
        int side;  // 0: none
    } cases[] = {
        {"16 among 48 and 32", join({icon(48, 48, 1), icon(16, 16, 2), icon(32, 32, 3)}), 16},
        {"larger before smaller", join({icon(8, 8, 1), icon(24, 24, 2)}), 24},
        {"the whole ones before a cut one", join({icon(32, 32, 1), icon(16, 16, 2, 100)}), 32},
        {"a size beyond the values", {16, 16, 5}, 0},
        {"zero sides", {0, 0}, 0},
        {"a side beyond 1024", join({icon(2048, 1, 1)}), 0},
        {"a huge product", {0x100000000ul, 0x100000000ul, 1, 2}, 0},
        {"no values", {}, 0},
        {"one value", {16}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopPicture picture;
        EXPECT_EQ(PickWindowIcon(c.values.data(), c.values.size(), picture), c.side != 0);
        // The picture is looked at only where an icon is expected.
        if (c.side) EXPECT_EQ(picture.width, c.side);
    }
    // through the property
    const Window w = x.Ordinary(0, 0, 10, 10, 0, "Icon", 1);
    // Promises 16 x 16 pixels and brings one.
    x.Cardinals(w, "_NET_WM_ICON", {16, 16, 0});  // cut: no icon
    DesktopPicture picture;
    EXPECT_FALSE(DesktopWindows().WindowIcon(w, picture));
    // Xlib takes 32-bit property items as longs, whatever the size of a long. This is a 2 x 1
    // icon, and the alpha of 0x80 must come through unchanged.
    std::vector<long> good{2, 1, static_cast<long>(0x80FF0000), static_cast<long>(0xFF00FF00)};
    x.Cardinals(w, "_NET_WM_ICON", good);
    ASSERT_TRUE(DesktopWindows().WindowIcon(w, picture));
    EXPECT_EQ(picture.bgra, (std::vector<std::uint32_t>{0x80FF0000u, 0xFF00FF00u}));
}

TEST_F(DesktopWindowsTest, AManagedDesktopIsReadFromItsStackingListAndAsksForActivation) {
    // A window manager shows that it is there through a window named by this property on the root
    // and, again, on the window itself. Both are set, so the desktop counts as managed.
    const Window check = x.Create(0, 0, 1, 1, 0);
    x.Cardinals(x.Root(), "_NET_SUPPORTING_WM_CHECK", {static_cast<long>(check)}, XA_WINDOW);
    x.Cardinals(check, "_NET_SUPPORTING_WM_CHECK", {static_cast<long>(check)}, XA_WINDOW);
    const Window low = x.Ordinary(0, 0, 50, 50, 0, "Low", 1);
    const Window high = x.Ordinary(0, 0, 50, 50, 0, "High", 1);
    x.Map(low);
    // Never mapped, only marked hidden. On a managed desktop it must still be listed, as visible
    // and minimised.
    x.States(high, {"_NET_WM_STATE_HIDDEN"});
    // The list runs from bottom to top, so the last one, high, has to come out first.
    x.Cardinals(x.Root(), "_NET_CLIENT_LIST_STACKING", {static_cast<long>(low), static_cast<long>(high)}, XA_WINDOW);
    // Makes this connection take the window manager's place: requests to activate a window are
    // sent to the root and reach whoever holds this mask.
    XSelectInput(x.Get(), x.Root(), SubstructureRedirectMask);
    x.Sync();
    // Undoes the root's changes in a destructor, because a failed ASSERT returns from the test
    // early. Otherwise later tests could find a managed desktop.
    struct Leave {
        kxtest::StandInWindows& x;
        ~Leave() {
            XSelectInput(x.Get(), x.Root(), NoEventMask);
            XDeleteProperty(x.Get(), x.Root(), x.Intern("_NET_SUPPORTING_WM_CHECK"));
            XDeleteProperty(x.Get(), x.Root(), x.Intern("_NET_CLIENT_LIST_STACKING"));
            x.Sync();
        }
    } leave{x};

    std::vector<DesktopWindowInfo> list;
    ASSERT_TRUE(DesktopWindows().TopLevelWindows(list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, high);
    EXPECT_TRUE(list[0].minimised);
    EXPECT_TRUE(list[0].visible);
    EXPECT_FALSE(list[1].minimised);
    ASSERT_TRUE(DesktopWindows().Restore(high));
    XEvent e;
    // Waits for the first client message and leaves other events in the queue, such as those the
    // mask brings in.
    XIfEvent(x.Get(), &e, [](Display*, XEvent* ev, XPointer) -> int { return ev->type == ClientMessage; }, nullptr);
    EXPECT_EQ(e.xclient.window, high);
    EXPECT_EQ(e.xclient.message_type, x.Intern("_NET_ACTIVE_WINDOW"));
    // The source indication: 2 stands for a pager or similar tool acting for the user, 1 for an
    // ordinary application.
    EXPECT_EQ(e.xclient.data.l[0], 2);
}

TEST_F(DesktopWindowsTest, ProcessesThatAreStoppedOrGoneDoNotRun) {
    EXPECT_TRUE(ProcessRunsNow(static_cast<std::uint32_t>(::getpid())));
    EXPECT_FALSE(ProcessRunsNow(0));
    const pid_t child = ::fork();
    // The child must never return into the test framework, so it sleeps until a signal ends it.
    if (child == 0) {
        for (;;) ::pause();
    }
    ASSERT_GT(child, 0);
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    int status = 0;
    // Returns once the child has really stopped; kill alone only sends the signal. WCONTINUED does
    // the same for the restart.
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    EXPECT_FALSE(ProcessRunsNow(static_cast<std::uint32_t>(child)));
    ::kill(child, SIGCONT);
    ::waitpid(child, &status, WCONTINUED);
    EXPECT_TRUE(ProcessRunsNow(static_cast<std::uint32_t>(child)));
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    // The wait before this has reaped the child, so its id no longer names a process.
    EXPECT_FALSE(ProcessRunsNow(static_cast<std::uint32_t>(child)));
}

// The pointer watch's receiver: the mouse messages it got, in order.
class PointerLog : public WindowImpl {
public:
    static constexpr UINT kMessage = WM_USER + 77;
    std::vector<UINT> got;
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT& result) override {
        result = 0;
        // Other messages are left unhandled, so the window's creation and closing take their usual
        // course.
        if (msg != kMessage) return false;
        got.push_back(static_cast<UINT>(wParam));
        return true;
    }
};

TEST_F(DesktopWindowsTest, ThePointerWatchPostsMovesAndLeftButtonsUntilItIsClosed) {
    PointerLog log;
    ASSERT_TRUE(log.Create(nullptr, u"log", WS_POPUP));
    ASSERT_TRUE(PointerWatch().Open(log.GetHwnd(), PointerLog::kMessage));
    // XTest makes the server act as if the pointer had moved, so the watch sees it like real
    // input.
    XTestFakeMotionEvent(x.Get(), 0, 200, 200, CurrentTime);
    x.Sync();
    ASSERT_TRUE(RunLoopUntil([&] { return !log.got.empty(); }));
    EXPECT_EQ(log.got.back(), static_cast<UINT>(WM_MOUSEMOVE));
    log.got.clear();
    // In X, button 1 is the left and 3 the right. The right one is pressed first, so if it were
    // watched its messages would precede the left ones and spoil the exact comparison.
    XTestFakeButtonEvent(x.Get(), 3, True, CurrentTime);  // the right button is not watched
    XTestFakeButtonEvent(x.Get(), 3, False, CurrentTime);
    XTestFakeButtonEvent(x.Get(), 1, True, CurrentTime);
    XTestFakeButtonEvent(x.Get(), 1, False, CurrentTime);
    x.Sync();
    ASSERT_TRUE(RunLoopUntil([&] { return log.got.size() >= 2; }));
    EXPECT_EQ(log.got, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));

    PointerWatch().Close();
    PumpPendingMessages();  // what it posted before it closed
    log.got.clear();
    XTestFakeMotionEvent(x.Get(), 0, 300, 300, CurrentTime);
    x.Sync();
    // a marker posted after the move arrives after anything the watch could still post: nothing
    PostMessageW(log.GetHwnd(), PointerLog::kMessage, 0, 0);
    ASSERT_TRUE(RunLoopUntil([&] { return !log.got.empty(); }));
    // Only the marker's wParam, 0, is there: the move to (300, 300) brought nothing.
    EXPECT_EQ(log.got, std::vector<UINT>{0});
    PointerWatch().Close();  // closing twice is nothing
}

TEST_F(DesktopWindowsTest, WithoutADisplayNothingIsListedAndTheWatchDoesNotOpen) {
    // Copied into a string, because the pointer from getenv need not stay valid once the variable
    // is removed. The last line puts the value back for whatever runs later.
    const std::string saved = std::getenv("DISPLAY");
    ::unsetenv("DISPLAY");
    std::vector<DesktopWindowInfo> list;
    EXPECT_FALSE(DesktopWindows().TopLevelWindows(list));
    PointerLog log;
    ASSERT_TRUE(log.Create(nullptr, u"log", WS_POPUP));
    EXPECT_FALSE(PointerWatch().Open(log.GetHwnd(), PointerLog::kMessage));
    ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace win32
