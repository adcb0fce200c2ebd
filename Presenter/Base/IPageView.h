#pragma once
// The view interface of a page window: a window whose content is one of the client's pages (the
// secondary windows, the call and conference windows). Its three signals, in this order:
// - ReadySignal (IView): the window was made and initialised; its page is still loading. Presenters
//   answer it with ApplyThemeToView.
// - SecondSignal (IView): the window is gone (emitted by CloseView after the window was destroyed).
// - EventSignal: the page or the window asks for something: the code, and a pointer to the argument or
//   null; the argument lives only during the emission.
// Close buttons, WM_CLOSE and Esc only raise the window's close event: the presenter decides, and calls
// CloseView. User-interface thread only.
#include "Presenter/Base/IView.h"
#include "base/Signal.h"

class IPageView : public IView {
public:
    Signal<int, void*> EventSignal;

protected:
    ~IPageView() = default;
};
