#pragma once
// Where recorded sound comes from: the default sound input of the system (PulseAudio's default source),
// or a source a test puts in place. One stream per opened wave-input device.
#include <memory>

namespace audio {

struct PcmFormat {
    int sampleRate = 8000;
    int channels = 1;
    int bitsPerSample = 16;
};

class ICaptureStream {
public:
    virtual ~ICaptureStream() = default;
    // Blocks until sound is there and copies up to `size` bytes of it; the bytes copied. 0 when
    // Interrupt was called since the last Read (also during it), -1 when the input failed.
    virtual int Read(void* buffer, int size) = 0;
    // Makes a blocked Read return soon (at once, or after the short piece it is waiting for); any thread.
    virtual void Interrupt() = 0;
};

class ICaptureBackend {
public:
    virtual ~ICaptureBackend() = default;
    // The number of input devices: 0 when there is no sound input at all.
    virtual int DeviceCount() = 0;
    // A stream of the default input in that format; null when it cannot be opened.
    virtual std::unique_ptr<ICaptureStream> Open(const PcmFormat& format) = 0;
};

// The backend in use: the one set for testing, else the system's (created on first use).
ICaptureBackend& CaptureBackend();
// Tests put a double in place (not owned); nullptr restores the system's backend.
void SetCaptureBackendForTesting(ICaptureBackend* backend);

// The PulseAudio backend (defined with it).
std::unique_ptr<ICaptureBackend> CreatePulseCaptureBackend();

}  // namespace audio
