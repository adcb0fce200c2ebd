/*
 * Runs a separate program that crashes on purpose and checks what it leaves behind: its exit code,
 * the files in the dump folder and the text on its standard error. The crash has to happen in a
 * child because it ends the process. Each test builds an AppEnvironment, arranges what it needs
 * under App/bin, calls RunChild with a mode and then reads the results from the same directory.
 * RunChild waits for the child before returning, so the order of these steps matters.
 */
#include "common/CrashHandler.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "base/StringHelper.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"
#include "tests/support/AppEnvironment.h"

namespace {

// Runs the crashing child in `env` and returns its exit code (128 + signal when killed).
DWORD RunChild(AppEnvironment& env, const char* mode) {
    PROCESS_INFORMATION info;
    std::u16string program = StringHelper::Utf8ToWide(KX_CRASH_CHILD);
    std::u16string errors = StringHelper::Utf8ToWide((env.dir / "stderr.txt").c_str());
    EXPECT_TRUE(CreateProcessW(program.c_str(), {StringHelper::Utf8ToWide(mode), errors}, nullptr, &info));
    // A child that hangs fails the test after 30 seconds instead of stalling the run.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return code;
}

std::vector<std::filesystem::path> Dumps(const std::string& folder) {
    std::vector<std::filesystem::path> found;
    // With an error code the iterator turns a missing folder into an empty range instead of
    // throwing, so to callers a missing folder and an empty one look alike.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) found.push_back(e.path());
    return found;
}

const std::string kApology = "提示: 应用程序出现错误，即将停止程序，错误日志将上传至服务器，对此给你带来的不便，我们深表歉意\n";

TEST(CrashHandlerTest, ACrashLeavesADumpAndTellsTheUser) {
    struct Case {
        const char* what;
        const char* mode;
        bool makeFolder;
    } cases[] = {
        {"main thread", "crash", true},
        {"default installation: no dump folder yet", "crash", false},
        {"stack overflow on a thread of CreateThread", "overflow", true},
        {"stack overflow on a thread of StartThread", "overflow-thread", true},
        {"stack overflow on a library's thread that ran the start hook", "overflow-library", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppEnvironment env;
        std::string dumpFolder = env.dir / "App/bin/Log/DumpLog";
        if (c.makeFolder) std::filesystem::create_directories(dumpFolder);
        // SIGSEGV is 11, so 139 is expected: the child must still die of the signal after the
        // handler has done its work.
        EXPECT_EQ(RunChild(env, c.mode), 128u + SIGSEGV);
        auto dumps = Dumps(dumpFolder);
        EXPECT_EQ(dumps.size(), 1u);
        EXPECT_EQ(TempDir::Read(env.dir / "stderr.txt"), kApology);
        // The size check above does not stop the test, and dumps[0] needs an element.
        if (dumps.size() != 1) continue;
        EXPECT_EQ(dumps[0].extension(), ".dmp");
        EXPECT_EQ(dumps[0].stem().string().size(), 36u);
        std::string dump = TempDir::Read(dumps[0].string());
        EXPECT_EQ(dump.rfind("KXDUMP 1\nsignal 11\ncode ", 0), 0u);
        // Only this mode is sure to fault at address zero, as it writes through a null pointer; an
        // overflow faults near the end of its thread's stack.
        if (std::string(c.mode) == "crash") EXPECT_NE(dump.find("\ncode 1\naddress 0x0000000000000000\n"), std::string::npos);
        EXPECT_NE(dump.find("\nregisters\n"), std::string::npos);
        EXPECT_NE(dump.find("\nstack 0x"), std::string::npos);
        EXPECT_NE(dump.find("crash_child"), std::string::npos);  // the memory map names the program
        EXPECT_EQ(dump.substr(dump.size() - 4), "end\n");
    }
}

TEST(CrashHandlerTest, WhenTheDumpFolderCannotBeMadeTheBoxStillShowsAndTheCrashRunsItsCourse) {
    AppEnvironment env;
    // A regular file named Log blocks the creation of Log/DumpLog below it, whatever the user's
    // rights.
    TempDir::Write(env.dir / "App/bin/Log", "a file where the folder would go");
    EXPECT_EQ(RunChild(env, "crash"), 128u + SIGSEGV);
    EXPECT_EQ(TempDir::Read(env.dir / "App/bin/Log"), "a file where the folder would go");
    EXPECT_EQ(TempDir::Read(env.dir / "stderr.txt"), kApology);
}

TEST(CrashHandlerTest, WithoutADisplayTheNoticeProgramLeavesTheApologyToStandardError) {
    AppEnvironment env;
    std::filesystem::create_symlink(KX_CRASH_NOTICE, env.dir / "App/bin/kx-crash-notice");
    env.Set("DISPLAY", "");
    env.Set("WAYLAND_DISPLAY", "");
    env.Set("KX_UI_HEADLESS", "");
    EXPECT_EQ(RunChild(env, "crash"), 128u + SIGSEGV);
    EXPECT_EQ(Dumps(env.dir / "App/bin/Log/DumpLog").size(), 1u);
    EXPECT_EQ(TempDir::Read(env.dir / "stderr.txt"), kApology);
}

TEST(CrashHandlerTest, AfterRemovalACrashWritesNothing) {
    AppEnvironment env;
    std::string dumpFolder = env.dir / "App/bin/Log/DumpLog";
    // The folder is made beforehand so that a missing folder cannot be the reason why no dump is
    // found.
    std::filesystem::create_directories(dumpFolder);
    EXPECT_EQ(RunChild(env, "removed"), 128u + SIGSEGV);
    EXPECT_TRUE(Dumps(dumpFolder).empty());
    EXPECT_EQ(TempDir::Read(env.dir / "stderr.txt"), "");
}

}  // namespace
