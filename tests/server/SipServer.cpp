/*
 * Writes a Kamailio configuration into the server's folder, runs Kamailio on free loopback ports
 * and controls it by signals. Start picks the ports, has WriteFiles put them into the
 * configuration, and waits for a line that the configuration itself makes Kamailio print. Calls
 * are routed to the answerer's port or to a registered phone, 11-digit numbers first being looked
 * up in a file that RouteNumbers can replace while the server runs. m_nameCalls is read while the
 * configuration is written, so changing it later does not affect a running server.
 */
#include "tests/server/SipServer.h"

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "tests/server/FreePort.h"

namespace kxtest {
namespace {

// Applies to each of Start's attempts, not to all of them together.
constexpr int kSipStartTimeoutMs = 20000;
constexpr int kSipStopTimeoutMs = 10000;
// Used twice, and has to be the same text in both places: the configuration logs it when the first
// worker is up, and Start looks for it in the output.
constexpr const char* kSipReadyLine = "kx-sip-server-ready";
// A call named for its recording (NameCalls): its id in the extension header.
constexpr const char* kNameTheCall = R"cfg(append_hf("X-Kx-Extension: cid=$ci\r\n");)cfg";

}  // namespace

// The ports are chosen in Start, so the text is of use only after it.
std::string SipServer::ProxyText(bool tls) const {
    // The certificate names "localhost": a TLS client checks that name.
    return tls ? "Sip:localhost:" + std::to_string(m_tlsPort) : "Sip:127.0.0.1:" + std::to_string(m_port);
}

// Called anew for each attempt of Start, since the ports are part of the text.
bool SipServer::WriteFiles(const TestCertificate& certificate) {
    std::ofstream tls(m_dir + "/tls.cfg");
    tls << "[server:default]\n"
        << "method = TLSv1.2+\n"
        << "verify_certificate = no\n"
        << "require_certificate = no\n"
        << "private_key = " << certificate.keyFile << "\n"
        << "certificate = " << certificate.certFile << "\n"
        << "[client:default]\n"
        << "verify_certificate = no\n"
        << "require_certificate = no\n";
    if (!tls) return false;

    // The alias makes "localhost" count as this server itself. Registrations are held in memory
    // only (db_mode 0), so each start begins without any.
    std::ofstream cfg(m_dir + "/kamailio.cfg");
    // The order of the routing matters. Requests inside a dialog and CANCELs leave before the
    // digest check; new calls pass it and lose their credentials before being relayed. Names
    // containing "met" go to the answerer without a location lookup. The 11-digit test must stay
    // ahead of exec_avp, because the number becomes part of a shell command. That command takes
    // the second field of the first line starting with the number and a blank; with no such line
    // or no file, the number stays as dialled.
    cfg << "#!KAMAILIO\n"
        << "debug=1\n"
        << "log_stderror=yes\n"
        << "fork=yes\n"
        << "children=2\n"
        << "tcp_children=2\n"
        << "auto_aliases=no\n"
        << "alias=\"localhost\"\n"
        << "listen=udp:127.0.0.1:" << m_port << "\n"
        << "listen=tcp:127.0.0.1:" << m_port << "\n"
        << "listen=tls:127.0.0.1:" << m_tlsPort << "\n"
        << "enable_tls=yes\n"
        << "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
        << R"cfg(loadmodule "tls.so"
loadmodule "sl.so"
loadmodule "tm.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "xlog.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
loadmodule "nathelper.so"
loadmodule "exec.so"
)cfg"
        << "modparam(\"tls\", \"config\", \"" << m_dir << "/tls.cfg\")\n"
        << R"cfg(modparam("rr", "enable_full_lr", 1)
modparam("registrar", "received_avp", "$avp(RECEIVED)")
modparam("nathelper", "received_avp", "$avp(RECEIVED)")
modparam("usrloc", "db_mode", 0)
modparam("registrar", "min_expires", 1)

event_route[core:worker-one-init] {
    xlog("L_ALERT", ")cfg"
        << kSipReadyLine << R"cfg(\n");
}

request_route {
    if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
    force_rport();
    if (has_totag()) {
        # In-dialog requests follow the record-route; the alias leads back over the caller's connection.
        if (loose_route()) {
            handle_ruri_alias();
            # A target refresh (a re-INVITE) brings the sender's contact without the alias: an agent's GRUU
            # ("sip:8001@localhost;gr=..."), which leads to no host (kamailio's resolver reads no hosts
            # file: "478 Unresolvable destination"). The GRUU names the connection its agent registered over.
            if ($du == $null && uri == myself && $ru =~ ";gr(=|;|$)") {
                if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
            }
            route(RELAY);
            exit;
        }
        if (is_method("ACK") && t_check_trans()) { route(RELAY); exit; }
        sl_send_reply("404", "Not here");
        exit;
    }
    if (is_method("CANCEL")) { if (t_check_trans()) route(RELAY); exit; }
    t_check_trans();
    if (is_method("REGISTER")) {
        route(AUTH);
        fix_nated_register();
        if (!save("location")) sl_reply_error();
        else xlog("L_ALERT", "saved REGISTER of $fU\n");
        exit;
    }
    if (is_method("INVITE|MESSAGE|SUBSCRIBE|OPTIONS|INFO|UPDATE")) route(AUTH);
    remove_hf("Proxy-Authorization");
    record_route();
    set_contact_alias();
    if ($rU =~ "met" || $rU =~ "\*93") {
)cfg"
        << "        $du = \"sip:127.0.0.1:" << m_answererPort << "\";\n"
        << R"cfg(        route(RELAY);
        exit;
    }
    if ($rU =~ "^[0-9]{11}$") {
        # a member's mobile number rings the phone he registered, as the company's gateway hands it on
)cfg"
        << "        exec_avp(\"grep -m 1 '^$rU ' '" << m_dir
        << "/numbers' 2>/dev/null | cut -d ' ' -f 2\", \"$avp(ext)\");\n"
        << R"cfg(        if ($avp(ext) != $null) $rU = $avp(ext);
    }
    if (!lookup("location")) { t_newtran(); t_reply("404", "Not Found"); exit; }
)cfg";
    // the call named to the callee too: its INVITE's extension, unless the caller gave one
    if (m_nameCalls)
        cfg << R"cfg(    if (is_method("INVITE") && !is_present_hf("X-Kx-Extension")) )cfg" << kNameTheCall << "\n";
    // The route is closed in a piece of its own because the optional line above has to stand after
    // the lookup and before the relay. In AUTH the password is built from the From user, and
    // SipServer::Password must give the same text. The digest proves only the name it was made
    // for, so $au is then compared with $fU: 8001's credentials do not serve a request from 8002.
    cfg << R"cfg(    route(RELAY);
}

# Digest for 8001 to 8009 and the conference service's met0, password "sip-" + number.
route[AUTH] {
    if (!($fU =~ "^(800[1-9]|met0)$")) { sl_send_reply("403", "Forbidden"); exit; }
    $var(pw) = "sip-" + $fU;
    if (is_method("REGISTER")) {
        if (!pv_www_authenticate("$td", "$var(pw)", "0")) { www_challenge("$td", "0"); exit; }
    } else {
        if (!pv_proxy_authenticate("$fd", "$var(pw)", "0")) { proxy_challenge("$fd", "0"); exit; }
    }
    if ($au != $fU) { sl_send_reply("403", "Forbidden auth ID"); exit; }
    consume_credentials();
}

route[RELAY] {
    if (is_method("INVITE")) t_on_reply("NATREPLY");
    if (!t_relay()) sl_reply_error();
    exit;
}

onreply_route[NATREPLY] {
    if (status =~ "(1[0-9][0-9])|(2[0-9][0-9])") set_contact_alias();
)cfg";
    // the call's id in the answer's extension, unless the answer carries one of its own
    if (m_nameCalls)
        cfg << R"cfg(    if (status =~ "2[0-9][0-9]" && !is_present_hf("X-Kx-Extension")) )cfg" << kNameTheCall << "\n";
    // Closes the reply route, left open above for the optional line.
    cfg << "}\n";
    // A stream that failed once stays failed, so this one check covers all the pieces written
    // before.
    return static_cast<bool>(cfg);
}

bool SipServer::Start(const TestCertificate& certificate) {
    // A port found free can be taken by a parallel test before kamailio binds it: then try new ones.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = FreeLoopbackPort();
        m_tlsPort = FreeLoopbackPort();
        m_answererPort = FreeLoopbackPort();
        // The plain and the TLS port must differ, as Kamailio listens on TCP on both. A failure
        // here uses up one of the three attempts, and m_error keeps the last attempt's reason.
        if (!m_port || !m_tlsPort || !m_answererPort || m_port == m_tlsPort || !WriteFiles(certificate)) {
            m_error = "cannot prepare the server's folder " + m_dir;
            continue;
        }
        // setpriv: should the test process die without stopping it, kamailio is told to end (it stops
        // its workers).
        if (!m_process.Start({"setpriv", "--pdeathsig", "TERM", "kamailio", "-f", m_dir + "/kamailio.cfg", "-DD", "-E",
                              "-Y", m_dir, "-w", m_dir, "-m", "32", "-M", "8"},
                             false, true)) {
            m_error = "cannot start kamailio (is it installed? scripts/setup installs it)";
            return false;
        }
        if (m_process.WaitForOutput(kSipReadyLine, kSipStartTimeoutMs)) return true;
        // The output is kept in m_error for the test's report and is also what the "in use" check
        // below searches.
        m_error = "kamailio did not come up:\n" + m_process.Output();
        m_process.Signal(SIGKILL);
        // Waits for the killed process to be gone before the next attempt starts another through
        // the same m_process.
        m_process.Wait(kSipStopTimeoutMs);
        // Only a taken port is worth another try: with new ports the next attempt can succeed,
        // while any other failure would most likely repeat.
        if (m_error.find("in use") == std::string::npos) return false;
    }
    return false;
}

bool SipServer::RouteNumbers(const std::vector<std::pair<std::string, std::string>>& numbers) {
    // A size of 0 allows any length: "8001" passes with 0 and fails with 11. Empty text fails in
    // both cases.
    const auto digits = [](const std::string& t, std::size_t size) {
        return (!size || t.size() == size) && !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    std::string lines;
    for (const auto& [mobile, number] : numbers) {
        // One bad pair refuses the whole list before any file is touched, so the routes set
        // earlier stay in force.
        if (!digits(mobile, 11) || !digits(number, 0)) return false;
        // One blank between the two fields, as the configuration's grep and cut expect. An empty
        // list gives an empty file, which takes all the routes away.
        lines += mobile + " " + number + "\n";
    }
    // whole or not at all: a call reads the file as it is then
    const std::string part = m_dir + "/numbers.part";
    {
        // The block closes the file, and so flushes it, before the rename puts it in place.
        std::ofstream out(part, std::ios::trunc);
        if (!(out << lines)) return false;
    }
    std::error_code ec;
    // Within one folder the rename replaces the old file in a single step, so a call finds either
    // the old list or the new one.
    std::filesystem::rename(part, m_dir + "/numbers", ec);
    return !ec;
}

void SipServer::Stop() {
    if (!m_process.Running()) return;
    // A server stopped by Pause would not act on SIGTERM until continued, and the wait below would
    // run its full 10 s.
    m_process.Signal(SIGCONT);
    m_process.Signal(SIGTERM);
    if (m_process.Wait(kSipStopTimeoutMs) < 0) {
        m_process.Signal(SIGKILL);
        m_process.Wait(kSipStopTimeoutMs);
    }
}

// The stopped process keeps its sockets, so clients meet silence and not a refusal, as with a
// server that hangs.
void SipServer::Pause() {
    if (m_process.Running()) m_process.Signal(SIGSTOP);
}

// What the sockets took in meanwhile is worked through now, so late replies to requests sent
// during the pause can still come.
void SipServer::Resume() {
    if (m_process.Running()) m_process.Signal(SIGCONT);
}

}  // namespace kxtest
