#pragma once
// Debian's prosody as the tests' XMPP server: its own configuration, data and certificates in a folder
// of the test, listening on free ports of 127.0.0.1 only, run in the foreground (no daemon, no
// systemd) and stopped with the object.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/ChildProcess.h"
#include "tests/server/TestCertificate.h"

namespace kxtest {

struct ProsodyOptions {
    std::string domain = "localhost";
    std::vector<std::pair<std::string, std::string>> accounts;  // user, password
    std::vector<std::string> components;                        // full domains served by components
    std::string componentSecret = "kx-component-secret";
    TestCertificate certificate;  // must name `domain`
    // When set: IQs a user addresses to its own account are answered from the files of this folder
    // (prosody/mod_kx_self_replies.lua): "<op>.xml" holds the payload, "<op>.drop" keeps the server silent.
    std::string selfRepliesDir;
    // Addresses in every account's roster with a "from" subscription: prosody sends them each presence
    // the account broadcasts (the subscription service learns presences this way).
    std::vector<std::string> presenceWatchers;
    // When set (a component's domain): every chat message a client sends with a receipt request goes to
    // it as a copy too (prosody/mod_kx_message_copy.lua), as the company server's message service sees it.
    std::string messageService;
    // When set (a full domain): prosody's multi-user chat component there, holding the rooms of
    // `chatRoomsFile` from the start; the IQs it receives with an xqExtension of `chatRoomNs` go on to the
    // component `chatRoomService` (a full domain of `components`), which may send as the chat domain and
    // keeps the rooms in line (prosody/mod_kx_rooms.lua).
    std::string chatDomain, chatRoomService, chatRoomsFile, chatRoomNs;
    // Chat messages to an account without an available session wait on the server and reach it when
    // it sends its presence (prosody's mod_offline).
    bool offlineMessages = false;
    // Where the ports come from: FreeLoopbackPort when empty (a test of the server hands out a taken one).
    std::function<int()> pickPort;
};

class ProsodyServer {
public:
    // `dir` holds the configuration and data; it must exist.
    explicit ProsodyServer(std::string dir) : m_dir(std::move(dir)) {}
    ~ProsodyServer() { Stop(); }

    // Writes the configuration and accounts and starts the server; true once it is ready for clients
    // and components, listening on both its ports (on new ports when one was taken meanwhile, a bounded
    // number of times). False with the reason (and the server's output) in Error().
    bool Start(const ProsodyOptions& options);
    // Ends the server in order (it closes its streams with a system-shutdown stream error).
    void Stop();
    // An account's password (empty for an account it does not have), and a new one for it: its file
    // written again, which prosody reads at the account's next sign-in. False for an account it lacks.
    std::string Password(const std::string& user) const;
    bool SetPassword(const std::string& user, const std::string& password);
    // Starts the stopped server again on its ports, with its accounts and data; false as Start (also
    // when one of its ports was taken meanwhile).
    bool Restart();
    // Ends it at once, as a crash would: clients see their connection vanish.
    void Kill();
    // Stops and resumes the process: while paused its connections stay open and nothing answers.
    void Pause();
    void Resume();

    int ClientPort() const { return m_clientPort; }
    int ComponentPort() const { return m_componentPort; }
    const ProsodyOptions& Options() const { return m_options; }
    const std::string& Error() const { return m_error; }
    std::string Log() const { return m_process.Output(); }

private:
    bool WriteFiles();
    bool WriteAccount(const std::string& user, const std::string& password) const;
    // Runs prosody on the configured ports until it is ready; else false with Error() starting with
    // `failure`, and `taken` telling whether a port it could not bind was the cause.
    bool Launch(const std::string& failure, bool* taken);

    std::string m_dir;
    ProsodyOptions m_options;
    mutable std::mutex m_accountsMutex;  // the accounts' passwords, changed from the HTTPS services' threads
    int m_clientPort = 0;
    int m_componentPort = 0;
    ChildProcess m_process;
    std::string m_error;
};

}  // namespace kxtest
