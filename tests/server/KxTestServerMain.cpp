// kx-test-server: the test company server for running the client by hand, with its SIP side (kamailio as
// registrar; the call service names it as the accounts' SBC; a conference's members are called through it).
// Prints where everything listens, then serves until interrupted (Ctrl-C) and removes its folder.
#include <Poco/Net/NetSSL.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/server/CtiService.h"
#include "tests/server/SipServer.h"
#include "tests/server/TestServer.h"

int main(int argc, char** argv) {
    std::string dir;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
            keep = true;
        } else {
            std::fprintf(stderr, "usage: kx-test-server [--dir FOLDER]\n");
            return 2;
        }
    }
    if (dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-test-server-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = pattern;
    }
    std::filesystem::create_directories(dir);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // every thread started from here on leaves them to sigwait

    Poco::Net::initializeSSL();
    int rc = 0;
    {
        kxtest::TestServer server(dir);
        // Calls: without kamailio the rest still serves, and the client's registrations are refused. It
        // needs the certificate alone, and starts beside prosody.
        std::filesystem::create_directories(dir + "/sip");
        kxtest::SipServer sip(dir + "/sip");
        sip.NameCalls();
        bool sipUp = false;
        std::thread sipStart;
        std::string error;
        // Where the HTTPS services listen, as soon as they are bound: a client can be set up and started
        // then; they refuse connections until "Serving;".
        const bool started = server.Start(&error, [&] {
            std::printf("%sStarting; connections are refused until it serves.\n\n", server.DescribeListeners().c_str());
            std::fflush(stdout);
            sipStart = std::thread([&] { sipUp = sip.Start(server.Certificate()); });
        }, false);
        if (sipStart.joinable()) sipStart.join();
        if (!started) {
            std::fprintf(stderr, "kx-test-server: %s\n", error.c_str());
            rc = 1;
        } else if (!server.UseDemoPictures()) {
            std::fprintf(stderr, "kx-test-server: the demo's pictures (%s/pictures) cannot be read\n",
                         kxtest::TestServer::FixtureDir().c_str());
            rc = 1;
        } else if (!server.ServeDemoNames()) {
            std::fprintf(stderr, "kx-test-server: the demo's names (%s/lang-names.json) cannot be read\n",
                         kxtest::TestServer::FixtureDir().c_str());
            rc = 1;
        } else {
            server.ServeDemoNews();
            // what follows is in place before the first client is served
            std::string sipText;
            if (sipUp) {
                const std::string port = std::to_string(sip.Port()), tls = std::to_string(sip.TlsPort());
                server.Cti().SetSbcServer("127.0.0.1(UDP:" + port + ",TCP:" + port + ",TLS:" + tls + ")");
                // a conference calls its members, as the company's conference service does, and each takes
                // part once he answered: two callers started ahead for the first one (the creator and a guest)
                std::filesystem::create_directories(dir + "/sip/callers");
                server.Cti().BringMembersIn(&sip, 2, dir + "/sip/callers");
                // a call to a member's mobile number rings his soft phone
                std::vector<std::pair<std::string, std::string>> mobiles;
                for (const auto& [user, number] : kxtest::CtiService::Numbers())
                    if (const auto m = server.Org().FindMember(user); m && !m->mobile.empty())
                        mobiles.emplace_back(m->mobile, number);
                if (!sip.RouteNumbers(mobiles))
                    std::fprintf(stderr, "kx-test-server: the members' mobile numbers are not routed\n");
                sipText = "127.0.0.1:" + port + "  (UDP and TCP; TLS " + tls + "; domain " + kxtest::SipServer::kDomain +
                          ")\nSIP numbers          ";
                for (const auto& [user, number] : kxtest::CtiService::Numbers())
                    sipText += number + " " + user + " / " + kxtest::SipServer::Password(number) + "   ";
            } else {
                sipText = "not started: " + sip.Error().substr(0, sip.Error().find('\n'));
            }
            // a changed own card is told here, for whoever drives the client to see it reach the server
            server.Org().OnCardChanged([](const std::string& user, const std::string& key, const std::string& tenement,
                                          std::string value) {
                std::replace(value.begin(), value.end(), '\n', ' ');  // one line a change
                std::printf("Card changed         %s %s%s%s %s\n", user.c_str(), key.c_str(), tenement.empty() ? "" : "@",
                            tenement.c_str(), value.c_str());
                std::fflush(stdout);
            });
            // and so is a friend request made or answered
            server.Friends().OnRequestChanged([](const std::string& from, const std::string& to, const std::string& state) {
                std::printf("Friend request       %s %s %s\n", from.c_str(), to.c_str(), state.c_str());
                std::fflush(stdout);
            });
            if (server.Open(&error)) {
                std::printf("%sSIP registrar        %s\n\nServing; Ctrl-C stops.\n", server.Describe().c_str(),
                            sipText.c_str());
                std::fflush(stdout);
                int sig = 0;
                sigwait(&stop, &sig);
            } else {
                std::fprintf(stderr, "kx-test-server: %s\n", error.c_str());
                rc = 1;
            }
            server.Cti().BringMembersIn(nullptr);  // the registrar goes first
        }
    }
    Poco::Net::uninitializeSSL();
    if (!keep) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return rc;
}
