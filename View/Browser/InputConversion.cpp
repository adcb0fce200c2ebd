/*
 * Turns Windows keyboard messages into the browser engine's key events and calculates the screen's
 * scale factor. KeyEventFromMessage fills the event and gets its modifiers from
 * KeyboardModifiersFromMessage, which joins the current key state with the key and extended bit of
 * the message. The key state belongs to the calling thread, so convert a message on the thread
 * that received it, while handling it.
 */
#include "View/Browser/InputConversion.h"

#include "Module/Service/UiLocale.h"
#include "platform/win32/Display.h"
#include "platform/win32/desktop/Desktop.h"

namespace {

constexpr UINT kSysKeyDown = 0x0104, kSysKeyUp = 0x0105, kSysChar = 0x0106;
constexpr int kVkClear = 12, kVkInsert = 45, kVkLeftWin = 91, kVkRightWin = 92, kVkNumpad0 = 96, kVkDivide = 111,
              kVkSeparator = 108;
constexpr LPARAM kExtended = 1 << 24;

// The high bit of the key state means held down; the low bit, used by Toggled, means switched on.
bool Down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }
bool Toggled(int vk) { return (GetKeyState(vk) & 1) != 0; }

// Left when the left key is down, else right when the right one is.
int Side(int left, int right) {
    if (Down(left)) return cef::kFlagIsLeft;
    return Down(right) ? cef::kFlagIsRight : 0;
}

}  // namespace

int KeyboardModifiersFromMessage(WPARAM virtualKey, LPARAM lParam) {
    int flags = 0;
    if (Down(VK_SHIFT)) flags |= cef::kFlagShiftDown;
    if (Down(VK_CONTROL)) flags |= cef::kFlagControlDown;
    if (Down(VK_MENU)) flags |= cef::kFlagAltDown;
    if (Toggled(VK_NUMLOCK)) flags |= cef::kFlagNumLockOn;
    if (Toggled(VK_CAPITAL)) flags |= cef::kFlagCapsLockOn;
    const int vk = static_cast<int>(virtualKey);
    const bool extended = (lParam & kExtended) != 0;
    if (vk == static_cast<int>(VK_RETURN)) {
        // The keypad's Enter shares its key code with the main one and differs only by the
        // extended bit.
        if (extended) flags |= cef::kFlagIsKeyPad;
    } else if ((vk >= static_cast<int>(VK_PRIOR) && vk <= static_cast<int>(VK_DOWN)) || vk == kVkInsert ||
               vk == static_cast<int>(VK_DELETE)) {
        // Here the bit works the other way: the separate arrow and navigation keys are extended,
        // while the keypad sends the same codes without it when Num Lock is off.
        if (!extended) flags |= cef::kFlagIsKeyPad;
    } else if (vk == kVkClear || (vk >= kVkNumpad0 && vk <= kVkDivide && vk != kVkSeparator) || vk == VK_NUMLOCK) {
        flags |= cef::kFlagIsKeyPad;
    } else if (vk == static_cast<int>(VK_SHIFT)) {
        flags |= Side(VK_LSHIFT, VK_RSHIFT);
    } else if (vk == static_cast<int>(VK_CONTROL)) {
        flags |= Side(VK_LCONTROL, VK_RCONTROL);
    } else if (vk == static_cast<int>(VK_MENU)) {
        flags |= Side(VK_LMENU, VK_RMENU);
    } else if (vk == kVkLeftWin) {
        flags |= cef::kFlagIsLeft;
    } else if (vk == kVkRightWin) {
        flags |= cef::kFlagIsRight;
    }
    return flags;
}

cef::KeyEvent KeyEventFromMessage(UINT message, WPARAM virtualKey, LPARAM lParam) {
    cef::KeyEvent e;
    // Any message that is not a key down or key up becomes a Char event.
    e.type = message == WM_KEYDOWN || message == kSysKeyDown ? cef::KeyEvent::RawKeyDown
             : message == WM_KEYUP || message == kSysKeyUp   ? cef::KeyEvent::KeyUp
                                                             : cef::KeyEvent::Char;
    e.windowsKeyCode = static_cast<int>(virtualKey);
    e.nativeKeyCode = static_cast<int>(lParam);
    e.isSystemKey = message == kSysChar || message == kSysKeyDown || message == kSysKeyUp;
    e.modifiers = KeyboardModifiersFromMessage(virtualKey, lParam);
    return e;
}

float ScreenScaleFactor() {
    HDC dc = GetDC(nullptr);
    // 96 dots per inch is a factor of 1.0, so 144 gives 1.5.
    const double factor = GetDeviceCaps(dc, LOGPIXELSX) / 96.0;
    ReleaseDC(nullptr, dc);
    return static_cast<float>(UiLocale::ScalePercentOf(factor)) / 100.0f;
}
