#pragma once
// A program the tests start (the XMPP server, openssl, a second client): started from an argument
// vector, its standard output and error collected by a reader thread, waited for with bounds; its
// standard input is empty, or a channel the test writes lines into. A child ends with the process that
// started it, however that process ends (a crash, a time-out's kill): it gets SIGKILL when its parent dies.
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kxtest {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills a child that still runs.
    ~ChildProcess();

    // argv[0] is looked up in PATH. False when it could not be started. With `input`, the child's
    // standard input is a channel that Write feeds (closed by CloseInput or when this object goes).
    // With `ownGroup` the child leads a process group of its own and Signal reaches the whole group
    // (a server that forks workers, such as kamailio, ends with all of them).
    bool Start(const std::vector<std::string>& argv, bool input = false, bool ownGroup = false);
    // Sends text to the child's standard input; false when there is no input or the child is gone.
    bool Write(const std::string& text);
    void CloseInput();
    // True once the output holds `text`; false when the child ended or `timeoutMs` passed first.
    bool WaitForOutput(const std::string& text, int timeoutMs);
    // The same for `text` at or after position `from` of the output; `at` receives where it starts.
    bool WaitForOutputAfter(const std::string& text, std::size_t from, int timeoutMs, std::size_t* at);
    std::string Output() const;
    bool Signal(int signal);
    // The exit status (or 128 + signal); -1 when it is still running after `timeoutMs`.
    int Wait(int timeoutMs);
    bool Running() const { return m_pid > 0; }
    // The process id while it runs, else -1.
    pid_t Pid() const { return m_pid; }

    // Runs a program to its end; its exit status, -1 when it could not start or outlived `timeoutMs`.
    static int Run(const std::vector<std::string>& argv, std::string* output = nullptr, int timeoutMs = 30000);

private:
    void ReadOutput(int fd);

    pid_t m_pid = -1;
    bool m_ownGroup = false;
    int m_pidFd = -1;
    int m_inputFd = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;
    bool m_outputClosed = false;
};

}  // namespace kxtest
