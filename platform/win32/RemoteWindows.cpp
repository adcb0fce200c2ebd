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
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/win32/Native.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

namespace win32::remote {
namespace {

// One request or answer per packet (SOCK_SEQPACKET keeps their bounds).
constexpr std::size_t kHeader = 24;
constexpr std::size_t kMaxPacket = kMaxCopyDataBytes + kHeader;
constexpr std::size_t kMaxName = 256;    // units of a title or class name listed
constexpr std::uint32_t kMaxListed = 64;  // windows per process
constexpr int kServeTimeoutMs = 2000;     // a peer that stalls loses its connection
constexpr int kAnswerTimeoutMs = 5000;
constexpr char kList = 'L';
constexpr char kCopyData = 'C';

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

// One whole packet, or false (too large, cut, timed out, closed).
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

std::string CopyDataAnswer(Reader& in) {
    std::uint64_t handle = 0, data = 0;
    std::uint32_t size = 0;
    std::string out;
    bool known = false;
    if (in.Get(handle) && in.Get(data) && in.Get(size) && size <= kMaxCopyDataBytes && size == in.Left()) {
        Server& s = TheServer();
        std::lock_guard<std::mutex> lock(s.mutex);
        known = s.published.count(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle))) != 0;
    }
    LRESULT result = 0;
    if (known) {
        // the receiver gets a copy of its own; the bytes are never more than data to it. Two zero bytes
        // after them end a text that came without its zero, for receivers that read up to it.
        std::string bytes(in.Here(), size);
        bytes.append(2, '\0');
        COPYDATASTRUCT cds;
        cds.dwData = static_cast<ULONG_PTR>(data);
        cds.cbData = size;
        cds.lpData = bytes.data();
        result = SendMessageW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)), WM_COPYDATA, 0,
                              reinterpret_cast<LPARAM>(&cds));
    }
    Put<std::int64_t>(out, static_cast<std::int64_t>(result));
    Put<std::uint32_t>(out, known ? 0u : 1u);
    return out;
}

void Serve(int client) {
    SetTimeouts(client, kServeTimeoutMs);
    std::string request;
    if (!SameUser(client) || !ReceivePacket(client, request) || request.size() < 4) return;
    Reader in(request.data() + 4, request.size() - 4);
    if (request[0] == kList) SendPacket(client, ListAnswer());
    else if (request[0] == kCopyData) SendPacket(client, CopyDataAnswer(in));
}

void Listen(int listenFd, int wakeFd, std::string path, std::shared_ptr<std::atomic<bool>> stop) {
    while (!stop->load()) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        Serve(client);
        ::close(client);
    }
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
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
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
    s.listener = std::thread(Listen, fd, wake, path, s.stop);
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

// A connection to a listener of this user; -1 when there is none (a socket left by a process that
// ended is removed).
int Connect(const std::string& path, int timeoutMs) {
    sockaddr_un address;
    if (!FillAddress(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ECONNREFUSED) ::unlink(path.c_str());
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

bool Ask(const std::string& path, const std::string& request, std::string& answer, int timeoutMs) {
    int fd = Connect(path, timeoutMs);
    if (fd < 0) return false;
    bool ok = SendPacket(fd, request) && ReceivePacket(fd, answer);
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

// The windows a listener lists; false when it did not answer well.
bool ListOf(const std::string& socket, std::vector<Proxy>& out) {
    std::string answer;
    if (!Ask(socket, Request(kList), answer, kServeTimeoutMs)) return false;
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
        s.stop->store(true);
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(s.wakeFd, &one, sizeof one);
        s.stop = nullptr;
        s.wakeFd = -1;
        ending = std::move(s.listener);
    }
    // Not joined: the listener may be handing a WM_COPYDATA to the very thread that withdraws (which
    // answers it once it pumps again), or be that thread itself. It closes its sockets on its own.
    ending.detach();
}

HWND Find(const char16_t* className, const char16_t* title) {
    for (const std::string& socket : OtherListeners()) {
        std::vector<Proxy> windows;
        if (!ListOf(socket, windows)) continue;
        for (const Proxy& p : windows) {
            if (className && p.className != className) continue;
            if (title && p.title != title) continue;
            return ProxyFor(p);
        }
    }
    return nullptr;
}

std::vector<HWND> Enumerate() {
    std::vector<HWND> out;
    for (const std::string& socket : OtherListeners()) {
        std::vector<Proxy> windows;
        if (!ListOf(socket, windows)) continue;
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

LRESULT Send(HWND proxy, UINT msg, WPARAM, LPARAM lParam) {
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
        if (it == all.byHandle.end()) return 0;
        p = it->second;
    }
    std::string request = Request(kCopyData);
    Put<std::uint64_t>(request, p.handle);
    Put<std::uint64_t>(request, cds->dwData);
    Put<std::uint32_t>(request, cds->cbData);
    request.append(static_cast<const char*>(cds->lpData), cds->cbData);
    std::string answer;
    std::int64_t result = 0;
    std::uint32_t status = 1;
    if (Ask(p.socket, request, answer, kAnswerTimeoutMs)) {
        Reader r(answer.data(), answer.size());
        if (!r.Get(result) || !r.Get(status)) status = 1;
    }
    if (status != 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<LRESULT>(result);
}

}  // namespace win32::remote
