#pragma once
// The process-wide diagnostic log. Records are formatted on the calling thread and written, in posting
// order, by the logger thread; before that thread's window exists they are written by the caller.
// While the thread runs, file access happens there only: when its queue holds kBacklogLimit records
// (the message quota), a logging thread waits until the logger has written half of them.
// One file per start (and per switch) in the log folder: "<folder><base>.<yyyyMMddhhmmssmmm>".
// A file "log.lock" in the log folder pauses logging (records are dropped, not kept).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/Format.h"
#include "platform/win32/Win32Types.h"

struct LogRecord {
    int level = 0;
    std::u16string sourceFile;  // base name of the caller's source path
    int line = 0;
    std::u16string text;  // "<tag>: <message>"
    // local time of the call
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0, microsecond = 0;
    bool queued = false;  // travelled through the logger thread's queue
};

struct LogFileSwitch {
    std::string folder;    // ANSI, ends with a path separator
    std::string baseName;  // ANSI
    bool queued = false;   // travelled through the logger thread's queue
};

class Logger {
public:
    static constexpr int kThreshold = 6;
    static constexpr UINT kMsgWriteRecord = 32274;
    static constexpr UINT kMsgOpenLogFile = 32275;
    static constexpr std::int64_t kPurgeAgeSeconds = 1296000;  // 15 days
    // Records and switches queued for the logger thread at most; posting resumes at half.
    static constexpr int kBacklogLimit = static_cast<int>(kPostedMessageQuota);
    static constexpr int kBacklogResume = kBacklogLimit / 2;

    // The process-wide logger, created on first use (safe from any thread).
    static Logger* Instance();
    // Writes what is still queued, ends the logger thread and retires the instance. A later Instance()
    // makes a fresh logger without a file, which drops every record. A retired logger's memory is kept,
    // so a thread that still holds it drops its records instead of touching freed memory.
    static void Destroy();

    // Chooses a new log file; both texts are ANSI. The folder must end with a separator.
    void SetLogFile(const std::string& folder, const std::string& baseName);
    // Common body of the entry points; `message` is already formatted.
    void Write(int level, const char* tag, const char* sourcePath, int line, std::u16string message);

    // Starts the logger thread (its window "loggerWindow" serialises all file access).
    bool StartThread();

    std::u16string GetLogFilePath() const;
    std::u16string GetLogFolder() const;
    // Records and file switches posted to the logger thread and not yet handled.
    int Backlog() const { return m_backlog.load(); }
    static const char16_t* LevelName(int level);

    // Handlers of the logger window's messages; both free what they are given.
    void WriteRecord(LogRecord* record);
    void OpenLogFile(LogFileSwitch* request);
    static void PurgeOldFiles(const std::u16string& folder);

    // Body of the logger thread; the parameter is the Logger.
    static DWORD ThreadProc(LPVOID logger);

private:
    Logger() = default;
    ~Logger() = default;
    void Shutdown();
    // Posts a record or a switch to the logger thread in posting order, waiting for room when the
    // queue is full; false when the thread's window is gone (nothing was posted).
    bool PostToThread(UINT msg, void* item);
    // Waits until the backlog is down to kBacklogResume (or the thread is gone).
    void WaitForRoom();
    // Waits until the logger thread has handled one more item (or is gone).
    void WaitForProgress(long handledBefore);
    // On the logger thread, after an item of the queue was handled.
    void Handled();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    std::atomic<std::intptr_t> m_window{-1};  // logger window handle; -1 while there is none
    std::atomic<int> m_queuedSwitches{0};     // file switches posted but not yet handled
    std::atomic<int> m_backlog{0};            // records and switches posted but not yet handled
    std::atomic<long> m_handled{0};           // items of the queue handled so far
    std::mutex m_roomMutex;                   // with m_room: logging threads waiting for room
    std::condition_variable m_room;
    std::atomic<int> m_roomWaiters{0};
    std::atomic<int> m_progressWaiters{0};
    // The current file, with the names the file system takes for it and for the pause marker, made
    // once per switch. Replaced whole (under m_pathMutex), so a reader keeps a consistent copy.
    struct Paths {
        std::u16string path;
        std::u16string folder;
        std::string pathBytes;
        std::string lockBytes;
    };
    std::shared_ptr<const Paths> CurrentPaths() const;
    mutable std::mutex m_pathMutex;
    std::shared_ptr<const Paths> m_paths = std::make_shared<const Paths>();
    std::mutex m_fileMutex;  // serialises direct writes made before the logger thread runs
    HANDLE m_thread = nullptr;
    HANDLE m_windowReady = nullptr;
};

// Entry points: (logger, module tag, caller's source path, function, line, wide printf format, arguments).
// The function name is not part of the line.
template <class... A>
void LogError(Logger* logger, const char* tag, const char* sourcePath, const char* /*function*/, int line,
              const char16_t* fmt, const A&... args) {
    if (logger) logger->Write(3, tag, sourcePath, line, FormatW(fmt, args...));
}

template <class... A>
void LogWarning(Logger* logger, const char* tag, const char* sourcePath, const char* /*function*/, int line,
                const char16_t* fmt, const A&... args) {
    if (logger) logger->Write(4, tag, sourcePath, line, FormatW(fmt, args...));
}

template <class... A>
void LogInfo(Logger* logger, const char* tag, const char* sourcePath, const char* /*function*/, int line,
             const char16_t* fmt, const A&... args) {
    if (logger) logger->Write(6, tag, sourcePath, line, FormatW(fmt, args...));
}

// The usual way to log: KLOG_INFO("Disp", u"reg thread. id:%d", id);
#define KLOG_ERROR(tag, ...) LogError(Logger::Instance(), tag, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define KLOG_WARN(tag, ...) LogWarning(Logger::Instance(), tag, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define KLOG_INFO(tag, ...) LogInfo(Logger::Instance(), tag, __FILE__, __func__, __LINE__, __VA_ARGS__)
