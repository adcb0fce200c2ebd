#pragma once
// The desktop's display scale, as the client's windows, pictures, text and pages follow it: the monitor's
// scale (GDK's window scale: the desktop's setting or GDK_SCALE) times the text's (the font resolution
// over 96 dots per inch). Read once, when the windows' backend opens the display, before any window or
// page is made; the UI library then draws at the desktop's pixels itself (GDK's own scaling is turned
// off), so that nothing is stretched.

namespace SOUI {

struct DesktopScaleSettings {
    int monitorScale = 1;         // GDK's integer scale of the primary monitor
    double fontDpi = -1;          // GTK's font resolution where a settings daemon serves it (Xft/DPI); <= 0 none
    double xftDpiResource = -1;   // "Xft.dpi" of the X server's resources (xrdb); <= 0 none
    double gnomeTextScale = -1;   // GNOME's "text-scaling-factor"; <= 0 none
};

constexpr int kMinDesktopScale = 100;
constexpr int kMaxDesktopScale = 400;

// The scale in percent: the monitor's scale times the first text scale known (GTK's font resolution,
// else Xft.dpi, else GNOME's text scale, else 1), rounded, within kMinDesktopScale..kMaxDesktopScale.
int DesktopScalePercent(const DesktopScaleSettings& settings);

}  // namespace SOUI
