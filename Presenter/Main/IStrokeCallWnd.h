#pragma once
// The small window that offers to call a number the user selected on the desktop with Alt held (the
// stroke-word call). The main window makes it (NewView<IStrokeCallWnd>()) and hands it each such
// selection with the pointer's place; a number the user picks comes back through NumberPicked.
#include "base/CString.h"
#include "base/Signal.h"
#include "platform/win32/Win32Types.h"

class IStrokeCallWnd {
public:
    virtual ~IStrokeCallWnd() = default;

    Signal<const CString&> NumberPicked;

    // The text selected, at the pointer (screen pixels): shown when it is a number.
    virtual void OfferText(const CString& text, POINT at) = 0;
    virtual void Hide() = 0;
    virtual void Release() = 0;
};
