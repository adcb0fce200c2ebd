/*
 * Moves messages between the client's two pipes and the user-interface thread, with one thread per
 * pipe. The reader passes what it receives to Deliver, which posts each message to the receiver
 * window in a buffer of its own, or keeps it until SetReceiver names a window. Outgoing texts go
 * through a locked queue that PushMessage fills and the writer empties. Either thread can report
 * the link's end through Finish, which keeps the first reason. Stop joins both threads before it
 * resets the link's end, so that Start can run again.
 */
#include "browser-host/NamePipeClient.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/Format.h"
#include "base/InputLimits.h"
#include "base/Logger.h"
#include "base/PipeFrames.h"
#include "platform/win32/NamedPipe.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

namespace tessiv {
namespace {

const char* const kPipeTag = "NamePipeClient";
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kConnectRetryMs = 100;

// A message that is dropped reaches no receiver that could free its buffer, so it is freed here.
void FreeDroppedBuffer(const MSG& msg) { NamePipeClient::FreeBuffer(msg.wParam); }

}  // namespace

NamePipeClient& NamePipeClient::Instance() {
    static NamePipeClient link;
    return link;
}

NamePipeClient::~NamePipeClient() { Stop(); }

bool NamePipeClient::Start(DWORD processId) {
    // Test and set are one step, so a second Start leaves before it assigns to a thread that is
    // still joinable, which would end the process.
    if (m_running.exchange(true)) return false;
    m_stop = std::make_unique<win32::PipeStop>();
    // The threads keep this raw pointer; it stays valid because Stop joins them before another
    // Start can replace m_stop.
    const win32::PipeStop* stop = m_stop.get();
    const std::size_t max = GetInputLimits().pipeMessageMaxBytes;
    m_reader = StartThread([this, processId, stop, max] { ReadPipeThread(processId, stop, max); });
    m_writer = StartThread([this, processId, stop] { WritePipeThread(processId, stop); });
    return true;
}

void NamePipeClient::Stop() {
    if (!m_running.exchange(false)) return;
    m_stop->Signal();
    {
        // m_running was cleared outside this mutex. Taking it once means the writer has either not
        // yet tested its condition or is already waiting, so the notification cannot fall between
        // the two and leave the join below hanging.
        std::lock_guard<std::mutex> lock(m_queueMutex);
    }
    m_queueChanged.notify_all();
    // The joins come before m_receiverMutex is taken: Deliver and Finish run under it on these
    // threads, and joining while holding it could deadlock.
    if (m_reader.joinable()) m_reader.join();
    if (m_writer.joinable()) m_writer.join();
    // a later start is a new link
    std::lock_guard<std::mutex> lock(m_receiverMutex);
    // If the old reason stayed, Finish would return early and the next link could not report its
    // end. The receiver and its message numbers are kept.
    m_end = kNone;
    m_waiting.clear();
}

bool NamePipeClient::PushMessage(const char* data, std::size_t length) {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.emplace_back(data, length);
    }
    m_queueChanged.notify_one();
    return true;
}

// Takes from the same queue as the writer thread, so a message popped here is not written to the
// pipe.
bool NamePipeClient::PopMessage(std::string& out) {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (m_queue.empty()) return false;
    out = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

std::size_t NamePipeClient::Queued() {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_queue.size();
}

std::size_t NamePipeClient::WaitingForReceiver() {
    std::lock_guard<std::mutex> lock(m_receiverMutex);
    return m_waiting.size();
}

void NamePipeClient::FreeBuffer(WPARAM buffer) { std::free(reinterpret_cast<void*>(buffer)); }

void NamePipeClient::SetReceiver(HWND window, UINT message, UINT endMessage) {
    if (message) win32::SetDroppedMessageHandler(message, &FreeDroppedBuffer);
    std::vector<std::string> waiting;
    std::lock_guard<std::mutex> lock(m_receiverMutex);
    m_receiver = window;
    m_message = message;
    m_endMessage = endMessage;
    // Deliver may append to m_waiting, so the loop must run over a separate list. With a null
    // window the texts go back to m_waiting in their old order.
    waiting.swap(m_waiting);
    // posted under the lock: a message the reader delivers meanwhile comes after these
    for (std::string& text : waiting) Deliver(std::move(text));
    // An end that came before the window was known is posted now, after the messages that preceded
    // it.
    if (m_end != kNone && m_receiver) PostMessageW(m_receiver, m_endMessage, static_cast<WPARAM>(m_end), 0);
}

// Under m_receiverMutex.
void NamePipeClient::Deliver(std::string&& text) {
    if (!m_receiver || !m_message) {
        m_waiting.push_back(std::move(text));
        return;
    }
    // malloc(0) may return null, which would pass for a failure and lose an empty message. One
    // byte is allocated instead, while the posted length stays 0.
    void* buffer = std::malloc(text.empty() ? 1 : text.size());
    if (!buffer) return;
    std::memcpy(buffer, text.data(), text.size());
    // A successful post hands the buffer to the receiver; after a failed one it still belongs to
    // this method and is freed.
    if (!PostMessageW(m_receiver, m_message, reinterpret_cast<WPARAM>(buffer), static_cast<LPARAM>(text.size())))
        std::free(buffer);
}

void NamePipeClient::Finish(End end) {
    std::lock_guard<std::mutex> lock(m_receiverMutex);
    if (m_end != kNone) return;
    // Recorded even without a receiver, so that SetReceiver can post it later.
    m_end = end;
    if (m_receiver && m_endMessage) PostMessageW(m_receiver, m_endMessage, static_cast<WPARAM>(end), 0);
}

std::unique_ptr<win32::PipeStream> NamePipeClient::Connect(const std::u16string& name, DWORD processId,
                                                           const win32::PipeStop* stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;) {
        if (std::unique_ptr<win32::PipeStream> stream = win32::ConnectPipe(name)) {
            const DWORD listener = stream->PeerProcessId();
            if (listener == processId) return stream;
            // whatever it would send could only be another program's scripts
            KLOG_ERROR(kPipeTag, u"refused the pipe %s: its listener is process %u, not the client %u", name, listener,
                       processId);
            Finish(kPeerRefused);
            return nullptr;
        }
        // Tested only after a failed attempt, so there is at least one try, and the last may start
        // slightly late: after a failure at 9.95 s the wait of 100 ms leads to one more at about
        // 10.05 s.
        if (std::chrono::steady_clock::now() >= deadline) {
            KLOG_ERROR(kPipeTag, u"the pipe %s could not be connected within %d ms (err:%d)", name, kConnectTimeoutMs,
                       static_cast<int>(GetLastError()));
            Finish(kConnectFailed);
            return nullptr;
        }
        // A stop asked for by this process is no end of the link to report, hence no Finish.
        if (stop->Wait(kConnectRetryMs)) return nullptr;
    }
}

void NamePipeClient::ReadPipeThread(DWORD processId, const win32::PipeStop* stop, std::size_t maxMessageBytes) {
    std::unique_ptr<win32::PipeStream> stream =
        Connect(FormatW(u"QRNBrowserPipe%u", static_cast<unsigned>(processId)), processId, stop);
    if (!stream) return;
    // Lives outside the loop because a message may be spread over several reads.
    PipeFrameReader frames(maxMessageBytes);
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        const long n = stream->Read(chunk.data(), chunk.size(), stop);
        if (n <= 0) {
            // A read also returns without data when Stop signals, and only the other case counts
            // as the client's end.
            if (!stop->Signalled()) Finish(kClientClosed);  // the client closed its end, or it is gone
            return;
        }
        frames.Feed(
            chunk.data(), static_cast<std::size_t>(n),
            [this](std::string&& text) {
                std::lock_guard<std::mutex> lock(m_receiverMutex);
                Deliver(std::move(text));
            },
            [maxMessageBytes](std::uint32_t length) {
                KLOG_ERROR(kPipeTag, u"skipped a message of %u bytes from the client (at most %u)", length,
                           static_cast<unsigned>(maxMessageBytes));
            });
    }
}

void NamePipeClient::WritePipeThread(DWORD processId, const win32::PipeStop* stop) {
    std::unique_ptr<win32::PipeStream> stream =
        Connect(FormatW(u"QRNBrowserPipe%u_1", static_cast<unsigned>(processId)), processId, stop);
    if (!stream) return;
    bool failureLogged = false;
    std::string message;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            m_queueChanged.wait(lock, [&] { return !m_queue.empty() || !m_running.load(); });
            // Tested before the queue is touched, so a stop abandons the remaining messages
            // instead of writing them first.
            if (!m_running.load()) return;
            // Moved out under the lock and written after it is released, so a slow pipe does not
            // block PushMessage.
            message = std::move(m_queue.front());
            m_queue.pop_front();
        }
        const std::string frame = EncodePipeFrame(message);
        // After a failure the loop goes on taking messages, which keeps the queue from growing,
        // but only the first failure is logged.
        if (stream->Write(frame.data(), frame.size(), stop) || stop->Signalled() || failureLogged) continue;
        KLOG_ERROR(kPipeTag, u"writing to the client failed (err:%d); its messages are lost",
                   static_cast<int>(GetLastError()));
        failureLogged = true;
    }
}

}  // namespace tessiv
