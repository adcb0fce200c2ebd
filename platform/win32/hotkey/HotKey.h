#pragma once
// System-wide hot keys (RegisterHotKey): a key with modifiers that reaches the registering window as
// WM_HOTKEY (wParam the id, lParam the modifiers in the low word and the key in the high word), posted
// to the window's thread, while another program has the focus. Keys are grabbed through the hot-key
// backend in use: the X server (the real one) or a test backend. A combination that another
// registration of this process or another program holds is refused (ERROR_HOTKEY_ALREADY_REGISTERED),
// as is every combination when there is no display. Virtual-key code 0 registers the modifiers alone,
// which grabs nothing and never fires.
#include <memory>

#include "platform/win32/Win32Types.h"

constexpr UINT MOD_ALT = 0x0001;
constexpr UINT MOD_CONTROL = 0x0002;
constexpr UINT MOD_SHIFT = 0x0004;
constexpr UINT MOD_WIN = 0x0008;
constexpr UINT MOD_NOREPEAT = 0x4000;
constexpr DWORD ERROR_HOTKEY_ALREADY_REGISTERED = 1409;
constexpr DWORD ERROR_HOTKEY_NOT_REGISTERED = 1419;

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT virtualKey);
BOOL UnregisterHotKey(HWND hwnd, int id);

namespace win32 {

class IHotKeyBackend {
public:
    virtual ~IHotKeyBackend() = default;
    // Takes the combination (MOD_ flags without MOD_NOREPEAT, a virtual-key code) for this process;
    // false when it cannot be had. Presses are reported through HotKeyPressed, from any thread.
    virtual bool Grab(UINT modifiers, UINT virtualKey) = 0;
    virtual void Ungrab(UINT modifiers, UINT virtualKey) = 0;
    // Gets ready for the first grab in the background (a connection to make); nothing by default.
    virtual void Prepare() {}
};

// The backend in use: the one set for testing, else the X server's (created on first use).
IHotKeyBackend& HotKeyBackend();
// Lets the backend in use get ready for the first registration in the background, so that it does not
// wait for that (a program calls it early, well before its first RegisterHotKey).
void PrepareHotKeys();
// Tests put a backend in place (not owned); nullptr restores the X server's.
void SetHotKeyBackendForTesting(IHotKeyBackend* backend);
// The X server's backend (defined with it): grabs on the root window of the display in DISPLAY.
std::unique_ptr<IHotKeyBackend> CreateX11HotKeyBackend();

// Called by backends when a grabbed combination is pressed: WM_HOTKEY goes to its registration.
void HotKeyPressed(UINT modifiers, UINT virtualKey);

}  // namespace win32
