// The desktop's scale from its settings: the monitor's scale times the text's, the text's from the first
// setting the desktop has.
#include "platform/soui/DesktopScale.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(DesktopScaleTest, TheMonitorsScaleTimesTheFirstTextScaleTheDesktopHas) {
    struct Case {
        const char* what;
        SOUI::DesktopScaleSettings settings;
        int percent;
    } cases[] = {
        {"nothing set", {}, 100},
        {"GNOME's 200 %: monitor x2, its unscaled font resolution", {2, 96, -1, 1.0}, 200},
        {"GNOME's large text: the settings daemon's font resolution holds it", {1, 120, -1, 1.25}, 125},
        {"xrdb's Xft.dpi without a settings daemon", {1, -1, 144, -1}, 150},
        {"the settings daemon's resolution goes before Xft.dpi", {1, 120, 192, -1}, 125},
        {"GNOME's text scale alone", {1, -1, -1, 1.5}, 150},
        {"GDK_SCALE=2 and Xft.dpi 144", {2, -1, 144, -1}, 300},
        {"odd resolutions are rounded", {1, 100, -1, -1}, 104},
        {"less than 96 dots per inch stays at 100", {1, 72, -1, -1}, 100},
        {"beyond 400 % is held there", {4, 192, -1, -1}, 400},
        {"a nonsense monitor scale counts as 1", {0, 144, -1, -1}, 150},
        {"an endless resolution counts as none", {1, std::numeric_limits<double>::infinity(), -1, -1}, 100},
        {"not a number", {1, -1, std::numeric_limits<double>::quiet_NaN(), -1}, 100},
    };
    // EXPECT lets the remaining rows run after a mismatch, and `what` names the row that failed.
    for (const Case& c : cases) EXPECT_EQ(SOUI::DesktopScalePercent(c.settings), c.percent) << c.what;
}

}  // namespace
