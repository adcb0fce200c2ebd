// The user agent's thread waiting in a loop of its own between steps (as it waits in the SIP stack's):
// posted work and Stop end that wait at once, however long the period.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/qelsip/LibraryThread.h"

namespace {

TEST(LibraryThreadTest, PostedWorkAndStopEndAWaitOfItsOwn) {
    constexpr int kLongPeriodMs = 30000;
    XQ::LibraryThread thread;
    std::atomic<int> steps{0}, waits{0};
    thread.Start([&] { ++steps; }, kLongPeriodMs);
    ASSERT_GE(thread.WakeHandle(), 0);
    auto set = thread.Invoke(
        [&] {
            thread.SetWait([&](int ms) {
                ++waits;
                pollfd p{thread.WakeHandle(), POLLIN, 0};
                ::poll(&p, 1, ms);
            });
            return 0;
        },
        5000);
    ASSERT_TRUE(set);
    // Until the thread is where the test needs it (a post sent before it waits would not end a wait).
    auto reaches = [](const std::atomic<int>& count, int n) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count.load() < n && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        return count.load() >= n;
    };
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 3; ++i) {
        // Each answer comes from inside a wait of the full period, unless the post ends it.
        ASSERT_TRUE(reaches(waits, i)) << "the thread waits between steps";
        ASSERT_EQ(thread.Invoke([i] { return i; }, kLongPeriodMs / 2), i);
    }
    EXPECT_TRUE(reaches(steps, 4)) << "a step follows each batch of work";
    thread.Stop();
    EXPECT_FALSE(thread.Running());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongPeriodMs / 2));
}

}  // namespace
