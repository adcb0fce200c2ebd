#pragma once
// The driver of kx_fake_browser_host (FakeBrowserHost.cpp): while it lives, every host the client starts
// reports to it (KX_FAKE_HOST_DRIVER names its socket) and is told to connect at once, unless the driver
// holds new hosts back. It keeps each host's process id, arguments, state and the messages it received;
// each thing that arrives wakes the user-interface thread that made the driver, so tests wait with
// win32::RunLoopUntil while the client's window handles what the host sends.
//
// Also links the host program as "Tessiv" beside the client's program (KESTRIX_HOME).
#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"
#include "tests/support/TempDir.h"

class FakeHostDriver {
public:
    struct Host {
        int fd = -1;
        long pid = 0;
        std::vector<std::string> arguments;
        bool connected = false, closed = false, gone = false;
        std::vector<Json::Value> got;
        std::vector<long long> rtt, echoRtt;
        bool rttDone = false, echoDone = false;
    };

    // `programDir`: where the client's program lies (KESTRIX_HOME).
    explicit FakeHostDriver(const std::filesystem::path& programDir) : m_uiThread(GetCurrentThreadId()) {
        std::filesystem::remove(programDir / "Tessiv");
        std::filesystem::create_symlink(KX_FAKE_BROWSER_HOST, programDir / "Tessiv");
        m_path = m_dir / "driver.sock";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 16);
        ::pipe2(m_wake, O_CLOEXEC);
        ::setenv("KX_FAKE_HOST_DRIVER", m_path.c_str(), 1);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeHostDriver() {
        ::unsetenv("KX_FAKE_HOST_DRIVER");
        char x = 0;
        (void)!::write(m_wake[1], &x, 1);
        m_thread.join();
        for (auto& host : m_hosts)
            if (host->fd >= 0) ::close(host->fd);  // a host still running ends with its driver
        ::close(m_listen);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
    FakeHostDriver(const FakeHostDriver&) = delete;
    FakeHostDriver& operator=(const FakeHostDriver&) = delete;

    // New hosts wait for Connect(index) instead of connecting at once.
    void Hold(bool hold) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = hold;
    }
    void Connect(std::size_t index) { Command(index, "connect"); }

    std::size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hosts.size();
    }
    // A copy of the host's record (index 0 is the first host started).
    Host At(std::size_t index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return index < m_hosts.size() ? *m_hosts[index] : Host();
    }
    // The messages the host received so far (without the "ExeCallbackList" replies of a ping).
    std::vector<Json::Value> Got(std::size_t index) { return At(index).got; }
    // How many messages the host received so far (without copying them).
    std::size_t GotCount(std::size_t index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return index < m_hosts.size() ? m_hosts[index]->got.size() : 0;
    }
    // The "type"s of Got, in order.
    std::vector<std::string> Types(std::size_t index) {
        std::vector<std::string> types;
        for (const Json::Value& m : Got(index)) types.push_back(m["type"].asString());
        return types;
    }

    void Send(std::size_t index, const Json::Value& message) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        writer["emitUTF8"] = true;
        Command(index, "send\t" + Json::writeString(writer, message));
    }
    void Raw(std::size_t index, const std::string& bytes) {
        std::string hex;
        char two[3];
        for (unsigned char c : bytes) {
            std::snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        Command(index, "raw\t" + hex);
    }
    void Command(std::size_t index, const std::string& line) {
        int fd = At(index).fd;
        const std::string text = line + "\n";
        if (fd >= 0) (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    // SIGKILL to the host process (a process the client started for this test).
    void Kill(std::size_t index) {
        const long pid = At(index).pid;
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

private:
    void Serve() {
        for (;;) {
            std::vector<pollfd> fds = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
            std::vector<Host*> order;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (auto& host : m_hosts)
                    if (host->fd >= 0 && !host->gone) {
                        fds.push_back({host->fd, POLLIN, 0});
                        order.push_back(host.get());
                    }
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_hosts.push_back(std::make_unique<Host>());
                    m_hosts.back()->fd = fd;
                    m_buffers.emplace_back();
                }
            }
            for (std::size_t i = 0; i < order.size(); ++i)
                if (fds[i + 2].revents) Read(*order[i]);
        }
    }

    void Read(Host& host) {
        char chunk[65536];
        ssize_t n = ::read(host.fd, chunk, sizeof chunk);
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t index = 0;
        while (m_hosts[index].get() != &host) ++index;
        if (n <= 0) {
            host.gone = true;
            ::close(host.fd);  // nothing more from this host; commands to it are dropped
            host.fd = -1;
        } else {
            std::string& buffer = m_buffers[index];
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
                OnLine(host, buffer.substr(0, end));
                buffer.erase(0, end + 1);
            }
        }
        PostThreadMessageW(m_uiThread, WM_NULL, 0, 0);
    }

    // Under the lock.
    void OnLine(Host& host, const std::string& line) {
        std::vector<std::string> fields;
        for (std::size_t at = 0;;) {
            std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        const std::string& what = fields[0];
        if (what == "hello" && fields.size() >= 2) {
            host.pid = std::atol(fields[1].c_str());
            host.arguments.assign(fields.begin() + 2, fields.end());
            if (!m_hold) (void)!::send(host.fd, "connect\n", 8, MSG_NOSIGNAL);
        } else if (what == "connected") {
            host.connected = true;
        } else if (what == "closed") {
            host.closed = true;
        } else if (what == "got") {
            Json::Value message;
            Json::CharReaderBuilder reader;
            std::string error;
            const std::string text = line.substr(4);
            std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
            parser->parse(text.data(), text.data() + text.size(), &message, &error);
            host.got.push_back(message);
        } else if (what == "rtt" || what == "echo-rtt") {
            auto& into = what == "rtt" ? host.rtt : host.echoRtt;
            for (std::size_t i = 1; i < fields.size(); ++i) into.push_back(std::atoll(fields[i].c_str()));
            (what == "rtt" ? host.rttDone : host.echoDone) = true;
        }
    }

    DWORD m_uiThread;
    TempDir m_dir;
    std::string m_path;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    bool m_hold = false;
    std::vector<std::unique_ptr<Host>> m_hosts;
    std::vector<std::string> m_buffers;
};
