#pragma once
// The user's theme on the background window of every window of the client: a two-colour gradient
// (kind 0) or a picture (kind 1), held by the shared skins "skin.theme.color" and "skin.theme.image"
// of the UI resources and shown by each window's child "WndBk". The theme is loaded into the shared
// skins once (the first SetTheme after start-up, or after ClearThemeLoaded), so a change reaches every
// window that uses them; each window then only points its "WndBk" at the right skin. A picture may be
// read ahead on another thread (ReadPicture) and handed over (UsePictureReadAhead), so that the load
// does not decode it on the user-interface thread.
// User-interface thread only, ReadPicture excepted.
#include "platform/soui/Render.h"
#include "platform/soui/SouiBase.h"

namespace SOUI {

class SHostWnd;

// What a theme gives: the gradient's colours (kind 0) or the picture file (kind 1).
struct ThemeValue {
    SColor colorFrom = kColorNone;
    SColor colorTo = kColorNone;
    SStringW imagePath;
};

class ThemeMessageHandler {
public:
    static constexpr int kThemeColor = 0;
    static constexpr int kThemeImage = 1;

    explicit ThemeMessageHandler(SHostWnd* host) : m_host(host) {}

    // Makes `kind` current, loads the theme when it is not loaded yet, and shows the theme's skin in
    // "WndBk" (logged when the window has none); on a dark gradient, or a picture whose caption strip
    // is dark, the texts and buttons of its "caption" (unless it has a background colour of its own)
    // turn light, and back to their own colours on a light theme. Other kinds change nothing.
    void SetTheme(const ThemeValue& value, int kind);
    // Puts the theme into the shared skins, the picture's at the display scale (`scale` percent, that of
    // the windows); true when it was loaded (then the theme counts as loaded).
    static bool LoadTheme(const ThemeValue& value, int kind, int scale = 100);
    // Reads a theme's picture file (any thread): one reference, or null when it cannot be read.
    static IBitmap* ReadPicture(const SStringW& path);
    // The next load of the picture at `path` takes `picture` (read by ReadPicture) instead of reading the
    // file; any load of a picture drops it.
    static void UsePictureReadAhead(const SStringW& path, IBitmap* picture);

    // A gradient dark enough for light text on it.
    static bool IsDarkColor(SColor from, SColor to);
    // The mean colour of a picture's top rows, those a window's caption shows; kColorNone when it
    // has no pixels.
    static SColor StripColor(IBitmap* picture);
    static int GetCurrentKind();
    static bool IsThemeLoaded();
    // The theme changed or the user signed in again: the next SetTheme loads it anew.
    static void ClearThemeLoaded();

private:
    SHostWnd* m_host;
};

}  // namespace SOUI
