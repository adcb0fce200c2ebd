#pragma once
#include <string>

// A TCP port on 127.0.0.1 that nothing listens on right now (the system's choice for port 0).
namespace kxtest {
int FreeLoopbackPort();

// A UDP port on 127.0.0.1 held open for its lifetime and never read: what is sent there is dropped
// without an answer or an ICMP error (an SBC that drops UDP silently).
class SilentUdpPort {
public:
    SilentUdpPort();
    ~SilentUdpPort();
    SilentUdpPort(const SilentUdpPort&) = delete;
    SilentUdpPort& operator=(const SilentUdpPort&) = delete;
    int Port() const { return m_port; }  // 0 when no socket could be bound

private:
    int m_fd = -1;
    int m_port = 0;
};
// A witness of what reaches the SIP port 5060 over UDP on a loopback address of its own (127.x.y.z,
// chosen so that other tests' witnesses stay apart): it answers nothing and keeps what arrived.
class UdpWitness {
public:
    UdpWitness();
    ~UdpWitness();
    UdpWitness(const UdpWitness&) = delete;
    UdpWitness& operator=(const UdpWitness&) = delete;
    // Its address ("127.x.y.z"); empty when no address could be bound.
    const std::string& Host() const { return m_host; }
    // The datagrams that arrived so far, joined.
    std::string Received();

private:
    int m_fd = -1;
    std::string m_host;
};
}  // namespace kxtest
