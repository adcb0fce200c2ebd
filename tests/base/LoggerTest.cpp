/*
 * Runs the logger against a temporary folder and reads the resulting files back. Without
 * StartThread a record is in the file when the logging call returns; with it, records pass through
 * a queue to the logger thread, and Destroy drains that queue. The logger is one shared instance,
 * so the fixture destroys it around each test. Tests with threads join them before Destroy and
 * then check both the number of lines and each thread's order.
 */
#include "base/Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class LoggerTest : public ::testing::Test {
protected:
    // A logger left by an earlier test would keep its file and thread, so each test begins without
    // one.
    void SetUp() override { Logger::Destroy(); }
    // Runs before the fixture's members are destroyed, so the logger is gone before its temporary
    // folder object.
    void TearDown() override { Logger::Destroy(); }

    // Ends in a slash because callers append file names directly.
    std::string Folder() const { return dir.path() + "/log/"; }
    // Returns an empty list while the folder does not exist. The prefix test leaves out other
    // files such as log.lock, and sorting by name puts files in time order, since the names differ
    // only in their time stamp.
    std::vector<fs::path> LogFiles() const {
        std::vector<fs::path> files;
        if (!fs::exists(Folder())) return files;
        for (auto& e : fs::directory_iterator(Folder()))
            if (e.path().filename().string().rfind("kestrix.log.", 0) == 0) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    // Joins the lines of all log files, oldest file first, without their line ends.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (auto& f : LogFiles()) {
            std::string text = TempDir::Read(f.string());
            std::size_t start = 0, end;
            while ((end = text.find("\r\n", start)) != std::string::npos) {
                lines.push_back(text.substr(start, end - start));
                start = end + 2;
            }
            // After the loop, start is just past the last CR LF. For "a", CR, LF, "b" it is 3
            // while the size is 4, so an unfinished last line fails here.
            EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
        }
        return lines;
    }

    // Threads that log `each` records "t<thread> n<number>" each, as fast as they can.
    static std::vector<HANDLE> StartLoggingThreads(int count, int each) {
        // Carries both numbers through the single pointer that a thread procedure receives.
        struct Job {
            int thread, each;
        };
        std::vector<HANDLE> threads;
        for (int t = 0; t < count; ++t) {
            threads.push_back(CreateThread(
                nullptr, 0,
                [](LPVOID p) -> DWORD {
                    // The thread owns its Job and frees it on return. The creating loop moves on
                    // at once, so the Job could not live on that loop's stack.
                    std::unique_ptr<Job> job(static_cast<Job*>(p));
                    for (int i = 0; i < job->each; ++i) KLOG_INFO("T", u"t%d n%d", job->thread, i);
                    return 0;
                },
                new Job{t, each}, 0, nullptr));
        }
        return threads;
    }
    // Waits up to 60 seconds for each thread and closes its handle even after a timeout, so the
    // handles must not be used again afterwards.
    static void Join(const std::vector<HANDLE>& threads) {
        for (HANDLE h : threads) {
            EXPECT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
            CloseHandle(h);
        }
    }
    // Records of those threads that came out of their thread's posting order.
    static int OutOfOrder(const std::vector<std::string>& lines, int threads) {
        // The record number expected next from each thread.
        std::vector<int> next(threads, 0);
        // The thread number is a single digit, so this check serves at most ten threads.
        std::regex re(R"(> T: t(\d) n(\d+)$)");
        int wrong = 0;
        for (auto& line : lines) {
            std::smatch m;
            if (!std::regex_search(line, m, re)) {
                ADD_FAILURE() << "not a record of the threads: " << line;
                continue;
            }
            int t = std::stoi(m[1]), n = std::stoi(m[2]);
            // Counting resumes from the record just seen, so one gap counts once: 0, 2, 3 gives 1.
            // Records missing at the end of a thread go unnoticed, which is why callers also check
            // the number of lines.
            if (n != next[t]) ++wrong;
            next[t] = n + 1;
        }
        return wrong;
    }

    TempDir dir;
};

TEST_F(LoggerTest, LineAndFileNameFormats) {
    Logger* log = Logger::Instance();
    log->SetLogFile(Folder(), "kestrix.log");
    // The file column keeps only what follows the last backslash or slash, here DispWnd; the
    // function name does not appear in the line.
    LogInfo(log, "Disp", "Module\\Service\\DispWnd", "DispWnd::DispTask", 35, u"x=%d %s", 1, u"ok");
    LogWarning(log, "Kestrix", "Kestrix", "f", 72, u"whole path");
    LogError(log, "T", "/src/tree/Timer.cpp", "f", 9, u"slash path");
    log->Write(7, "T", "x", 1, u"debug is above the threshold");
    log->Write(8, "T", "x", 1, u"trace too");

    auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(kestrix\.log\.\d{17})")));
    auto lines = Lines();
    // Three records of five: levels 7 and 8 leave no line.
    ASSERT_EQ(lines.size(), 3u);
    const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\(\d{6}\))";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + R"( \| Information \| DispWnd:35 > Disp: x=1 ok)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + R"( \| Warning \| Kestrix:72 > Kestrix: whole path)")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + R"( \| Error \| Timer.cpp:9 > T: slash path)")))
        << lines[2];
    EXPECT_EQ(Logger::LevelName(1), std::u16string(u"Fatal"));
    EXPECT_EQ(Logger::LevelName(9), std::u16string(u""));
}

TEST_F(LoggerTest, TextIsWrittenInCodePage936) {
    Logger* log = Logger::Instance();
    log->SetLogFile(Folder(), "kestrix.log");
    LogInfo(log, "T", "a.cpp", "f", 1, u"\u4e2d\U0001F600");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The Han character becomes the bytes D6 D0; the emoji has no place in code page 936 and
    // becomes a question mark.
    EXPECT_NE(lines[0].find("T: \xd6\xd0?"), std::string::npos);
}

TEST_F(LoggerTest, RecordsBeforeTheFileIsChosenOrWhileLockedAreDropped) {
    Logger* log = Logger::Instance();
    LogInfo(log, "T", "a.cpp", "f", 1, u"too early");
    log->SetLogFile(Folder(), "kestrix.log");
    // The mere presence of this file pauses logging; it is empty. Records logged meanwhile are
    // lost, not kept for later, so only "resumed" is found below.
    TempDir::Write(Folder() + "log.lock", "");
    LogInfo(log, "T", "a.cpp", "f", 2, u"paused");
    fs::remove(Folder() + "log.lock");
    LogInfo(log, "T", "a.cpp", "f", 3, u"resumed");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("resumed"), std::string::npos);
}

TEST_F(LoggerTest, ThreadWritesRecordsOfManyThreadsInPostingOrderAndDrainsAtShutdown) {
    Logger* log = Logger::Instance();
    ASSERT_TRUE(log->StartThread());
    log->SetLogFile(Folder(), "kestrix.log");
    constexpr int kThreads = 4, kEach = 500;
    // Joining first guarantees that every record has been posted before Destroy is called.
    Join(StartLoggingThreads(kThreads, kEach));
    // Destroy right away: whatever is still queued must reach the file.
    Logger::Destroy();
    auto lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(OutOfOrder(lines, kThreads), 0);
    // a logger made after shutdown has no file and drops everything
    KLOG_INFO("T", u"after shutdown");
    // The count is unchanged, so the late record reached no file in the folder.
    EXPECT_EQ(Lines().size(), static_cast<std::size_t>(kThreads * kEach));
}

// Holds the logger thread in a step of its own until released: its queue then fills up.
struct LoggerGate {
    // The timer procedure has no parameter for a context pointer, so it finds the event through
    // this static. Only one gate may exist at a time.
    static HANDLE& Release() {
        static HANDLE release = nullptr;
        return release;
    }
    static void Hold(HWND, UINT, UINT_PTR, DWORD) { WaitForSingleObject(Release(), INFINITE); }
    LoggerGate() {
        // Manual reset and initially unset: once opened, the gate stays open, so opening it again
        // in the destructor does no harm.
        Release() = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The thread is found through its window, so StartThread must have succeeded before a gate
        // is made.
        DWORD tid = GetWindowThreadProcessId(FindWindowW(nullptr, u"loggerWindow"), nullptr);
        // a thread message with a timer procedure runs that procedure on the thread
        EXPECT_TRUE(PostThreadMessageW(tid, WM_TIMER, 0, reinterpret_cast<LPARAM>(&LoggerGate::Hold)));
    }
    void Open() { SetEvent(Release()); }
    // Opens the gate even when an assertion leaves the test early; otherwise the logger thread
    // would still be held when TearDown destroys the logger.
    ~LoggerGate() {
        Open();
        CloseHandle(Release());
    }
};

// With the logger's queue full, logging threads wait for room instead of writing themselves: 20,000
// records of four threads reach the file in each thread's posting order, all written by the logger.
TEST_F(LoggerTest, AFullQueueKeepsPostingOrderAndTheFileOnTheLoggerThread) {
    Logger* log = Logger::Instance();
    ASSERT_TRUE(log->StartThread());
    log->SetLogFile(Folder(), "kestrix.log");
    LoggerGate gate;
    // The product, 20,000, must exceed kBacklogLimit, or the queue would not fill and the wait
    // below would run to its deadline.
    constexpr int kThreads = 4, kEach = 5000;
    std::vector<HANDLE> threads = StartLoggingThreads(kThreads, kEach);
    // the queue reaches its quota while the logger is held; nothing reaches the file meanwhile
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log->Backlog() < Logger::kBacklogLimit && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // The loop also ends at the deadline; this tells a full queue from a timeout.
    ASSERT_GE(log->Backlog(), Logger::kBacklogLimit);
    EXPECT_TRUE(Lines().empty());
    // the threads that have posted all their records may have ended; the others wait for room
    int ended = 0;
    // A timeout of zero only asks whether the thread has ended, without waiting. The comparison
    // yields 0 or 1, which is added up.
    for (HANDLE h : threads) ended += WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    EXPECT_LT(ended, kThreads);

    // Must come before Join: the threads waiting for room can finish only once the logger takes
    // records again.
    gate.Open();
    Join(threads);
    Logger::Destroy();  // drains the queue
    auto lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(OutOfOrder(lines, kThreads), 0);
}

TEST_F(LoggerTest, SwitchingTwiceGivesTwoFiles) {
    Logger* log = Logger::Instance();
    log->SetLogFile(Folder(), "kestrix.log");
    LogInfo(log, "T", "a.cpp", "f", 1, u"first");
    std::u16string firstPath = log->GetLogFilePath();
    // file names carry milliseconds: wait for the clock to move on (no sleep)
    do {
        log->SetLogFile(Folder(), "kestrix.log");
    } while (log->GetLogFilePath() == firstPath);
    LogInfo(log, "T", "a.cpp", "f", 2, u"second");
    auto files = LogFiles();
    // Choosing the file again within the same millisecond gives the same path, so however often
    // the loop runs there are two files, and the first keeps its record.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(TempDir::Read(files[0].string()).find("first"), std::string::npos);
    EXPECT_NE(TempDir::Read(files[1].string()).find("second"), std::string::npos);
}

// Sets access and modification time alike. The assertion leaves only this helper, not the calling
// test.
void SetMtime(const std::string& path, std::time_t t) {
    utimbuf times{t, t};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST_F(LoggerTest, PurgeDeletesFilesOlderThanFifteenDaysOnly) {
    std::string folder = Folder();
    fs::create_directories(folder + "sub");
    for (;;) {
        // The ages are measured from this second. If the clock ticks before the purge, edge.log is
        // already too old, so the whole round is repeated with fresh files.
        std::time_t now = std::time(nullptr);
        for (const char* name : {"edge.log", "old.log", "new.txt", "sub/inner.log"}) TempDir::Write(folder + name, "x");
        SetMtime(folder + "edge.log", now - Logger::kPurgeAgeSeconds);
        // One second beyond the limit is deleted; edge.log, exactly at the limit, stays.
        SetMtime(folder + "old.log", now - Logger::kPurgeAgeSeconds - 1);
        SetMtime(folder + "sub/inner.log", now - 10 * Logger::kPurgeAgeSeconds);
        // Set after the file inside was written, because creating a file renews its folder's
        // modification time.
        SetMtime(folder + "sub", now - 10 * Logger::kPurgeAgeSeconds);
        // Turns each byte into one unit, which fits a folder path in ASCII.
        Logger::PurgeOldFiles(std::u16string(folder.begin(), folder.end()));
        if (std::time(nullptr) == now) break;  // the second turned over meanwhile: measure again
    }
    EXPECT_TRUE(fs::exists(folder + "edge.log"));
    EXPECT_FALSE(fs::exists(folder + "old.log"));
    EXPECT_TRUE(fs::exists(folder + "new.txt"));
    EXPECT_TRUE(fs::exists(folder + "sub/inner.log"));  // sub-folders are never entered
}

}  // namespace
