/*
 * Drives two outside SIP programs as child processes: SIPp, steered by scenario files and
 * arguments, and baresip, steered by a configuration folder and then by commands over TCP. SIPp's
 * progress is read from outside, by probing its port, exchanging datagrams with it and rereading
 * its message log. baresip's events are gathered by a reader thread into a list under a mutex,
 * where WaitForEvent looks for them. A signalled caller needs StartCallerOnSignal, then Call, then
 * EndCall, which share one Call-ID and a rising CSeq.
 */
#include "tests/server/SipPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "tests/server/FreePort.h"
#include "tests/server/SipServer.h"

#ifndef KX_TEST_SERVER_DIR
#error "KX_TEST_SERVER_DIR must name tests/server in the source tree"
#endif

namespace kxtest {
namespace {

// Spent per signal, not per stop: BaresipParty::Stop can wait it twice, 10 s after SIGTERM and 10
// s more after SIGKILL.
constexpr int kPartyStopTimeoutMs = 10000;
constexpr int kPartyRegisterTimeoutMs = 20000;
constexpr int kPartyBindTimeoutMs = 20000;

// Port and address are stored in network byte order: port 5060 (0x13C4) lies in memory as the
// bytes 13 C4 on any machine.
sockaddr_in LoopbackAddress(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket of `type` connected to 127.0.0.1:`port`; -1 when there is none.
int ConnectLoopback(int type, int port) {
    // For SOCK_STREAM the connect is a real handshake and fails when nobody listens. For
    // SOCK_DGRAM it sends nothing and only fixes the peer, so later send and recv need no address
    // and datagrams from other ports are not delivered. SOCK_CLOEXEC keeps the descriptor out of
    // programs started later.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const sockaddr_in to = LoopbackAddress(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

std::string Scenario(const std::string& name) { return std::string(KX_TEST_SERVER_DIR) + "/sip/" + name; }

// The parties end with the test process even when it dies without stopping them (setpriv sets their
// parent-death signal; the tests start them from their main thread, whose end it follows).

}  // namespace

// --- SIPp

bool SippParty::Run(const std::string& scenario, std::vector<std::string> args) {
    // setpriv replaces itself with sipp, so the process id stays the same and signals to m_process
    // reach SIPp itself. The media port is a fresh free one, so that parties running side by side
    // do not collide. The caller's arguments must come after these defaults: StartCallerOnSignal
    // follows the 60 s timeout with a longer one of its own.
    std::vector<std::string> argv = {"setpriv", "--pdeathsig", "KILL", "sipp", "-sf", Scenario(scenario), "-i", "127.0.0.1", "-mi", "127.0.0.1",
                                     "-mp", std::to_string(FreeLoopbackPort()), "-nostdin", "-timeout", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    return m_process.Start(argv);
}

// The port is the one the server chose in its Start and wrote into its routing, so the server has
// to be started first. SIPp ends by itself after `calls` calls.
bool SippParty::StartAnswerer(const SipServer& server, int calls) {
    // A call routed to the port before SIPp binds it would be refused: wait until it holds the port.
    return Run("answer-echo.xml", {"-p", std::to_string(server.AnswererPort()), "-rtp_echo", "-m",
                                   std::to_string(calls)}) &&
           WaitBound(server.AnswererPort(), kPartyBindTimeoutMs);
}

bool SippParty::WaitBound(int port, int timeoutMs) {
    const sockaddr_in address = LoopbackAddress(port);
    // Ready once SIPp holds its port (what is sent then waits in its socket): a second bind is refused.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_process.Running() && std::chrono::steady_clock::now() < end) {
        // The probe is UDP like SIPp's own socket and does not ask for address reuse, so its bind
        // fails while SIPp has the port. It is closed at once on each pass, or it would itself
        // keep SIPp from binding.
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A probe socket that cannot be created does not count as held: that ends in a timeout,
        // not in a false success.
        const bool held = probe >= 0 && ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
        if (probe >= 0) ::close(probe);
        if (held) return true;
        // Doubles as the pause between probes: up to 10 ms, cut short when SIPp ends.
        if (m_process.Wait(10) >= 0) break;  // ended before it bound
    }
    return false;
}

bool SippParty::StartCaller(const SipServer& server, const std::string& user, const std::string& number,
                            const std::string& extension, const std::string& reason, int holdMs,
                            const std::string& messageLog) {
    // With -m 1 SIPp ends after this one call, so its exit status speaks for the call. The -key
    // pairs fill the scenario's fields of the same names, and -d sets the length of its pause in
    // milliseconds.
    std::vector<std::string> args = {"-p", std::to_string(FreeLoopbackPort()), "-m", "1", "-s", number, "-au", user,
                                     "-ap", SipServer::Password(user), "-key", "user", user, "-key", "ext", extension,
                                     "-key", "reason", reason, "-d", std::to_string(holdMs)};
    if (!messageLog.empty()) args.insert(args.end(), {"-trace_msg", "-message_file", messageLog});
    // The address SIPp calls is a plain argument without an option name. True from here means that
    // SIPp started, not that the call was answered; Wait or the message log tells that.
    args.push_back("127.0.0.1:" + std::to_string(server.Port()));
    return Run("call-reason.xml", args);
}

namespace {

// Each message of the log follows a line of dashes with the date and the time ("yyyy-mm-dd
// hh:mm:ss.uuuuuu", local time) and a line saying whether it was sent or received. `seen` is given each
// message's time (seconds since the epoch), direction and first line, until it returns true.
template <class Seen>
void ReadMessageLog(const std::string& messageLog, Seen seen) {
    // A log that cannot be opened gives no lines, so `seen` is never called and the callers keep
    // their "nothing found" values.
    std::ifstream in(messageLog);
    std::string line;
    double stamp = 0;
    while (std::getline(in, line)) {
        if (line.rfind("----", 0) == 0) {
            std::tm t{};
            double sec = 0;
            // Skips the dashes and blanks up to the year's first digit; a line of dashes alone
            // gives npos. When the six fields cannot be read, the former stamp stays in force.
            const std::size_t dashes = line.find_first_not_of("- ");
            if (dashes != std::string::npos &&
                std::sscanf(line.c_str() + dashes, "%d-%d-%d %d:%d:%lf", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                            &t.tm_min, &sec) == 6) {
                // struct tm counts years from 1900 and months from 0: year 2000 becomes 100, and
                // March, read as 3, becomes 2.
                t.tm_year -= 1900;
                t.tm_mon -= 1;
                // Lets mktime find out whether daylight saving applies. A fixed 0 would put stamps
                // of the summer months an hour off, and OkSecondsSince compares them with the
                // system clock.
                t.tm_isdst = -1;
                // mktime yields whole seconds, so the seconds field was read apart as a double and
                // is added here to keep the microseconds.
                stamp = static_cast<double>(std::mktime(&t)) + sec;
            }
            continue;
        }
        if (line.find("message sent") != std::string::npos || line.find("message received") != std::string::npos) {
            const bool sent = line.find("sent") != std::string::npos;
            std::string first;
            // Passes over the empty lines between the direction line and the message. The line
            // found may still end in "\r", so the callers compare only its beginning.
            while (std::getline(in, first) && first.empty()) {
            }
            if (seen(stamp, sent, first)) return;
        }
    }
}

}  // namespace

double SippParty::InviteToOkSeconds(const std::string& messageLog) {
    double invite = -1, result = -1;
    ReadMessageLog(messageLog, [&](double stamp, bool sent, const std::string& first) {
        // Only the first INVITE sets the start, so the one repeated with credentials after the
        // server's challenge does not restart the clock: INVITE at 10.0, challenge, INVITE at 10.1
        // and 200 at 12.5 give 2.5 s.
        if (sent && invite < 0 && first.rfind("INVITE ", 0) == 0) invite = stamp;
        // A 200 received before any INVITE went out answers some other request and is passed over.
        if (!sent && invite >= 0 && first.rfind("SIP/2.0 200", 0) == 0) result = stamp - invite;
        return result >= 0;
    });
    return result;
}

double SippParty::OkSecondsSince(const std::string& messageLog, std::chrono::system_clock::time_point start) {
    // The log's stamps are wall-clock time, so the start has to come from the system clock too; a
    // steady clock has another zero point.
    const double from = std::chrono::duration<double>(start.time_since_epoch()).count();
    bool invited = false;
    double result = -1;
    ReadMessageLog(messageLog, [&](double stamp, bool sent, const std::string& first) {
        invited = invited || (sent && first.rfind("INVITE ", 0) == 0);
        if (!sent && invited && first.rfind("SIP/2.0 200", 0) == 0) result = stamp - from;
        return result > -1;
    });
    return result;
}

// Stop leaves the signal socket open; it is closed here.
SippParty::~SippParty() {
    Stop();
    if (m_signalSocket >= 0) ::close(m_signalSocket);
}

bool SippParty::StartCallerOnSignal(const SipServer& server, const std::string& user, const std::string& reason,
                                    int timeoutMs, const std::string& messageLog) {
    // Chosen here and not in Run because it is needed three times: as SIPp's port, as the target
    // of each NOTIFY and in the Call-ID.
    m_signalPort = FreeLoopbackPort();
    // Process id and port together keep the Call-IDs of tests running in parallel apart.
    m_callId = "kx-signal-" + std::to_string(::getpid()) + "-" + std::to_string(m_signalPort);
    // The number to call and the extension are absent here: they arrive later, in the headers of
    // Call's NOTIFY. The long timeout covers the wait for that signal as well as the call.
    std::vector<std::string> args = {"-p", std::to_string(m_signalPort), "-m", "1", "-au", user, "-ap",
                                     SipServer::Password(user), "-key", "user", user, "-key", "reason", reason, "-key",
                                     "registrar_port", std::to_string(server.Port()), "-timeout", "600",
                                     // the called party's audio comes back: its stack does not end a call
                                     // that brings no RTP (30 s)
                                     "-rtp_echo"};
    if (!messageLog.empty()) args.insert(args.end(), {"-trace_msg", "-message_file", messageLog});
    // Kept for the WaitAnswered that takes no log; with an empty name that one returns -1 at once.
    m_messageLog = messageLog;
    if (!Run("call-on-signal.xml", args)) return false;
    // Connecting a UDP socket sends nothing, so it may come before SIPp has bound its port.
    // WaitBound then makes sure that Call's first NOTIFY finds a socket to wait in.
    m_signalSocket = ConnectLoopback(SOCK_DGRAM, m_signalPort);
    return m_signalSocket >= 0 && WaitBound(m_signalPort, timeoutMs);
}

bool SippParty::Notify(const std::string& headers, int timeoutMs, const std::function<bool()>& answered) {
    if (m_signalSocket < 0) return false;
    // Counted once per signal, not per resend: the message is built once, so repeats are identical
    // and carry the same branch and CSeq. Call's signal gets CSeq 1 and EndCall's, coming next,
    // gets 2.
    ++m_cseq;
    const std::string target = "sip:caller@127.0.0.1:" + std::to_string(m_signalPort);
    // Content-Length follows `headers` directly, so each header given must bring its own "\r\n";
    // an empty string is fine and is what EndCall passes.
    const std::string message = "NOTIFY " + target + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-kx-" +
                                std::to_string(m_cseq) + "\r\nFrom: <sip:cti@localhost>;tag=kx\r\nTo: <" + target +
                                ">\r\nCall-ID: " + m_callId + "\r\nCSeq: " + std::to_string(m_cseq) +
                                " NOTIFY\r\nEvent: kx-call\r\n" + headers + "Content-Length: 0\r\n\r\n";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The loop has no pause of its own: `answered` must do the waiting, or datagrams would go out
    // without a break. Time is checked only between rounds, so with rounds of 500 ms and a
    // timeoutMs of 1200 it sends at 0, 500 and 1000 and gives up at about 1500.
    while (std::chrono::steady_clock::now() < end) {
        ::send(m_signalSocket, message.data(), message.size(), MSG_NOSIGNAL);
        // Asked before the check for SIPp's end, because for EndCall that very end is the answer.
        if (answered()) return true;
        if (!m_process.Running() || m_process.Wait(0) >= 0) return false;  // SIPp is gone
    }
    return false;
}

bool SippParty::Call(const std::string& number, const std::string& extension, int timeoutMs) {
    // The reply must carry this Call-ID, so a 200 belonging to something else is not taken for the
    // confirmation.
    const std::string wanted = "Call-ID: " + m_callId;
    // Its 200, waited for up to a SIP retransmission interval (a second NOTIFY would end the call).
    return Notify("X-Kx-Number: " + number + "\r\nX-Kx-Extension: " + extension + "\r\n", timeoutMs, [&] {
        pollfd p{m_signalSocket, POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        for (;;) {
            // Worked out anew on each pass, so that unrelated datagrams do not stretch the 500 ms.
            // It must be checked before poll, which takes a negative timeout as "wait without
            // end".
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char reply[2048];
            const ssize_t n = ::recv(m_signalSocket, reply, sizeof reply - 1, 0);
            // On a connected UDP socket an error can mean that nobody holds the port; Notify then
            // looks whether SIPp still runs before it sends again.
            if (n < 0) return false;
            const std::string text(reply, static_cast<std::size_t>(n));
            if (text.rfind("SIP/2.0 200", 0) == 0 && text.find(wanted) != std::string::npos) return true;
        }
    });
}

double SippParty::WaitAnswered(std::chrono::system_clock::time_point start, int timeoutMs) {
    return WaitAnswered(m_messageLog, start, timeoutMs);
}

namespace {

// Waits until `seen()` holds, reading again whenever the message log grows (SIPp writes each message as
// it goes); whether it held within timeoutMs.
template <class Seen>
bool WaitInMessageLog(const std::string& messageLog, int timeoutMs, Seen seen) {
    if (messageLog.empty()) return false;
    const int fd = ::inotify_init1(IN_CLOEXEC);
    // The watch is set before the first reading, so a message written between the two still raises
    // an event; the other way round it could be missed. A log that does not exist yet cannot be
    // watched, and the result then rests on that single reading.
    const bool watched = fd >= 0 && ::inotify_add_watch(fd, messageLog.c_str(), IN_MODIFY) >= 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool held = seen();
    // The events' content is not looked at: one read may take several at once, and a single
    // rereading of the log covers them all.
    alignas(inotify_event) char buffer[4096];
    while (watched && !held) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 || ::read(fd, buffer, sizeof buffer) <= 0) break;
        // Goes through the log from its start again, so `seen` must not carry anything over from
        // the reading before.
        held = seen();
    }
    if (fd >= 0) ::close(fd);
    return held;
}

}  // namespace

double SippParty::WaitAnswered(const std::string& messageLog, std::chrono::system_clock::time_point start,
                               int timeoutMs) {
    double seconds = -1;
    // OkSecondsSince gives -1 while the log has no 200 for an INVITE, which keeps the wait going.
    WaitInMessageLog(messageLog, timeoutMs, [&] { return (seconds = OkSecondsSince(messageLog, start)) >= 0; });
    return seconds;
}

bool SippParty::WaitHungUpByCalled(const std::string& messageLog, int timeoutMs) {
    return WaitInMessageLog(messageLog, timeoutMs, [&] {
        bool bye = false;
        ReadMessageLog(messageLog, [&](double, bool sent, const std::string& first) {
            // The direction tells who hung up: a BYE that SIPp sent itself does not count. The
            // value assigned is also the one returned, so reading stops at the first match.
            return bye = !sent && first.rfind("BYE ", 0) == 0;
        });
        return bye;
    });
}

void SippParty::EndCall(int timeoutMs) {
    // Here SIPp's exit is the answer, not its 200: the signal is repeated every 500 ms until the
    // process has ended.
    if (m_process.Running()) Notify("", timeoutMs, [&] { return m_process.Wait(500) >= 0 || !m_process.Running(); });
    Stop();
}

int SippParty::Wait(int timeoutMs) { return m_process.Wait(timeoutMs); }

void SippParty::Stop() {
    if (!m_process.Running()) return;
    // Killed outright, SIPp sends no BYE or CANCEL; EndCall is the way to end a call in an orderly
    // manner.
    m_process.Signal(SIGKILL);
    m_process.Wait(kPartyStopTimeoutMs);
}

// --- baresip

bool BaresipParty::Start(const std::string& dir, const SipServer& server, const std::string& number,
                         const std::string& playWav, bool video) {
    // Picked before the configuration is written, since the same number goes into ctrl_tcp_listen
    // and into the connection made below.
    const int control = FreeLoopbackPort();
    {
        // The block closes both files, and so flushes them, before baresip starts and reads them.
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
               << (video ? "module vp8.so\nmodule fakevideo.so\nvideo_source fakevideo,nil\n"
                           "video_display fakevideo,nil\n"
                         : "")
               << "module_app account.so\n"
               << "module_app menu.so\n"
               << "module_app ctrl_tcp.so\n"
               << "ctrl_tcp_listen 127.0.0.1:" << control << "\n";
        std::ofstream accounts(dir + "/accounts");
        // The outbound entry sends everything to the server's UDP port, so the domain in the
        // account's address need not lead to a host.
        accounts << "<sip:" << number << "@" << SipServer::kDomain << ">;auth_pass=" << SipServer::Password(number)
                 << ";outbound=\"sip:127.0.0.1:" << server.Port() << ";transport=udp\";answermode=auto;regint=600\n";
        if (!config || !accounts) return false;
    }
    if (!m_process.Start({"setpriv", "--pdeathsig", "KILL", "baresip", "-f", dir})) return false;
    m_pid = m_process.Pid();
    // Waits for the server's reply in baresip's output. When this or a later step fails, the
    // process is still running; Stop or the destructor ends it.
    if (!m_process.WaitForOutput("200 OK", kPartyRegisterTimeoutMs)) return false;

    m_control = ConnectLoopback(SOCK_STREAM, control);
    if (m_control < 0) return false;
    // Started last, because ReadEvents uses m_control without a lock: it must be set before the
    // thread begins and stay until the thread is joined.
    m_reader = std::thread(&BaresipParty::ReadEvents, this);
    return true;
}

// Netstrings "<length>:<json>," in both directions.
bool BaresipParty::Command(const std::string& command, const std::string& params) {
    if (m_control < 0) return false;
    // The texts are pasted in unescaped, so they must hold no quotes or backslashes. Hangup's JSON
    // is 45 bytes long and goes out as "45:{...},". True means the command was sent whole; whether
    // it took effect shows in the events.
    const std::string json = "{\"command\":\"" + command + "\",\"params\":\"" + params + "\",\"token\":\"kx\"}";
    const std::string netstring = std::to_string(json.size()) + ":" + json + ",";
    return ::send(m_control, netstring.data(), netstring.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(netstring.size());
}

void BaresipParty::ReadEvents() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(m_control, chunk, sizeof chunk, 0);
        // Ends the thread when baresip closes the connection or Stop shuts the socket down.
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (;;) {
            const std::size_t colon = buffer.find(':');
            if (colon == std::string::npos) break;
            const std::size_t length = std::stoul(buffer.substr(0, colon));
            // TCP keeps no message borders, so an incomplete netstring stays in the buffer until
            // more arrives. "5:hello," takes 1 + 1 + 5 + 1 = 8 bytes; with only "5:ab" there, 4
            // bytes, it waits.
            if (buffer.size() < colon + 1 + length + 1) break;
            std::string json = buffer.substr(colon + 1, length);
            // Removed before the check below, so that replies to commands, which are no events,
            // are dropped and not met again.
            buffer.erase(0, colon + 1 + length + 1);
            if (json.find("\"event\":true") == std::string::npos) continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(json));
            m_arrived.notify_all();
        }
    }
}

bool BaresipParty::Dial(const std::string& number) {
    // Must come before the command: cleared afterwards, the new call's first events could be lost,
    // and not cleared at all, those of an earlier call would count for this one.
    ClearEvents();
    return Command("dial", number + "@" + SipServer::kDomain);
}

// Keeps the events gathered so far, so a wait after it can be met by one from before; call
// ClearEvents first where that matters.
bool BaresipParty::Hangup() { return Command("hangup", ""); }

void BaresipParty::ClearEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

bool BaresipParty::WaitForEvent(const std::string& type, int timeoutMs) {
    const std::string wanted = "\"type\":\"" + type + "\"";
    std::unique_lock<std::mutex> lock(m_mutex);
    // The events are searched before any waiting, so one that came already counts at once. A match
    // is not taken out: the same event meets later waits too, until ClearEvents.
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
    // Wakes the reader from its blocking recv. Shutdown, join, close is the needed order: closed
    // earlier, the descriptor's number could be given to another file while the thread still reads
    // from it.
    if (m_control >= 0) ::shutdown(m_control, SHUT_RDWR);
    if (m_reader.joinable()) m_reader.join();
    if (m_control >= 0) ::close(m_control);
    // Makes a second Stop harmless, as when the destructor follows an explicit one.
    m_control = -1;
    m_pid = -1;
}

}  // namespace kxtest
