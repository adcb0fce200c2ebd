#pragma once
// The desktop around the client's windows: display monitors and their work areas, the pointer, the
// keyboard's state, the time of the last input, the window in front (another program's, as a foreign
// handle), and the notification-area icons with their balloons. The facts come from the desktop
// backend in use: the screen's (GDK and X11, put in place by the UI library's on-screen window system),
// a test's, or, when neither is there, the headless one (one 1920 x 1080 monitor, no input, no notification area). Everything but the
// notification area may be asked from any thread; icons and balloons belong to the UI thread, whose
// windows get their callback messages posted.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/Shell.h"
#include "platform/win32/Display.h"
#include "platform/win32/Win32Types.h"
#include "platform/win32/gdi/Icon.h"

using SHORT = std::int16_t;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;  // besides the mouse messages of Win32Types.h, from tray icons

struct HMONITOR__;
using HMONITOR = HMONITOR__*;

// --- monitors

constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
    DWORD cbSize = sizeof(MONITORINFO);
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags = 0;
};

using MONITORENUMPROC = BOOL (*)(HMONITOR, HDC, RECT*, LPARAM);

// Every monitor (`dc` must be null; `clip`, when given, keeps those that meet it), in the desktop's order.
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
HMONITOR MonitorFromPoint(POINT pt, DWORD flags);
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
// By the window's rectangle (GetWindowRect).
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);

constexpr UINT SPI_GETWORKAREA = 0x0030;
// SPI_GETWORKAREA only: the primary monitor's work area into `param` (a RECT).
BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* param, UINT winIni);

// Milliseconds between two phases of a blinking caret (the desktop's setting; 530 by default).
UINT GetCaretBlinkTime();

// --- pointer, keyboard, input

BOOL GetCursorPos(POINT* pt);

constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_NUMLOCK = 0x90;
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;
// The high bit (the result is negative) while the key or button is down; GetKeyState's low bit while a
// toggle key (Caps Lock, Num Lock) is on. Both read the desktop's state at the moment of the call.
SHORT GetKeyState(int virtualKey);
SHORT GetAsyncKeyState(int virtualKey);

struct LASTINPUTINFO {
    UINT cbSize = sizeof(LASTINPUTINFO);
    DWORD dwTime = 0;  // GetTickCount() at the last key press or pointer event on the desktop
};
// FALSE when the desktop cannot tell (no display, or no screen-saver extension).
BOOL GetLastInputInfo(LASTINPUTINFO* info);

// --- windows in front

// The window that has the keyboard: a foreign handle of the desktop's window (another program's, or the
// frame around one of ours), null when none.
HWND GetForegroundWindow();
// The desktop's own window that shows the icons on the wallpaper (a window of the desktop type), null
// when the desktop has none.
HWND GetShellWindow();
// Screen coordinates, frame included: for a window of this process the rectangle its owner last noted
// (win32::NoteWindowRect), for a foreign handle the desktop's.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// The class of a window of this process, or the class name a foreign window gives (its WM_CLASS).
// Returns the length copied (cut to `size` - 1), 0 on failure.
int GetClassNameW(HWND hwnd, char16_t* name, int size);

// --- the notification area

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x01;
constexpr UINT NIF_ICON = 0x02;
constexpr UINT NIF_TIP = 0x04;
constexpr UINT NIF_INFO = 0x10;
constexpr DWORD NIIF_NONE = 0;
constexpr DWORD NIIF_INFO = 1;
constexpr DWORD NIIF_WARNING = 2;
constexpr DWORD NIIF_ERROR = 3;
// Balloon events, as the callback message's lParam.
constexpr UINT NIN_BALLOONSHOW = WM_USER + 2;
constexpr UINT NIN_BALLOONTIMEOUT = WM_USER + 4;
constexpr UINT NIN_BALLOONUSERCLICK = WM_USER + 5;

struct NOTIFYICONDATAW {
    DWORD cbSize = sizeof(NOTIFYICONDATAW);
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = nullptr;
    char16_t szTip[128] = {};
    DWORD dwState = 0;
    DWORD dwStateMask = 0;
    char16_t szInfo[256] = {};
    UINT uTimeout = 0;
    char16_t szInfoTitle[64] = {};
    DWORD dwInfoFlags = 0;
    GUID guidItem;
    HICON hBalloonIcon = nullptr;
};

// An icon is known by (hWnd, uID). NIM_ADD fails for a known icon, NIM_MODIFY and NIM_DELETE for an
// unknown one, and every message fails when there is no notification area (headless, or nothing shows
// icons). NIF_ICON copies the icon's pixels (the caller may destroy it); a null icon shows an empty one.
// NIF_TIP takes the tip up to its zero (127 characters at most). NIF_INFO with a non-empty szInfo shows
// szInfoTitle and szInfo as a desktop notification; the user's click on it comes back as the callback
// message with lParam NIN_BALLOONUSERCLICK, its closing as NIN_BALLOONTIMEOUT. Pointer events on the
// icon come back as the callback message (NIF_MESSAGE) posted to hWnd: wParam uID, lParam the mouse
// message (WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
// WM_RBUTTONUP, ...). When a notification area appears (again), every icon is forgotten and the
// registered message "TaskbarCreated" is posted to every top-level window, which adds its icons again.
BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

struct NOTIFYICONIDENTIFIER {
    DWORD cbSize = sizeof(NOTIFYICONIDENTIFIER);
    HWND hWnd = nullptr;
    UINT uID = 0;
    GUID guidItem;
};
// The icon's rectangle on the screen: 0 (S_OK) when the desktop tells it (the icon embedded in a tray,
// or where it was last clicked), else E_FAIL with an empty rectangle.
HRESULT Shell_NotifyIconGetRect(const NOTIFYICONIDENTIFIER* identifier, RECT* rect);

namespace win32 {

// --- foreign windows

// The handle of the desktop's window `id` (an X window): values ending in binary 01, so never one of this
// process's (nor HWND_BROADCAST).
HWND ForeignWindow(std::uint64_t id);
// True (and the id) for a foreign handle.
bool IsForeignWindow(HWND hwnd, std::uint64_t* id = nullptr);

// What a window's owner tells about where it stands, for GetWindowRect and MonitorFromWindow (the UI
// library notes every move and resize of its windows).
void NoteWindowRect(HWND hwnd, const RECT& rect);

// --- the backend

struct MonitorFacts {
    RECT monitor;
    RECT work;
    bool primary = false;
};

// One icon as the notification area shows it.
struct TrayIconState {
    HWND hwnd = nullptr;
    UINT id = 0;
    IconPixels icon;  // empty: an empty icon
    std::u16string tip;
};

// A balloon shown as a desktop notification; `key` comes back with its events.
struct BalloonState {
    std::uint64_t key = 0;
    std::u16string title;
    std::u16string text;
    DWORD flags = NIIF_NONE;
    IconPixels icon;
};

class IDesktop {
public:
    virtual ~IDesktop() = default;

    // Monitors with their work areas, the primary first; empty when the desktop cannot tell.
    virtual std::vector<MonitorFacts> Monitors() = 0;
    virtual bool CursorPos(POINT& pt) = 0;
    // Whether the key (a VK_ code) or button is down now / the toggle is on.
    virtual bool KeyDown(int virtualKey) = 0;
    virtual bool KeyToggled(int virtualKey) = 0;
    // Milliseconds since the last input on the desktop; false when it cannot tell.
    virtual bool IdleMilliseconds(std::uint64_t& ms) = 0;
    virtual UINT CaretBlinkTime() = 0;
    // Foreign windows by their desktop id (0: none).
    virtual std::uint64_t ForegroundWindow() = 0;
    virtual std::uint64_t ShellWindow() = 0;
    virtual bool WindowRect(std::uint64_t id, RECT& rect) = 0;
    virtual std::u16string WindowClass(std::uint64_t id) = 0;

    // The notification area: false when there is none. Show puts the icon up or changes it.
    virtual bool ShowTrayIcon(const TrayIconState& icon) = 0;
    virtual void RemoveTrayIcon(HWND hwnd, UINT id) = 0;
    virtual bool TrayIconRect(HWND hwnd, UINT id, RECT& rect) = 0;
    // False when no notification could be shown.
    virtual bool ShowBalloon(const BalloonState& balloon) = 0;
};

// The backend in use (see the top of this file). Not owned; the installer removes it (null) before it
// goes. A test's backend wins over the screen's while it is installed.
IDesktop& Desktop();
void SetScreenDesktop(IDesktop* desktop);
void SetDesktopForTesting(IDesktop* desktop);

// Called by backends, on the UI thread. A pointer event on the icon: its callback message is posted.
void TrayIconEvent(HWND hwnd, UINT id, UINT mouseMessage);
// The notification area went away: every icon is forgotten (as when the desktop's shell ends).
void TrayHostLost();
// A notification area appeared: icons are forgotten and "TaskbarCreated" posted to every top-level window.
void TrayHostArrived();
// A balloon's event (NIN_BALLOONUSERCLICK, NIN_BALLOONTIMEOUT): the callback message of its icon, when
// the icon is still there.
void BalloonEvent(std::uint64_t key, UINT event);
}  // namespace win32
