// kx_fake_browser_host: the browser host as the client's tests see it, started by the client's own
// StartBrowserHost in place of Tessiv (the tests link it there under that name). With "/pid=<client>" it
// connects to the client's two pipes, answers every "CreateView" with a "WindowHandle" (1001, 1002, … in
// order), and ends when the client closes its pipe. Without a process id it ends at once (status 2).
//
// Its driver (FakeHostDriver.h) listens on the Unix socket named by KX_FAKE_HOST_DRIVER; the host connects
// there first and is driven line by line, fields separated by tabs:
//   Host → driver                              Driver → host
//   hello PID ARG...  (its own id, arguments)  connect           (connect to the pipes now)
//   connected | connect-failed ERRNO           send JSON         (one message, framed)
//   got JSON  (each message, compact UTF-8)    raw HEX           (these bytes as they stand: frames in
//   closed    (the client closed its pipe)                        pieces or together, oversized ones)
//   rtt NS... (ping: each round trip)          ping N JSON       (N times: send, wait for the next
//   echo-rtt NS... (echo: each round trip)                        "ExeCallbackList")
//                                              echo N PATH JSON  (the same frame N times to a plain Unix
//                                                                 socket at PATH that echoes it)
//                                              exit CODE
// The "ExeCallbackList" replies of a ping give no "got" line. The host also ends when its driver goes.
#include <json/json.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/PipeFrames.h"
#include "base/text/Encoding.h"
#include "platform/win32/NamedPipe.h"

namespace {

using Clock = std::chrono::steady_clock;

int g_driver = -1;
std::mutex g_driverMutex;

void Tell(const std::string& line) {
    if (g_driver < 0) return;
    std::lock_guard<std::mutex> lock(g_driverMutex);
    const std::string text = line + "\n";
    for (std::size_t at = 0; at < text.size();) {
        ssize_t n = ::send(g_driver, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

int ConnectUnix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// Lines from a descriptor.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}
    bool Next(std::string& line) {
        for (;;) {
            std::size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return true;
            }
            char chunk[4096];
            ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0) return false;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd;
    std::string m_buffer;
};

std::vector<std::string> Fields(const std::string& line, std::size_t count) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (fields.size() + 1 < count) {
        std::size_t tab = line.find('\t', at);
        if (tab == std::string::npos) break;
        fields.push_back(line.substr(at, tab - at));
        at = tab + 1;
    }
    fields.push_back(line.substr(at));
    return fields;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

std::string Durations(const char* name, const std::vector<long long>& ns) {
    std::string line = name;
    for (long long n : ns) line += "\t" + std::to_string(n);
    return line;
}

class Host {
public:
    Host(std::unique_ptr<win32::PipeStream> fromClient, std::unique_ptr<win32::PipeStream> toClient)
        : m_fromClient(std::move(fromClient)), m_toClient(std::move(toClient)) {}

    void Send(const std::string& text) { Raw(EncodePipeFrame(text)); }
    void Raw(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        m_toClient->Write(bytes.data(), bytes.size());
    }

    // Reads the client's messages until it closes its pipe; then the process ends.
    void ReadClient() {
        PipeFrameReader frames(std::size_t{64} << 20);
        char chunk[65536];
        for (;;) {
            long n = m_fromClient->Read(chunk, sizeof chunk);
            if (n <= 0) break;
            frames.Feed(chunk, static_cast<std::size_t>(n), [this](std::string&& text) { OnMessage(text); },
                        [](std::uint32_t) {});
        }
        Tell("closed");
        std::_Exit(0);
    }

    std::vector<long long> Ping(int count, const std::string& json) {
        m_pinging = true;
        struct Done {
            std::atomic<bool>& pinging;
            ~Done() { pinging = false; }
        } done{m_pinging};
        std::vector<long long> ns;
        for (int i = 0; i < count; ++i) {
            std::unique_lock<std::mutex> lock(m_callbackMutex);
            const long before = m_callbacks;
            const auto start = Clock::now();
            lock.unlock();
            Send(json);
            lock.lock();
            if (!m_callbackArrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_callbacks > before; }))
                break;
            ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
        }
        return ns;
    }

private:
    void OnMessage(const std::string& text) {
        Json::Value message;
        Json::CharReaderBuilder reader;
        std::string error;
        std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
        if (!parser->parse(text.data(), text.data() + text.size(), &message, &error) || !message.isObject()) {
            Tell("got\t" + Compact(Json::Value(text)));
            return;
        }
        const std::string type = message["type"].asString();
        if (type == "ExeCallbackList") {
            std::lock_guard<std::mutex> lock(m_callbackMutex);
            ++m_callbacks;
            m_callbackArrived.notify_all();
        }
        // the figures' round trips leave no line each
        if (type != "ExeCallbackList" || !m_pinging) Tell("got\t" + Compact(message));
        if (type == "CreateView") {
            Json::Value handle(Json::objectValue);
            handle["type"] = "WindowHandle";
            handle["serviceId"] = message["serviceId"];
            handle["value"] = ++m_windows + 1000;
            Send(Compact(handle));
        }
    }

    std::unique_ptr<win32::PipeStream> m_fromClient, m_toClient;
    std::mutex m_writeMutex;
    int m_windows = 0;
    std::mutex m_callbackMutex;
    std::condition_variable m_callbackArrived;
    std::atomic<bool> m_pinging{false};
    long m_callbacks = 0;
};

std::vector<long long> Echo(int count, const std::string& path, const std::string& json) {
    std::vector<long long> ns;
    const int fd = ConnectUnix(path);
    if (fd < 0) return ns;
    const std::string frame = EncodePipeFrame(json);
    std::string back(frame.size(), '\0');
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) break;
        std::size_t got = 0;
        while (got < back.size()) {
            ssize_t n = ::read(fd, back.data() + got, back.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < back.size()) break;
        ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    }
    ::close(fd);
    return ns;
}

}  // namespace

int main(int argc, char** argv) {
    long clientPid = 0;
    std::string hello = "hello\t" + std::to_string(::getpid());
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        hello += "\t" + argument;
        if (argument.rfind("/pid=", 0) == 0) clientPid = std::strtol(argument.c_str() + 5, nullptr, 10);
    }
    if (clientPid <= 0) return 2;

    const char* driverPath = std::getenv("KX_FAKE_HOST_DRIVER");
    std::unique_ptr<LineReader> commands;
    if (driverPath && *driverPath) {
        g_driver = ConnectUnix(driverPath);
        if (g_driver < 0) return 4;
        commands = std::make_unique<LineReader>(g_driver);
        Tell(hello);
        std::string line;
        do {
            if (!commands->Next(line)) return 0;
        } while (line != "connect");
    }

    const std::u16string pipe = encoding::Utf8ToUtf16("QRNBrowserPipe" + std::to_string(clientPid));
    std::unique_ptr<win32::PipeStream> fromClient = win32::ConnectPipe(pipe);
    std::unique_ptr<win32::PipeStream> toClient = fromClient ? win32::ConnectPipe(pipe + u"_1") : nullptr;
    if (!fromClient || !toClient) {
        Tell("connect-failed\t" + std::to_string(errno));
        return 3;
    }
    Host host(std::move(fromClient), std::move(toClient));
    Tell("connected");
    std::thread reader([&host] { host.ReadClient(); });
    reader.detach();

    if (!commands) {
        for (;;) ::pause();  // until the client closes its pipe
    }
    std::string line;
    while (commands->Next(line)) {
        const std::vector<std::string> f = Fields(line, 4);
        if (f[0] == "send" && f.size() >= 2) {
            host.Send(line.substr(5));
        } else if (f[0] == "raw" && f.size() >= 2) {
            host.Raw(FromHex(f[1]));
        } else if (f[0] == "ping" && f.size() >= 3) {
            Tell(Durations("rtt", host.Ping(std::atoi(f[1].c_str()), line.substr(line.find('\t', 5) + 1))));
        } else if (f[0] == "echo" && f.size() >= 4) {
            Tell(Durations("echo-rtt", Echo(std::atoi(f[1].c_str()), f[2], f[3])));
        } else if (f[0] == "exit") {
            std::_Exit(f.size() >= 2 ? std::atoi(f[1].c_str()) : 0);
        }
    }
    std::_Exit(0);  // the driver is gone
}
