// The system's sound input through PulseAudio's simple interface (also served by PipeWire).
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>

#include "platform/audio/CaptureBackend.h"

namespace audio {
namespace {

constexpr const char* kClientName = "Kestrix";

// Every width other than 8 bits becomes signed 16-bit little-endian; 8-bit samples are unsigned,
// as in PCM wave data.
pa_sample_spec SpecOf(const PcmFormat& format) {
    pa_sample_spec spec;
    spec.format = format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec.rate = static_cast<uint32_t>(format.sampleRate);
    spec.channels = static_cast<uint8_t>(format.channels);
    return spec;
}

// The null arguments choose the default server, source, channel map and buffering. Returns null on
// failure; the error code is dropped.
pa_simple* Connect(const PcmFormat& format) {
    pa_sample_spec spec = SpecOf(format);
    int error = 0;
    return pa_simple_new(nullptr, kClientName, PA_STREAM_RECORD, nullptr, "voice message", &spec, nullptr,
                         nullptr, &error);
}

// Owns its connection and frees it when destroyed, so no Read may be running by then.
class PulseStream : public ICaptureStream {
public:
    PulseStream(pa_simple* connection, const PcmFormat& format)
        : m_connection(connection),
          // Read in pieces of 20 ms, so that an interruption is noticed soon.
          m_piece(std::max(1, format.sampleRate / 50) * format.channels * (format.bitsPerSample / 8)) {}
    ~PulseStream() override { pa_simple_free(m_connection); }

    int Read(void* buffer, int size) override {
        if (m_interrupted.exchange(false)) return 0;
        // The library call blocks until all n bytes are there, so n bounds the delay. At 8000 Hz,
        // mono, 16 bits: 8000 / 50 = 160 samples, 320 bytes.
        int n = std::min(size, m_piece);
        int error = 0;
        return pa_simple_read(m_connection, buffer, static_cast<size_t>(n), &error) < 0 ? -1 : n;
    }
    // Only sets a flag. A read already under way still delivers its piece; the next Read takes the
    // flag back and returns 0.
    void Interrupt() override { m_interrupted = true; }

private:
    pa_simple* m_connection;
    const int m_piece;
    std::atomic<bool> m_interrupted{false};
};

class PulseCaptureBackend : public ICaptureBackend {
public:
    // Without a sound server (a machine without sound) there is no device.
    int DeviceCount() override {
        // Each call opens a recording connection in the default format and drops it again, so the
        // answer is 0 or 1 and follows the server's present state.
        pa_simple* probe = Connect(PcmFormat{});
        if (!probe) return 0;
        pa_simple_free(probe);
        return 1;
    }
    std::unique_ptr<ICaptureStream> Open(const PcmFormat& format) override {
        pa_simple* connection = Connect(format);
        if (!connection) return nullptr;
        return std::make_unique<PulseStream>(connection, format);
    }
};

}  // namespace

std::unique_ptr<ICaptureBackend> CreatePulseCaptureBackend() { return std::make_unique<PulseCaptureBackend>(); }

}  // namespace audio
