/*
 * Records sound from the default input device and appends it block by block to a WAV file.
 * StartVoiceMsg resets the shared state, opens the device and queues one buffer; from then on the
 * device calls WaveInProc with each filled block. The callback copies the bytes, counts them under
 * the mutex, queues the buffer again and lets AppendBlock write the copy. StopVoiceMsg reads the
 * length and path before StopDevice ends requeuing and closes the device. State() is shared by all
 * CAudio objects, while the device, header and buffer belong to one object.
 */
#include "UI/Audio.h"

#include <mutex>
#include <string>

#include "Module/Service/IData_UserSession.h"
#include "base/Logger.h"
#include "base/Utility.h"
#include "base/media/AmrCodec.h"
#include "platform/win32/Files.h"
#include "platform/win32/Thread.h"

namespace {

// One recording at a time in the whole process.
struct RecordingState {
    // Held for every access to the fields below, but not during device calls or file writes.
    std::mutex mutex;
    // Stays set after a stop, until the next start replaces it.
    CString voiceFilePath;
    std::uint32_t recordedBytes = 0;
    bool limitReached = false;
    bool stopping = false;  // the device is being stopped: buffers are no longer queued again
};

// Built on first use; the language makes that first call safe from several threads.
RecordingState& State() {
    static RecordingState state;
    return state;
}

// Once ok is false the file is left alone and the result is 0, so calls can be chained and checked
// once at the end. The bytes 80 3E 00 00 give 0x3E80, which is 16000.
std::uint32_t ReadLe32(HANDLE file, LONG offset, bool& ok) {
    unsigned char b[4] = {};
    DWORD done = 0;
    ok = ok && SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && ReadFile(file, b, 4, &done, nullptr) &&
         done == 4;
    // The top byte is widened to unsigned first, as shifting a value of 128 or more by 24 would
    // reach the sign bit of an int.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
}

void WriteLe32(HANDLE file, LONG offset, std::uint32_t v, bool& ok) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    DWORD done = 0;
    ok = ok && SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && WriteFile(file, b, 4, &done, nullptr) &&
         done == 4;
}

// Appends a block to the recording and brings the header's sizes up to date. A block that cannot be
// written is lost; the recording goes on.
void AppendBlock(const CString& path, const std::string& block) {
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    bool ok = true;
    DWORD done = 0;
    if (file == INVALID_HANDLE_VALUE) {
        // Only a missing file leads to creation, which is how the first block starts the
        // recording. After other open errors the block is dropped.
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return;
        file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                           0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        // The new header already counts this block, so only later blocks need the size fields
        // changed.
        const std::string header = AmrCodec::WavHeader(static_cast<std::uint32_t>(block.size()));
        ok = WriteFile(file, header.data(), static_cast<DWORD>(header.size()), &done, nullptr) &&
             done == header.size();
    } else {
        const std::uint32_t riff = ReadLe32(file, 4, ok);
        WriteLe32(file, 4, riff + static_cast<std::uint32_t>(block.size()), ok);
        // The RIFF size is at 4 and the data size at 42, which fits a format chunk of 18 bytes.
        // Both offsets must match what AmrCodec::WavHeader writes.
        const std::uint32_t data = ReadLe32(file, 42, ok);
        WriteLe32(file, 42, data + static_cast<std::uint32_t>(block.size()), ok);
        // The header updates moved the file position, so it must return to the end before the
        // sound is written.
        ok = ok && SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER;
    }
    ok = ok && WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &done, nullptr) && done == block.size();
    CloseHandle(file);
    if (!ok) KLOG_ERROR("Audio", u"Audio error : write %s", path.GetString());
}

}  // namespace

CAudio::CAudio() = default;

CAudio::~CAudio() {
    // The device fills m_buffer through m_header, so it must be closed before these members go.
    if (!m_idle) StopDevice();
}

CString CAudio::VoiceFilePath() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().voiceFilePath;
}

std::uint32_t CAudio::RecordedBytes() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().recordedBytes;
}

int CAudio::StartVoiceMsg(const CString& text) {
    if (!m_idle) return -2;
    m_text = text;
    if (waveInGetNumDevs() == 0) {
        KLOG_ERROR("Audio", u"Audio error : No Devs");
        return -1;
    }
    CString path;
    path.Format(u"%s%s.wav", (GetUserFolders().userFolder + u"temp/Voicetemp/").GetString(),
                Utility::NewGuidString().GetString());
    {
        // Reset before the device opens, so the callback cannot see the previous recording's path,
        // count or flags.
        std::lock_guard<std::mutex> lock(State().mutex);
        State().voiceFilePath = path;
        State().recordedBytes = 0;
        State().limitReached = false;
        State().stopping = false;
    }
    WAVEFORMATEX format;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    // Must equal samples per second times block size, here 8000 * 2 = 16000, since lengths are
    // calculated from the same constant.
    format.nAvgBytesPerSec = kBytesPerSecond;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    if (waveInOpen(&m_device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&CAudio::WaveInProc),
                   reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        KLOG_ERROR("Audio", u"Audio error : waveInOpen");
        m_device = nullptr;
        return -1;
    }
    m_buffer.reset(new (std::nothrow) char[kBlockBytes]);
    m_header = WAVEHDR{};
    m_header.lpData = m_buffer.get();
    m_header.dwBufferLength = kBlockBytes;
    // A failed allocation is caught here, before the device sees the null pointer. The header must
    // be prepared before it can be queued.
    if (!m_buffer || waveInPrepareHeader(m_device, &m_header, sizeof m_header) != MMSYSERR_NOERROR ||
        waveInAddBuffer(m_device, &m_header, sizeof m_header) != MMSYSERR_NOERROR) {
        KLOG_ERROR("Audio", u"Audio error : waveInAddBuffer");
        waveInReset(m_device);
        waveInUnprepareHeader(m_device, &m_header, sizeof m_header);
        waveInClose(m_device);
        m_device = nullptr;
        m_buffer.reset();
        return -1;
    }
    if (waveInStart(m_device) != MMSYSERR_NOERROR) {
        KLOG_ERROR("Audio", u"Audio error : waveInStart1");
        m_idle = false;
        StopDevice();
        return -1;
    }
    m_idle = false;
    return 0;
}

int CAudio::StopVoiceMsg(CString& path) {
    int length;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        // Three full blocks are 48000 bytes and give 3000 ms. A partly filled block handed back
        // during the stop is still appended to the file but is not in this length.
        length = static_cast<int>(std::uint64_t(State().recordedBytes) * 1000 / kBytesPerSecond);
        path = State().voiceFilePath;
    }
    if (!m_idle) StopDevice();
    return length;
}

void CAudio::StopDevice() {
    if (m_device) {
        {
            // The lock is released before the device calls below, because the callback they wait
            // for takes the same mutex. The flag must be set first, or the callback would queue
            // the buffer again during the stop.
            std::lock_guard<std::mutex> lock(State().mutex);
            State().stopping = true;
        }
        // The device hands back its buffers through the callback before these return; closing waits
        // for the capture thread. Only then is the buffer free to go.
        waveInStop(m_device);
        waveInReset(m_device);
        waveInUnprepareHeader(m_device, &m_header, sizeof m_header);
        waveInClose(m_device);
        m_device = nullptr;
    }
    m_buffer.reset();
    m_idle = true;
}

// Runs on the capture thread, so it uses only its arguments and the locked state, no members of
// the object.
void CAudio::WaveInProc(HWAVEIN device, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
    if (message != WIM_DATA) return;
    auto* header = reinterpret_cast<WAVEHDR*>(param1);
    if (!header || header->dwBytesRecorded == 0) return;
    // Copied before the buffer is queued again, as the device may then overwrite it.
    std::string block(header->lpData, header->dwBytesRecorded);
    CString path;
    bool queueAgain;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        RecordingState& s = State();
        if (s.limitReached) return;
        s.recordedBytes += header->dwBytesRecorded;
        // The 60th full block makes 960000 bytes, or 60000 ms, so the file ends with 59 seconds.
        // The object is not idle yet: the device stays open until StopVoiceMsg, StopDevice or the
        // destructor closes it.
        if (std::uint64_t(s.recordedBytes) * 1000 / kBytesPerSecond >= kLimitMs) {
            // The block that reaches the minute is dropped and the buffer stays out: recording ends.
            s.limitReached = true;
            return;
        }
        queueAgain = !s.stopping;
        path = s.voiceFilePath;
    }
    // Queued before the file is written, so that a slow disk does not hold up the capture with its
    // single buffer.
    if (queueAgain) waveInAddBuffer(device, header, sizeof *header);
    AppendBlock(path, block);
}
