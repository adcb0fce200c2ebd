// A client program for the updater's tests, copied into test installations as bin/Kestrix. It reads the
// version of its tree (version.txt two folders above itself), reports "<version> <process id>" on the
// FIFO that KX_FAKE_CLIENT_REPORT names, and runs until its end signal. In a tree holding the file
// "fail" it ends at once with status 3 (a client that cannot start).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

int main() {
    namespace fs = std::filesystem;
    const fs::path tree = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    if (fs::exists(tree / "fail")) return 3;
    std::string version;
    std::ifstream(tree / "version.txt") >> version;
    sigset_t end;
    sigemptyset(&end);
    sigaddset(&end, SIGTERM);
    sigprocmask(SIG_BLOCK, &end, nullptr);  // taken by sigwait below, from the start on
    if (const char* report = std::getenv("KX_FAKE_CLIENT_REPORT")) {
        const int fd = ::open(report, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string line = version + " " + std::to_string(::getpid()) + "\n";
        if (fd >= 0) {
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    int signal = 0;
    sigwait(&end, &signal);
    return 0;
}
