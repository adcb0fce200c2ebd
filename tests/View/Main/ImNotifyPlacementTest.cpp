// Where the unread popup stands against each taskbar edge, inside the work area, at two scales.
#include "View/Main/ImNotifyPlacement.h"

#include <gtest/gtest.h>

namespace {

TEST(ImNotifyPlacementTest, ThePopupStandsAtTheTaskbarsEdgeCentredOnTheIconAndInsideTheWorkArea) {
    const RECT full{0, 0, 1920, 1080};
    const struct {
        const char* name;
        RECT monitor, work, icon;
        int rows, scale;
        RECT expected;
    } cases[] = {
        {"bottom, pushed left from the right edge", full, {0, 0, 1920, 1040}, {1800, 1050, 1816, 1066}, 3, 100, {1660, 837, 1920, 1040}},
        {"bottom, centred; eleven rows are ten high", full, {0, 0, 1920, 1040}, {900, 1050, 916, 1066}, 11, 100, {778, 550, 1038, 1040}},
        {"bottom at 150 %", full, {0, 0, 1920, 1040}, {900, 1050, 924, 1074}, 2, 150, {717, 798, 1107, 1040}},
        {"hidden taskbar counts as bottom", full, full, {900, 1060, 916, 1076}, 1, 100, {778, 959, 1038, 1080}},
        {"top, pushed right from the left edge", full, {0, 40, 1920, 1080}, {100, 12, 116, 28}, 1, 100, {0, 40, 260, 161}},
        {"left, centred on the icon", full, {60, 0, 1920, 1080}, {20, 500, 36, 516}, 2, 100, {60, 427, 320, 589}},
        {"right, held up by the bottom", full, {0, 0, 1860, 1080}, {1880, 1050, 1896, 1066}, 1, 100, {1600, 959, 1860, 1080}},
        {"right, held down by the top", full, {0, 0, 1860, 1080}, {1880, 5, 1896, 21}, 1, 100, {1600, 0, 1860, 121}},
        {"left, taller than the work area", {0, 0, 1024, 768}, {40, 0, 1024, 768}, {10, 300, 26, 316}, 10, 200, {40, 0, 560, 768}},
        {"no tray icon: the bottom right corner", full, {0, 0, 1920, 1040}, {0, 0, 0, 0}, 3, 100, {1660, 837, 1920, 1040}},
        {"no tray icon, taskbar at the left", full, {60, 0, 1920, 1080}, {0, 0, 0, 0}, 1, 100, {1660, 959, 1920, 1080}},
        {"second monitor, bottom", {1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, {1930, 1050, 1946, 1066}, 1, 100, {1920, 919, 2180, 1040}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RECT r = ImNotifyPlacement::Place(c.icon, c.monitor, c.work, c.rows, c.scale);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

}  // namespace
