/*
 * Drives the waveIn capture functions with a fake capture source in place of a sound card. A test
 * opens a device, queues buffers and feeds bytes to the source; full buffers come back through
 * Recorder::Proc on a capture thread, and the test reads the recorded events under the recorder's
 * mutex. WaitConsumed stands between feeding and reading, since the two sides run on different
 * threads. The last test leaves the fake aside and asks the PulseAudio backend for devices when
 * its server address leads nowhere.
 */
#include "platform/audio/WaveIn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/testing/FakeCaptureSource.h"
#include "tests/support/TempDir.h"

namespace {

// The bytes are copied out during the callback, because a re-queued buffer is filled again and its
// header alone would no longer show what this event delivered.
struct Event {
    UINT message;
    WAVEHDR* header;
    std::string bytes;
    std::thread::id thread;
};

// Records every callback; re-queues full buffers when asked to.
struct Recorder {
    std::mutex mutex;
    std::vector<Event> events;
    bool requeue = false;

    // The instance value given to waveInOpen is the recorder itself. A null param1 gives an event
    // with a null header and no bytes.
    static void Proc(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
        auto* self = reinterpret_cast<Recorder*>(instance);
        auto* h = reinterpret_cast<WAVEHDR*>(param1);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back({message, h, h ? std::string(h->lpData, h->dwBytesRecorded) : "", std::this_thread::get_id()});
        // Runs with the recorder's mutex held, which is not recursive: adding a buffer must not
        // call Proc again on this thread before it returns.
        if (message == WIM_DATA && self->requeue) waveInAddBuffer(device, h, sizeof *h);
    }
    // Hands out copies, so the test can look at them without the lock while the capture thread
    // appends more.
    std::vector<Event> Data() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Event> data;
        for (const Event& e : events)
            if (e.message == WIM_DATA) data.push_back(e);
        return data;
    }
};

// The derived fields must agree: one channel of 16 bits is a block of 2 bytes, and 8000 blocks a
// second make 16000 bytes.
WAVEFORMATEX Voice() {
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = 8000;
    f.nAvgBytesPerSec = 16000;
    f.nBlockAlign = 2;
    f.wBitsPerSample = 16;
    return f;
}

class WaveInTest : public ::testing::Test {
protected:
    // A device a failed test left open is closed before its buffers go.
    void TearDown() override {
        // Holds handles that the test has closed already, too; the results are ignored for that
        // reason. The reset comes first because a device with queued buffers refuses to close.
        for (HWAVEIN device : opened) {
            waveInReset(device);
            waveInClose(device);
        }
    }
    HWAVEIN Open() {
        HWAVEIN device = nullptr;
        WAVEFORMATEX f = Voice();
        EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&Recorder::Proc),
                             reinterpret_cast<DWORD_PTR>(&recorder), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        opened.push_back(device);
        return device;
    }
    // The device keeps pointers to the header and its bytes. A deque leaves its elements in place
    // when it grows at the end, so queuing a second buffer doesn't move the first; a vector could.
    WAVEHDR* Queue(HWAVEIN device, std::size_t size) {
        buffers.emplace_back(size, '\0');
        headers.emplace_back();
        WAVEHDR* h = &headers.back();
        h->lpData = buffers.back().data();
        h->dwBufferLength = static_cast<DWORD>(size);
        EXPECT_EQ(waveInPrepareHeader(device, h, sizeof *h), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInAddBuffer(device, h, sizeof *h), MMSYSERR_NOERROR);
        return h;
    }
    audio::testing::FakeCaptureSource source;
    Recorder recorder;
    std::vector<HWAVEIN> opened;
    std::deque<std::string> buffers;
    std::deque<WAVEHDR> headers;
};

TEST_F(WaveInTest, OpeningChecksDeviceFormatAndCallback) {
    HWAVEIN device = nullptr;
    WAVEFORMATEX f = Voice();
    auto proc = reinterpret_cast<DWORD_PTR>(&Recorder::Proc);
    EXPECT_EQ(waveInOpen(&device, 3, &f, proc, 0, CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &f, proc, 0, 0), MMSYSERR_INVALFLAG);
    WAVEFORMATEX bad = f;
    bad.wFormatTag = 2;
    EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &bad, proc, 0, CALLBACK_FUNCTION), WAVERR_BADFORMAT);
    bad = f;
    // A block of 4 bytes contradicts one channel of 16 bits, which needs 2.
    bad.nBlockAlign = 4;
    EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &bad, proc, 0, CALLBACK_FUNCTION), WAVERR_BADFORMAT);
    source.SetOpenFails(true);
    EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &f, proc, 0, CALLBACK_FUNCTION), MMSYSERR_NODRIVER);
    EXPECT_EQ(source.OpenCount(), 0);
    source.SetDeviceCount(0);
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(waveInStart(nullptr), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveInTest, FullBuffersComeBackInOrderOnTheCaptureThread) {
    HWAVEIN device = Open();
    WAVEHDR* first = Queue(device, 100);
    WAVEHDR* second = Queue(device, 100);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    // 150 bytes for two buffers of 100: the first fills up and comes back, the second keeps the
    // other 50 and causes no event yet.
    ASSERT_TRUE(source.Feed(std::string(100, 'a') + std::string(50, 'b')));
    ASSERT_TRUE(source.WaitConsumed());
    std::vector<Event> data = recorder.Data();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].header, first);
    EXPECT_EQ(data[0].bytes, std::string(100, 'a'));
    EXPECT_NE(data[0].thread, std::this_thread::get_id());
    EXPECT_EQ(first->dwFlags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
    // The second buffer holds 50 bytes; a stop hands it back at once, with what it holds.
    ASSERT_EQ(waveInStop(device), MMSYSERR_NOERROR);
    data = recorder.Data();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[1].header, second);
    EXPECT_EQ(data[1].bytes, std::string(50, 'b'));
    EXPECT_EQ(waveInUnprepareHeader(device, first, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(device, second, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(recorder.events.front().message, WIM_OPEN);
    EXPECT_EQ(recorder.events.back().message, WIM_CLOSE);
}

TEST_F(WaveInTest, SoundWithoutAQueuedBufferIsLost) {
    HWAVEIN device = Open();
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    ASSERT_TRUE(source.Feed(300, 'x'));
    // Without this wait the buffer queued next could still catch some of the 300 bytes that are
    // meant to be lost.
    ASSERT_TRUE(source.WaitConsumed());
    WAVEHDR* h = Queue(device, 10);
    ASSERT_TRUE(source.Feed(std::string("0123456789")));
    ASSERT_TRUE(source.WaitConsumed());
    std::vector<Event> data = recorder.Data();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].header, h);
    EXPECT_EQ(data[0].bytes, "0123456789");
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
}

TEST_F(WaveInTest, QueuedBuffersHoldTheDeviceOpenUntilReset) {
    HWAVEIN device = Open();
    recorder.requeue = true;  // the usual callback: every full buffer goes back into the queue
    WAVEHDR* h = Queue(device, 8);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    // 16 bytes pass through the one buffer of 8 in two rounds, "abcdefgh" and then "ABCDEFGH",
    // which makes two events with the same header.
    ASSERT_TRUE(source.Feed(std::string("abcdefghABCDEFGH")));
    ASSERT_TRUE(source.WaitConsumed());
    ASSERT_EQ(recorder.Data().size(), 2u);
    EXPECT_EQ(waveInStop(device), MMSYSERR_NOERROR);  // the empty buffer stays queued
    EXPECT_EQ(recorder.Data().size(), 2u);
    EXPECT_EQ(waveInUnprepareHeader(device, h, sizeof *h), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInClose(device), WAVERR_STILLPLAYING);
    // Must be off before the reset, or the callback would queue the returned buffer again and the
    // device could not be closed.
    recorder.requeue = false;
    EXPECT_EQ(waveInReset(device), MMSYSERR_NOERROR);
    std::vector<Event> data = recorder.Data();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[2].bytes, "");
    EXPECT_EQ(waveInUnprepareHeader(device, h, sizeof *h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
}

TEST_F(WaveInTest, NothingIsCalledBackAfterClose) {
    HWAVEIN device = Open();
    WAVEHDR* h = Queue(device, 4);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInUnprepareHeader(device, h, sizeof *h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(device), MMSYSERR_NOERROR);
    const std::size_t seen = recorder.events.size();
    EXPECT_FALSE(source.StreamOpen());
    EXPECT_FALSE(source.Feed(4));
    EXPECT_EQ(recorder.events.size(), seen);
    EXPECT_EQ(waveInClose(device), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInAddBuffer(device, h, sizeof *h), MMSYSERR_INVALHANDLE);
}

}  // namespace

namespace {

// The real backend on a machine without a sound server: no device, and opening fails cleanly.
TEST(PulseCaptureTest, WithoutASoundServerThereIsNoDevice) {
    TempDir dir;
    const char* old = std::getenv("PULSE_SERVER");
    // A copy, since setenv may invalidate the text that getenv points to.
    std::string saved = old ? old : "";
    ::setenv("PULSE_SERVER", ("unix:" + (dir / "no-server")).c_str(), 1);
    auto backend = audio::CreatePulseCaptureBackend();
    EXPECT_EQ(backend->DeviceCount(), 0);
    EXPECT_EQ(backend->Open(audio::PcmFormat{}), nullptr);
    // A variable that was unset is removed again rather than left empty, so later tests see the
    // environment as it was.
    if (old) ::setenv("PULSE_SERVER", saved.c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
}

}  // namespace
