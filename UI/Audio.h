#pragma once
// Voice messages recorded from the default sound input into a WAV file (8000 Hz, 16-bit, mono) in the
// signed-in user's "temp/Voicetemp/" folder, at most one minute long. Each full second of sound is
// appended to the file on the device's capture thread, and the file's header is brought up to date
// with it, so the file is a complete WAV file after every block.
//
// The recording state (file, bytes received, limit reached) is process-wide and locked: the capture
// thread writes it while the user-interface thread reads it. The object keeps its one-second buffer
// until the device is closed, and closing waits for the capture thread, so nothing touches the buffer
// afterwards.
#include <cstdint>
#include <memory>

#include "base/CString.h"
#include "platform/audio/WaveIn.h"

class CAudio {
public:
    static constexpr std::uint32_t kBlockBytes = 16000;  // one second
    static constexpr std::uint32_t kBytesPerSecond = 16000;
    static constexpr std::uint32_t kLimitMs = 60000;

    CAudio();
    // Stops a running recording.
    virtual ~CAudio();

    // 0 when recording started; -2 when this object is already recording; -1 when there is no input
    // device or it cannot be opened or started. `text` is kept for the caller and not read.
    int StartVoiceMsg(const CString& text);
    // The recorded length in milliseconds (taken before stopping) and the file's path; stops the
    // recording when one runs.
    int StopVoiceMsg(CString& path);
    // Stops the device, hands back and closes it; the object is idle again.
    void StopDevice();
    bool IsIdle() const { return m_idle; }

    // The current or last recording; any thread.
    static CString VoiceFilePath();
    // Bytes received by the current recording, including a block dropped at the limit.
    static std::uint32_t RecordedBytes();

private:
    static void WaveInProc(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

    bool m_idle = true;
    CString m_text;
    HWAVEIN m_device = nullptr;
    WAVEHDR m_header;
    std::unique_ptr<char[]> m_buffer;
};
