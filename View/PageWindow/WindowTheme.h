#pragma once
// The theme on a window of the client: what every window's IView::SetTheme and its answer to the theme
// broadcast (kThemeMessage, wParam a ThemeData*, lParam the kind) come to. The theme handler loads the
// shared theme skins and shows them in the window's "WndBk" (View/UICommon/ThemeMessageHandler.h).
// User-interface thread only.
#include "Presenter/Base/ThemeImage.h"
#include "View/UICommon/ThemeMessageHandler.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

// The theme handler's value of a theme: its colours (Windows RGB) as opaque colours, or its picture.
ThemeValue ToThemeValue(const ThemeData& theme);

// Applies `theme` of `kind` to the window.
void ApplyWindowTheme(SHostWnd& host, const ThemeData& theme, int kind);

// A window's message map calls it first: true (answered 0) for the theme broadcast, which it applied.
bool HandleThemeMessage(SHostWnd& host, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

}  // namespace SOUI
