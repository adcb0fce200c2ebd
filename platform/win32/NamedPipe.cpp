/*
 * Carries bytes between two processes over a Unix stream socket, with waits that another thread
 * can end. A server calls Create and then Accept, a client calls ConnectPipe, and both end up with
 * a PipeStream. Reads and writes try the socket first and fall into WaitFor when it would block;
 * WaitFor polls the socket together with the eventfd of the PipeStop. Nothing reads that eventfd,
 * so one signal ends present and later waits alike.
 */
#include "platform/win32/NamedPipe.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "base/text/Encoding.h"
#include "platform/win32/Native.h"
#include "platform/win32/Thread.h"

namespace win32 {
namespace {

constexpr int kBacklog = 8;

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The terminating null must fit as well: with Linux's 108 bytes of sun_path, the longest path
    // is 107 bytes.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Waits until `fd` is ready for `events` or the stop is signalled: 1 ready (also on hang-up or error,
// which the next call reports), 0 stopped, -1 failed.
int WaitFor(int fd, short events, const PipeStop* stop, int stopFd) {
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const nfds_t count = stop ? 2 : 1;
    for (;;) {
        int r = ::poll(fds, count, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        // Looked at before the socket, so the stop wins when both are ready.
        if (stop && fds[1].revents) return 0;
        if (fds[0].revents) return 1;
    }
}

}  // namespace

// ---- PipeStop

PipeStop::PipeStop() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PipeStop::~PipeStop() {
    if (m_fd >= 0) ::close(m_fd);
}

// Adds 1 to the eventfd's counter. As the counter is not read back, the descriptor stays readable
// from then on.
void PipeStop::Signal() {
    const std::uint64_t one = 1;
    ssize_t n;
    do n = ::write(m_fd, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

bool PipeStop::Signalled() const {
    pollfd p = {m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

void PipeStop::Wait() const {
    pollfd p = {m_fd, POLLIN, 0};
    while (::poll(&p, 1, -1) <= 0) {
    }
}

bool PipeStop::Wait(int timeoutMs) const {
    pollfd p = {m_fd, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The time left is worked out again after each interruption: a 500 ms wait interrupted
        // after 200 ms goes on for about 300. The floor of 0 is needed because poll takes a
        // negative timeout as "wait forever".
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

// ---- PipeStream

PipeStream::~PipeStream() {
    if (m_fd >= 0) ::close(m_fd);
}

long PipeStream::Read(void* buffer, std::size_t size, const PipeStop* stop) {
    for (;;) {
        // The sockets given to a PipeStream are in blocking mode, so the flag is what makes this
        // call return at once. The waiting is left to WaitFor, where the stop can reach it; bytes
        // already there are returned even after a stop.
        ssize_t n = ::recv(m_fd, buffer, size, MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            SetLastErrorFromErrno(errno);
            return -1;
        }
        if (WaitFor(m_fd, POLLIN, stop, stop ? stop->m_fd : -1) != 1) return -1;
    }
}

bool PipeStream::Write(const void* data, std::size_t size, const PipeStop* stop) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; otherwise SIGPIPE would by
        // default end the process. The kernel may take fewer bytes than offered: after 4096 of
        // 10000, the next round sends the remaining 5904. A false result can therefore follow a
        // partial send.
        ssize_t n = ::send(m_fd, at, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            at += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        if (WaitFor(m_fd, POLLOUT, stop, stop ? stop->m_fd : -1) != 1) return false;
    }
    return true;
}

DWORD PipeStream::PeerProcessId() const {
    ucred cred{};
    socklen_t length = sizeof cred;
    // The kernel recorded these credentials, so the peer cannot choose them; 0 means they could
    // not be read.
    return ::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 ? static_cast<DWORD>(cred.pid) : 0;
}

// ---- PipeListener

std::unique_ptr<PipeListener> PipeListener::Create(const std::u16string& name) {
    const std::string path = PipePath(name);
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    // Non-blocking, because a connection that poll announced may be gone before accept4 runs, and
    // a blocking accept would then wait where the stop cannot end it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    ::unlink(path.c_str());  // the folder is the user's own: only an ended process of ours left it
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, kBacklog) != 0) {
        SetLastErrorFromErrno(errno, path);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<PipeListener>(new PipeListener(fd, path));
}

PipeListener::~PipeListener() { Close(); }

void PipeListener::Close() {
    if (m_fd < 0) return;
    ::close(m_fd);
    // Marks the listener closed, so that the destructor, running after Accept has closed it, does
    // not unlink a socket that a newer listener made at the same path.
    m_fd = -1;
    ::unlink(m_path.c_str());
}

std::unique_ptr<PipeStream> PipeListener::Accept(const PipeStop& stop,
                                                 const std::function<bool(const PipePeer&)>& accept,
                                                 const std::function<void(const PipePeer&)>& refused) {
    while (m_fd >= 0) {
        int ready = WaitFor(m_fd, POLLIN, &stop, stop.m_fd);
        if (ready != 1) return nullptr;
        int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These mean that no connection is there now or that one was dropped early; the
            // listener itself still works.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
        ucred cred{};
        socklen_t length = sizeof cred;
        PipePeer peer;
        bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0;
        if (known) {
            peer.processId = static_cast<DWORD>(cred.pid);
            peer.userId = static_cast<DWORD>(cred.uid);
        }
        // The user is compared first, so `accept` is asked about this user's processes only. If
        // the credentials cannot be read the peer is refused, with both ids left at 0.
        if (known && cred.uid == ::getuid() && accept(peer)) {
            Close();  // one connection per pipe
            return std::make_unique<PipeStream>(fd);
        }
        ::close(fd);
        if (refused) refused(peer);
        if (stop.Signalled()) return nullptr;
    }
    // Reached when the listener was already closed, as by an earlier successful Accept.
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

// ---- the connecting side

std::unique_ptr<PipeStream> ConnectPipe(const std::u16string& name) {
    const std::string path = PipePath(name);
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    int r;
    do r = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        SetLastErrorFromErrno(errno, path);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PipeStream>(fd);
}

std::string PipePath(const std::u16string& name) {
    const std::string folder = UserRuntimeFolder("kestrix-pipes");
    // Both ends derive the socket from the name through this function. A slash is refused because
    // it would lead into another folder.
    if (folder.empty() || name.empty() || name.find(u'/') != std::u16string::npos) return std::string();
    return folder + "/" + encoding::Utf16ToUtf8(name);
}

}  // namespace win32
