#pragma once
// A tip beside the pointer that the selected text is no number; it hides itself 2 s after it showed.
// Registered for NewView; nothing in the stroke-word call shows it.
#include "platform/win32/Win32Types.h"

class IErrStrokeWnd {
public:
    virtual ~IErrStrokeWnd() = default;

    // Screen pixels.
    virtual void ShowAt(int x, int y) = 0;
    virtual void Release() = 0;
};
