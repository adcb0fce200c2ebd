/*
 * Swaps an installed client for the tree of a package and restarts it. Updater::Run builds a Run
 * object; its Go calls Steps and then cleans up, so an early return in Steps still closes the
 * package descriptor and removes the work folder. Steps checks first and changes later: folder,
 * process and digest are settled before unpacking, and the client is ended only once m_tree holds
 * a client program. The members m_root, m_package, m_work and m_tree are filled in that order and
 * each step relies on those before it.
 */
#include "updater/Updater.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "archive/ArchiveHelper.h"
#include "base/Sha256.h"
#include "base/StringHelper.h"
#include "base/text/Encoding.h"
#include "platform/win32/Mutex.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"

namespace fs = std::filesystem;

namespace {

CString Wide(const std::string& text) { return StringHelper::Utf8ToCString(text.c_str()); }

// A process handle closed when it goes.
struct ProcessHandle {
    // Null stands for no process: the destructor then closes nothing, and a caller of StartClient
    // reads it as a failed start.
    HANDLE handle = nullptr;
    std::uint32_t pid = 0;
    ProcessHandle() = default;
    explicit ProcessHandle(HANDLE h, std::uint32_t id = 0) : handle(h), pid(id) {}
    // A copy would close the same handle a second time.
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle() {
        if (handle) CloseHandle(handle);
    }
};

// The end signals (and a terminal's) held off while the two folders swap: the updater is not to stop
// between the renames, which would leave no installation.
class HeldSignals {
public:
    // Blocks the signals for the calling thread and keeps the mask it had. SIGKILL cannot be held
    // off this way.
    HeldSignals() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&held, s);
        pthread_sigmask(SIG_BLOCK, &held, &m_before);
    }
    // The former mask is set back instead of unblocking the four, so a signal that was blocked
    // before stays blocked.
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }

private:
    sigset_t m_before;
};

bool IsRegularExecutable(const fs::path& file) {
    std::error_code ec;
    // symlink_status does not follow a link in the last path component, so a link to an executable
    // does not count as one.
    const fs::file_status st = fs::symlink_status(file, ec);
    return !ec && fs::is_regular_file(st) && ::access(file.c_str(), X_OK) == 0;
}

bool ParseUnsigned(const std::string& text, std::uint32_t& out) {
    // Ten digits at most keep strtoull from overflowing, and signs and blanks are refused here.
    // "2147483647" passes, while "0" and "2147483648" fail at the range test below; out is written
    // only on success.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value == 0 || value > INT_MAX) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// Starts the client of the installation in its bin/, with the updater's environment.
void StartClient(const fs::path& installation, const Updater::Log& log, ProcessHandle& out) {
    // On failure out stays as it came, with a null handle and pid 0. It must come in empty, since
    // its handle is overwritten without being closed.
    const fs::path program = installation / Updater::kClientProgram;
    PROCESS_INFORMATION info;
    if (!CreateProcessW(Wide(program.string()).GetString(), {}, Wide(program.parent_path().string()).GetString(), &info)) {
        log("the client " + program.string() + " could not be started");
        return;
    }
    // Only the process handle is kept; it passes to out, whose destructor closes it.
    CloseHandle(info.hThread);
    out.handle = info.hProcess;
    out.pid = info.dwProcessId;
}

class Run {
public:
    Run(const Updater::Request& request, const Updater::Options& options, const Updater::Log& log)
        : m_request(request), m_options(options), m_log(log) {}

    Updater::Result Go() {
        Updater::Result result;
        result.outcome = Steps(result.startedPid);
        std::error_code ec;
        // After an update this removes the old tree, after a rollback the failed one. An error in
        // the cleanup does not change the outcome.
        if (!m_work.empty()) fs::remove_all(m_work, ec);
        if (m_package >= 0) ::close(m_package);
        // a package used up, or one in the client's private folder of the download whatever happened:
        // nothing of it is left (the client has handed it over)
        const fs::path folder = fs::path(m_request.package).parent_path();
        // rfind with position 0 can match only at the start, so this is a prefix test: "update-7"
        // passes, "my-update-7" does not.
        const bool clientsFolder = folder.filename().string().rfind("update-", 0) == 0;
        if (m_packageUsed || clientsFolder) fs::remove(m_request.package, ec);
        if (clientsFolder) ::rmdir(folder.c_str());
        return result;
    }

private:
    using Outcome = Updater::Outcome;

    Outcome Steps(std::uint32_t& startedPid) {
        std::error_code ec;
        // With links resolved, the later renames act on the folder itself and not on a link to it.
        // The file system root is refused below because it has no folder around it.
        m_root = fs::canonical(m_request.installation, ec);
        if (ec || !fs::is_directory(m_root) || m_root == m_root.root_path() ||
            !IsRegularExecutable(m_root / Updater::kClientProgram)) {
            m_log("no installation at " + m_request.installation);
            return Outcome::BadArguments;
        }
        if (!Updater::InstallationWritable(m_root.string())) {
            m_log("the installation " + m_root.string() + " cannot be written: the system's package manager updates it");
            return Outcome::NotWritable;
        }
        // The rights asked for are those EndClient needs: to terminate the process and to wait for
        // it. The handle stays open until Steps returns.
        ProcessHandle client(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, m_request.clientPid));
        if (!client.handle ||
            !win32::ProcessRunsProgram(client.handle, Wide((m_root / Updater::kClientProgram).string()).GetString())) {
            m_log("process " + std::to_string(m_request.clientPid) + " is not the client of " + m_root.string());
            return Outcome::NotTheClient;
        }
        // the package is read from here on through this one descriptor: the bytes unpacked are the bytes checked
        m_package = ::open(m_request.package.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        CString digest;
        // The order counts: the descriptor is tested before it is read, and the digest is compared
        // only after it was computed.
        if (m_package < 0 || !Sha256::DescriptorHexDigest(m_package, digest) ||
            !Sha256::SameDigest(digest, Wide(m_request.digest))) {
            m_log("the package " + m_request.package + " is not the one offered");
            return Outcome::PackageRefused;
        }
        // From here on Go deletes the package even if unpacking fails; a refused one outside a
        // download folder is left where it is.
        m_packageUsed = true;
        if (!Unpack()) return Outcome::PackageBroken;

        if (!EndClient(client.handle)) return Outcome::ClientStayed;
        // Copied only after the client has ended, so that what it wrote to config/ until then is
        // included.
        CarryConfig();
        if (!Swap()) {
            // startedPid stays 0 if this start fails too.
            ProcessHandle old;
            StartClient(m_root, m_log, old);
            startedPid = old.pid;
            return Outcome::SwapFailed;
        }
        {
            // The block closes the new client's handle before the old tree goes back.
            ProcessHandle fresh;
            StartClient(m_root, m_log, fresh);
            // The timeout is the good case: the process still runs after settleMs. With the
            // default 5000, a client that exits after 300 ms gives WAIT_OBJECT_0 and leads to the
            // rollback.
            if (fresh.handle && WaitForSingleObject(fresh.handle, m_options.settleMs) == WAIT_TIMEOUT) {
                m_log("the new client runs (process " + std::to_string(fresh.pid) + ")");
                startedPid = fresh.pid;
                return Outcome::Updated;  // the old tree goes with the work folder
            }
        }
        m_log("the new client did not start: the old installation goes back");
        PutBack();
        ProcessHandle old;
        StartClient(m_root, m_log, old);
        startedPid = old.pid;
        return Outcome::NewClientFailed;
    }

    bool Unpack() {
        // mkdtemp replaces the six X in place, so /opt/app gives a name like
        // /opt/.app.update-k3Xz9a. The folder lies beside the installation because rename cannot
        // cross file systems.
        std::string pattern = (m_root.parent_path() / ("." + m_root.filename().string() + ".update-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) {
            m_log("no work folder beside the installation: " + std::string(std::strerror(errno)));
            return false;
        }
        // Set only once the folder exists; Go takes an empty m_work to mean there is nothing to
        // remove.
        m_work = pattern;
        // the checked file itself, whatever its path names by now
        const CString package = Wide("/proc/self/fd/" + std::to_string(m_package));
        const CString format = ArchiveHelper::SniffFormat(package);
        const fs::path tree = m_work / "tree";
        if (format.IsEmpty() ||
            !ArchiveHelper::ExtractFormat(package, format, Wide(tree.string()), Wide(m_work.string()), m_options.limits)) {
            m_log("the package could not be unpacked within the limits");
            return false;
        }
        m_tree = tree;
        if (!IsRegularExecutable(m_tree / Updater::kClientProgram)) {
            // a package may hold the tree in one top folder
            std::error_code ec;
            std::vector<fs::path> entries;
            for (const auto& e : fs::directory_iterator(tree, ec)) entries.push_back(e.path());
            // With tree/app/bin/Kestrix and nothing beside app, m_tree becomes tree/app. A second
            // entry next to it leaves m_tree alone, and the check below then refuses the package.
            if (entries.size() == 1 && fs::is_directory(fs::symlink_status(entries[0], ec))) m_tree = entries[0];
        }
        if (!IsRegularExecutable(m_tree / Updater::kClientProgram)) {
            m_log("the package holds no client program");
            return false;
        }
        return true;
    }

    // With the default options the two waits add up to at most 25 seconds.
    bool EndClient(HANDLE client) {
        win32::AskProcessToEnd(client);
        if (WaitForSingleObject(client, m_options.endWaitMs) == WAIT_OBJECT_0) return true;
        m_log("the client did not end in time: it is killed");
        TerminateProcess(client, 1);
        // TerminateProcess only starts the end, so the client counts as gone only after this
        // second wait.
        if (WaitForSingleObject(client, m_options.killWaitMs) == WAIT_OBJECT_0) return true;
        m_log("the client could not be ended");
        return false;
    }

    // Settings written for this installation by hand stay with it when the package brings none.
    void CarryConfig() {
        std::error_code ec;
        const fs::path config = m_root / "config";
        if (!fs::is_directory(fs::symlink_status(config, ec)) || fs::exists(fs::symlink_status(m_tree / "config", ec))) return;
        // A copy and not a move, so the old tree still has its settings if it is put back. Links
        // are copied as links, and a failure is logged without stopping the update.
        fs::copy(config, m_tree / "config", fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) m_log("the installation's config/ could not be kept: " + ec.message());
    }

    bool Swap() {
        // The mode is read before the move because the new tree brings its own. The mask 07777
        // later drops the file type: 040755 gives 0755.
        struct stat before {};
        ::stat(m_root.c_str(), &before);
        HeldSignals held;
        std::error_code ec;
        // From here until the next rename succeeds, nothing exists under the installation's name.
        fs::rename(m_root, m_work / "old", ec);
        if (ec) {
            m_log("the installation could not be moved aside: " + ec.message());
            return false;
        }
        fs::rename(m_tree, m_root, ec);
        if (ec) {
            m_log("the new tree could not be moved in: " + ec.message());
            std::error_code back;
            fs::rename(m_work / "old", m_root, back);
            return false;
        }
        ::chmod(m_root.c_str(), before.st_mode & 07777);
        MoveLogs(m_work / "old", m_root);
        return true;
    }

    void PutBack() {
        HeldSignals held;
        std::error_code ec;
        // The failed tree has to leave the name first, since rename does not replace a folder that
        // has content.
        fs::rename(m_root, m_work / "failed", ec);
        if (!ec) fs::rename(m_work / "old", m_root, ec);
        if (ec) m_log("the old installation could not be put back: " + ec.message());
        else
            MoveLogs(m_work / "failed", m_root);
    }

    // The client's logs (this run's among them) stay in the installation's log folder.
    static void MoveLogs(const fs::path& from, const fs::path& to) {
        std::error_code ec;
        const fs::path source = from / Updater::kLogFolder, target = to / Updater::kLogFolder;
        // A target that exists is left alone, even when it is only a dangling link.
        if (!fs::is_directory(fs::symlink_status(source, ec)) || fs::exists(fs::symlink_status(target, ec))) return;
        // Makes the parent bin/ where it is absent, but not the log folder itself, whose name the
        // rename needs free.
        fs::create_directories(target.parent_path(), ec);
        fs::rename(source, target, ec);
    }

    // These three are references, so the caller's objects must outlive the Run.
    const Updater::Request& m_request;
    const Updater::Options& m_options;
    const Updater::Log& m_log;
    // The canonical path; it stays the same through the swap while the tree behind it changes.
    fs::path m_root;
    fs::path m_work;  // beside the installation: the unpacked tree, then the tree that was swapped out
    fs::path m_tree;
    int m_package = -1;  // the package, opened once
    bool m_packageUsed = false;
};

}  // namespace

std::vector<std::u16string> Updater::Arguments(std::uint32_t clientPid, const CString& package, const CString& digest,
                                               const CString& installation) {
    // The order has to match the indexes ParseArguments reads.
    return {Wide(std::to_string(clientPid)).Str(), package.Str(), digest.Str(), installation.Str()};
}

bool Updater::ParseArguments(const std::vector<std::string>& arguments, Request& request) {
    // clientPid may already be set when a later test fails, so request counts only if the result
    // is true.
    if (arguments.size() != 4 || !ParseUnsigned(arguments[0], request.clientPid)) return false;
    request.package = arguments[1];
    request.digest = arguments[2];
    request.installation = arguments[3];
    // The tests for empty come before front(), which is undefined on an empty string. Both paths
    // must be absolute.
    return !request.package.empty() && Sha256::IsHexDigest(Wide(request.digest)) && !request.installation.empty() &&
           request.package.front() == '/' && request.installation.front() == '/';
}

bool Updater::InstallationWritable(const std::string& installation) {
    std::error_code ec;
    const fs::path root = fs::canonical(installation, ec);
    if (ec || root == root.root_path()) return false;
    // The parent is included because making the work folder and renaming the installation change
    // entries there.
    for (const fs::path& folder : {root, root / "bin", root.parent_path()})
        if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
    return true;
}

Updater::Result Updater::Run(const Request& request, const Options& options, const Log& log) {
    // The leading :: picks the class in the unnamed namespace; a plain Run would be this function
    // itself.
    return ::Run(request, options, log).Go();
}

Updater::Log Updater::FileLog(const std::string& installation) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char stamp[32] = {};
    // tm_year counts from 1900 and tm_mon from 0. The last three digits are milliseconds: 42000000
    // ns gives 042.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
    // The stamp is taken once, so the lines of one log go to the same file.
    const std::string file = (fs::path(installation) / kLogFolder / ("kx-update.log." + std::string(stamp))).string();
    // opened by name for each line: the folder moves with the installation's swap
    return [file](const std::string& line) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return;
        const std::string text = line + "\n";
        // write may take only part of the line, so the loop goes on from done. An interrupted call
        // is repeated; another error drops the rest.
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    };
}
