#pragma once
// Debian's kamailio as the company's SIP server in tests: registrar and proxy with digest, in the
// foreground on free ports of 127.0.0.1 (UDP and TCP on one port, TLS with the test certificate on
// another), its configuration and run-time files in a folder of the test, stopped with the object
// (the whole process group: kamailio forks its workers).
//
// Accounts 8001 (alice), 8002 (bob), 8003 (carol) and, for benchmarks, 8004 to 8009, and met0, the
// conference service's, which calls the participants of conferences (a conference's number: its calls
// are told from a user's by it); the password of each is "sip-" + its number, the domain "localhost". A call to a number that contains "met" or "*93"
// (a conference) goes to the answerer address, where a test starts a SIPp answerer; a mobile number given
// to RouteNumbers goes to its account; other numbers go to the account registered under them (404 when
// none is). Registrations of 1 s and longer are taken, each
// one saved logged as "saved REGISTER of <number>".
#include <string>
#include <utility>
#include <vector>

#include "tests/server/ChildProcess.h"
#include "tests/server/TestCertificate.h"

namespace kxtest {

class SipServer {
public:
    static constexpr const char* kDomain = "localhost";
    // The conference service's account.
    static constexpr const char* kConferenceService = "met0";
    static std::string Password(const std::string& number) { return "sip-" + number; }

    // `dir` holds the configuration; it must exist.
    explicit SipServer(std::string dir) : m_dir(std::move(dir)) {}
    ~SipServer() { Stop(); }
    SipServer(const SipServer&) = delete;
    SipServer& operator=(const SipServer&) = delete;

    // As the company's call service does, each call is named to both sides ("cid=<Call-ID>" in the extension
    // header of the callee's INVITE and of the answer, where they have none): what the call's recording is
    // asked for by. Before Start; a bare registrar by default.
    void NameCalls() { m_nameCalls = true; }
    // Calls to these mobile numbers (11 digits) go to the account registered under the number beside each,
    // as the company's gateway hands a call to a member's mobile to the phone he registered; again to
    // replace them, before or after Start. False when one is not digits.
    bool RouteNumbers(const std::vector<std::pair<std::string, std::string>>& numbers);
    // `certificate` must name "localhost". False with the reason (and kamailio's output) in Error().
    bool Start(const TestCertificate& certificate);
    // Ends the server in order (SIGTERM), then kills what is left.
    void Stop();
    // Stops and resumes the processes: while paused nothing answers and connections stay open.
    void Pause();
    void Resume();

    int Port() const { return m_port; }  // UDP and TCP
    int TlsPort() const { return m_tlsPort; }
    // Where conference numbers go: a SIPp answerer listens here (UDP, 127.0.0.1).
    int AnswererPort() const { return m_answererPort; }
    // The outbound proxy texts the client's SBC entries would give: "Sip:127.0.0.1:<port>".
    std::string ProxyText(bool tls) const;
    const std::string& Error() const { return m_error; }
    std::string Log() const { return m_process.Output(); }

private:
    bool WriteFiles(const TestCertificate& certificate);

    std::string m_dir;
    int m_port = 0, m_tlsPort = 0, m_answererPort = 0;
    bool m_nameCalls = false;
    ChildProcess m_process;
    std::string m_error;
};

}  // namespace kxtest
