// kx_fake_assist_tool: a stand-in for the remote-assistance tools (the sharing and the viewing program)
// in end-to-end tests and benchmarks. Plain C++ and POSIX, so that it runs from wherever it is put.
//
//   kx_fake_assist_tool --ini FILE --record FILE [--exit | --fail] [-kill]
//
// Started normally it writes its record (pid, arguments, the INI it found) into FILE (in one step:
// written beside it, then renamed), its pid into FILE.pid, and stays until it gets SIGTERM or SIGINT
// (as a user closing it), then removes FILE.pid and appends "ended". With --exit it ends right after
// writing its record; with --fail it writes nothing and ends at once with status 1. With -kill it ends
// the instance named by FILE.pid (SIGTERM, then waits until it is gone, at most 10 s) and ends itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteFile(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

// SIGTERM to the recorded instance; true once it is gone.
bool KillRunning(const std::string& pidFile) {
    const std::string text = ReadFile(pidFile);
    const pid_t pid = static_cast<pid_t>(std::atol(text.c_str()));
    if (pid <= 0) return false;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    ::kill(pid, SIGTERM);
    struct pollfd p = {fd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, 10000);
    while (r < 0 && errno == EINTR);
    ::close(fd);
    return r > 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string ini, record;
    bool exitAtOnce = false, fail = false, quit = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        args.push_back(a);
        if (a == "--ini" && i + 1 < argc) {
            ini = argv[++i];
            args.push_back(ini);
        } else if (a == "--record" && i + 1 < argc) {
            record = argv[++i];
            args.push_back(record);
        } else if (a == "--exit") {
            exitAtOnce = true;
        } else if (a == "--fail") {
            fail = true;
        } else if (a == "-kill") {
            quit = true;
        }
    }
    if (record.empty()) {
        std::fprintf(stderr, "usage: kx_fake_assist_tool --ini FILE --record FILE [--exit | --fail] [-kill]\n");
        return 2;
    }
    const std::string pidFile = record + ".pid";
    if (quit) return KillRunning(pidFile) ? 0 : 1;
    if (fail) return 1;

    // SIGTERM and SIGINT end the wait below; taken before anyone can learn the pid.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_BLOCK, &ending, nullptr);

    std::string text = "pid " + std::to_string(::getpid()) + "\nargs";
    for (const auto& a : args) text += " " + a;
    text += "\nini-begin\n" + (ini.empty() ? std::string() : ReadFile(ini)) + "ini-end\n";
    if (!exitAtOnce && !WriteFile(pidFile, std::to_string(::getpid()) + "\n")) return 1;
    if (!WriteFile(record, text)) return 1;
    if (exitAtOnce) return 0;

    int signal = 0;
    sigwait(&ending, &signal);
    ::unlink(pidFile.c_str());
    WriteFile(record, text + "ended\n");
    return 0;
}
