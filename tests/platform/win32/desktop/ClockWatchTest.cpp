#include "platform/win32/desktop/ClockWatch.h"

#include <gtest/gtest.h>

#include "tests/support/RecordingWindow.h"

namespace {

// The clock being set reaches every top-level window of the process as WM_TIMECHANGE. (Setting the
// machine's clock to see the timer descriptor fire is not for a test: the watch's thread reacts to it
// with ClockWasSet.)
TEST(ClockWatchTest, AClockSetReachesEveryTopLevelWindow) {
    win32::ClockWatch watch;
    EXPECT_TRUE(watch.Watching());
    RecordingWindow first(WM_TIMECHANGE), second(WM_TIMECHANGE);
    win32::ClockWatch::ClockWasSet();
    EXPECT_EQ(first.Take().size(), 1u);
    EXPECT_EQ(second.Take().size(), 1u);
}

}  // namespace
