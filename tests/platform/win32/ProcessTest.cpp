/*
 * Starts real child processes and follows them through waiting, exit codes, the process list and
 * termination, then does the same for a process known only by its id. Most waits for an end are
 * limited to ten seconds, so a child that hangs fails a check instead of blocking the run. The
 * last tests cover the program's file name and named mutexes, whose names carry this process's id
 * to keep runs side by side apart.
 */
#include "platform/win32/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "base/text/Encoding.h"
#include "platform/win32/Mutex.h"
#include "platform/win32/Thread.h"
#include "tests/platform/win32/Utf16.h"
#include "tests/support/TempDir.h"

namespace {

// Runs a program and returns its exit code. The checks are EXPECT because ASSERT returns without a
// value and cannot be used in a function that has one. Both handles from CreateProcessW are the
// caller's to close.
DWORD RunToEnd(const char16_t* program, const std::vector<std::u16string>& args) {
    PROCESS_INFORMATION info;
    EXPECT_TRUE(CreateProcessW(program, args, nullptr, &info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return code;
}

TEST(ProcessTest, ArgumentsArriveWholeWhateverTheyHold) {
    TempDir dir;
    std::string out = dir / "out";
    std::u16string tricky = u"a \"quoted\" name; $(echo no) & more";
    // The argument after the script becomes $0, so the tricky text is $1 and the output file $2.
    // Were the arguments joined and read by a shell, the quotes would vanish and $(echo no) would
    // run.
    EXPECT_EQ(RunToEnd(u"sh", {u"-c", u"printf '%s' \"$1\" > \"$2\"", u"sh", tricky, W(out)}), 0u);
    EXPECT_EQ(TempDir::Read(out), encoding::Utf16ToUtf8(tricky));
    EXPECT_EQ(RunToEnd(u"sh", {u"-c", u"exit 3"}), 3u);
    // The shell kills itself; death by a signal is reported as 128 plus its number, here 128 + 11
    // = 139.
    EXPECT_EQ(RunToEnd(u"sh", {u"-c", u"kill -SEGV $$"}), 128u + SIGSEGV);
    PROCESS_INFORMATION info;
    EXPECT_FALSE(CreateProcessW(W(dir / "missing-program").c_str(), {}, nullptr, &info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Listed while it runs; once it has ended it is not, even before its parent waited for it (a zombie).
TEST(ProcessTest, SnapshotListsARunningChildUnderItsProgramNameAndParentAndNotOnceItEnded) {
    PROCESS_INFORMATION info;
    ASSERT_TRUE(CreateProcessW(u"sleep", {u"30"}, nullptr, &info));
    // A time-out of 0 only asks whether the child has ended.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    auto listed = [&] {
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry;
        bool found = false;
        for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry))
            if (entry.th32ProcessID == info.dwProcessId)
                found = std::u16string(entry.szExeFile) == u"sleep" && entry.th32ParentProcessID == GetCurrentProcessId();
        CloseHandle(snap);
        return found;
    };
    EXPECT_TRUE(listed());
    ::kill(static_cast<pid_t>(info.dwProcessId), SIGKILL);
    siginfo_t ended{};
    // Blocks until the kill has taken effect, without which the listing below would race with the
    // child's death. WNOWAIT leaves the exit status in place, so the later wait on the handle can
    // still collect it.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(info.dwProcessId), &ended, WEXITED | WNOWAIT), 0);  // not reaped
    EXPECT_FALSE(listed());
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
}

TEST(ProcessTest, TerminateEndsTheChildAtOnceAndOnlyOnce) {
    PROCESS_INFORMATION info;
    // The shell ignores SIGTERM, so it ends early only if the termination uses a signal that
    // cannot be ignored.
    ASSERT_TRUE(CreateProcessW(u"sh", {u"-c", u"trap '' TERM; sleep 30"}, nullptr, &info));
    EXPECT_TRUE(TerminateProcess(info.hProcess, 0));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    // The 0 passed to TerminateProcess is not what is read back: the code tells of the signal, 128
    // + 9 = 137.
    EXPECT_EQ(code, 128u + SIGKILL);
    // Ended and reaped: nothing is signalled any more, and the call still succeeds.
    EXPECT_TRUE(TerminateProcess(info.hProcess, 0));
    EXPECT_FALSE(TerminateProcess(info.hThread, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    // The variable still holds the old value, but a closed handle must be refused.
    EXPECT_FALSE(TerminateProcess(info.hProcess, 0));
}

// A process this program did not start (a shell's child), reached by its id: known by its program file
// whatever link names it, asked to end, waited for; an id of no process opens nothing.
TEST(ProcessTest, AProcessOpenedByIdIsKnownByItsProgramAndEndsWhenAsked) {
    TempDir dir;
    const std::string fifo = dir / "pid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened before the shell starts, and without blocking: a blocking open would wait here for a
    // writer that is only started below.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    PROCESS_INFORMATION shell;
    // The shell writes the id of its background child to the fifo and then waits for that child,
    // so it lives as long as the sleep does and ends by itself afterwards.
    ASSERT_TRUE(CreateProcessW(u"sh", {u"-c", u"sleep 60 & echo $! > \"$1\"; wait", u"sh", W(fifo)}, nullptr, &shell));
    std::string line;
    for (char c = 0; c != '\n';) {
        // An empty fifo makes a non-blocking read return at once, so each byte is waited for
        // first, up to ten seconds.
        struct pollfd p = {reader, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 10000), 0) << "the shell names its child";
        if (::read(reader, &c, 1) == 1 && c != '\n') line += c;
    }
    ::close(reader);
    const DWORD pid = static_cast<DWORD>(std::stoul(line));

    HANDLE sleeper = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(sleeper, nullptr);
    std::filesystem::create_symlink("/bin/sleep", dir / "sleep-link");
    // the shell names its child before the child has become sleep
    for (int i = 0; i < 1000 && !win32::ProcessRunsProgram(sleeper, u"/usr/bin/sleep"); ++i) ::usleep(10000);
    // Asked again because the loop also ends without a match, after 1000 tries of 10 ms.
    EXPECT_TRUE(win32::ProcessRunsProgram(sleeper, u"/usr/bin/sleep"));
    EXPECT_TRUE(win32::ProcessRunsProgram(sleeper, W(dir / "sleep-link").c_str())) << "through a link";
    EXPECT_FALSE(win32::ProcessRunsProgram(sleeper, u"/bin/sh"));
    EXPECT_FALSE(win32::ProcessRunsProgram(sleeper, W(dir / "missing").c_str()));
    DWORD code = 0;
    GetExitCodeProcess(sleeper, &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(sleeper, 0), WAIT_TIMEOUT);

    EXPECT_TRUE(win32::AskProcessToEnd(sleeper));
    EXPECT_EQ(WaitForSingleObject(sleeper, 10000), WAIT_OBJECT_0);
    GetExitCodeProcess(sleeper, &code);
    // The sleeper is the shell's child, and only a parent can collect an exit status; so 0 is read
    // here and not 128 plus the signal.
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(win32::ProcessRunsProgram(sleeper, u"/usr/bin/sleep")) << "ended";
    EXPECT_TRUE(TerminateProcess(sleeper, 0)) << "ended already: nothing to do";
    CloseHandle(sleeper);
    // With its child gone the shell's wait returns and the shell ends without being asked.
    EXPECT_EQ(WaitForSingleObject(shell.hProcess, 10000), WAIT_OBJECT_0);
    CloseHandle(shell.hProcess);
    CloseHandle(shell.hThread);

    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
    // The number is far above the highest process id Linux gives out, so no process can have it.
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x3FFFFFFF), nullptr);
}

TEST(ProcessTest, ModuleFileNameFollowsKestrixHome) {
    char16_t buf[MAX_PATH];
    ::setenv("KESTRIX_HOME", "/opt/kx/bin", 1);
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    ::unsetenv("KESTRIX_HOME");
    // The folder comes from the variable and the file name from the running program, so renaming
    // the test program breaks this line.
    EXPECT_EQ(std::u16string(buf, n), u"/opt/kx/bin/platform_win32_test");
    n = GetModuleFileNameW(nullptr, buf, 5);
    // A path that does not fit is cut and the buffer's size is returned: 5 places hold 4
    // characters and the terminator.
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buf).size(), 4u);
}

TEST(MutexTest, LocksLiveOnlyInAFolderOfTheUsersOwn) {
    TempDir dir;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied because the setenv below may invalidate the pointer from getenv; afterwards saved
    // only tells whether the variable was set.
    const std::string before = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    const std::string folder = dir / "kestrix-mutex";
    const std::u16string name = W("kx-test-folder-" + std::to_string(::getpid()));
    auto lockFiles = [&] {
        std::error_code ec;
        // With the error code given, a folder that cannot be opened counts as 0 files instead of
        // throwing.
        return std::distance(std::filesystem::directory_iterator(folder, ec), std::filesystem::directory_iterator());
    };
    // Open to others (as if another user had made it first), or a link: not used.
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    // The mutex is still created when the folder is refused; only the lock file in it is missing.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(lockFiles(), 0);
    CloseHandle(h);
    std::filesystem::remove(folder);
    std::filesystem::create_directories(dir / "elsewhere");
    // The target gets the right mode, so being reached through a link is the only reason left to
    // refuse it.
    std::filesystem::permissions(dir / "elsewhere", std::filesystem::perms::owner_all);
    std::filesystem::create_directory_symlink(dir / "elsewhere", folder);
    h = CreateMutexW(nullptr, FALSE, name.c_str());
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
    CloseHandle(h);
    // A folder of the user's own, 0700: the lock is there.
    std::filesystem::remove(folder);
    // The remove above took away the link and not its target, so nothing is at that path and
    // CreateMutexW has to make the folder itself, with mode 0700.
    h = CreateMutexW(nullptr, FALSE, name.c_str());
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(lockFiles(), 1);
    CloseHandle(h);
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

TEST(MutexTest, ANamedMutexExistsWhileAHandleIsOpen) {
    std::u16string name = W("kx-test-" + std::to_string(::getpid()) + "\\account@x");
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    // Success with no error set means the mutex is new. The second create also succeeds, but
    // ERROR_ALREADY_EXISTS tells that it joined this one.
    HANDLE first = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexW(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE opened = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    EXPECT_NE(opened, nullptr);
    CloseHandle(opened);
    CloseHandle(second);
    CloseHandle(first);
    // The name goes with the last of the three handles, even though the first was created as owned
    // and never released. The create that follows therefore counts as new again.
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    HANDLE again = CreateMutexW(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(again);
}

}  // namespace
