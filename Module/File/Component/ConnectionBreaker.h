#pragma once
// Breaks a connection from another thread. It keeps its own duplicate of the connection's socket
// descriptor, so shutting the socket down never touches a descriptor that the connection's owner has
// closed (and the system may have handed out again) meanwhile.
#include <mutex>

namespace Poco::Net {
class Socket;
}

class ConnectionBreaker {
public:
    ConnectionBreaker() = default;
    ~ConnectionBreaker() { Unwatch(); }
    ConnectionBreaker(const ConnectionBreaker&) = delete;
    ConnectionBreaker& operator=(const ConnectionBreaker&) = delete;

    // The owner's thread: `socket` is the connection to break (replacing the one watched before). When a
    // break came first, it is broken at once.
    void Watch(const Poco::Net::Socket& socket);
    void Unwatch();
    // Any thread: a blocked read or write of the connection returns, now and for every later one.
    void Break();
    bool Broken() const;

private:
    mutable std::mutex m_mutex;
    int m_fd = -1;
    bool m_broken = false;
};
