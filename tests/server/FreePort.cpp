/*
 * Binds sockets to loopback addresses so that tests get ports and addresses of their own. The free
 * TCP port is only looked up and its socket closed again, while the two UDP classes own their
 * descriptor until destruction.
 */
#include "tests/server/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace kxtest {

namespace {

// Binds `fd` to 127.0.0.1 on a port of the system's choice: the port, or 0.
int BindLoopback(int fd) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // Port 0 in `a` lets the system choose; getsockname then writes the chosen port back into `a`.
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

UdpWitness::UdpWitness() {
    std::random_device random;
    for (int attempt = 0; attempt < 20 && m_host.empty(); ++attempt) {
        const unsigned pick = random();
        const std::string host = "127." + std::to_string(1 + pick % 254) + "." + std::to_string((pick >> 8) % 256) +
                                 "." + std::to_string(1 + (pick >> 16) % 254);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5060);
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            m_fd = fd;
            m_host = host;
        } else {
            ::close(fd);
        }
    }
}

UdpWitness::~UdpWitness() {
    if (m_fd >= 0) ::close(m_fd);
}

std::string UdpWitness::Received() {
    std::string all;
    char buffer[65536];
    // The socket does not block, so the loop ends once the queue is empty. Reading removes the
    // datagrams: a later call returns only newer ones.
    for (ssize_t n; m_fd >= 0 && (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    return all;
}

}  // namespace kxtest
