#include "tests/server/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace kxtest {

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        Signal(SIGKILL);
        Wait(10000);
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_pidFd >= 0) ::close(m_pidFd);
}

bool ChildProcess::Start(const std::vector<std::string>& argv) {
    if (argv.empty() || m_pid > 0) return false;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return false;
    }
    m_pid = pid;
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

std::string ChildProcess::Output() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

bool ChildProcess::Signal(int signal) { return m_pid > 0 && ::kill(m_pid, signal) == 0; }

int ChildProcess::Wait(int timeoutMs) {
    if (m_pid <= 0) return -1;
    if (m_pidFd >= 0) {
        pollfd p{m_pidFd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return -1;
    }
    int status = 0;
    if (::waitpid(m_pid, &status, 0) != m_pid) return -1;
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
