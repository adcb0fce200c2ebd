// prosody as the tests start it: a port that another program took between being found free and being
// bound must not pass for a ready server.
#include "tests/server/ProsodyServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/server/FreePort.h"
#include "tests/support/TempDir.h"

namespace {

// A listening socket on a port of 127.0.0.1: the port another program holds.
class HeldPort {
public:
    HeldPort() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 4) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~HeldPort() { ::close(m_fd); }
    int Port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

TEST(ProsodyServerTest, APortTakenBeforeProsodyBindsItIsNotTakenForAReadyServer) {
    struct Case {
        const char* name;
        int takenCalls;  // how many of the first port choices hand out the held port (at the component's turn)
        bool started;
    };
    for (const Case& c : {Case{"taken once: started again on new ports", 1, true},
                          Case{"taken at every start: a clear error", 1000, false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        HeldPort held;
        ASSERT_NE(held.Port(), 0);
        kxtest::ProsodyOptions o;
        ASSERT_TRUE(kxtest::TestCertificate::Make(dir.path(), o.domain, o.certificate, nullptr));
        o.components = {"xqutils.localhost"};
        int calls = 0, taken = 0;
        // the client's port first, then the component's: the component's is the held one
        o.pickPort = [&] { return ++calls % 2 == 0 && taken++ < c.takenCalls ? held.Port() : kxtest::FreeLoopbackPort(); };
        kxtest::ProsodyServer server(dir.path());
        const bool started = server.Start(o);
        EXPECT_EQ(started, c.started) << server.Error();
        if (started) {
            EXPECT_NE(server.ComponentPort(), held.Port());
            EXPECT_GT(taken, 0);
        } else {
            EXPECT_NE(server.Error().find("component " + std::to_string(held.Port()) + " (taken by another program)"),
                      std::string::npos)
                << server.Error();
        }
    }
}

}  // namespace
