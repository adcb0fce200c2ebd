#include "platform/win32/EndSignals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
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

// A watch stopped before its thread has begun to wait (a client whose loop ends at once: its thread is
// often not even scheduled yet) ends, and the signals have their default action back. The pairs run on a
// thread of their own so that a stop that never ends fails the test instead of hanging it.
TEST(EndSignalsTest, AWatchStoppedBeforeItsThreadRunsEnds) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([done] {
        for (int i = 0; i < 200; ++i) {
            WatchEndSignals([](int) {});
            StopWatchingEndSignals();
        }
        done->set_value();
    }).detach();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a stop never ended";
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
