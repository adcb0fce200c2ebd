/*
 * Runs the client's end of two named pipes to the browser host, one per direction, each served by
 * its own thread for a single connection. The reader cuts the byte stream into messages and posts
 * each as a heap copy to the receiver window; the writer takes messages from a queue that survives
 * a restart. Both admit only the process named through SetPeer. CreateServerNamePipe ends the
 * previous run before it starts the next, and Stop wakes both threads wherever they wait and joins
 * them.
 */
#include "Presenter/SeparateBrowserInterface/NamePipeServer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Format.h"
#include "base/InputLimits.h"
#include "base/Logger.h"
#include "base/PipeFrames.h"
#include "platform/win32/NamedPipe.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

namespace {

const char* const kNamePipeServerTag = "lamda thread";
// Only compared with 0: any other value would mean running just as well.
constexpr int kPipeRunningValue = 50;
constexpr std::size_t kPipeReadChunk = 64 * 1024;

// The process id keeps clients running side by side apart: process 1234 writes to
// QRNBrowserPipe1234 and reads from QRNBrowserPipe1234_1.
std::u16string HostPipeName(bool fromHost) {
    return FormatW(fromHost ? u"QRNBrowserPipe%d_1" : u"QRNBrowserPipe%d", static_cast<int>(GetCurrentProcessId()));
}

void FreeDroppedBuffer(const MSG& msg) { CNamePipeServer::FreeBuffer(msg.wParam); }

void LogRefusedPipePeer(const win32::PipePeer& peer) {
    KLOG_ERROR(kNamePipeServerTag, u"refused a pipe connection of process %u (user %u): not the browser host started",
               peer.processId, peer.userId);
}

}  // namespace

CNamePipeServer& CNamePipeServer::Instance() {
    static CNamePipeServer link;
    return link;
}

CNamePipeServer::CNamePipeServer() = default;

CNamePipeServer::~CNamePipeServer() { Stop(); }

int CNamePipeServer::CreateServerNamePipe() {
    // The old threads hold a raw pointer to the old stop object, so they must be joined before
    // m_stop is replaced.
    Stop();
    m_stop = std::make_unique<win32::PipeStop>();
    std::unique_ptr<win32::PipeListener> toHost = win32::PipeListener::Create(HostPipeName(false));
    // Read at once, because creating the second pipe can overwrite the thread's last error.
    const DWORD toHostError = GetLastError();
    std::unique_ptr<win32::PipeListener> fromHost = win32::PipeListener::Create(HostPipeName(true));
    const DWORD fromHostError = GetLastError();
    // Must be set before the threads start: AcceptPeer and both loops take 0 as the order to end.
    m_running.exchange(kPipeRunningValue);

    int result = 1;
    const win32::PipeStop* stop = m_stop.get();
    if (fromHost) {
        const std::size_t max = GetInputLimits().pipeMessageMaxBytes;
        m_reader = StartThread([this, listener = std::move(fromHost), stop, max]() mutable {
            ReadPipeThread(std::move(listener), stop, max);
        });
    } else {
        // Logged once until a connection succeeds and clears the flag, so repeated restarts do not
        // fill the log. The other pipe is still started, although the result is 0.
        if (!m_readFailing.exchange(true)) {
            KLOG_ERROR(kNamePipeServerTag, u"Create read pipe fail:err:%d", static_cast<int>(fromHostError));
            KLOG_ERROR(kNamePipeServerTag, u"close handle");
        }
        result = 0;
    }
    if (toHost) {
        m_writer = StartThread([this, listener = std::move(toHost), stop]() mutable {
            WritePipeThread(std::move(listener), stop);
        });
    } else {
        if (!m_writeFailing.exchange(true))
            KLOG_ERROR(kNamePipeServerTag, u"Create write pipe fail,err:%d", static_cast<int>(toHostError));
        result = 0;
    }
    return result;
}

void CNamePipeServer::Stop() {
    m_running.exchange(0);
    if (m_stop) m_stop->Signal();
    {
        // The empty locked section is needed: a waiter that has tested its condition but not yet
        // gone to sleep still holds the mutex. Taking it after m_running became 0 means the waiter
        // either sees the 0 or is already asleep when the notification comes.
        std::lock_guard<std::mutex> lock(m_queueMutex);
    }
    m_queueChanged.notify_all();
    {
        std::lock_guard<std::mutex> lock(m_peerMutex);
    }
    m_peerChanged.notify_all();
    // The joinable tests let Stop run repeatedly or before any start. It must not be called on the
    // reader or writer thread, which cannot join itself.
    if (m_reader.joinable()) m_reader.join();
    if (m_writer.joinable()) m_writer.join();
}

int CNamePipeServer::PushMessage(const char* data, std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // The bytes are copied, and accepted even while no host is connected; they then wait for
        // the next writer.
        m_queue.emplace_back(data, size);
    }
    m_queueChanged.notify_one();
    return 1;
}

// The caller holds m_queueMutex; this method does not lock.
bool CNamePipeServer::PopMessage(std::string& message) {
    if (m_queue.empty()) return false;
    message = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

std::size_t CNamePipeServer::Queued() {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_queue.size();
}

// Meant to precede the host's start: a connection that arrives before SetPeer then waits in
// AcceptPeer instead of being refused.
void CNamePipeServer::ExpectPeer() {
    std::lock_guard<std::mutex> lock(m_peerMutex);
    m_peerState = PeerState::Expected;
    m_peer = 0;
}

void CNamePipeServer::SetPeer(DWORD processId) {
    {
        std::lock_guard<std::mutex> lock(m_peerMutex);
        // Process id 0 withdraws the expectation, so a waiting connection is refused.
        m_peerState = processId ? PeerState::Known : PeerState::None;
        m_peer = processId;
    }
    m_peerChanged.notify_all();
}

bool CNamePipeServer::AcceptPeer(DWORD processId) {
    std::unique_lock<std::mutex> lock(m_peerMutex);
    // Waits only in the Expected state. With 4321 known, process 4321 is accepted and 777 refused
    // at once; a stop refuses everyone.
    m_peerChanged.wait(lock, [&] { return m_peerState != PeerState::Expected || m_running.load() == 0; });
    return m_running.load() != 0 && m_peerState == PeerState::Known && processId == m_peer;
}

void CNamePipeServer::SetReceiver(HWND window, UINT message) {
    if (message) win32::SetDroppedMessageHandler(message, &FreeDroppedBuffer);
    // Stored before the window, while Post loads the window first: a Post that sees the new window
    // also sees its message number.
    m_message.store(message);
    m_receiver.store(window);
}

void CNamePipeServer::FreeBuffer(WPARAM buffer) { std::free(reinterpret_cast<void*>(buffer)); }

void CNamePipeServer::Post(const std::string& text) {
    if (text.empty()) return;
    const HWND receiver = m_receiver.load();
    const UINT message = m_message.load();
    void* buffer = std::malloc(text.size());
    if (!buffer) return;
    std::memcpy(buffer, text.data(), text.size());
    // A successful post hands the buffer to the message, whose receiver must release it with
    // FreeBuffer; otherwise it is freed here. The text has no terminating zero, so the length in
    // lParam is its only bound.
    if (!receiver || !message ||
        !PostMessageW(receiver, message, reinterpret_cast<WPARAM>(buffer), static_cast<LPARAM>(text.size())))
        std::free(buffer);
}

void CNamePipeServer::ReadPipeThread(std::unique_ptr<win32::PipeListener> listener, const win32::PipeStop* stop,
                                     std::size_t maxMessageBytes) {
    std::unique_ptr<win32::PipeStream> stream =
        listener->Accept(*stop, [this](const win32::PipePeer& peer) { return AcceptPeer(peer.processId); }, LogRefusedPipePeer);
    listener.reset();
    if (!stream) {
        // Stopped while waiting (the next restart, while no host runs) is no failure.
        if (m_running.load() && !m_readFailing.exchange(true)) {
            KLOG_ERROR(kNamePipeServerTag, u"Create read pipe fail:err:%d", static_cast<int>(GetLastError()));
            KLOG_ERROR(kNamePipeServerTag, u"close handle");
        }
        return;
    }
    m_readFailing.store(false);
    PipeFrameReader frames(maxMessageBytes);
    std::vector<char> chunk(kPipeReadChunk);
    while (m_running.load()) {
        const long n = stream->Read(chunk.data(), chunk.size(), stop);
        if (n <= 0) break;  // the host ended, or the restart
        frames.Feed(
            chunk.data(), static_cast<std::size_t>(n), [this](std::string&& text) { Post(text); },
            [maxMessageBytes](std::uint32_t length) {
                KLOG_ERROR(kNamePipeServerTag, u"dropped a message of %u bytes from the browser host (at most %u)", length,
                           static_cast<unsigned>(maxMessageBytes));
            });
    }
    KLOG_ERROR(kNamePipeServerTag, u"close handle");  // once per connection
}

void CNamePipeServer::WritePipeThread(std::unique_ptr<win32::PipeListener> listener, const win32::PipeStop* stop) {
    std::unique_ptr<win32::PipeStream> stream =
        listener->Accept(*stop, [this](const win32::PipePeer& peer) { return AcceptPeer(peer.processId); }, LogRefusedPipePeer);
    listener.reset();
    if (!stream) {
        if (m_running.load() && !m_writeFailing.exchange(true))
            KLOG_ERROR(kNamePipeServerTag, u"Create write pipe fail,err:%d", static_cast<int>(GetLastError()));
        return;
    }
    m_writeFailing.store(false);
    bool failureLogged = false;
    std::string message;
    while (m_running.load()) {
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            m_queueChanged.wait(lock, [&] { return !m_queue.empty() || m_running.load() == 0; });
            // The stop is tested before popping, so messages still queued stay for the next
            // connection.
            if (m_running.load() == 0 || !PopMessage(message)) break;
        }
        // Encoding and writing happen outside the lock, so PushMessage never waits for a slow
        // host.
        const std::string frame = EncodePipeFrame(message);
        if (stream->Write(frame.data(), frame.size(), stop)) continue;
        if (m_running.load() == 0) {
            // stopped while the host was not reading: the message goes to the next host whole
            std::lock_guard<std::mutex> lock(m_queueMutex);
            // At the front, to keep the order: with A in flight and B, C queued, the next host
            // gets A, B, C.
            m_queue.push_front(std::move(message));
            break;
        }
        // A failed write does not end the loop: later messages are still taken and tried, with one
        // log line per connection.
        if (!failureLogged) {
            KLOG_ERROR(kNamePipeServerTag, u"writing to the browser host failed (err:%d); its messages are lost",
                       static_cast<int>(GetLastError()));
            failureLogged = true;
        }
    }
}
