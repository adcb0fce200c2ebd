#include "tests/server/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace kxtest {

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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (input) {
        posix_spawn_file_actions_adddup2(&actions, in[1], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (input) ::close(in[1]);
    if (rc != 0) {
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
