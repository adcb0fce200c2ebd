#pragma once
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
}  // namespace kxtest
