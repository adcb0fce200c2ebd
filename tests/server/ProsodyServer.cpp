/*
 * Runs a prosody child process from files it writes itself. Start picks two ports, writes the
 * accounts, rosters and configuration into m_dir, then hands over to Launch, which judges success
 * by a line the server prints rather than by the process being alive. A start that fails over a
 * taken port is repeated with new ports and rewritten files, while Restart launches again from the
 * files already there. The passwords live both in m_options and in prosody's data files, and
 * m_accountsMutex keeps the two in step while other threads read or change them.
 */
#include "tests/server/ProsodyServer.h"

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/server/FreePort.h"

#ifndef KX_TEST_SERVER_DIR
#error "KX_TEST_SERVER_DIR must name tests/server in the source tree"
#endif

namespace kxtest {
namespace {

// A bound only: alone it starts in about a second, but 16 starts at once beside a sanitizer suite took
// up to 36 s.
constexpr int kProsodyStartTimeoutMs = 90000;
// Stop can spend this twice, once after SIGTERM and once more in Kill after SIGKILL, so about 20 s
// at worst.
constexpr int kStopTimeoutMs = 10000;
constexpr int kStartAttempts = 5;
// prosody/mod_kx_ready.lua writes one of these once its hosts and listeners are set up (the colon keeps
// a folder "kx-test-server-XXXXXX" named in other lines from matching).
constexpr const char* kOutcomeLine = "kx-test-server-start: ";
// This and kTakenLine must both begin with kOutcomeLine, because Launch searches for that common
// start and then compares the longer texts at the position it found.
constexpr const char* kReadyLine = "kx-test-server-start: ready";
constexpr const char* kTakenLine = "kx-test-server-start: ports taken: ";

// prosody's file names for hosts and users: every character but letters and digits as %xx.
std::string PathEncode(const std::string& s) {
    std::string out;
    char buf[4];
    // The loop variable is unsigned because isalnum is undefined for negative values, which bytes
    // of a UTF-8 name would be as plain char.
    for (unsigned char c : s) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            // A percent sign, two hex digits and the terminating null fill buf exactly. The dot in
            // "xqutils.localhost" becomes "%2e", giving "xqutils%2elocalhost".
            std::snprintf(buf, sizeof buf, "%%%02x", c);
            out += buf;
        }
    }
    return out;
}

// A Lua string literal.
std::string Lua(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Needs both ports chosen, as they go into the configuration. It holds m_accountsMutex throughout,
// so a password change cannot fall between reading an account and writing its file, and
// WriteAccount must therefore not lock again.
bool ProsodyServer::WriteFiles() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string data = m_dir + "/data";
    std::lock_guard<std::mutex> lock(m_accountsMutex);
    for (const auto& [user, password] : m_options.accounts) {
        if (!WriteAccount(user, password)) return false;
        if (m_options.presenceWatchers.empty()) continue;
        fs::path rosters = fs::path(data) / PathEncode(m_options.domain) / "roster";
        // The error code is not looked at: if the folder cannot be made, the stream below fails to
        // open and the check after writing returns false.
        fs::create_directories(rosters, ec);
        std::ofstream r(rosters / (PathEncode(user) + ".dat"));
        r << "return {\n\t[false] = { [\"version\"] = 1; [\"pending\"] = {}; };\n";
        for (const auto& watcher : m_options.presenceWatchers)
            r << "\t[" << Lua(watcher) << "] = { [\"subscription\"] = \"from\"; [\"groups\"] = {}; };\n";
        r << "};\n";
        if (!r) return false;
    }
    // Still needed after the loop, since without accounts nothing has created the data folder yet.
    fs::create_directories(data, ec);
    std::ofstream cfg(m_dir + "/prosody.cfg.lua");
    // Settings before the VirtualHost line are global, while those after it belong to the host or
    // component last named, so new global settings must go above it. Optional modules bring their
    // own leading comma, which keeps the Lua list well formed in every combination. The kx_
    // settings are written even when empty, but then their module is not loaded.
    cfg << "daemonize = false\n"
        << "run_as_root = true\n"  // CI runs as root; nothing here needs privileges
        << "pidfile = " << Lua(m_dir + "/prosody.pid") << "\n"
        << "data_path = " << Lua(data) << "\n"
        << "plugin_paths = { " << Lua(std::string(KX_TEST_SERVER_DIR) + "/prosody") << " }\n"
        << "interfaces = { \"127.0.0.1\" }\n"
        << "local_interfaces = { \"127.0.0.1\" }\n"
        << "c2s_ports = { " << m_clientPort << " }\n"
        << "c2s_direct_tls_ports = { }\n"
        << "legacy_ssl_ports = { }\n"
        << "s2s_ports = { }\n"
        << "component_ports = { " << m_componentPort << " }\n"
        // The services' replies may be large (a sync of thousands of rooms); the clients set their own limit.
        << "component_stanza_size_limit = " << (16 << 20) << "\n"
        << "component_interfaces = { \"127.0.0.1\" }\n"
        << "modules_enabled = { \"roster\", \"saslauth\", \"tls\", \"disco\", \"ping\", \"posix\", \"kx_ready\", \"kx_raw\""
        << (m_options.selfRepliesDir.empty() ? "" : ", \"kx_self_replies\"")
        << (m_options.messageService.empty() ? "" : ", \"kx_message_copy\"")
        << (m_options.offlineMessages ? ", \"offline\"" : "") << " }\n"
        << "kx_self_replies = " << Lua(m_options.selfRepliesDir) << "\n"
        << "kx_message_service = " << Lua(m_options.messageService) << "\n"
        << "modules_disabled = { \"s2s\" }\n"
        << "authentication = \"internal_plain\"\n"
        << "c2s_require_encryption = true\n"
        << "certificates = " << Lua(m_dir) << "\n"
        << "ssl = { key = " << Lua(m_options.certificate.keyFile)
        << ", certificate = " << Lua(m_options.certificate.certFile) << " }\n"
        << "log = { info = \"*console\" }\n"
        << "VirtualHost " << Lua(m_options.domain) << "\n";
    for (const auto& component : m_options.components) {
        cfg << "Component " << Lua(component) << "\n"
            << "\tcomponent_secret = " << Lua(m_options.componentSecret) << "\n";
        // By default prosody accepts from a component only stanzas sent from the component's own
        // domain; this one must also send in the name of the chat domain.
        if (component == m_options.chatRoomService) cfg << "\tvalidate_from_addresses = false\n";
    }
    if (!m_options.chatDomain.empty()) {
        cfg << "Component " << Lua(m_options.chatDomain) << " \"muc\"\n"
            << "\tmodules_enabled = { \"kx_rooms\" }\n"
            << "\trestrict_room_creation = true\n"
            << "\tkx_rooms_file = " << Lua(m_options.chatRoomsFile) << "\n"
            << "\tkx_rooms_service = " << Lua(m_options.chatRoomService) << "\n"
            << "\tkx_rooms_ns = " << Lua(m_options.chatRoomNs) << "\n";
    }
    return static_cast<bool>(cfg);
}

bool ProsodyServer::Start(const ProsodyOptions& options) {
    m_options = options;
    const std::function<int()> pick = options.pickPort ? options.pickPort : FreeLoopbackPort;
    // A port found free can be taken by another program before prosody binds it (a parallel test's
    // server or connection): then start again on new ones.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // New ports on each attempt mean a new configuration file too, so WriteFiles runs again
        // inside the loop.
        m_clientPort = pick();
        m_componentPort = pick();
        while (m_componentPort == m_clientPort) m_componentPort = pick();
        if (!m_clientPort || !m_componentPort || !WriteFiles()) {
            m_error = "cannot prepare the server's folder " + m_dir;
            return false;
        }
        bool taken = false;
        if (Launch("prosody did not come up", &taken)) return true;
        // Only a taken port is worth another try. A missing program, a bad configuration or a
        // timeout would fail the same way again, so Launch's error is returned at once.
        if (!taken) return false;
    }
    m_error += "\n(" + std::to_string(kStartAttempts) + " starts on new ports)";
    return false;
}

bool ProsodyServer::Launch(const std::string& failure, bool* taken) {
    *taken = false;
    if (!m_process.Start({"prosody", "--config", m_dir + "/prosody.cfg.lua", "-F"})) {
        m_error = "cannot start prosody (is it installed? scripts/setup installs it)";
        return false;
    }
    std::size_t at = 0;
    // On success the position is where the outcome line begins, which is what the comparisons with
    // the ready and taken lines rely on.
    const bool told = m_process.WaitForOutputAfter(kOutcomeLine, 0, kProsodyStartTimeoutMs, &at);
    const std::string output = m_process.Output();
    if (told && output.compare(at, std::strlen(kReadyLine), kReadyLine) == 0) return true;
    *taken = told && output.compare(at, std::strlen(kTakenLine), kTakenLine) == 0;
    if (*taken) {
        // The rest of the line names what could not be bound: "kx-test-server-start: ports taken:
        // component 40001" yields "it could not listen on component 40001 (taken by another
        // program)".
        const std::size_t begin = at + std::strlen(kTakenLine);
        m_error = failure + ": it could not listen on " + output.substr(begin, output.find('\n', begin) - begin) +
                  " (taken by another program)";
    } else {
        // Without an outcome line, a short wait tells a process that has exited from one still
        // running; only the latter is reported as "in 90 s". The server's output is appended in
        // both cases.
        const bool ended = told || m_process.Wait(1000) >= 0;  // else it is still starting
        m_error = failure + (ended ? ":\n" : " in " + std::to_string(kProsodyStartTimeoutMs / 1000) + " s:\n") + output;
    }
    // A failed launch must leave no process behind, or the next attempt would start beside it.
    Kill();
    return false;
}

// Takes no lock itself: callers hold m_accountsMutex. The file is replaced whole, so user "anna.b"
// on "localhost" ends up in data/localhost/accounts/anna%2eb.dat with just the password field.
bool ProsodyServer::WriteAccount(const std::string& user, const std::string& password) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path accounts = fs::path(m_dir) / "data" / PathEncode(m_options.domain) / "accounts";
    fs::create_directories(accounts, ec);
    std::ofstream f(accounts / (PathEncode(user) + ".dat"));
    f << "return {\n\t[\"password\"] = " << Lua(password) << ";\n};\n";
    return static_cast<bool>(f);
}

std::string ProsodyServer::Password(const std::string& user) const {
    std::lock_guard<std::mutex> lock(m_accountsMutex);
    for (const auto& [name, password] : m_options.accounts)
        if (name == user) return password;
    return std::string();
}

bool ProsodyServer::SetPassword(const std::string& user, const std::string& password) {
    // Held across the file write as well, so that two changes at once cannot leave one password in
    // memory and the other on disk.
    std::lock_guard<std::mutex> lock(m_accountsMutex);
    for (auto& [name, current] : m_options.accounts) {
        if (name != user) continue;
        current = password;
        return WriteAccount(user, password);
    }
    return false;
}

bool ProsodyServer::Restart() {
    if (m_process.Running()) return true;
    bool taken = false;
    // The taken flag is dropped on purpose of keeping the ports: they stay as configured, so a
    // conflict is reported as a failure instead of being retried.
    return Launch("prosody did not come up again", &taken);
}

void ProsodyServer::Stop() {
    if (!m_process.Running()) return;
    m_process.Signal(SIGCONT);  // a paused server could not end in order
    m_process.Signal(SIGTERM);
    // A negative result means the process has not ended in time, and it is then killed.
    if (m_process.Wait(kStopTimeoutMs) < 0) Kill();
}

void ProsodyServer::Pause() {
    // SIGSTOP cannot be caught or ignored, so prosody has no chance to close its streams first.
    if (m_process.Running()) m_process.Signal(SIGSTOP);
}

void ProsodyServer::Resume() {
    if (m_process.Running()) m_process.Signal(SIGCONT);
}

void ProsodyServer::Kill() {
    if (!m_process.Running()) return;
    // SIGKILL also ends a paused process, so no SIGCONT is needed here. The wait afterwards lets
    // the process be gone before a caller launches the next one.
    m_process.Signal(SIGKILL);
    m_process.Wait(kStopTimeoutMs);
}

}  // namespace kxtest
