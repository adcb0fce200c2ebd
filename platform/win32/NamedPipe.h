#pragma once
// Named pipes between two processes of this user: one Unix stream socket per pipe name in the user's
// runtime folder "kestrix-pipes" (a 0700 folder of the user's own). The serving side listens and takes
// one connection, from a process of the same user that its check accepts by process id; every other
// connection is closed and reported. Waits (for a peer, for bytes, for room to write) end early when
// their PipeStop is signalled from another thread, so the threads that serve a pipe can always be ended
// and joined.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/win32/Win32Types.h"

namespace win32 {

// Once signalled (from any thread) it stays so, and every wait given it ends.
class PipeStop {
public:
    PipeStop();
    ~PipeStop();
    PipeStop(const PipeStop&) = delete;
    PipeStop& operator=(const PipeStop&) = delete;

    void Signal();
    bool Signalled() const;
    // Blocks until signalled.
    void Wait() const;
    // Blocks until signalled or `timeoutMs` passed; whether it was signalled.
    bool Wait(int timeoutMs) const;

private:
    friend class PipeStream;
    friend class PipeListener;
    int m_fd;
};

// One connected end. One thread may read while another writes.
class PipeStream {
public:
    explicit PipeStream(int fd) : m_fd(fd) {}
    ~PipeStream();
    PipeStream(const PipeStream&) = delete;
    PipeStream& operator=(const PipeStream&) = delete;

    // Waits for bytes: how many were read (at most `size`), 0 when the peer has closed its end, -1 on an
    // error or when `stop` was signalled.
    long Read(void* buffer, std::size_t size, const PipeStop* stop = nullptr);
    // Writes every byte; false when the peer is gone, on an error, or when `stop` was signalled first.
    bool Write(const void* data, std::size_t size, const PipeStop* stop = nullptr);
    // The process at the other end when it connected.
    DWORD PeerProcessId() const;

private:
    int m_fd;
};

struct PipePeer {
    DWORD processId = 0;
    DWORD userId = 0;
};

class PipeListener {
public:
    // Listens under `name` (a socket left by an ended process under that name is replaced); null, with
    // the last error set, when there is no runtime folder or no socket could be had.
    static std::unique_ptr<PipeListener> Create(const std::u16string& name);
    // Stops listening and removes the socket.
    ~PipeListener();
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    // Waits for a connection of one of this user's processes that `accept` takes (it may block until it
    // knows); connections of other users, or that `accept` refuses, are closed and handed to `refused`.
    // After the one it takes the socket stops listening. Null when `stop` was signalled or on an error.
    std::unique_ptr<PipeStream> Accept(const PipeStop& stop, const std::function<bool(const PipePeer&)>& accept,
                                       const std::function<void(const PipePeer&)>& refused);

private:
    PipeListener(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    void Close();

    int m_fd;
    std::string m_path;
};

// The connecting side: the pipe `name` of this user; null (last error set) when nobody listens there.
std::unique_ptr<PipeStream> ConnectPipe(const std::u16string& name);

// Where the socket of the pipe `name` lies; empty without a runtime folder.
std::string PipePath(const std::u16string& name);

}  // namespace win32
