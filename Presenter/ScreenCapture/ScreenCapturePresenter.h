#pragma once
// The screen capture: starts the desktop's capture tool (win32::StartScreenCapture), or without one the
// window system's area picker, for a window that hears its end as message 33124 (wParam 0: a picture is
// on the clipboard). The chat window passes itself, the main window's hot key the window that has the
// keyboard. User-interface thread only.
#include "platform/win32/Win32Types.h"

namespace ScreenCapturePresenter {

// `report` null: the client's window that has the keyboard, or none (the picture then only lands on the
// clipboard). Nothing is reported when neither could be started.
void ShowScreenCapture(HWND report);

}  // namespace ScreenCapturePresenter
