/*
 * Checks how a limited number of transfer slots is shared out: a request gets a free slot at once
 * or waits in a queue, and a release passes the slot to the first waiter. The tests call Acquire
 * and Release by hand and read the outcome from two strings, one growing with each recorded grant
 * and one with each deleted request. Grants run inside Acquire or Release, so no loop or waiting
 * is needed.
 */
#include "Module/File/Component/TransferSlotLimiter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A request named by one letter; records the order of grants and its own deletion.
struct Request : AsyContext {
    Request(char name, std::string* deletedLog) : name(name), deletedLog(deletedLog) {}
    // Appends to a string of the fixture, which outlives the limiter of each test, so deletions
    // made by the limiter's destructor are recorded too.
    ~Request() override { *deletedLog += name; }
    char name;
    std::string* deletedLog;
};

class TransferSlotLimiterTest : public ::testing::Test {
protected:
    void OnGrant(AsyContext* context, int* value) {
        EXPECT_EQ(*value, 0);
        granted += static_cast<Request*>(context)->name;
    }
    void Ask(TransferSlotLimiter& limiter, char name, bool append = true) {
        limiter.Acquire(append, TransferSlotLimiter::GrantDelegate(this, &TransferSlotLimiterTest::OnGrant),
                        new Request(name, &deleted));
    }
    std::string granted, deleted;
};

TEST_F(TransferSlotLimiterTest, OneSlotGrantsTheNextWaiterOnRelease) {
    TransferSlotLimiter limiter(1);
    Ask(limiter, 'a');
    EXPECT_EQ(granted, "a");
    EXPECT_EQ(deleted, "a");  // deleted right after the grant
    Ask(limiter, 'b');
    EXPECT_EQ(granted, "a");
    EXPECT_EQ(limiter.Waiting(), 1);
    limiter.Release();
    EXPECT_EQ(granted, "ab");
    EXPECT_EQ(limiter.InUse(), 1);
    EXPECT_EQ(limiter.Waiting(), 0);
    limiter.Release();
    EXPECT_EQ(limiter.InUse(), 0);
}

TEST_F(TransferSlotLimiterTest, TwoSlotsReleaseGrantsOnlyTheFirstWaiter) {
    TransferSlotLimiter limiter(2);
    for (char c : std::string("abcd")) Ask(limiter, c);
    EXPECT_EQ(granted, "ab");
    EXPECT_EQ(limiter.InUse(), 2);
    limiter.Release();
    EXPECT_EQ(granted, "abc");
    EXPECT_EQ(limiter.InUse(), 2);
    EXPECT_EQ(limiter.Waiting(), 1);
    limiter.Release();
    limiter.Release();
    // Four grants and three releases leave one slot in use.
    EXPECT_EQ(granted, "abcd");
    EXPECT_EQ(limiter.InUse(), 1);
}

TEST_F(TransferSlotLimiterTest, RequestQueuedAtTheFrontGoesBeforeEarlierWaiters) {
    TransferSlotLimiter limiter(1);
    Ask(limiter, 'a');
    Ask(limiter, 'b');
    Ask(limiter, 'c');
    Ask(limiter, 'x', false);
    Ask(limiter, 'd');
    // The queue is x, b, c, d because x was put in front. The four releases grant them in that
    // order, and d still holds the slot at the end.
    for (int i = 0; i < 4; ++i) limiter.Release();
    EXPECT_EQ(granted, "axbcd");
}

TEST_F(TransferSlotLimiterTest, UnlimitedGrantsEverything) {
    TransferSlotLimiter limiter(TransferSlotLimiter::kUnlimited);
    // Alternates between front and back of the queue: with no limit nobody waits, so the position
    // makes no difference.
    for (char c : std::string("abcdef")) Ask(limiter, c, c % 2 == 0);
    EXPECT_EQ(granted, "abcdef");
    EXPECT_EQ(limiter.InUse(), 6);
    EXPECT_EQ(limiter.Waiting(), 0);
}

TEST_F(TransferSlotLimiterTest, WaitersStillQueuedAreDeletedWithoutAGrant) {
    {
        TransferSlotLimiter limiter(1);
        Ask(limiter, 'a');
        Ask(limiter, 'b');
        Ask(limiter, 'c');
    }
    EXPECT_EQ(granted, "a");
    // 'a' went at its grant, while 'b' and 'c' went with the limiter, in queue order.
    EXPECT_EQ(deleted, "abc");
}

// A transfer that fails as soon as it gets its slot gives it back from inside the grant.
TEST_F(TransferSlotLimiterTest, SlotGivenBackInsideAGrantPassesToTheNextWaiter) {
    TransferSlotLimiter limiter(1);
    struct FailsAtOnce {
        TransferSlotLimiter* limiter;
        std::string* log;
        void OnGrant(AsyContext*, int*) {
            *log += 'f';
            // Re-enters the limiter while the outer Release is still granting, so its counts and
            // queue must already be consistent at that point.
            limiter->Release();
        }
    } failing{&limiter, &granted};
    Ask(limiter, 'a');
    limiter.Acquire(true, TransferSlotLimiter::GrantDelegate(&failing, &FailsAtOnce::OnGrant), nullptr);
    Ask(limiter, 'c');
    // Passes the slot of 'a' to the failing request, which logs 'f' and gives it back, and 'c'
    // then gets it: "afc" with one slot in use.
    limiter.Release();
    EXPECT_EQ(granted, "afc");
    EXPECT_EQ(limiter.InUse(), 1);
    EXPECT_EQ(limiter.Waiting(), 0);
}

TEST_F(TransferSlotLimiterTest, ReleaseWithoutASlotKeepsTheCountAtZero) {
    TransferSlotLimiter limiter(1);
    // A debug build stops here, in a child process; with NDEBUG the call runs in this process and
    // must not take the count below zero, or two requests would be granted afterwards.
    EXPECT_DEBUG_DEATH(limiter.Release(), "");
    EXPECT_EQ(limiter.InUse(), 0);
    Ask(limiter, 'a');
    Ask(limiter, 'b');
    EXPECT_EQ(granted, "a");  // still only one at a time
}

}  // namespace
