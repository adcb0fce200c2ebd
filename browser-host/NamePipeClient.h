#pragma once
// Tessiv's end of the two pipes of its client (docs/browser-host-pipes.md): "QRNBrowserPipe<pid>" carries
// the client's messages here, "QRNBrowserPipe<pid>_1" Tessiv's to the client, <pid> being the client's
// process id. A reader thread connects to the first (retried for up to 10 s), takes it only when its
// listener is that process, reassembles the frames (a message over "Limits.PipeMessageMaxBytes" is
// skipped and logged) and posts each message to the receiver window as (registered message, buffer, byte
// count); the receiver owns the buffer and frees it with FreeBuffer. Messages read before a receiver is
// set wait for it, in order. A writer thread connects to the second the same way and writes the queued
// messages, one frame each, in push order.
//
// When the link ends (the client closed its pipe, a pipe could not be had within 10 s, or its listener
// was another process) the receiver gets the end message with the End as wParam, once. One link per
// process (Instance); Start and Stop on the user-interface thread, PushMessage from any thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Win32Types.h"

namespace win32 {
class PipeStop;
class PipeStream;
}  // namespace win32

namespace tessiv {

class NamePipeClient {
public:
    enum End : int { kNone = 0, kClientClosed = 1, kConnectFailed = 2, kPeerRefused = 3 };
    // How long each pipe is tried for.
    static constexpr int kConnectTimeoutMs = 10000;

    static NamePipeClient& Instance();

    // Starts both threads for the client `processId`; false when they run already.
    bool Start(DWORD processId);
    // Ends and joins both threads; what is still queued is not written. Nothing once stopped.
    void Stop();
    // Any thread: queues one whole message; true.
    bool PushMessage(const char* data, std::size_t length);
    // The oldest queued message; false when none waits.
    bool PopMessage(std::string& out);
    std::size_t Queued();

    // Where messages go (the manager's window): `message` carries each message, `endMessage` the end.
    // What arrived before is posted now, in order.
    void SetReceiver(HWND window, UINT message, UINT endMessage);
    static void FreeBuffer(WPARAM buffer);

    bool Running() const { return m_running.load(); }
    // Messages read that wait for a receiver.
    std::size_t WaitingForReceiver();

    ~NamePipeClient();

private:
    NamePipeClient() = default;
    void ReadPipeThread(DWORD processId, const win32::PipeStop* stop, std::size_t maxMessageBytes);
    void WritePipeThread(DWORD processId, const win32::PipeStop* stop);
    // The pipe of the client `processId`, connected and checked; null (and the link ended) otherwise.
    std::unique_ptr<win32::PipeStream> Connect(const std::u16string& name, DWORD processId, const win32::PipeStop* stop);
    void Deliver(std::string&& text);
    void Finish(End end);

    std::atomic<bool> m_running{false};
    std::unique_ptr<win32::PipeStop> m_stop;
    std::thread m_reader, m_writer;

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<std::string> m_queue;

    // The receiver, what waits for it, and the end once it came; under m_receiverMutex.
    std::mutex m_receiverMutex;
    HWND m_receiver = nullptr;
    UINT m_message = 0, m_endMessage = 0;
    std::vector<std::string> m_waiting;
    End m_end = kNone;
};

}  // namespace tessiv
