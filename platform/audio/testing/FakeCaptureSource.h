#pragma once
// A sound input the test plays: it decides how many devices there are and whether opening fails, and
// feeds the bytes the open stream delivers. Feed and WaitConsumed let a test step a recording block by
// block: once WaitConsumed returns true, everything fed has been read and the reader is blocked for
// more, so every callback those bytes caused has run.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/CaptureBackend.h"

namespace audio::testing {

class FakeCaptureSource : public ICaptureBackend {
public:
    FakeCaptureSource();
    ~FakeCaptureSource() override;  // restores the system's backend

    void SetDeviceCount(int count);
    void SetOpenFails(bool fails);

    // False when no stream is open.
    bool Feed(const std::string& bytes);
    bool Feed(std::size_t count, char value = '\x01') { return Feed(std::string(count, value)); }
    // True once the fed bytes are all read and the reader waits for more (false after `timeoutMs`).
    bool WaitConsumed(int timeoutMs = 10000);
    bool StreamOpen() const;
    int OpenCount() const;
    PcmFormat LastFormat() const;

    int DeviceCount() override;
    std::unique_ptr<ICaptureStream> Open(const PcmFormat& format) override;

private:
    class Stream;
    friend class Stream;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_devices = 1;
    bool m_openFails = false;
    int m_opened = 0;
    PcmFormat m_format;
    Stream* m_stream = nullptr;  // the open one
    std::deque<char> m_pending;
    bool m_readerWaiting = false;
    bool m_interrupted = false;
};

}  // namespace audio::testing
