/*
 * Carries log records from the calling threads to one file. Write stamps and builds a record on
 * the caller's thread, and PostToThread hands it to the hidden window run by ThreadProc, whose
 * message handler calls WriteRecord. File switches travel through the same queue and end in
 * OpenLogFile, so a record queued after a switch lands in the new file. When posting fails, the
 * caller runs the handler itself. m_backlog and m_handled drive the waiting: posting threads sleep
 * on m_room until Handled has counted items off or the thread has ended. Nothing is queued until
 * StartThread has run.
 */
#include "base/Logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/text/Encoding.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Thread.h"
#include "platform/win32/WindowImpl.h"

namespace XQ {

// The logger thread's hidden window: file access happens here, in posting order.
class LoggerMessageWnd : public win32::WindowImpl {
public:
    explicit LoggerMessageWnd(Logger* logger) : m_logger(logger) {}

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM, LRESULT& result) override {
        switch (msg) {
            case Logger::kMsgWriteRecord:
                m_logger->WriteRecord(reinterpret_cast<LogRecord*>(wParam));
                result = 0;
                return true;
            case Logger::kMsgOpenLogFile:
                m_logger->OpenLogFile(reinterpret_cast<LogFileSwitch*>(wParam));
                result = 0;
                return true;
            case WM_CLOSE:
                // Posted by Logger::Destroy behind every queued record: end the thread once they are written.
                ::DestroyWindow(hwnd);
                // Makes GetMessageW return 0 in ThreadProc, which ends its loop.
                PostQuitMessage(0);
                result = 0;
                return true;
            default:
                return false;
        }
    }

private:
    // Not owned. The window lives on ThreadProc's stack and a retired Logger is kept, so the
    // pointer outlasts the window.
    Logger* m_logger;
};

}  // namespace XQ

namespace {

std::atomic<Logger*> g_instance{nullptr};
// PostToThread compares this with its own logger: the logger thread would wait forever for room in
// a queue that only it empties.
thread_local const Logger* t_loggerOfThisThread = nullptr;  // set on a logger's own thread
std::mutex g_instanceMutex;

std::string PathBytes(const std::u16string& path) { return encoding::Utf16ToUtf8(path); }

// Cuts at the last separator of either kind, so "src/a\b.cpp" gives "b.cpp". A path without a
// separator is kept whole, and null gives an empty name.
std::u16string BaseName(const char* path) {
    std::string_view p = path ? path : "";
    auto cut = p.find_last_of("\\/");
    return encoding::AnsiToUtf16(cut == std::string_view::npos ? p : p.substr(cut + 1));
}

// Creation time where the file system records it; files that came with an older modification time
// (copied or unpacked) count from that.
bool CreationTime(const std::string& path, std::int64_t& seconds, bool& isDirectory) {
    struct statx sx;
    // Links are not followed: a link is judged by its own times and mode, so a link to a directory
    // does not count as a directory.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME | STATX_BTIME, &sx) != 0)
        return false;
    isDirectory = S_ISDIR(sx.stx_mode);
    seconds = sx.stx_mtime.tv_sec;
    // The mask tells whether the file system supplied a creation time. The older of the two times
    // wins: a file unpacked today with a modification time 20 days back counts as 20 days old.
    if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec < seconds) seconds = sx.stx_btime.tv_sec;
    return true;
}

}  // namespace

// The acquire load pairs with the release store below, so a thread that skips the lock still sees
// a fully constructed Logger. The second load, under the lock, keeps two threads from each making
// one.
Logger* Logger::Instance() {
    Logger* p = g_instance.load(std::memory_order_acquire);
    if (p) return p;
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    p = g_instance.load(std::memory_order_relaxed);
    if (!p) {
        p = new Logger;
        g_instance.store(p, std::memory_order_release);
    }
    return p;
}

void Logger::Destroy() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    Logger* p = g_instance.load(std::memory_order_acquire);
    if (!p) return;
    // Runs while g_instance still points here: until the store below, other threads keep getting
    // this logger from Instance.
    p->Shutdown();
    g_instance.store(nullptr, std::memory_order_release);
    static std::vector<Logger*>* retired = new std::vector<Logger*>;
    retired->push_back(p);
}

void Logger::Shutdown() {
    // A handle of -1 means the thread never started or has already ended, so there is nothing to
    // close or wait for.
    auto hwnd = reinterpret_cast<HWND>(m_window.load());
    if (m_window.load() != -1 && m_thread) {
        // Posted, not sent: WM_CLOSE queues behind the records already posted, so they are all written.
        bool posted = false;
        for (;;) {
            // Sampled before the post, as in PostToThread, so that an item handled between the
            // failed post and the wait is not missed.
            long handled = m_handled.load();
            if ((posted = PostMessageW(hwnd, WM_CLOSE, 0, 0)) || GetLastError() != ERROR_NOT_ENOUGH_QUOTA) break;
            WaitForProgress(handled);
        }
        if (!posted) SendMessageW(hwnd, WM_CLOSE, 0, 0);
        WaitForSingleObject(m_thread, INFINITE);
    }
    if (m_thread) CloseHandle(m_thread);
    if (m_windowReady) CloseHandle(m_windowReady);
    m_thread = m_windowReady = nullptr;
    std::lock_guard<std::mutex> lock(m_pathMutex);
    // With empty paths and no switch queued, Write returns before it builds a record.
    m_paths = std::make_shared<const Paths>();
}

bool Logger::StartThread() {
    if (m_thread) return true;
    m_windowReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, &Logger::ThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (!m_thread) return false;
    // Created suspended, so m_thread is set before ThreadProc runs. The wait below lasts until the
    // window handle is stored, so records logged after this function returns can be posted.
    ResumeThread(m_thread);
    WaitForSingleObject(m_windowReady, INFINITE);
    return true;
}

DWORD Logger::ThreadProc(LPVOID param) {
    auto* logger = static_cast<Logger*>(param);
    t_loggerOfThisThread = logger;
    XQ::LoggerMessageWnd window(logger);
    HWND hwnd = window.Create(GetDesktopWindow(), u"loggerWindow", WS_CHILD);
    logger->m_window.store(hwnd ? reinterpret_cast<std::intptr_t>(hwnd) : 0);
    SetEvent(logger->m_windowReady);
    MSG msg;
    BOOL r;
    // GetMessageW gives 0 for the quit message and -1 for an error; a plain truth test would take
    // -1 for a message.
    while ((r = GetMessageW(&msg, nullptr, 0, 0)) != 0 && r != -1) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (window.m_hWnd) window.DestroyWindow();
    // Set before the waiters are woken, because their conditions test for -1; the other way round
    // they would go back to sleep.
    logger->m_window.store(-1);
    {
        std::lock_guard<std::mutex> lock(logger->m_roomMutex);  // nobody waits for a thread that is gone
        logger->m_room.notify_all();
    }
    return 0;
}

void Logger::SetLogFile(const std::string& folder, const std::string& baseName) {
    auto* request = new LogFileSwitch{folder, baseName, true};
    // Raised before posting, so that Write on another thread already queues its records instead of
    // dropping them for want of a file.
    ++m_queuedSwitches;
    if (!PostToThread(kMsgOpenLogFile, request)) {
        --m_queuedSwitches;
        // The count is already taken back here, so OpenLogFile must not lower it again or call
        // Handled.
        request->queued = false;
        OpenLogFile(request);
    }
}

bool Logger::PostToThread(UINT msg, void* item) {
    if (m_window.load() == -1) return false;
    // The logger thread itself never waits for its own queue.
    const bool self = t_loggerOfThisThread == this;
    if (!self && m_backlog.load() >= kBacklogLimit) WaitForRoom();
    // Counted before the post: the logger thread may handle the item, and count it off, before
    // PostMessageW returns.
    ++m_backlog;
    for (;;) {
        std::intptr_t window = m_window.load();
        if (window == -1) break;
        // Read before the post. If the queue is full and an item is handled before the wait
        // begins, the number already differs and WaitForProgress returns at once.
        long handled = m_handled.load();
        if (PostMessageW(reinterpret_cast<HWND>(window), msg, reinterpret_cast<WPARAM>(item), 0)) return true;
        if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA || self) break;
        WaitForProgress(handled);  // the queue holds other messages too: wait for one to go
    }
    --m_backlog;
    return false;
}

void Logger::WaitForRoom() {
    std::unique_lock<std::mutex> lock(m_roomMutex);
    ++m_roomWaiters;
    // Waiting for half the limit, not for one free place, lets the logger work off a batch before
    // the callers fill the queue again.
    m_room.wait(lock, [&] { return m_backlog.load() <= kBacklogResume || m_window.load() == -1; });
    --m_roomWaiters;
}

void Logger::WaitForProgress(long handledBefore) {
    std::unique_lock<std::mutex> lock(m_roomMutex);
    ++m_progressWaiters;
    m_room.wait(lock, [&] { return m_handled.load() != handledBefore || m_window.load() == -1; });
    --m_progressWaiters;
}

void Logger::Handled() {
    ++m_handled;
    const int left = --m_backlog;
    // The counters change before the waiter counts are read, while a waiter registers before it
    // tests the counters, so one side always notices the other. Taking the mutex then keeps the
    // notification from falling between a waiter's test and its sleep.
    if (m_progressWaiters.load() > 0 || (left <= kBacklogResume && m_roomWaiters.load() > 0)) {
        std::lock_guard<std::mutex> lock(m_roomMutex);
        m_room.notify_all();
    }
}

void Logger::Write(int level, const char* tag, const char* sourcePath, int line, std::u16string message) {
    // Higher numbers are less severe: with a threshold of 6, Debug (7) and Trace (8) are dropped.
    if (level > kThreshold) return;
    std::shared_ptr<const Paths> paths = CurrentPaths();
    // Without a file the record is dropped, unless a switch to the first file is still queued ahead
    // of it: then it is queued behind the switch instead of being lost.
    if ((paths->path.empty() || paths->folder.empty()) && m_queuedSwitches.load() == 0) return;
    // Tested when the record is made, not when it is written: records already queued when the
    // marker appears still reach the file.
    if (!paths->folder.empty() && ::access(paths->lockBytes.c_str(), F_OK) == 0) return;

    auto* record = new LogRecord;
    record->level = level;
    record->sourceFile = BaseName(sourcePath);
    record->line = line;
    record->text = encoding::AnsiToUtf16(tag ? tag : "") + u": " + message;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm;
    localtime_r(&ts.tv_sec, &tm);
    record->year = tm.tm_year + 1900;
    record->month = tm.tm_mon + 1;
    record->day = tm.tm_mday;
    record->hour = tm.tm_hour;
    record->minute = tm.tm_min;
    record->second = tm.tm_sec;
    // With tv_nsec at 123456789, millisecond becomes 123 and microsecond 456, printed together as
    // "(123456)".
    record->millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    record->microsecond = static_cast<int>((ts.tv_nsec / 1000) % 1000);

    // Without the logger thread (before it starts, after it ended) the caller writes the record; with
    // it, the record waits for room in its queue rather than overtake the records queued before it.
    record->queued = true;
    // After a successful post the record belongs to the logger thread and may already be freed, so
    // it is not touched again.
    if (!PostToThread(kMsgWriteRecord, record)) {
        record->queued = false;
        WriteRecord(record);
    }
}

std::shared_ptr<const Logger::Paths> Logger::CurrentPaths() const {
    std::lock_guard<std::mutex> lock(m_pathMutex);
    return m_paths;
}

void Logger::WriteRecord(LogRecord* record) {
    // Looked up at writing time, so the record goes to the file that is current now, not the one
    // current when Write was called.
    std::shared_ptr<const Paths> paths = CurrentPaths();
    std::u16string time = FormatW(u"%04d-%02d-%02d %02d:%02d:%02d(%03d%03d)", record->year, record->month,
                                  record->day, record->hour, record->minute, record->second, record->millisecond,
                                  record->microsecond);
    std::u16string line = FormatW(u"%s | %s | %s:%d > %s", time, LevelName(record->level), record->sourceFile,
                                  record->line, record->text);
    // Text mode on Windows stored "\n" as CR LF; the line is in the ANSI code page.
    std::string bytes = encoding::Utf16ToAnsi(line) + "\r\n";
    const bool queued = record->queued;
    delete record;
    if (!paths->path.empty()) {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        // Opened and closed for each record, so no line stays in a stdio buffer and a switch has
        // no open file to close. If opening fails, the line is dropped.
        if (FILE* f = std::fopen(paths->pathBytes.c_str(), "ab")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    // Only queued records were added to m_backlog; counting off a directly written one would push
    // it below zero.
    if (queued) Handled();
}

void Logger::OpenLogFile(LogFileSwitch* request) {
    std::u16string folder = encoding::AnsiToUtf16(request->folder);
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm;
    localtime_r(&ts.tv_sec, &tm);
    std::u16string path =
        encoding::AnsiToUtf16(FormatA("%s%s.%04d%02d%02d%02d%02d%02d%03d", request->folder, request->baseName,
                                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                      static_cast<int>(ts.tv_nsec / 1000000)));
    // Filled completely before it is published, since readers use their copy without a lock. The
    // file itself appears only when the first record is appended.
    auto paths = std::make_shared<Paths>();
    paths->path = path;
    paths->folder = folder;
    paths->pathBytes = PathBytes(path);
    paths->lockBytes = PathBytes(folder + u"log.lock");
    {
        std::lock_guard<std::mutex> lock(m_pathMutex);
        m_paths = std::move(paths);
    }
    PurgeOldFiles(folder);
    const bool queued = request->queued;
    delete request;
    if (queued) {
        // Lowered after m_paths is set, because Write drops a record when it sees neither a file
        // nor a queued switch.
        --m_queuedSwitches;
        Handled();
    }
}

void Logger::PurgeOldFiles(const std::u16string& folder) {
    std::string dir = PathBytes(folder);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // Collected first and deleted after the directory is closed, so entries are not removed while
    // it is being read.
    std::vector<std::string> doomed;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = dir + name;
        std::int64_t created = 0;
        bool isDirectory = false;
        if (!CreationTime(full, created, isDirectory) || isDirectory) continue;
        // Names are not checked: anything but a directory ages out, the pause marker included. A
        // file exactly 1296000 seconds old stays; one second more and it goes.
        if (now - created > kPurgeAgeSeconds) doomed.push_back(full);
    }
    ::closedir(d);
    for (auto& f : doomed) ::unlink(f.c_str());
}

std::u16string Logger::GetLogFilePath() const { return CurrentPaths()->path; }

std::u16string Logger::GetLogFolder() const { return CurrentPaths()->folder; }

const char16_t* Logger::LevelName(int level) {
    static const char16_t* const kNames[] = {u"Fatal", u"Critical", u"Error", u"Warning",
                                             u"Notice", u"Information", u"Debug", u"Trace"};
    // Levels count from 1, so 3 gives "Error"; a number outside 1 to 8 gives an empty name.
    return level >= 1 && level <= 8 ? kNames[level - 1] : u"";
}
