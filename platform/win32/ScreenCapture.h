#pragma once
// The desktop's screen-capture tool, a program of its own: started for a window, it lets the user pick
// an area and puts the picture on the clipboard. When it ends the window gets kScreenCaptureFinished
// with wParam 0 when it put a picture there, 1 otherwise (cancelled, failed). The tool is the first of
// the known ones found in PATH (GNOME's, Xfce's, KDE's); without one nothing starts and nothing arrives.
#include <functional>

#include "platform/win32/Win32Types.h"

namespace win32 {

constexpr UINT kScreenCaptureFinished = 33124;

// False when no tool could be started.
bool StartScreenCapture(HWND report);
// Tests put a starter in place (an empty one restores the tool).
void SetScreenCaptureForTesting(std::function<bool(HWND report)> start);

}  // namespace win32
