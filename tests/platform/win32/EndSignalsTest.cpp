#include "platform/win32/EndSignals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

// The first request reaches the program; a second, while its exit runs, ends the process as the signal's
// default action would (an exit that hangs can still be ended).
TEST(EndSignalsDeathTest, TheFirstRequestIsTheProgramsTheSecondEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<int> taken{0};
            WatchEndSignals([](int signal) { taken = signal; });
            std::raise(SIGTERM);
            while (taken.load() != SIGTERM) std::this_thread::yield();
            std::raise(SIGTERM);
            for (;;) ::pause();  // a hanging exit
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
