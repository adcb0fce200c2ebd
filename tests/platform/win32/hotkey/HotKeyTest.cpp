/*
 * Registers hot keys for a recording window and checks what is delivered, what is refused and with
 * which error. The first two tests simulate presses and foreign holders through a fake, while the
 * last creates the X11 backend directly with no display to connect to.
 */
#include "platform/win32/hotkey/HotKey.h"

#include <gtest/gtest.h>

#include "platform/win32/Thread.h"
#include "platform/win32/hotkey/testing/FakeHotKeys.h"
#include "tests/support/RecordingWindow.h"

namespace {

TEST(HotKeyTest, APressReachesTheRegisteringWindowWithIdModifiersAndKey) {
    win32::testing::FakeHotKeys keys;
    RecordingWindow window(WM_HOTKEY);
    ASSERT_TRUE(RegisterHotKey(window.m_hWnd, 7, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, 'A'));
    // Modifiers must match exactly: Control alone does not fire a Control+Shift key.
    EXPECT_FALSE(keys.Press(MOD_CONTROL, 'A'));
    ASSERT_TRUE(keys.Press(MOD_CONTROL | MOD_SHIFT, 'A'));
    // The key sits in the high word and the modifiers in the low one: 0x41 << 16 | 2 | 4 =
    // 0x410006. MOD_NOREPEAT is not reported.
    EXPECT_EQ(window.Take(), (RecordingWindow::Received{{7, LPARAM(('A' << 16) | MOD_CONTROL | MOD_SHIFT)}}));
    EXPECT_TRUE(UnregisterHotKey(window.m_hWnd, 7));
    EXPECT_TRUE(keys.Grabbed().empty());
    EXPECT_FALSE(keys.Press(MOD_CONTROL | MOD_SHIFT, 'A'));
}

TEST(HotKeyTest, TakenCombinationsAndBadArgumentsAreRefused) {
    win32::testing::FakeHotKeys keys;
    RecordingWindow window(WM_HOTKEY);
    keys.HeldElsewhere(MOD_ALT, 'Q');
    ASSERT_TRUE(RegisterHotKey(window.m_hWnd, 1, MOD_ALT, 'Z'));
    struct Case {
        const char* what;
        HWND hwnd;
        UINT modifiers, key;
        DWORD error;
    } cases[] = {
        {"held by another program", window.m_hWnd, MOD_ALT, 'Q', ERROR_HOTKEY_ALREADY_REGISTERED},
        {"held by another id", window.m_hWnd, MOD_ALT, 'Z', ERROR_HOTKEY_ALREADY_REGISTERED},
        {"unknown modifier", window.m_hWnd, 0x100, 'Z', ERROR_INVALID_PARAMETER},
        {"no such window", reinterpret_cast<HWND>(0x7777), MOD_ALT, 'W', ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Neighbouring cases expect the same code, so a stale error could otherwise pass for a new
        // one.
        SetLastError(0);
        EXPECT_FALSE(RegisterHotKey(c.hwnd, 2, c.modifiers, c.key));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The modifiers alone register without taking anything.
    EXPECT_TRUE(RegisterHotKey(window.m_hWnd, 3, MOD_ALT, 0));
    // Neither the refused attempts nor id 3, whose key is 0, add a grab.
    EXPECT_EQ(keys.Grabbed(), (std::set<win32::testing::FakeHotKeys::Combination>{{MOD_ALT, 'Z'}}));
    EXPECT_TRUE(UnregisterHotKey(window.m_hWnd, 3));
    EXPECT_TRUE(UnregisterHotKey(window.m_hWnd, 1));
    EXPECT_FALSE(UnregisterHotKey(window.m_hWnd, 1));
    EXPECT_EQ(GetLastError(), ERROR_HOTKEY_NOT_REGISTERED);
}

// The X server's backend without a display: nothing can be grabbed.
TEST(X11HotKeysTest, WithoutADisplayEveryGrabFails) {
    const char* old = std::getenv("DISPLAY");
    // Copied because unsetenv may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    ::unsetenv("DISPLAY");
    auto backend = win32::CreateX11HotKeyBackend();
    EXPECT_FALSE(backend->Grab(MOD_ALT, 'Z'));
    // A failed EXPECT does not leave the test, so later tests still get their display back.
    if (old) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
