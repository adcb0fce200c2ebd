// The X server's backend against Xvfb: grabs, presses made with the XTEST extension, and a
// combination that another client of the server holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/win32/hotkey/HotKey.h"
#include "platform/win32/Thread.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/XvfbDisplay.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Xvfb for the time of the test.
class X11HotKeysIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb = std::make_unique<kxtest::XvfbDisplay>("320x240x24");
        ASSERT_TRUE(xvfb->Ok()) << xvfb->Output();
        backend = win32::CreateX11HotKeyBackend();
        win32::SetHotKeyBackendForTesting(backend.get());
        other = XOpenDisplay(xvfb->Name().c_str());
        ASSERT_NE(other, nullptr);
    }
    void TearDown() override {
        win32::SetHotKeyBackendForTesting(nullptr);
        backend.reset();
        if (other) XCloseDisplay(other);
        xvfb.reset();
    }
    void Tap(const std::vector<KeySym>& chord) {
        for (KeySym k : chord) XTestFakeKeyEvent(other, XKeysymToKeycode(other, k), True, CurrentTime);
        for (auto it = chord.rbegin(); it != chord.rend(); ++it)
            XTestFakeKeyEvent(other, XKeysymToKeycode(other, *it), False, CurrentTime);
        XFlush(other);
    }

    std::unique_ptr<kxtest::XvfbDisplay> xvfb;
    std::unique_ptr<win32::IHotKeyBackend> backend;
    Display* other = nullptr;
};

TEST_F(X11HotKeysIntegrationTest, AGrabbedCombinationFiresAndOthersDoNot) {
    RecordingWindow window(WM_HOTKEY);
    ASSERT_TRUE(RegisterHotKey(window.m_hWnd, 3001, MOD_CONTROL | MOD_SHIFT, 'A'));
    Tap({XK_Control_L, XK_a});  // not ours
    Tap({XK_Control_L, XK_Shift_L, XK_a});
    EXPECT_TRUE(win32::RunLoopUntil([&] { return !window.received.empty(); }, 10000));
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].first, 3001u);
    EXPECT_TRUE(UnregisterHotKey(window.m_hWnd, 3001));
}

TEST_F(X11HotKeysIntegrationTest, ACombinationAnotherClientHoldsIsRefused) {
    RecordingWindow window(WM_HOTKEY);
    XGrabKey(other, XKeysymToKeycode(other, XK_q), Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);
    EXPECT_FALSE(RegisterHotKey(window.m_hWnd, 3004, MOD_ALT, 'Q'));
    EXPECT_EQ(GetLastError(), ERROR_HOTKEY_ALREADY_REGISTERED);
    EXPECT_TRUE(RegisterHotKey(window.m_hWnd, 3001, MOD_ALT, 'Z'));
    EXPECT_TRUE(UnregisterHotKey(window.m_hWnd, 3001));
}

// Prepared ahead (the connection made on a thread of its own), the first grabs are refused or fire as
// without it.
TEST_F(X11HotKeysIntegrationTest, APreparedBackendRefusesAndFiresAsAnother) {
    win32::PrepareHotKeys();
    win32::PrepareHotKeys();  // once is enough; again changes nothing
    RecordingWindow window(WM_HOTKEY);
    XGrabKey(other, XKeysymToKeycode(other, XK_q), Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);
    EXPECT_FALSE(RegisterHotKey(window.m_hWnd, 3004, MOD_ALT, 'Q'));
    ASSERT_TRUE(RegisterHotKey(window.m_hWnd, 3001, MOD_CONTROL | MOD_SHIFT, 'A'));
    Tap({XK_Control_L, XK_Shift_L, XK_a});
    EXPECT_TRUE(win32::RunLoopUntil([&] { return !window.received.empty(); }, 10000));
    EXPECT_TRUE(UnregisterHotKey(window.m_hWnd, 3001));
}

}  // namespace
