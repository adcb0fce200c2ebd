#pragma once
// Drives one kx_file_peer (a signed-in client with the file modules, tests/Module/File/FilePeer.cpp)
// against a running test company server: commands go to its standard input, its answer lines are
// waited for with a bound. The client signs out and ends when the driver goes.
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/testing/TestWaitScale.h"
#include "tests/server/ChildProcess.h"
#include "tests/server/TestServer.h"

class FilePeerDriver {
public:
    // A text as the peer writes texts in its answers: the lower-case hex of its UTF-8.
    static std::string Hex(const std::string& text) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
    FilePeerDriver() = default;
    ~FilePeerDriver() { Stop(); }
    // Signs the client out and waits until it ended (its log written out).
    void Stop() {
        if (!m_child.Running()) return;
        m_child.Write("quit\n");
        if (m_child.Wait(30000) < 0) m_child.Signal(9);
    }
    FilePeerDriver(const FilePeerDriver&) = delete;
    FilePeerDriver& operator=(const FilePeerDriver&) = delete;

    // Starts the client and waits until it is signed in with its stores open; `logDir` (existing, or
    // empty for none) receives its log; `options` go to its command line (e.g. "--messages").
    // The same for the test server's account of that user name; false with the reason when it has none.
    bool Start(const std::string& program, const std::string& user, kxtest::TestServer& server, const std::string& logDir,
               std::string* error, const std::vector<std::string>& options = {}) {
        for (const auto& a : kxtest::TestServer::Accounts())
            if (a.user == user) return Start(program, a, server, logDir, error, options);
        *error = "no account " + user;
        return false;
    }
    bool Start(const std::string& program, const kxtest::TestAccount& account, kxtest::TestServer& server,
               const std::string& logDir, std::string* error, const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv = {program,   "--account", account.user, "--password", account.password,
                                         "--port",  std::to_string(server.Https().Port()),
                                         "--ca",    server.Certificate().caFile};
        if (!logDir.empty()) argv.insert(argv.end(), {"--log", logDir});
        argv.insert(argv.end(), options.begin(), options.end());
        if (!m_child.Start(argv, true)) {
            *error = "cannot start " + program;
            return false;
        }
        const std::vector<std::string> ready = WaitLine("ready ", 90000 * win32::kTestWaitScale);
        if (ready.size() != 3) {
            *error = account.user + " did not sign in: " + m_child.Output();
            return false;
        }
        fullJid = ready[1];
        receiveFolder = ready[2];
        return true;
    }
    bool Command(const std::string& line) { return m_child.Write(line + "\n"); }
    // The fields of the `nth` line that starts with `prefix`, once it is complete; empty after `timeoutMs`.
    std::vector<std::string> WaitLine(const std::string& prefix, int timeoutMs, int nth = 1) {
        std::size_t from = 0, at = 0;
        for (int k = 0; k < nth; ++k) {
            if (!FindLine(prefix, from, timeoutMs, &at)) return {};
            from = at + 1;
        }
        std::size_t end = 0;
        if (!m_child.WaitForOutputAfter("\n", at, timeoutMs, &end)) return {};
        std::istringstream words(m_child.Output().substr(at, end - at));
        std::vector<std::string> fields;
        for (std::string w; words >> w;) fields.push_back(w);
        return fields;
    }
    // Runs a sending command ("text\tTO\tTEXT", "image\tTO\tPATH", ...) and waits for its `nth` "sending" line
    // and the message's delivery: its id, or empty.
    std::string SendAndWait(const std::string& command, int nth, int timeoutMs) {
        Command(command);
        const auto sending = WaitLine("sending ", timeoutMs, nth);
        if (sending.size() != 3) return std::string();
        return WaitLine("state " + sending[1] + " 0", timeoutMs).empty() ? std::string() : sending[1];
    }
    // The (type, item id, IsRead, FileId) of a stored message's first item, as the `nth` answer about it.
    std::vector<std::string> StoredItem(const std::string& session, const std::string& msgId, int nth, int timeoutMs) {
        Command("items\t" + session + "\t" + msgId);
        if (WaitLine("items-end " + msgId, timeoutMs, nth).empty()) return {};
        const auto item = WaitLine("item " + msgId + " ", timeoutMs, nth);
        return item.size() == 6 ? std::vector<std::string>(item.begin() + 2, item.end()) : std::vector<std::string>{};
    }
    // Whether `text` appears anywhere in the output within `timeoutMs`.
    bool WaitText(const std::string& text, int timeoutMs) {
        std::size_t at = 0;
        return m_child.WaitForOutputAfter(text, 0, timeoutMs, &at);
    }
    std::string Output() const { return m_child.Output(); }

    std::string fullJid, receiveFolder;

private:
    // A line that starts with `prefix`, at or after `from`.
    bool FindLine(const std::string& prefix, std::size_t from, int timeoutMs, std::size_t* at) {
        for (;;) {
            if (!m_child.WaitForOutputAfter(prefix, from, timeoutMs, at)) return false;
            if (*at == 0 || m_child.Output()[*at - 1] == '\n') return true;
            from = *at + 1;
        }
    }

    kxtest::ChildProcess m_child;
};
