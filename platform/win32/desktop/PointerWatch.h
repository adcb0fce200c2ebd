#pragma once
// A watch on the desktop's pointer, wherever it is and whoever's window is under it: while it is open
// it posts one message to one window for every move of the pointer and every press and release of the
// left button. The screen's backend reads the X server's raw input events (XInput 2) on a thread with a
// connection of its own; without a display nothing opens. A test puts a double in place.
#include "platform/win32/Win32Types.h"

namespace win32 {

class IPointerWatch {
public:
    virtual ~IPointerWatch() = default;
    // From now on posts `message` to `window` with wParam WM_MOUSEMOVE, WM_LBUTTONDOWN or WM_LBUTTONUP
    // (lParam 0); the moves the desktop reported together are posted as one. False, and nothing
    // watched, when the desktop cannot be watched. An open watch is closed first.
    virtual bool Open(HWND window, UINT message) = 0;
    // Stops the watch: nothing is posted once it returned. Nothing when it is not open.
    virtual void Close() = 0;
};

// The process's watch (the screen's, or a test's). Not owned.
IPointerWatch& PointerWatch();
void SetPointerWatchForTesting(IPointerWatch* watch);

}  // namespace win32
