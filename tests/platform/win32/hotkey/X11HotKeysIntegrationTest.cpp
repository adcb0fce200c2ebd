// The X server's backend against Xvfb: grabs, presses made with the XTEST extension, and a
// combination that another client of the server holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/win32/hotkey/HotKey.h"
#include "platform/win32/Thread.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/server/ChildProcess.h"
#include "tests/support/RecordingWindow.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Xvfb for the time of the test.
class X11HotKeysIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A display number of this process's own; one that another server holds makes Xvfb end, and
        // the next is tried. Xvfb writes the number once it accepts connections.
        for (int n = 100 + ::getpid() % 800, tries = 0; display.empty() && tries < 20; ++n, ++tries) {
            xvfb = std::make_unique<kxtest::ChildProcess>();
            ASSERT_TRUE(xvfb->Start({"Xvfb", ":" + std::to_string(n), "-displayfd", "1", "-nolisten", "tcp",
                                     "-screen", "0", "320x240x24"}));
            if (xvfb->WaitForOutput(std::to_string(n) + "\n", 20000)) display = ":" + std::to_string(n);
        }
        ASSERT_FALSE(display.empty()) << xvfb->Output();
        const char* old = std::getenv("DISPLAY");
        hadDisplay = old != nullptr;
        if (old) savedDisplay = old;
        ::setenv("DISPLAY", display.c_str(), 1);
        backend = win32::CreateX11HotKeyBackend();
        win32::SetHotKeyBackendForTesting(backend.get());
        other = XOpenDisplay(display.c_str());
        ASSERT_NE(other, nullptr);
    }
    void TearDown() override {
        win32::SetHotKeyBackendForTesting(nullptr);
        backend.reset();
        if (other) XCloseDisplay(other);
        if (hadDisplay) ::setenv("DISPLAY", savedDisplay.c_str(), 1);
        else ::unsetenv("DISPLAY");
        // Asked to end, the server removes its socket and lock file.
        if (xvfb) {
            xvfb->Signal(SIGTERM);
            EXPECT_GE(xvfb->Wait(10000), 0);
        }
    }
    void Tap(const std::vector<KeySym>& chord) {
        for (KeySym k : chord) XTestFakeKeyEvent(other, XKeysymToKeycode(other, k), True, CurrentTime);
        for (auto it = chord.rbegin(); it != chord.rend(); ++it)
            XTestFakeKeyEvent(other, XKeysymToKeycode(other, *it), False, CurrentTime);
        XFlush(other);
    }

    std::unique_ptr<kxtest::ChildProcess> xvfb;
    std::string display, savedDisplay;
    bool hadDisplay = false;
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

}  // namespace
