#pragma once
// The other programs' top-level windows as the screen sharing sees them: the list a user picks from, in
// stacking order, each with what tells whether it is worth offering (type, owner, process, title, state);
// a window's picture and icon; restoring a minimised one; copies of the screen; and the virtual screen
// (every monitor together). Windows are known by their desktop ids (X windows; foreign handles through
// win32::ForeignWindow). The backend is the X server's of $DISPLAY over a connection of its own (so it
// serves the headless UI too), a test's, or none (no display: nothing listed, nothing copied).
// The UI thread asks; the answers are the server's at the moment of the call.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"

namespace win32 {

// Pixels as 32-bit BGRA words, alpha in the top byte, top row first.
struct DesktopPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> bgra;
    bool Empty() const { return width <= 0 || height <= 0; }
};

struct DesktopWindowInfo {
    std::uint64_t id = 0;
    std::u16string title;  // _NET_WM_NAME, else WM_NAME
    // a window that a task bar would leave out: a type other than normal or dialog, or skip-taskbar
    bool toolWindow = false;
    std::uint64_t owner = 0;  // WM_TRANSIENT_FOR
    std::uint32_t pid = 0;    // its process (0: unknown)
    bool minimised = false;   // iconic or hidden, kept by the window manager
    bool visible = false;     // shown, or minimised
};

struct DesktopWindowState {
    RECT rect;               // screen coordinates
    bool visible = false;    // shown, or minimised (it comes back)
    bool minimised = false;
    bool maximised = false;  // both directions
};

class IDesktopWindows {
public:
    virtual ~IDesktopWindows() = default;
    // The top-level windows, topmost first: the window manager's client list where it keeps one, else the
    // root window's mapped children. False when the desktop cannot be read.
    virtual bool TopLevelWindows(std::vector<DesktopWindowInfo>& out) = 0;
    // False for a window that is not there (gone, or never was).
    virtual bool WindowState(std::uint64_t id, DesktopWindowState& state) = 0;
    // Asks the window manager to restore and activate a minimised window (mapped directly without one).
    virtual bool Restore(std::uint64_t id) = 0;
    // The window's picture at its size (its own pixels where the server keeps them, else what the screen
    // shows of it); false for an unmapped window.
    virtual bool WindowPicture(std::uint64_t id, DesktopPicture& out) = 0;
    // The window's icon nearest the small icon size (16) from _NET_WM_ICON; false when it has none.
    virtual bool WindowIcon(std::uint64_t id, DesktopPicture& out) = 0;
    // What the screen shows in `rect` (screen coordinates, cut to the screen); false when nothing is left.
    virtual bool ScreenPicture(const RECT& rect, DesktopPicture& out) = 0;
    // The root window (the whole screen), 0 when there is none.
    virtual std::uint64_t ScreenRoot() = 0;
};

// The backend in use (see the top). Not owned.
IDesktopWindows& DesktopWindows();
// A test's backend in place until it takes it away (null).
void SetDesktopWindowsForTesting(IDesktopWindows* windows);

// Every monitor together (SM_XVIRTUALSCREEN, SM_YVIRTUALSCREEN, SM_CXVIRTUALSCREEN, SM_CYVIRTUALSCREEN).
RECT VirtualScreenRect();

// The icon nearest the small icon size (16) among the values of an _NET_WM_ICON property (width, height,
// then width x height ARGB values, again for each size; another program's data): sides up to 1024, read
// no further than `count`. False when no icon is whole.
bool PickWindowIcon(const unsigned long* values, std::size_t count, DesktopPicture& out);

// Whether the process exists and is not stopped (SIGSTOP, a debugger's stop): what a window needs to be
// worth sharing. False for 0.
bool ProcessRunsNow(std::uint32_t pid);

}  // namespace win32
