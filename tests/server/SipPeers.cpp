#include "tests/server/SipPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "tests/server/FreePort.h"
#include "tests/server/SipServer.h"

#ifndef KX_TEST_SERVER_DIR
#error "KX_TEST_SERVER_DIR must name tests/server in the source tree"
#endif

namespace kxtest {
namespace {

constexpr int kPartyStopTimeoutMs = 10000;
constexpr int kPartyRegisterTimeoutMs = 20000;

std::string Scenario(const std::string& name) { return std::string(KX_TEST_SERVER_DIR) + "/sip/" + name; }

// The parties end with the test process even when it dies without stopping them (setpriv sets their
// parent-death signal; the tests start them from their main thread, whose end it follows).

}  // namespace

// --- SIPp

bool SippParty::Run(const std::string& scenario, std::vector<std::string> args) {
    std::vector<std::string> argv = {"setpriv", "--pdeathsig", "KILL", "sipp", "-sf", Scenario(scenario), "-i", "127.0.0.1", "-mi", "127.0.0.1",
                                     "-mp", std::to_string(FreeLoopbackPort()), "-nostdin", "-timeout", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    return m_process.Start(argv);
}

bool SippParty::StartAnswerer(const SipServer& server, int calls) {
    return Run("answer-echo.xml", {"-p", std::to_string(server.AnswererPort()), "-rtp_echo", "-m",
                                   std::to_string(calls)});
}

bool SippParty::StartCaller(const SipServer& server, const std::string& user, const std::string& number,
                            const std::string& extension, const std::string& reason, int holdMs,
                            const std::string& messageLog) {
    std::vector<std::string> args = {"-p", std::to_string(FreeLoopbackPort()), "-m", "1", "-s", number, "-au", user,
                                     "-ap", SipServer::Password(user), "-key", "user", user, "-key", "ext", extension,
                                     "-key", "reason", reason, "-d", std::to_string(holdMs)};
    if (!messageLog.empty()) args.insert(args.end(), {"-trace_msg", "-message_file", messageLog});
    args.push_back("127.0.0.1:" + std::to_string(server.Port()));
    return Run("call-reason.xml", args);
}

// Each message of the log follows a line of dashes with the date and the time ("hh:mm:ss.uuuuuu") and a
// line saying whether it was sent or received.
double SippParty::InviteToOkSeconds(const std::string& messageLog) {
    std::ifstream in(messageLog);
    std::string line;
    double stamp = 0, sent = -1;
    while (std::getline(in, line)) {
        if (line.rfind("----", 0) == 0) {
            int h = 0, m = 0;
            double sec = 0;
            if (std::sscanf(line.c_str() + line.rfind(' ') + 1, "%d:%d:%lf", &h, &m, &sec) == 3)
                stamp = h * 3600.0 + m * 60.0 + sec;
            continue;
        }
        if (line.find("message sent") != std::string::npos || line.find("message received") != std::string::npos) {
            const bool isSent = line.find("sent") != std::string::npos;
            std::string first;
            while (std::getline(in, first) && first.empty()) {
            }
            if (isSent && sent < 0 && first.rfind("INVITE ", 0) == 0) sent = stamp;
            if (!isSent && sent >= 0 && first.rfind("SIP/2.0 200", 0) == 0)
                return stamp >= sent ? stamp - sent : stamp + 86400 - sent;  // past midnight
        }
    }
    return -1;
}

int SippParty::Wait(int timeoutMs) { return m_process.Wait(timeoutMs); }

void SippParty::Stop() {
    if (!m_process.Running()) return;
    m_process.Signal(SIGKILL);
    m_process.Wait(kPartyStopTimeoutMs);
}

// --- baresip

bool BaresipParty::Start(const std::string& dir, const SipServer& server, const std::string& number,
                         const std::string& playWav) {
    const int control = FreeLoopbackPort();
    {
        std::ofstream config(dir + "/config");
        config << "poll_method epoll\n"
               << "sip_listen 127.0.0.1:" << FreeLoopbackPort() << "\n"
               << "net_interface 127.0.0.1\n"
               << "audio_source aufile," << playWav << "\n"
               // what it hears goes nowhere: a bridge no source reads
               << "audio_player aubridge,kx-nowhere\n"
               << "audio_alert aubridge,kx-nowhere\n"
               << "module_path /usr/lib/baresip/modules\n"
               << "module g711.so\n"
               << "module aufile.so\n"
               << "module aubridge.so\n"
               << "module_app account.so\n"
               << "module_app menu.so\n"
               << "module_app ctrl_tcp.so\n"
               << "ctrl_tcp_listen 127.0.0.1:" << control << "\n";
        std::ofstream accounts(dir + "/accounts");
        accounts << "<sip:" << number << "@" << SipServer::kDomain << ">;auth_pass=" << SipServer::Password(number)
                 << ";outbound=\"sip:127.0.0.1:" << server.Port() << ";transport=udp\";answermode=auto;regint=600\n";
        if (!config || !accounts) return false;
    }
    if (!m_process.Start({"setpriv", "--pdeathsig", "KILL", "baresip", "-f", dir})) return false;
    m_pid = m_process.Pid();
    if (!m_process.WaitForOutput("200 OK", kPartyRegisterTimeoutMs)) return false;

    m_control = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(control));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_control < 0 || ::connect(m_control, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    m_reader = std::thread(&BaresipParty::ReadEvents, this);
    return true;
}

// Netstrings "<length>:<json>," in both directions.
bool BaresipParty::Command(const std::string& command, const std::string& params) {
    if (m_control < 0) return false;
    const std::string json = "{\"command\":\"" + command + "\",\"params\":\"" + params + "\",\"token\":\"kx\"}";
    const std::string netstring = std::to_string(json.size()) + ":" + json + ",";
    return ::send(m_control, netstring.data(), netstring.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(netstring.size());
}

void BaresipParty::ReadEvents() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(m_control, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (;;) {
            const std::size_t colon = buffer.find(':');
            if (colon == std::string::npos) break;
            const std::size_t length = std::stoul(buffer.substr(0, colon));
            if (buffer.size() < colon + 1 + length + 1) break;
            std::string json = buffer.substr(colon + 1, length);
            buffer.erase(0, colon + 1 + length + 1);
            if (json.find("\"event\":true") == std::string::npos) continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(json));
            m_arrived.notify_all();
        }
    }
}

bool BaresipParty::Dial(const std::string& number) {
    ClearEvents();
    return Command("dial", number + "@" + SipServer::kDomain);
}

bool BaresipParty::Hangup() { return Command("hangup", ""); }

void BaresipParty::ClearEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

bool BaresipParty::WaitForEvent(const std::string& type, int timeoutMs) {
    const std::string wanted = "\"type\":\"" + type + "\"";
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const std::string& e : m_events) {
            if (e.find(wanted) != std::string::npos) return true;
        }
        return false;
    });
}

void BaresipParty::Stop() {
    if (m_process.Running()) {
        m_process.Signal(SIGTERM);  // unregisters, then ends
        if (m_process.Wait(kPartyStopTimeoutMs) < 0) {
            m_process.Signal(SIGKILL);
            m_process.Wait(kPartyStopTimeoutMs);
        }
    }
    if (m_control >= 0) ::shutdown(m_control, SHUT_RDWR);
    if (m_reader.joinable()) m_reader.join();
    if (m_control >= 0) ::close(m_control);
    m_control = -1;
    m_pid = -1;
}

}  // namespace kxtest
