#include "platform/win32/Thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResume) {
    static std::atomic<int> ran{0};
    ran = 0;
    DWORD tid = 0;
    HANDLE h = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return static_cast<DWORD>(++ran); }, nullptr, CREATE_SUSPENDED, &tid);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_NE(tid, GetCurrentThreadId());
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(ResumeThread(h), 1u);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 1u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
}

// A caller that does not ask for the id does not wait for the new thread to start running.
TEST(ThreadTest, CreateWithoutAnIdReturnsBeforeTheThreadRuns) {
    static std::mutex mutex;
    static std::condition_variable cv;
    static bool released = false, hookDone = false;
    released = hookDone = false;
    // The start hook holds the new thread (for at most 10 s) until the test lets it go.
    SetThreadStartHook([] {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(10), [] { return released; });
        hookDone = true;
    });
    HANDLE h = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 7; }, nullptr, 0, nullptr);
    ASSERT_NE(h, nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(hookDone) << "CreateThread waited for the thread to start";
        released = true;
    }
    cv.notify_all();
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    SetThreadStartHook(nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(h);
}

// Looking at an object without waiting (a zero time-out) never puts the thread to sleep.
TEST(ThreadTest, AZeroTimeOutLooksWithoutSleeping) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto sleeps = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_nvcsw;  // the times this thread gave up the processor to wait
    };
    const long before = sleeps();
    for (int i = 0; i < 200; ++i) ASSERT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // a few for the machine's own reasons at most, not one a look
    EXPECT_LT(sleeps() - before, 20);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(event);
}

TEST(ThreadTest, EventsResetManuallyOrAutomatically) {
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    CloseHandle(manual);
    CloseHandle(automatic);
}

TEST(ThreadTest, CriticalSectionIsRecursive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

}  // namespace
