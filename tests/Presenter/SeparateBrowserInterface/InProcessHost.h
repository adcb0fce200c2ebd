#pragma once
// The test process playing the browser host over the client's real pipes: the link takes this process's
// own id as its host's, and both pipes are connected from here. Next() reads what the client wrote.
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "Presenter/SeparateBrowserInterface/NamePipeServer.h"
#include "base/Format.h"
#include "base/PipeFrames.h"
#include "platform/win32/NamedPipe.h"
#include "platform/win32/Thread.h"

class InProcessHost {
public:
    InProcessHost() {
        CNamePipeServer& link = CNamePipeServer::Instance();
        link.CreateServerNamePipe();
        link.ExpectPeer();
        link.SetPeer(GetCurrentProcessId());
        const std::u16string name = FormatW(u"QRNBrowserPipe%d", static_cast<int>(GetCurrentProcessId()));
        m_fromClient = Connect(win32::PipePath(name));
        m_toClient = Connect(win32::PipePath(name + u"_1"));
    }
    // Takes what the client still has to write, so that the next host of the process starts afresh.
    ~InProcessHost() {
        const std::string marker = "{\"type\":\"end of test\",\"serviceId\":\"\"}";
        CNamePipeServer::Instance().PushMessage(marker.data(), marker.size());
        for (std::string raw; Connected() && !Next(&raw).isNull() && raw != marker;) {
        }
        CNamePipeServer::Instance().Stop();
        if (m_fromClient >= 0) ::close(m_fromClient);
        if (m_toClient >= 0) ::close(m_toClient);
    }
    InProcessHost(const InProcessHost&) = delete;
    InProcessHost& operator=(const InProcessHost&) = delete;

    bool Connected() const { return m_fromClient >= 0 && m_toClient >= 0; }

    // The next message the client wrote (its text in `raw`), waiting up to 5 s; a null value when none came.
    Json::Value Next(std::string* raw = nullptr) {
        while (m_texts.empty()) {
            pollfd p = {m_fromClient, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return Json::Value();
            char chunk[65536];
            ssize_t n = ::read(m_fromClient, chunk, sizeof chunk);
            if (n <= 0) return Json::Value();
            m_frames.Feed(chunk, static_cast<std::size_t>(n), [&](std::string&& t) { m_texts.push_back(std::move(t)); },
                          [](std::uint32_t) {});
        }
        const std::string text = std::move(m_texts.front());
        m_texts.pop_front();
        if (raw) *raw = text;
        Json::Value message;
        Json::CharReaderBuilder reader;
        std::string error;
        std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
        parser->parse(text.data(), text.data() + text.size(), &message, &error);
        return message;
    }

    // Bytes to the client as they stand.
    void Raw(const std::string& bytes) { (void)!::send(m_toClient, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

private:
    static int Connect(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    int m_fromClient = -1, m_toClient = -1;
    PipeFrameReader m_frames{std::size_t{64} << 20};
    std::deque<std::string> m_texts;
};
