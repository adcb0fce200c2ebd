/*
 * Shuts a connection down through a private duplicate of its descriptor, with one mutex guarding
 * the duplicate and the broken flag together.
 */
#include "Module/File/Component/ConnectionBreaker.h"

#include <Poco/Exception.h>
#include <Poco/Net/Socket.h>
#include <sys/socket.h>
#include <unistd.h>

void ConnectionBreaker::Watch(const Poco::Net::Socket& socket) {
    int fd = -1;
    try {
        // If this throws, `fd` stays -1 and nothing is watched.
        fd = ::dup(socket.impl()->sockfd());
    } catch (const Poco::Exception&) {
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    // Shutdown acts on the connection behind both descriptors, so the owner's blocked calls end
    // too.
    if (m_broken && m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
}

void ConnectionBreaker::Unwatch() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void ConnectionBreaker::Break() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_broken = true;
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
}

bool ConnectionBreaker::Broken() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_broken;
}
