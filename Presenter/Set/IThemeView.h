#pragma once
// The theme window: colour tiles, the built-in themes and a custom picture. Its events (EventSignal):
// kColor with a ThemeColors*, kBuildin with the theme id (CString*), kCustom with the picture's path
// (CString*). SecondSignal asks to close it; the presenter only hides it. User-interface thread only.
#include <vector>

#include "Presenter/Base/IPageView.h"
#include "Presenter/Base/ThemeImage.h"

class IThemeView : public IPageView {
public:
    enum Event : int { kColor = 0, kBuildin = 1, kCustom = 2 };

    virtual ~IThemeView() = default;
    virtual void InitThemeInfo(const std::vector<ThemeImage>& themes) = 0;
    // Shows the window and brings it to the front.
    virtual void ActiveWindow() = 0;
    virtual void HideWindow() = 0;
};
