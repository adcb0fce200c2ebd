/*
 * Checks that a thread checker belongs to the first thread that asks it, not to its maker, and
 * that a map relying on one aborts when used elsewhere.
 */
#include "base/ThreadChecker.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/CallbackMap.h"

namespace {

TEST(ThreadCheckerTest, BindsToTheFirstThreadThatUsesIt) {
    ThreadChecker checker;
    bool first = false, second = true;
    std::thread([&] { first = checker.CalledOnValidThread(); }).join();
    EXPECT_TRUE(first) << "made here, used first there";
    second = checker.CalledOnValidThread();
#if KX_DCHECK_IS_ON
    EXPECT_FALSE(second);
    // Detaching forgets the owner, so the next call binds this thread and the one after it
    // confirms the binding.
    checker.DetachFromThread();
    EXPECT_TRUE(checker.CalledOnValidThread());
    EXPECT_TRUE(checker.CalledOnValidThread());
#else
    EXPECT_TRUE(second);
#endif
}

TEST(ThreadCheckerTest, AReplyMapUsedOnASecondThreadStopsTheProgram) {
#if KX_DCHECK_IS_ON
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CallbackMap map;
    EXPECT_TRUE(map.Add(1000, nullptr, CallbackMap::Callback()));
    // The second thread starts inside the death statement, so the abort ends only the child
    // process and `map` here keeps its entry.
    EXPECT_DEATH(std::thread([&] { map.Take(1000, nullptr); }).join(), "a reply map is used on one thread only");
    EXPECT_TRUE(map.Take(1000, nullptr)) << "on its own thread";
#else
    GTEST_SKIP() << "debug checks are off";
#endif
}

}  // namespace
