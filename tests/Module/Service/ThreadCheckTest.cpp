/*
 * Checks how code learns which logical thread it is on. The question goes to the loaded
 * dispatcher, and while none is loaded the check passes. A manual dispatcher runs the store's
 * tasks inside the test's own thread, so the answer changes with the task being run and not with
 * the system thread. Real threads are started only to show that an unknown thread belongs to no
 * logical one and that the mark for opening stores is kept per thread.
 */
#include "Module/Service/ThreadCheck.h"

#include <gtest/gtest.h>

#include <thread>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "tests/support/AppEnvironment.h"

namespace {

// Wrapped in a function so that the same check can be called directly and as a task.
void MustRunOnUi() { KX_DCHECK_ON_THREAD(LogicalThread::UI); }

class ThreadCheckTest : public ::testing::Test {
protected:
    AppEnvironment env;
};

TEST_F(ThreadCheckTest, PassesWhileNoDispatcherIsLoaded) {
    EXPECT_TRUE(IsOnLogicalThread(LogicalThread::UI));
    EXPECT_TRUE(IsOnLogicalThread(LogicalThread::Store));
    RegisterModuleOf<ITrdDispatch, ManualDispatcher>();
    EXPECT_TRUE(IsOnLogicalThread(LogicalThread::Store)) << "registered, not created: still none";
    EXPECT_FALSE(ModuleSingleton<ManualDispatcher>::Exists()) << "the check creates no module";
}

TEST_F(ThreadCheckTest, TheLoadedDispatcherSaysWhichThreadRuns) {
    env.LoadModules<AppEnvironment::Threads::Manual>();
    EXPECT_TRUE(IsOnLogicalThread(LogicalThread::UI));
    EXPECT_FALSE(IsOnLogicalThread(LogicalThread::Store));
    // Both flags start opposite to what is expected, so a task that never ran would fail the test.
    bool onStore = false, onUi = true;
    DispatchTask(&env.Dispatcher(), LogicalThread::Store, [&] {
        onStore = IsOnLogicalThread(LogicalThread::Store);
        onUi = IsOnLogicalThread(LogicalThread::UI);
    });
    env.Dispatcher().RunAll(LogicalThread::Store);
    EXPECT_TRUE(onStore);
    EXPECT_FALSE(onUi);
    bool unknown = true;
    // Joined at once, so the flag is written before it is read.
    std::thread([&] { unknown = IsOnLogicalThread(LogicalThread::UI); }).join();
    EXPECT_FALSE(unknown) << "a thread the dispatcher does not know is on no logical thread";
    bool opening[3] = {true, false, true};
    std::thread([&] {
        opening[0] = IsStoreOpeningThread();
        {
            // The mark holds until the closing brace, so the three readings fall before, during
            // and after it.
            StoreOpeningScope scope;
            opening[1] = IsStoreOpeningThread();
        }
        opening[2] = IsStoreOpeningThread();
    }).join();
    EXPECT_FALSE(opening[0]);
    EXPECT_TRUE(opening[1]) << "a thread opening stores for the stores' thread, while its scope lives";
    EXPECT_FALSE(opening[2]);
    EXPECT_FALSE(IsStoreOpeningThread()) << "another thread's scope is not this one's";
}

TEST_F(ThreadCheckTest, CodeOffItsThreadStopsTheProgram) {
#if KX_DCHECK_IS_ON
    // In this style the child process runs the test again from its start up to the death
    // statement, so the setup below happens there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    env.LoadModules<AppEnvironment::Threads::Manual>();
    // On the right thread the check lets the program go on; the stop below therefore comes from
    // the thread alone.
    MustRunOnUi();
    DispatchTask(&env.Dispatcher(), LogicalThread::Store, [] { MustRunOnUi(); });
    // Posting the task does no harm; the check fails when the queue is run, and that happens in
    // the child, so the test itself survives.
    EXPECT_DEATH(env.Dispatcher().RunAll(LogicalThread::Store),
                 "check failed: IsOnLogicalThread\\(LogicalThread::UI\\): must run on logical thread");
#else
    GTEST_SKIP() << "debug checks are off";
#endif
}

}  // namespace
