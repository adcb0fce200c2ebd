// Key messages as the browser's key events, with the flags of the key state and of the key itself, and
// the screen's scale step.
#include "View/Browser/InputConversion.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/win32/Display.h"
#include "platform/win32/desktop/testing/FakeDesktop.h"

namespace {

constexpr LPARAM kExtended = 1 << 24;

TEST(InputConversionTest, ModifiersFromTheKeyStateAndTheKeysOwnFlags) {
    win32::FakeDesktop desktop;
    struct Case {
        std::set<int> down, toggled;
        WPARAM vk;
        LPARAM lParam;
        int flags;
    } cases[] = {
        {{}, {}, 'A', 0, 0},
        {{VK_SHIFT, VK_LSHIFT}, {}, 'A', 0, cef::kFlagShiftDown},
        {{VK_CONTROL, VK_MENU}, {VK_NUMLOCK, VK_CAPITAL}, 'A', 0,
         cef::kFlagControlDown | cef::kFlagAltDown | cef::kFlagNumLockOn | cef::kFlagCapsLockOn},
        // a key held is not a toggle on, nor a toggle on a key held
        {{VK_NUMLOCK}, {VK_SHIFT}, 'A', 0, 0},
        // the keypad's Enter is extended, its arrows and editing keys are not
        {{}, {}, VK_RETURN, kExtended, cef::kFlagIsKeyPad},
        {{}, {}, VK_RETURN, 0, 0},
        {{}, {}, VK_LEFT, 0, cef::kFlagIsKeyPad},
        {{}, {}, VK_LEFT, kExtended, 0},
        {{}, {}, VK_PRIOR, 0, cef::kFlagIsKeyPad},
        {{}, {}, VK_DELETE, kExtended, 0},
        {{}, {}, 45, 0, cef::kFlagIsKeyPad},
        {{}, {}, 96, 0, cef::kFlagIsKeyPad},
        {{}, {}, 111, kExtended, cef::kFlagIsKeyPad},
        {{}, {}, 12, 0, cef::kFlagIsKeyPad},
        {{}, {}, 144, kExtended, cef::kFlagIsKeyPad},
        {{}, {}, 108, 0, 0},
        // sides: left wins when both are down
        {{VK_SHIFT, VK_RSHIFT}, {}, VK_SHIFT, 0, cef::kFlagShiftDown | cef::kFlagIsRight},
        {{VK_SHIFT, VK_LSHIFT, VK_RSHIFT}, {}, VK_SHIFT, 0, cef::kFlagShiftDown | cef::kFlagIsLeft},
        {{VK_CONTROL, VK_RCONTROL}, {}, VK_CONTROL, kExtended, cef::kFlagControlDown | cef::kFlagIsRight},
        {{VK_MENU, VK_LMENU}, {}, VK_MENU, 0, cef::kFlagAltDown | cef::kFlagIsLeft},
        {{}, {}, VK_SHIFT, 0, 0},
        {{}, {}, 91, 0, cef::kFlagIsLeft},
        {{}, {}, 92, 0, cef::kFlagIsRight},
    };
    for (const auto& c : cases) {
        desktop.down = c.down;
        desktop.toggled = c.toggled;
        EXPECT_EQ(KeyboardModifiersFromMessage(c.vk, c.lParam), c.flags) << c.vk << " " << c.lParam;
    }
}

TEST(InputConversionTest, MessagesBecomeKeyEvents) {
    win32::FakeDesktop desktop;
    desktop.down = {VK_CONTROL, VK_LCONTROL};
    struct Case {
        UINT message;
        cef::KeyEvent::Type type;
        bool system;
    } cases[] = {
        {WM_KEYDOWN, cef::KeyEvent::RawKeyDown, false}, {0x0104, cef::KeyEvent::RawKeyDown, true},
        {WM_KEYUP, cef::KeyEvent::KeyUp, false},        {0x0105, cef::KeyEvent::KeyUp, true},
        {WM_CHAR, cef::KeyEvent::Char, false},          {0x0106, cef::KeyEvent::Char, true},
    };
    for (const auto& c : cases) {
        const cef::KeyEvent e = KeyEventFromMessage(c.message, 0x4E2D, 0x01000001);
        EXPECT_EQ(e.type, c.type) << c.message;
        EXPECT_EQ(e.isSystemKey, c.system) << c.message;
        EXPECT_EQ(e.windowsKeyCode, 0x4E2D);
        EXPECT_EQ(e.nativeKeyCode, 0x01000001);
        EXPECT_EQ(e.modifiers, cef::kFlagControlDown);
        EXPECT_EQ(e.character, 0);  // the browser fills it from the key code
    }
}

TEST(InputConversionTest, TheScreenScaleStepsDown) {
    for (auto [dpi, factor] : {std::pair{96, 1.0f}, {110, 1.0f}, {120, 1.25f}, {144, 1.5f}, {168, 1.75f}, {192, 2.0f}, {288, 2.0f}}) {
        win32::SetScreenDpi(dpi);
        EXPECT_EQ(ScreenScaleFactor(), factor) << dpi;
    }
    win32::SetScreenDpi(96);
}

}  // namespace
