// The programs the tests start: they run on after the thread that started them ended, and end with the
// process that started them however it dies (a crash, a time-out's kill).
#include "tests/server/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "tests/support/TempDir.h"

namespace kxtest {
namespace {

// True once process `pid` (of any parent) has ended; false when it still runs after `ms`.
bool Ends(pid_t pid, int ms) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, ms) == 1;
    ::close(fd);
    return ended;
}

// Echoes each line of its input.
const std::vector<std::string> kEcho = {"sh", "-c", "while read line; do echo \"got $line\"; done"};

TEST(ChildProcessTest, AChildOutlivesTheThreadThatStartedItAndEndsWithItsObject) {
    ChildProcess child;
    std::thread([&] { ASSERT_TRUE(child.Start(kEcho, true)); }).join();
    ASSERT_TRUE(child.Write("one\n"));
    EXPECT_TRUE(child.WaitForOutput("got one", 20000)) << child.Output();
    child.CloseInput();
    EXPECT_EQ(child.Wait(20000), 0);

    ChildProcess missing;
    EXPECT_FALSE(missing.Start({"kx-no-such-program"}));
    EXPECT_FALSE(missing.Running());
}

// One object started again and again (a server's restarts) keeps no descriptor of the children gone.
TEST(ChildProcessTest, AChildStartedAgainLeavesNoDescriptorOfTheOneBefore) {
    auto open = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    ChildProcess child;
    ASSERT_TRUE(child.Start({"true"}));
    ASSERT_EQ(child.Wait(20000), 0);
    const std::size_t before = open();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(child.Start({"true"}));
        ASSERT_EQ(child.Wait(20000), 0);
    }
    EXPECT_EQ(open(), before);
}

TEST(ChildProcessTest, ChildrenEndWhenTheProcessThatStartedThemIsKilled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the statement runs in a process of its own
    // The dying process runs this test again from its start: it takes the file named by its parent.
    std::unique_ptr<TempDir> temp;
    if (!std::getenv("KX_TEST_CHILD_PID_FILE")) {
        temp = std::make_unique<TempDir>();
        ::setenv("KX_TEST_CHILD_PID_FILE", (*temp / "pid").c_str(), 1);
    }
    const std::string pidFile = std::getenv("KX_TEST_CHILD_PID_FILE");
    EXPECT_EXIT(
        {
            // The program is to hold none of this process's descriptors (the death test's pipe, which
            // would keep the test waiting for it).
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
                if (const int fd = std::atoi(entry.path().filename().c_str()); fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ChildProcess child;
            // the shell's pid is the program's: it writes it, then becomes the program
            child.Start({"sh", "-c", "echo $$ > \"$0\"; echo ready; exec sleep 600", std::getenv("KX_TEST_CHILD_PID_FILE")});
            child.WaitForOutput("ready", 20000);
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ::unsetenv("KX_TEST_CHILD_PID_FILE");
    const pid_t pid = static_cast<pid_t>(std::atoi(TempDir::Read(pidFile).c_str()));
    ASSERT_GT(pid, 0);
    const bool ended = Ends(pid, 20000);
    if (!ended) ::kill(pid, SIGKILL);
    EXPECT_TRUE(ended) << "the child outlived its parent";
}

}  // namespace
}  // namespace kxtest
