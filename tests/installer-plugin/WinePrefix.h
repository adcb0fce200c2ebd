#pragma once
// Windows programs under wine64 in a prefix of their own inside a test's temp folder: wine's temporary
// server folder goes there too (TMPDIR), and Stop ends every process of the prefix (wineserver -k, then
// a bounded wait for each to be gone, SIGKILL for what is left), so nothing outlives the test.
// Needs a display (DISPLAY) for the programs' windows. Link kx_test_server.
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/server/ChildProcess.h"

namespace instreltest {

class WinePrefix {
public:
    // `folder`: an empty folder that the test removes.
    explicit WinePrefix(const std::string& folder) : m_prefix(folder + "/prefix"), m_tmp(folder + "/tmp") {
        std::filesystem::create_directories(m_tmp);
        // Should the test process die before Stop (a crash, a time-out's kill), a watcher it leaves behind
        // ends the prefix's processes once the test's end of its input closes.
        m_guard.Start({"sh", "-c",
                       "exec 3<&0; (cat <&3 >/dev/null; [ -d \"$0\" ] && env WINEPREFIX=\"$0\" TMPDIR=\"$1\" \"$2\" -k) "
                       "</dev/null >/dev/null 2>&1 & wait",
                       m_prefix, m_tmp, Server()},
                      true, true);
    }
    ~WinePrefix() {
        Stop();
        // the watcher is not needed: it ends with its process group before its input closes
        m_guard.Signal(SIGKILL);
        m_guard.Wait(10000);
    }
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    // wine64 and its server, or empty when wine64 is not installed.
    static std::string Wine() { return Find({"/usr/lib/wine/wine64", "/usr/bin/wine64"}); }
    static std::string Server() { return Find({"/usr/lib/wine/wineserver64", "/usr/bin/wineserver"}); }

    const std::string& Prefix() const { return m_prefix; }
    // The Linux folder of the prefix's drive C:.
    std::string DriveC() const { return m_prefix + "/drive_c"; }

    // The argument vector that runs `program` (a Linux path) with `args` under wine64 in this prefix,
    // without Mono and Gecko and without wine's debug output.
    std::vector<std::string> Command(const std::string& program, const std::vector<std::string>& args = {}) const {
        std::vector<std::string> argv = {"env",
                                         "WINEPREFIX=" + m_prefix,
                                         "TMPDIR=" + m_tmp,
                                         "WINEDEBUG=-all",
                                         "WINEDLLOVERRIDES=mscoree,mshtml=",
                                         Wine(),
                                         program};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Ends every process of the prefix; true when none is left.
    bool Stop(int timeoutMs = 30000) {
        if (!std::filesystem::exists(m_prefix)) return true;
        kxtest::ChildProcess::Run({"env", "WINEPREFIX=" + m_prefix, "TMPDIR=" + m_tmp, Server(), "-k"}, nullptr,
                                  timeoutMs);
        std::vector<int> fds;
        for (pid_t pid : Processes()) {
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            if (fd >= 0) fds.push_back(fd);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (int fd : fds) {
            pollfd p{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                                    std::chrono::steady_clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0)
                ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
            ::close(fd);
        }
        return Processes().empty();
    }

    // The installers' temporary folders ("ns*.tmp", where an installer unpacks its plug-ins) left in the
    // users' temporary folders.
    std::vector<std::string> InstallerTemporaryFolders() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& user : std::filesystem::directory_iterator(DriveC() + "/users", ec))
            for (const char* temp : {"AppData/Local/Temp", "Temp"})
                for (const auto& e : std::filesystem::directory_iterator(user.path() / temp, ec)) {
                    const std::string name = e.path().filename().string();
                    if (e.is_directory() && name.size() > 6 && name.rfind("ns", 0) == 0 &&
                        name.compare(name.size() - 4, 4, ".tmp") == 0)
                        found.push_back(e.path().string());
                }
        return found;
    }

    // The processes started in this prefix (their environment names it).
    std::vector<pid_t> Processes() const {
        const std::string mark = "WINEPREFIX=" + m_prefix + std::string(1, '\0');
        std::vector<pid_t> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "environ", std::ios::binary);
            const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if ((std::string(1, '\0') + environment).find(std::string(1, '\0') + mark) != std::string::npos)
                found.push_back(static_cast<pid_t>(std::stoi(name)));
        }
        return found;
    }

private:
    static std::string Find(std::initializer_list<const char*> paths) {
        for (const char* p : paths)
            if (::access(p, X_OK) == 0) return p;
        return {};
    }

    std::string m_prefix, m_tmp;
    kxtest::ChildProcess m_guard;
};

}  // namespace instreltest
