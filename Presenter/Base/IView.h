#pragma once
// The base of every view interface. Presenters reach their windows only through interfaces derived
// from it, created with NewView<I>(); the window exists once CreateView has been called.
#include "Presenter/Base/ThemeImage.h"
#include "base/CString.h"
#include "base/Signal.h"

class IView {
public:
    // Raised by the window at the end of its initialisation.
    Signal<> ReadySignal;
    // Raised by some windows; which and when belongs to the window.
    Signal<> SecondSignal;

    // languageIndex: 0 Chinese, 1 Traditional Chinese, 2 English; dpiPercent: 100, 125, 150, 175, 200.
    virtual void CreateView(int languageIndex, int dpiPercent) = 0;
    virtual void CloseView() = 0;
    virtual void Reserved() = 0;
    virtual void ReleaseView() = 0;
    // The theme of the window: `kind` kThemeKindColor or kThemeKindImage says which part of `theme` counts.
    virtual void SetTheme(const ThemeData& theme, int kind) = 0;
    virtual void SetWatermarkText(CString text) { (void)text; }

protected:
    // Views are never deleted through IView; each derived interface declares its own virtual destructor.
    ~IView() = default;
};
