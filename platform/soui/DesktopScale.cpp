/*
 * Turns the desktop's settings into one percentage: monitorScale 2 with fontDpi 120 gives 2 *
 * 1.25, so 250.
 */
#include "platform/soui/DesktopScale.h"

#include <algorithm>
#include <cmath>

namespace SOUI {

int DesktopScalePercent(const DesktopScaleSettings& settings) {
    double text = 1.0;
    if (settings.fontDpi > 0) {
        text = settings.fontDpi / 96.0;
    } else if (settings.xftDpiResource > 0) {
        text = settings.xftDpiResource / 96.0;
    } else if (settings.gnomeTextScale > 0) {
        text = settings.gnomeTextScale;
    }
    const double monitor = std::clamp(settings.monitorScale, 1, kMaxDesktopScale / 100);
    const double percent = std::round(monitor * text * 100.0);
    // An infinite text scale passes the tests above, and converting a non-finite double to int is
    // undefined.
    if (!std::isfinite(percent)) return kMinDesktopScale;
    return static_cast<int>(std::clamp(percent, double{kMinDesktopScale}, double{kMaxDesktopScale}));
}

}  // namespace SOUI
