#include "tests/server/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kxtest {

namespace {

// Binds `fd` to 127.0.0.1 on a port of the system's choice: the port, or 0.
int BindLoopback(int fd) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    return port;
}

}  // namespace

int FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    const int port = BindLoopback(fd);
    ::close(fd);
    return port;
}

SilentUdpPort::SilentUdpPort() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (m_fd >= 0) m_port = BindLoopback(m_fd);
}

SilentUdpPort::~SilentUdpPort() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace kxtest
