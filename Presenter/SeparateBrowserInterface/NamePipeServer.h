#pragma once
// The client's side of the two pipes to the browser host (docs/browser-host-pipes.md): "QRNBrowserPipe<pid>"
// carries the client's messages to the host, "QRNBrowserPipe<pid>_1" the host's to the client, <pid> being
// this process's id. The client listens on both; only the host process it started (same user, that process
// id) is taken, one connection per pipe. A write thread drains the queue of outgoing messages once the host
// is connected; a read thread reassembles the host's frames and posts each message to the receiver window
// as (registered message, buffer, byte count). The receiver owns the buffer and frees it with FreeBuffer.
//
// One link per process (Instance). The restart and the peer are set on the user-interface thread; messages
// may be pushed from any thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win32/Win32Types.h"

namespace win32 {
class PipeListener;
class PipeStop;
}  // namespace win32

class CNamePipeServer {
public:
    static CNamePipeServer& Instance();

    // Ends the running threads (also one still waiting for its host) and joins them, makes both pipes
    // anew, then starts the read and the write thread. Until SetPeer names the host, a connection waits
    // for that decision (ExpectPeer). 1; 0 when a pipe could not be made (logged; its thread is not
    // started).
    int CreateServerNamePipe();
    // Any thread: queues one whole message text; it is written once a host is connected, in push order.
    int PushMessage(const char* data, std::size_t size);

    // The host about to be started: connections wait for SetPeer. SetPeer(pid) takes that process only;
    // SetPeer(0) (no host could be started) refuses everyone until the next ExpectPeer.
    void ExpectPeer();
    void SetPeer(DWORD processId);

    // Where received messages go (the main window and its registered message "namepipe data comming").
    // A buffer posted to a window that is gone by then is freed.
    void SetReceiver(HWND window, UINT message);
    static void FreeBuffer(WPARAM buffer);

    // Ends and joins both threads (the main window's destruction); what is queued stays.
    void Stop();
    // The running flag: 50 from a restart until Stop, else 0.
    int Running() const { return m_running.load(); }
    // Messages waiting to be written.
    std::size_t Queued();

    ~CNamePipeServer();

private:
    CNamePipeServer();
    bool PopMessage(std::string& message);
    bool AcceptPeer(DWORD processId);
    void ReadPipeThread(std::unique_ptr<win32::PipeListener> listener, const win32::PipeStop* stop,
                        std::size_t maxMessageBytes);
    void WritePipeThread(std::unique_ptr<win32::PipeListener> listener, const win32::PipeStop* stop);
    void Post(const std::string& text);

    std::atomic<int> m_running{0};
    std::unique_ptr<win32::PipeStop> m_stop;
    std::thread m_reader, m_writer;

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<std::string> m_queue;

    std::mutex m_peerMutex;
    std::condition_variable m_peerChanged;
    enum class PeerState { None, Expected, Known } m_peerState = PeerState::None;
    DWORD m_peer = 0;

    // A pipe that cannot be made or connected is logged once, not at each restart (every second while no
    // host runs); a connection ends the failure.
    std::atomic<bool> m_readFailing{false}, m_writeFailing{false};

    std::atomic<HWND> m_receiver{nullptr};
    std::atomic<UINT> m_message{0};
};
