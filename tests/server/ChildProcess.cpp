#include "tests/server/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>

extern char** environ;

namespace kxtest {
namespace {

// The program of argv[0]: itself when it names a folder, else the first executable of that name in PATH;
// empty when there is none.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t begin = 0; begin <= dirs.size();) {
        std::size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = (end > begin ? dirs.substr(begin, end - begin) : std::string(".")) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    return {};
}

struct SpawnJob {
    const char* program;
    char* const* argv;
    int output;  // the child's standard output and error
    int input;   // its standard input; -1: /dev/null
    bool ownGroup;  // leads a process group of its own
    pid_t pid = -1;
    bool done = false;
};

// Forks every child. The parent-death signal follows the thread that forked, not the process: a child
// forked by a short-lived thread of a test would be killed when that thread ends. This thread lives as
// long as the process (the object is never destroyed).
class Spawner {
public:
    static Spawner& Get() {
        static Spawner* spawner = new Spawner;
        return *spawner;
    }
    void Run(SpawnJob& job) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_jobs.push_back(&job);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return job.done; });
    }

private:
    Spawner() { std::thread([this] { Serve(); }).detach(); }

    void Serve() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return !m_jobs.empty(); });
            SpawnJob* job = m_jobs.front();
            m_jobs.pop_front();
            lock.unlock();
            job->pid = Fork(*job);
            lock.lock();
            job->done = true;
            m_changed.notify_all();
        }
    }

    // The child's pid once it runs the program; -1 when it could not (its exec failure comes back
    // through a pipe that the exec closes).
    static pid_t Fork(const SpawnJob& job) {
        int status[2];
        if (::pipe2(status, O_CLOEXEC) != 0) return -1;
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // only async-signal-safe calls from here to the exec
            ::close(status[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
            if (job.ownGroup) ::setpgid(0, 0);
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int input = job.input >= 0 ? job.input : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(job.output, 1) < 0 || ::dup2(job.output, 2) < 0) {
                const int e = errno;
                (void)!::write(status[1], &e, sizeof e);
                ::_exit(127);
            }
            ::execve(job.program, job.argv, environ);
            const int e = errno;
            (void)!::write(status[1], &e, sizeof e);
            ::_exit(127);
        }
        ::close(status[1]);
        if (pid < 0) {
            ::close(status[0]);
            return -1;
        }
        int error = 0;
        ssize_t n;
        do {
            n = ::read(status[0], &error, sizeof error);
        } while (n < 0 && errno == EINTR);
        ::close(status[0]);
        if (n == 0) return pid;
        ::waitpid(pid, nullptr, 0);
        return -1;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<SpawnJob*> m_jobs;
};

}  // namespace

ChildProcess::~ChildProcess() {
    CloseInput();
    if (m_pid > 0) {
        Signal(SIGKILL);
        Wait(10000);
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_pidFd >= 0) ::close(m_pidFd);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, bool input, bool ownGroup) {
    if (argv.empty() || m_pid > 0) return false;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    // A socket rather than a pipe, so that writing to a child that is gone fails instead of raising SIGPIPE.
    int in[2] = {-1, -1};
    if (input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    const std::string program = FindProgram(argv[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    SpawnJob job{program.c_str(), args.data(), out[1], input ? in[1] : -1, ownGroup};
    if (!program.empty()) Spawner::Get().Run(job);
    const pid_t pid = job.pid;
    ::close(out[1]);
    if (input) ::close(in[1]);
    if (pid < 0) {
        ::close(out[0]);
        if (input) ::close(in[0]);
        return false;
    }
    m_inputFd = in[0];
    m_pid = pid;
    m_ownGroup = ownGroup;
    m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_output.clear();
        m_outputClosed = false;
    }
    m_reader = std::thread(&ChildProcess::ReadOutput, this, out[0]);
    return true;
}

void ChildProcess::ReadOutput(int fd) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (n <= 0) {
            m_outputClosed = true;
            m_changed.notify_all();
            break;
        }
        m_output.append(buffer, static_cast<std::size_t>(n));
        m_changed.notify_all();
    }
    ::close(fd);
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return m_output.find(text) != std::string::npos || m_outputClosed; });
    return m_output.find(text) != std::string::npos;
}

bool ChildProcess::WaitForOutputAfter(const std::string& text, std::size_t from, int timeoutMs, std::size_t* at) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::size_t found = std::string::npos;
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        found = from <= m_output.size() ? m_output.find(text, from) : std::string::npos;
        return found != std::string::npos || m_outputClosed;
    });
    if (found == std::string::npos) return false;
    if (at) *at = found;
    return true;
}

std::string ChildProcess::Output() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

bool ChildProcess::Write(const std::string& text) {
    std::size_t done = 0;
    while (m_inputFd >= 0 && done < text.size()) {
        const ssize_t n = ::send(m_inputFd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return m_inputFd >= 0;
}

void ChildProcess::CloseInput() {
    if (m_inputFd < 0) return;
    ::close(m_inputFd);
    m_inputFd = -1;
}

bool ChildProcess::Signal(int signal) { return m_pid > 0 && ::kill(m_ownGroup ? -m_pid : m_pid, signal) == 0; }

int ChildProcess::Wait(int timeoutMs) {
    if (m_pid <= 0) return -1;
    if (m_pidFd >= 0) {
        pollfd p{m_pidFd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return -1;
    }
    int status = 0;
    if (::waitpid(m_pid, &status, 0) != m_pid) return -1;
    // What is left of the group goes with its leader (workers hold the output pipe open).
    if (m_ownGroup) ::kill(-m_pid, SIGKILL);
    m_pid = -1;
    if (m_pidFd >= 0) ::close(m_pidFd);  // a Start again opens the next child's
    m_pidFd = -1;
    if (m_reader.joinable()) m_reader.join();  // the pipe closes with the child
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ChildProcess::Run(const std::vector<std::string>& argv, std::string* output, int timeoutMs) {
    ChildProcess p;
    if (!p.Start(argv)) return -1;
    int status = p.Wait(timeoutMs);
    if (output) *output = p.Output();
    return status;
}

}  // namespace kxtest
