#pragma once
// Window key messages as the browser's key events, and the scale pages are shown at.
#include "platform/cef/Browser.h"
#include "platform/win32/Win32Types.h"

// The modifier word of a key message (cef::kFlag...): Shift, Ctrl, Alt, Num Lock and Caps Lock from the
// key state now, then the keypad and left/right flags of the key itself (bit 24 of lParam: extended).
int KeyboardModifiersFromMessage(WPARAM virtualKey, LPARAM lParam);

// A key message as the browser's key event: WM_KEYDOWN / WM_SYSKEYDOWN a raw key-down, WM_KEYUP /
// WM_SYSKEYUP a key-up, anything else a character; the key code is wParam, the native code lParam; the
// character stays 0 (the browser fills it from the key code).
cef::KeyEvent KeyEventFromMessage(UINT message, WPARAM virtualKey, LPARAM lParam);

// The screen's density stepped down as GetDpiScalePercent steps it: 1.0, 1.25, 1.5, 1.75 or 2.0.
float ScreenScaleFactor();
