#pragma once
// The records of a theme as views receive it (IView::SetTheme) and as the theme broadcast carries it
// (UM_SETTHEME, WM_USER + 1200: wParam points to a ThemeData that lives during the send, lParam is the
// kind). Plain records, shared by the presenters that choose a theme and the windows that show it.
#include "base/CString.h"

// The theme broadcast, sent (never posted) to every top-level window of the process.
constexpr unsigned kThemeMessage = 0x0400 + 1200;

// A theme's kind: which half of ThemeData counts.
constexpr int kThemeKindColor = 0;  // the gradient of ThemeColors
constexpr int kThemeKindImage = 1;  // the picture of ThemeImage

// Two colours of a gradient, each a Windows RGB value 0x00BBGGRR (a fourth byte is ignored).
struct ThemeColors {
    int color1 = 0xEEEEEE;
    int color2 = 0xEEEEEE;
    bool operator==(const ThemeColors&) const = default;
};

// A background picture: one of the built-in themes of the installation's "res/theme/config.xml", or the
// user's own picture.
struct ThemeImage {
    CString themeId;
    CString imagePath;
    CString previewPath;
    int alignment = 0;  // 0 none, 1 "leftbottom", 2 "righttop", 3 "rightbottom", 4 "center"
    int bkgStyle = 0;   // 0 none, 1 "stretch", 2 "tile"
    bool operator==(const ThemeImage&) const = default;
};

struct ThemeData {
    ThemeColors colors;
    ThemeImage image;
};
