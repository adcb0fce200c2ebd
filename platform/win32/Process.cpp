/*
 * Starts, finds, signals, waits for and lists processes through Linux calls, behind Windows-style
 * functions. A process handle leads to one of two objects: ProcessObject for a child started here,
 * which has to be reaped and so yields an exit code, or OpenedProcessObject for a process found by
 * id, which can be watched and signalled but not reaped. Functions taking a process handle
 * therefore look for both kinds. A snapshot copies the process list from /proc once, and
 * Process32FirstW and Process32NextW walk that copy.
 */
#include "platform/win32/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/win32/HandleTable.h"
#include "platform/win32/Native.h"
#include "platform/win32/Thread.h"

extern char** environ;

namespace win32 {
namespace {

// A child of this process. Its id stays reserved until it is reaped, so m_mutex covers each
// reaping, the m_reaped flag and the sending of signals: while m_reaped is false under the lock,
// m_pid still means this child.
class ProcessObject : public KernelObject {
public:
    explicit ProcessObject(pid_t pid) : m_pid(pid) {
        // Stays -1 where the kernel has no pidfds; Wait then falls back to waitpid.
        m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }
    ~ProcessObject() override {
        if (m_pidfd >= 0) ::close(m_pidfd);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_reaped) {
            // Nobody waits any more; reap the child when it ends so that it leaves no zombie.
            pid_t pid = m_pid;
            // A result of 0 means the child still runs. The detached thread then waits for it with
            // its own copy of the id, since this object will be gone by then.
            if (::waitpid(pid, nullptr, WNOHANG) == 0) StartThread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
        }
    }

    bool Waitable() const override { return true; }

    bool Wait(DWORD ms) override {
        if (Reap(false)) return true;
        if (m_pidfd >= 0) {
            struct pollfd p = {m_pidfd, POLLIN, 0};
            // poll takes a signed int, in which a large DWORD would turn negative and wait
            // forever; it is held to 0x7FFFFFFF instead.
            int timeout = ms == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(ms, 0x7FFFFFFF));
            int r;
            do r = ::poll(&p, 1, timeout);
            while (r < 0 && errno == EINTR);
            // A readable pidfd means the child has ended, so the blocking reap has nothing left to
            // wait for and just collects the status.
            return r > 0 ? Reap(true) : false;
        }
        // Without pidfds: wait outright, or look in small steps until the time is up.
        if (ms == INFINITE) return Reap(true);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (Reap(false)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One last look for a child that ended during the final sleep; with ms of 0 the loop may
        // not run at all and this is the whole check.
        return Reap(false);
    }

    // Under the lock that reaping takes, so the id cannot belong to another process yet.
    bool Kill() { return Signal(SIGKILL); }
    bool Signal(int signal) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Once reaped, the id may belong to a stranger, so nothing is sent. An ended child counts
        // as success, as does ESRCH.
        if (m_reaped) return true;
        return ::kill(m_pid, signal) == 0 || errno == ESRCH;
    }
    pid_t Pid() const { return m_pid; }

    DWORD ExitCode() {
        // Collects the status of a child that has ended without anyone waiting on the handle. Exit
        // codes here stay at or below 255, so they cannot be mistaken for Windows' STILL_ACTIVE,
        // 259.
        Reap(false);
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reaped ? m_exitCode : STILL_ACTIVE;
    }

private:
    // The kernel hands out a child's status once, so it is kept in m_exitCode for later calls.
    // True means the status is in hand; false means the child still runs (without `block`) or
    // waitpid failed.
    bool Reap(bool block) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_reaped) return true;
        int status = 0;
        pid_t r;
        do r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r != m_pid) return false;
        m_reaped = true;
        // exit(3) gives 3; a child ended by SIGKILL, signal 9, gives 128 + 9 = 137, the convention
        // of Unix shells.
        m_exitCode = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                       : WIFSIGNALED(status) ? 128u + static_cast<DWORD>(WTERMSIG(status)) : 0;
        return true;
    }

    const pid_t m_pid;
    int m_pidfd = -1;
    std::mutex m_mutex;
    bool m_reaped = false;
    DWORD m_exitCode = STILL_ACTIVE;
};

// A process found by id: followed through its pidfd, never reaped here (its parent does that).
class OpenedProcessObject : public KernelObject {
public:
    // Takes over the pidfd, which must be valid, and closes it in the destructor.
    OpenedProcessObject(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
    ~OpenedProcessObject() override { ::close(m_pidfd); }

    bool Waitable() const override { return true; }
    bool Wait(DWORD ms) override {
        struct pollfd p = {m_pidfd, POLLIN, 0};
        int timeout = ms == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(ms, 0x7FFFFFFF));
        int r;
        do r = ::poll(&p, 1, timeout);
        while (r < 0 && errno == EINTR);
        return r > 0;
    }
    bool Signal(int signal) {
        // Sent through the pidfd, so it cannot hit another process that was later given the same
        // id. A process already gone counts as success.
        return ::syscall(SYS_pidfd_send_signal, m_pidfd, signal, nullptr, 0) == 0 || errno == ESRCH;
    }
    pid_t Pid() const { return m_pid; }

private:
    const pid_t m_pid;
    const int m_pidfd;
};

// Stands behind the hThread that CreateProcessW hands out, so that callers have a second handle to
// close as on Windows.
class PlaceholderObject : public KernelObject {};

// The list is fixed when the snapshot is taken; `next` is the position of the walk and is shared
// by everyone using the handle.
class SnapshotObject : public KernelObject {
public:
    std::vector<PROCESSENTRY32W> entries;
    std::size_t next = 0;
};

std::string BaseNameOf(const std::string& path) {
    auto cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Tries three sources in turn: the exe link, which cannot be read for kernel threads or without
// permission; the first argument of the command line; and comm, which the kernel cuts to 15
// characters.
std::string ProgramNameOf(const std::string& procDir) {
    char link[4096];
    ssize_t n = ::readlink((procDir + "/exe").c_str(), link, sizeof link - 1);
    if (n > 0) {
        std::string target(link, static_cast<std::size_t>(n));
        // Linux adds this to the link when the program's file was removed or replaced while
        // running: "/opt/app (deleted)" is reported as "app".
        const std::string deleted = " (deleted)";
        if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            target.resize(target.size() - deleted.size());
        return BaseNameOf(target);
    }
    std::ifstream cmdline(procDir + "/cmdline", std::ios::binary);
    std::string first;
    if (std::getline(cmdline, first, '\0') && !first.empty()) return BaseNameOf(first);
    std::ifstream comm(procDir + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Whether the process still runs (not a zombie its parent has yet to wait for, nor gone), and its
// parent's id, from "pid (comm) state ppid …" (the command may hold spaces and parentheses: the last
// ')' ends it). Read through the stream's own functions: a process that ends while it is read fails the
// read (ESRCH), which they report as a state where a buffer iterator would throw.
bool RunningWithParent(const std::string& procDir, DWORD* parentId) {
    std::ifstream in(procDir + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    // For "42 (a) b) S 7 ..." the last parenthesis is the one before " S 7", giving state S and
    // parent 7.
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return false;
    char state = 0;
    unsigned long parent = 0;
    if (std::sscanf(stat.c_str() + end + 1, " %c %lu", &state, &parent) != 2) return false;
    *parentId = static_cast<DWORD>(parent);
    return state != 'Z' && state != 'X' && state != 'x';
}

std::string ExecutablePath() {
    char link[4096];
    ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace
}  // namespace win32

using namespace win32;

BOOL CreateProcessW(const char16_t* application, const std::vector<std::u16string>& arguments,
                    const char16_t* currentDirectory, PROCESS_INFORMATION* info) {
    std::string program = NativePath(application);
    if (program.empty() || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> args;
    args.push_back(program);
    for (const auto& a : arguments) args.push_back(NativePath(a.c_str()));
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, so that vector must be complete first: growing
    // it could move the strings.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string folder = NativePath(currentDirectory);
    // The change happens in the child before the program is run, so a relative program path with a
    // slash is looked up from the new folder.
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    // A bare name such as "sh" is searched for in PATH; "./sh" is taken as a path.
    bool searchPath = program.find('/') == std::string::npos;
    // The spawn functions return the error number instead of leaving it in errno.
    int err = searchPath ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                         : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        SetLastErrorFromErrno(err, program);
        return FALSE;
    }
    info->hProcess = NewHandle(std::make_shared<ProcessObject>(pid));
    info->hThread = NewHandle(std::make_shared<PlaceholderObject>());
    info->dwProcessId = static_cast<DWORD>(pid);
    // On Linux the main thread's id equals the process id.
    info->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    // Larger ids would turn negative as a pid_t.
    if (processId == 0 || processId > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const pid_t pid = static_cast<pid_t>(processId);
    // The pidfd ties the handle to the process that has this id now, even if the id is given out
    // again later. The requested access is not looked at; permission is decided when a signal is
    // sent.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    return NewHandle(std::make_shared<OpenedProcessObject>(pid, pidfd));
}

namespace win32 {

// Sends SIGTERM, which a program may handle or ignore. TRUE means that the request went out or the
// process was already gone; wait on the handle to learn when it ends.
BOOL AskProcessToEnd(HANDLE process) {
    bool sent = false;
    if (auto p = LookupHandleAs<ProcessObject>(process)) sent = p->Signal(SIGTERM);
    else if (auto o = LookupHandleAs<OpenedProcessObject>(process)) sent = o->Signal(SIGTERM);
    else {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!sent) SetLastErrorFromErrno(errno);
    return sent ? TRUE : FALSE;
}

// The order of the checks matters: /proc is read by id first and the handle asked afterwards. A
// process that is still running at that point held the id all along, so the entry read was its
// own.
bool ProcessRunsProgram(HANDLE process, const char16_t* path) {
    pid_t pid = 0;
    if (auto p = LookupHandleAs<ProcessObject>(process)) pid = p->Pid();
    else if (auto o = LookupHandleAs<OpenedProcessObject>(process)) pid = o->Pid();
    std::string program = NativePath(path);
    struct stat running {}, file {};
    // /proc/<pid>/exe is the running program's own file (stat follows it as it follows links)
    if (pid <= 0 || program.empty() || ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) != 0 ||
        ::stat(program.c_str(), &file) != 0)
        return false;
    // the handle still names that process: a pidfd's process that ended reads as ended
    if (LookupHandle(process)->Wait(0)) return false;
    // Device and inode identify the file whatever path or link led to it; a new file put at the
    // same path does not match.
    return running.st_dev == file.st_dev && running.st_ino == file.st_ino;
}

}  // namespace win32

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    // Linux gives an exit status to the parent alone, so 0 here says that the process ended, not
    // that it succeeded.
    if (auto o = LookupHandleAs<OpenedProcessObject>(process); o && exitCode) {
        *exitCode = o->Wait(0) ? 0 : STILL_ACTIVE;
        return TRUE;
    }
    auto p = LookupHandleAs<ProcessObject>(process);
    if (!p || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = p->ExitCode();
    return TRUE;
}

// The caller's exit code is not used: a child killed this way reads as 137. TRUE can come back
// before the process has ended, so wait on the handle where that matters.
BOOL TerminateProcess(HANDLE process, UINT) {
    if (auto o = LookupHandleAs<OpenedProcessObject>(process)) {
        if (o->Signal(SIGKILL)) return TRUE;
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    auto p = LookupHandleAs<ProcessObject>(process);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!p->Kill()) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
    if (!(flags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto snapshot = std::make_shared<SnapshotObject>();
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<DWORD> pids;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(e->d_name, &end, 10);
        // Keeps entries that are digits to the end: "123" is taken, while "self" and "12a" are
        // not.
        if (end && *end == 0 && e->d_name[0] != 0) pids.push_back(static_cast<DWORD>(pid));
    }
    ::closedir(proc);
    // readdir promises no order; sorting lists the processes by ascending id.
    std::sort(pids.begin(), pids.end());
    for (DWORD pid : pids) {
        PROCESSENTRY32W entry;
        entry.th32ProcessID = pid;
        const std::string dir = "/proc/" + std::to_string(pid);
        // as on Windows, only processes that still run (an ended one writes nothing more)
        if (!RunningWithParent(dir, &entry.th32ParentProcessID)) continue;
        std::u16string name = WidePath(ProgramNameOf(dir));
        // Longer names are cut to leave room for the terminating null.
        std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
        std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), entry.szExeFile);
        snapshot->entries.push_back(entry);
    }
    return NewHandle(snapshot);
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
    auto s = LookupHandleAs<SnapshotObject>(snapshot);
    if (!s || !entry) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Starts the walk again, so one snapshot can be read more than once.
    s->next = 0;
    return Process32NextW(snapshot, entry);
}

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
    auto s = LookupHandleAs<SnapshotObject>(snapshot);
    if (!s || !entry) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (s->next >= s->entries.size()) {
        // The normal end of a walk, which callers can tell from a bad handle by this code.
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *entry = s->entries[s->next++];
    return TRUE;
}

DWORD GetModuleFileNameW(HINSTANCE module, char16_t* buffer, DWORD size) {
    // A null module means the running program; no other module is supported.
    if (module || !buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path = ExecutablePath();
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (const char* home = std::getenv("KESTRIX_HOME"); home && *home) {
        std::string folder = home;
        if (folder.back() != '/') folder += '/';
        // KESTRIX_HOME replaces the folder and keeps the program's file name: with "/opt/k",
        // "/usr/bin/app" is reported as "/opt/k/app".
        path = folder + BaseNameOf(path);
    }
    std::u16string wide = WidePath(path);
    // With a size of 10 and a path of 20 units, 9 units and a null are stored and 10 is returned.
    // A full result is shorter than `size`, so a return equal to `size` means the path was cut.
    if (wide.size() + 1 > size) {
        std::copy(wide.begin(), wide.begin() + (size - 1), buffer);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
}

BOOL SetCurrentDirectoryW(const char16_t* path) {
    std::string native = NativePath(path);
    if (native.empty() || ::chdir(native.c_str()) != 0) {
        // An empty path never reached chdir, so errno would hold something unrelated; ENOENT
        // stands in. A successful change applies to all threads of the process.
        SetLastErrorFromErrno(native.empty() ? ENOENT : errno, native);
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD size, char16_t* buffer) {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    std::u16string wide = WidePath(cwd);
    // Returns the room needed with the null counted, whereas success returns the length without
    // it: for "/tmp", a first call with size 0 gives 5 and the next, with room, gives 4.
    if (!buffer || wide.size() + 1 > size) return static_cast<DWORD>(wide.size() + 1);
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    return static_cast<DWORD>(wide.size());
}
