#include "platform/win32/RemoteWindows.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/win32/Native.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

namespace win32::remote {
namespace {

// One request or answer per packet (SOCK_SEQPACKET keeps their bounds).
constexpr std::size_t kHeader = 28;
constexpr std::size_t kMaxPacket = kMaxCopyDataBytes + kHeader;
constexpr std::size_t kMaxName = 256;    // units of a title or class name listed
constexpr std::uint32_t kMaxListed = 64;  // windows per process
constexpr std::size_t kMaxPeers = 32;     // connections served at once; more wait to be taken
constexpr int kMaxHandOvers = 8;          // WM_COPYDATA waiting for window threads at once
constexpr DWORD kMaxHandOverMs = 60000;
constexpr int kAnswerMarginMs = 2000;     // beyond the hand-over's bound, for the answer to come back
constexpr char kList = 'L';
constexpr char kCopyData = 'C';
// The outcome of a hand-over, as its answer carries it.
constexpr std::uint32_t kDelivered = 0, kNoWindow = 1, kNotTaken = 2;

std::string Folder() { return UserRuntimeFolder("kestrix-windows"); }

template <class T>
void Put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads from a packet that came from another process: every read checks the bounds.
class Reader {
public:
    Reader(const char* data, std::size_t size) : m_data(data), m_size(size) {}
    template <class T>
    bool Get(T& value) {
        if (m_size - m_pos < sizeof value) return false;
        std::memcpy(&value, m_data + m_pos, sizeof value);
        m_pos += sizeof value;
        return true;
    }
    bool Units(std::size_t count, std::u16string& out) {
        if ((m_size - m_pos) / 2 < count) return false;
        out.resize(count);
        std::memcpy(out.data(), m_data + m_pos, count * 2);
        m_pos += count * 2;
        return true;
    }
    const char* Here() const { return m_data + m_pos; }
    std::size_t Left() const { return m_size - m_pos; }

private:
    const char* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

void SetTimeouts(int fd, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool SameUser(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// One whole packet, or false (too large, cut, timed out, closed, or none waiting on a socket that does
// not block).
bool ReceivePacket(int fd, std::string& packet) {
    packet.resize(kMaxPacket + 1);
    ssize_t n;
    do n = ::recv(fd, packet.data(), packet.size(), MSG_TRUNC);
    while (n < 0 && errno == EINTR);
    if (n <= 0 || static_cast<std::size_t>(n) > kMaxPacket) return false;
    packet.resize(static_cast<std::size_t>(n));
    return true;
}

bool SendPacket(int fd, const std::string& packet) {
    ssize_t n;
    do n = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(packet.size());
}

// --- serving side

struct Server {
    std::mutex mutex;
    std::set<HWND> published;
    std::shared_ptr<std::atomic<bool>> stop;  // of the running listener
    int wakeFd = -1;
    std::thread listener;
    std::string path;  // of the running listener's socket
    unsigned generation = 0;
};

Server& TheServer() {
    static Server* s = new Server;  // never destroyed: the listener may still run at exit
    return *s;
}

std::mutex g_pathsMutex;
std::set<std::string>* g_paths = new std::set<std::string>;  // sockets to remove at exit

void RemoveSocketsAtExit() {
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    for (const std::string& p : *g_paths) ::unlink(p.c_str());
}

std::string ListAnswer() {
    std::vector<HWND> windows;
    {
        Server& s = TheServer();
        std::lock_guard<std::mutex> lock(s.mutex);
        windows.assign(s.published.begin(), s.published.end());
    }
    std::string body;
    std::uint32_t count = 0;
    for (HWND h : windows) {
        std::u16string cls;
        char16_t title[kMaxName + 1];
        if (count >= kMaxListed || !WindowClassName(h, cls)) continue;
        int length = GetWindowTextW(h, title, static_cast<int>(kMaxName + 1));
        if (cls.size() > kMaxName) cls.resize(kMaxName);
        std::string entry;
        Put<std::uint64_t>(entry, reinterpret_cast<std::uintptr_t>(h));
        Put<std::uint16_t>(entry, static_cast<std::uint16_t>(cls.size()));
        Put<std::uint16_t>(entry, static_cast<std::uint16_t>(length));
        entry.append(reinterpret_cast<const char*>(cls.data()), cls.size() * 2);
        entry.append(reinterpret_cast<const char*>(title), static_cast<std::size_t>(length) * 2);
        if (body.size() + entry.size() + 4 > kMaxPacket) break;
        body += entry;
        ++count;
    }
    std::string out;
    Put<std::uint32_t>(out, count);
    return out + body;
}

std::string Answer(std::int64_t result, std::uint32_t status) {
    std::string out;
    Put<std::int64_t>(out, result);
    Put<std::uint32_t>(out, status);
    return out;
}

std::atomic<int> g_handOvers{0};

// Hands the bytes to the window on its own thread, bounded as SendMessageTimeoutW, and answers the peer.
void HandOver(int client, HWND window, std::uint64_t data, std::string bytes, std::uint32_t size, DWORD timeoutMs) {
    // the receiver gets a copy of its own; the bytes are never more than data to it. Two zero bytes after
    // them end a text that came without its zero, for receivers that read up to it.
    bytes.append(2, '\0');
    COPYDATASTRUCT cds;
    cds.dwData = static_cast<ULONG_PTR>(data);
    cds.cbData = size;
    cds.lpData = bytes.data();
    DWORD_PTR result = 0;
    std::uint32_t status = kDelivered;
    if (!SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, timeoutMs, &result))
        status = GetLastError() == ERROR_TIMEOUT ? kNotTaken : kNoWindow;
    SendPacket(client, Answer(static_cast<std::int64_t>(result), status));
    ::close(client);
    --g_handOvers;
}

// One request of a peer, read from its socket that does not block; false when the listener is done with
// the connection (answered, refused or broken), true when a hand-over took it.
bool Serve(int client) {
    std::string request;
    if (!ReceivePacket(client, request) || request.size() < 4) return false;
    Reader in(request.data() + 4, request.size() - 4);
    if (request[0] == kList) {
        SendPacket(client, ListAnswer());
        return false;
    }
    if (request[0] != kCopyData) return false;
    std::uint64_t handle = 0, data = 0;
    std::uint32_t size = 0, timeoutMs = 0;
    if (!in.Get(handle) || !in.Get(data) || !in.Get(size) || !in.Get(timeoutMs) || size > kMaxCopyDataBytes ||
        size != in.Left())
        return false;
    HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
    bool known;
    {
        Server& s = TheServer();
        std::lock_guard<std::mutex> lock(s.mutex);
        known = s.published.count(window) != 0;
    }
    if (!known) {
        SendPacket(client, Answer(0, kNoWindow));
        return false;
    }
    if (++g_handOvers > kMaxHandOvers) {
        --g_handOvers;
        SendPacket(client, Answer(0, kNotTaken));
        return false;
    }
    try {
        StartThread([client, window, data, bytes = std::string(in.Here(), size), size,
                     timeoutMs = std::min<DWORD>(std::max<DWORD>(timeoutMs, 1), kMaxHandOverMs)]() mutable {
            HandOver(client, window, data, std::move(bytes), size, timeoutMs);
        }).detach();
    } catch (const std::system_error&) {
        --g_handOvers;
        SendPacket(client, Answer(0, kNotTaken));
        return false;
    }
    return true;
}

// A connection being served: it has until its deadline to send its request.
struct Peer {
    int fd;
    std::chrono::steady_clock::time_point deadline;
};

// Serves the peers side by side: each request is answered as it comes (a list at once, a hand-over on a
// thread of its own), and a peer that stays silent past its deadline loses its connection.
void Listen(int listenFd, int wakeFd, std::string path, std::shared_ptr<std::atomic<bool>> stop) {
    using Clock = std::chrono::steady_clock;
    std::vector<Peer> peers;
    std::vector<pollfd> fds;
    while (!stop->load()) {
        fds.assign({{wakeFd, POLLIN, 0}, {listenFd, static_cast<short>(peers.size() < kMaxPeers ? POLLIN : 0), 0}});
        int waitMs = -1;
        const auto now = Clock::now();
        for (const Peer& p : peers) {
            fds.push_back({p.fd, POLLIN, 0});
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
            const int ms = static_cast<int>(std::max<long long>(0, left));
            if (waitMs < 0 || ms < waitMs) waitMs = ms;
        }
        if (::poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            // taken, so that the withdrawing side's write is over before the descriptor is closed below
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
            break;
        }
        const auto after = Clock::now();
        std::vector<Peer> waiting;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            const Peer& p = peers[i];
            if (fds[i + 2].revents) {
                if (!Serve(p.fd)) ::close(p.fd);
            } else if (after >= p.deadline) {
                ::close(p.fd);
            } else {
                waiting.push_back(p);
            }
        }
        peers.swap(waiting);
        if (!(fds[1].revents & POLLIN)) continue;
        while (peers.size() < kMaxPeers) {
            int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) break;
            if (!SameUser(client)) {
                ::close(client);
                continue;
            }
            peers.push_back({client, after + std::chrono::milliseconds(kServeTimeoutMs)});
        }
    }
    for (const Peer& p : peers) ::close(p.fd);
    ::unlink(path.c_str());
    {
        std::lock_guard<std::mutex> lock(g_pathsMutex);
        g_paths->erase(path);
    }
    ::close(listenFd);
    ::close(wakeFd);
}

// Under the server's lock.
bool StartListener(Server& s) {
    std::string folder = Folder();
    if (folder.empty()) return false;
    std::string path = folder + "/" + std::to_string(::getpid()) + "-" + std::to_string(++s.generation) + ".sock";
    sockaddr_un address;
    if (!FillAddress(path, address)) return false;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return false;
    }
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_pathsMutex);
        static bool registered = (std::atexit(RemoveSocketsAtExit), true);
        (void)registered;
        g_paths->insert(path);
    }
    s.wakeFd = wake;
    s.path = path;
    s.stop = std::make_shared<std::atomic<bool>>(false);
    s.listener = StartThread([fd, wake, path, stop = s.stop] { Listen(fd, wake, path, stop); });
    return true;
}

// --- asking side

struct Proxy {
    std::string socket;
    std::uint64_t handle = 0;
    std::u16string className;
    std::u16string title;
};

struct Proxies {
    std::mutex mutex;
    std::map<HWND, Proxy> byHandle;
    std::uintptr_t next = 0x7E0000000000;
};

Proxies& TheProxies() {
    static Proxies* p = new Proxies;
    return *p;
}

// A connection to a listener of this user, taken within kConnectTimeoutMs; -1 when there is none (a
// socket left by a process that ended is removed) or, with `alive` set, when its process is there but
// did not take the connection in time.
int Connect(const std::string& path, int timeoutMs, bool& alive) {
    alive = false;
    sockaddr_un address;
    if (!FillAddress(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // a full backlog keeps connect() waiting as long as a send may
    SetTimeouts(fd, kConnectTimeoutMs);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ECONNREFUSED) ::unlink(path.c_str());
        else alive = errno == EAGAIN || errno == EINTR || errno == ETIMEDOUT;
        ::close(fd);
        return -1;
    }
    if (!SameUser(fd)) {
        ::close(fd);
        return -1;
    }
    SetTimeouts(fd, timeoutMs);
    return fd;
}

// One request and its answer within `timeoutMs`; false with `alive` set when the listener is there but
// did not answer in time.
bool Ask(const std::string& path, const std::string& request, std::string& answer, int timeoutMs, bool& alive) {
    int fd = Connect(path, timeoutMs, alive);
    if (fd < 0) return false;
    errno = 0;
    bool ok = SendPacket(fd, request) && ReceivePacket(fd, answer);
    alive = !ok && (errno == EAGAIN || errno == EWOULDBLOCK);
    ::close(fd);
    return ok;
}

std::string Request(char kind) {
    std::string r(4, '\0');
    r[0] = kind;
    return r;
}

// The listeners of the other processes, oldest process first.
std::vector<std::string> OtherListeners() {
    std::string folder = Folder();
    std::vector<std::pair<std::pair<long, long>, std::string>> found;
    if (folder.empty()) return {};
    const std::string own = std::to_string(::getpid()) + "-";
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() < 6 || name.compare(name.size() - 5, 5, ".sock") != 0 || name.rfind(own, 0) == 0) continue;
            char* end = nullptr;
            long pid = std::strtol(name.c_str(), &end, 10);
            long generation = *end == '-' ? std::strtol(end + 1, nullptr, 10) : 0;
            found.push_back({{pid, generation}, folder + "/" + name});
        }
        ::closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

// The windows a listener lists; false when it did not answer well (`alive`: it is there but did not
// answer in time).
bool ListOf(const std::string& socket, std::vector<Proxy>& out, bool& alive) {
    std::string answer;
    if (!Ask(socket, Request(kList), answer, kServeTimeoutMs, alive)) return false;
    alive = false;
    Reader in(answer.data(), answer.size());
    std::uint32_t count = 0;
    if (!in.Get(count) || count > kMaxListed) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        Proxy p;
        p.socket = socket;
        std::uint16_t clsLength = 0, titleLength = 0;
        if (!in.Get(p.handle) || !in.Get(clsLength) || !in.Get(titleLength) || clsLength > kMaxName ||
            titleLength > kMaxName || !in.Units(clsLength, p.className) || !in.Units(titleLength, p.title))
            return false;
        out.push_back(std::move(p));
    }
    return true;
}

HWND ProxyFor(const Proxy& p) {
    Proxies& all = TheProxies();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (auto& [h, known] : all.byHandle) {
        if (known.socket == p.socket && known.handle == p.handle) {
            known.title = p.title;
            return h;
        }
    }
    HWND h = reinterpret_cast<HWND>(all.next);
    all.next += 4;
    all.byHandle.emplace(h, p);
    return h;
}

}  // namespace

bool Publish(HWND hwnd) {
    Server& s = TheServer();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.published.count(hwnd)) return true;
    if (s.published.empty() && !StartListener(s)) return false;
    s.published.insert(hwnd);
    return true;
}

void Withdraw(HWND hwnd) {
    Server& s = TheServer();
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.published.erase(hwnd) || !s.published.empty()) return;
        // nobody finds the socket from now on
        ::unlink(s.path.c_str());
        // Woken first, stopped after: a listener that saw the stop first could end and close the wake
        // descriptor before the write, which would then go to whatever file took its number.
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(s.wakeFd, &one, sizeof one);
        s.stop->store(true);
        s.stop = nullptr;
        s.wakeFd = -1;
        ending = std::move(s.listener);
    }
    // Not joined: the listener may be handing a WM_COPYDATA to the very thread that withdraws (which
    // answers it once it pumps again), or be that thread itself. It closes its sockets on its own.
    ending.detach();
}

int HandOversWaiting() { return g_handOvers.load(); }

HWND Find(const char16_t* className, const char16_t* title) {
    bool unanswered = false;
    for (const std::string& socket : OtherListeners()) {
        std::vector<Proxy> windows;
        bool alive = false;
        if (!ListOf(socket, windows, alive)) {
            unanswered = unanswered || alive;
            continue;
        }
        for (const Proxy& p : windows) {
            if (className && p.className != className) continue;
            if (title && p.title != title) continue;
            return ProxyFor(p);
        }
    }
    SetLastError(unanswered ? ERROR_TIMEOUT : ERROR_FILE_NOT_FOUND);
    return nullptr;
}

std::vector<HWND> Enumerate() {
    std::vector<HWND> out;
    for (const std::string& socket : OtherListeners()) {
        std::vector<Proxy> windows;
        bool alive = false;
        if (!ListOf(socket, windows, alive)) continue;
        for (const Proxy& p : windows) out.push_back(ProxyFor(p));
    }
    return out;
}

bool IsProxy(HWND hwnd) {
    Proxies& all = TheProxies();
    std::lock_guard<std::mutex> lock(all.mutex);
    return all.byHandle.count(hwnd) != 0;
}

bool Title(HWND proxy, std::u16string& title) {
    Proxies& all = TheProxies();
    std::lock_guard<std::mutex> lock(all.mutex);
    auto it = all.byHandle.find(proxy);
    if (it == all.byHandle.end()) return false;
    title = it->second.title;
    return true;
}

LRESULT Send(HWND proxy, UINT msg, WPARAM, LPARAM lParam, DWORD timeoutMs, bool* delivered) {
    if (delivered) *delivered = false;
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (msg != WM_COPYDATA || !cds || cds->cbData > kMaxCopyDataBytes || (cds->cbData && !cds->lpData)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    Proxy p;
    {
        Proxies& all = TheProxies();
        std::lock_guard<std::mutex> lock(all.mutex);
        auto it = all.byHandle.find(proxy);
        if (it == all.byHandle.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        p = it->second;
    }
    timeoutMs = std::min(timeoutMs, kMaxHandOverMs);
    std::string request = Request(kCopyData);
    Put<std::uint64_t>(request, p.handle);
    Put<std::uint64_t>(request, cds->dwData);
    Put<std::uint32_t>(request, cds->cbData);
    Put<std::uint32_t>(request, timeoutMs);
    request.append(static_cast<const char*>(cds->lpData), cds->cbData);
    std::string answer;
    std::int64_t result = 0;
    std::uint32_t status = kNoWindow;
    bool alive = false;
    if (Ask(p.socket, request, answer, static_cast<int>(timeoutMs) + kAnswerMarginMs, alive)) {
        Reader r(answer.data(), answer.size());
        if (!r.Get(result) || !r.Get(status)) status = kNoWindow;
    } else if (alive) {
        status = kNotTaken;
    }
    if (status != kDelivered) {
        SetLastError(status == kNotTaken ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (delivered) *delivered = true;
    return static_cast<LRESULT>(result);
}

}  // namespace win32::remote
