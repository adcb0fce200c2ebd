/*
 * A capture backend whose sound comes from the test. Feed puts bytes into a queue, and the one
 * open stream's Read takes them out on the reader's thread. Source and stream share all state
 * under the source's mutex, and a single condition variable announces every change the waits
 * depend on. The source must outlive its stream, which refers back to it.
 */
#include "platform/audio/testing/FakeCaptureSource.h"

#include <algorithm>
#include <chrono>

namespace audio::testing {

class FakeCaptureSource::Stream : public ICaptureStream {
public:
    explicit Stream(FakeCaptureSource& source) : m_source(source) {}
    // Frees the place for another Open, drops unread bytes, and wakes WaitConsumed, which counts a
    // closed stream as consumed.
    ~Stream() override {
        std::lock_guard<std::mutex> lock(m_source.m_mutex);
        m_source.m_stream = nullptr;
        m_source.m_pending.clear();
        m_source.m_changed.notify_all();
    }

    int Read(void* buffer, int size) override {
        std::unique_lock<std::mutex> lock(m_source.m_mutex);
        // If bytes are already there, the wait does not release the lock, so no other thread sees
        // this flag set.
        m_source.m_readerWaiting = true;
        m_source.m_changed.notify_all();
        m_source.m_changed.wait(lock, [&] { return !m_source.m_pending.empty() || m_source.m_interrupted; });
        m_source.m_readerWaiting = false;
        // An interruption goes before pending bytes, which stay for the next Read.
        if (m_source.m_interrupted) {
            m_source.m_interrupted = false;
            return 0;
        }
        // After 5000 fed bytes, a Read of 4096 returns 4096 and the next one 904.
        int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), m_source.m_pending.size()));
        std::copy_n(m_source.m_pending.begin(), n, static_cast<char*>(buffer));
        m_source.m_pending.erase(m_source.m_pending.begin(), m_source.m_pending.begin() + n);
        return n;
    }

    void Interrupt() override {
        std::lock_guard<std::mutex> lock(m_source.m_mutex);
        m_source.m_interrupted = true;
        m_source.m_changed.notify_all();
    }

private:
    FakeCaptureSource& m_source;
};

FakeCaptureSource::FakeCaptureSource() { SetCaptureBackendForTesting(this); }
// Puts the system's backend back, not a double that was set before this one.
FakeCaptureSource::~FakeCaptureSource() { SetCaptureBackendForTesting(nullptr); }

void FakeCaptureSource::SetDeviceCount(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices = count;
}

void FakeCaptureSource::SetOpenFails(bool fails) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openFails = fails;
}

bool FakeCaptureSource::Feed(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stream) return false;
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    m_changed.notify_all();
    return true;
}

bool FakeCaptureSource::WaitConsumed(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // An empty queue alone is not enough: the reader may still be passing on the last bytes. Only
    // its return to Read shows that it is through with them.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_pending.empty() && (m_readerWaiting || !m_stream); });
}

bool FakeCaptureSource::StreamOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stream != nullptr;
}

int FakeCaptureSource::OpenCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opened;
}

PcmFormat FakeCaptureSource::LastFormat() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_format;
}

int FakeCaptureSource::DeviceCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices;
}

std::unique_ptr<ICaptureStream> FakeCaptureSource::Open(const PcmFormat& format) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // One stream at a time: a second Open fails until the first stream is destroyed.
    if (m_openFails || m_devices <= 0 || m_stream) return nullptr;
    ++m_opened;
    m_format = format;
    // An interruption meant for an earlier stream must not end the first Read of this one.
    m_interrupted = false;
    auto stream = std::make_unique<Stream>(*this);
    m_stream = stream.get();
    return stream;
}

}  // namespace audio::testing
