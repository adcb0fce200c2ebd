/*
 * Implements the waveIn calls on top of a blocking capture stream, with one thread per open
 * device. Callers find their Device through a handle table and change its queue and flags under
 * its mutex; the thread reads sound, fills the queued buffers and hands them to the callback. Stop
 * and reset are requests the thread answers, and the caller waits for the answer. The table's lock
 * and a device's lock are never held together, and neither is held during a callback.
 */
#include "platform/audio/WaveIn.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/BackendSlot.h"
#include "platform/audio/CaptureBackend.h"
#include "platform/win32/Thread.h"

namespace audio {
namespace {
platform::BackendSlot<ICaptureBackend> g_backend(&CreatePulseCaptureBackend);
}  // namespace

ICaptureBackend& CaptureBackend() { return g_backend.Get(); }
void SetCaptureBackendForTesting(ICaptureBackend* backend) { g_backend.SetForTesting(backend); }

}  // namespace audio

namespace {

// The most one Read is asked for: a multiple of the frame sizes waveInOpen admits (1, 2 or 4
// bytes), so a full chunk splits no frame.
constexpr int kChunkBytes = 4096;

struct Device {
    // The handle, callback, instance and stream are set before the thread starts and stay as they
    // are, so the thread uses them without the lock.
    HWAVEIN handle = nullptr;
    WAVEINPROC callback = nullptr;
    DWORD_PTR instance = 0;
    std::unique_ptr<audio::ICaptureStream> stream;

    // Guards the queue, the flags, the request, its counters and the queued headers. The thread
    // lets go of it while it reads and while callbacks run.
    std::mutex mutex;
    std::condition_variable changed;
    // The headers belong to the caller and must stay alive while they are queued.
    std::deque<WAVEHDR*> queue;  // the front one is being filled
    bool started = false;
    bool closing = false;
    enum class Request { None, Stop, Reset } request = Request::None;
    // Each request takes the next number from requestsAsked; its caller waits until requestsDone
    // has reached that number.
    std::uint64_t requestsAsked = 0, requestsDone = 0;
    std::thread thread;

    // Call without the mutex: the callback may call waveInAddBuffer, which locks it.
    void Call(UINT message, DWORD_PTR param1 = 0) {
        if (callback) callback(handle, message, instance, param1, 0);
    }

    // Marks the header and only collects it; Run makes the callback later, unlocked. WHDR_PREPARED
    // stays, so the buffer can be queued again at once: flags 0x12 become 0x03.
    void Done(WAVEHDR* h, std::vector<WAVEHDR*>& done) {
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        done.push_back(h);
    }

    // Copies sound into the queued buffers; the bytes that found one.
    int Fill(const char* data, int size, std::vector<WAVEHDR*>& done) {
        int used = 0;
        while (size > 0 && !queue.empty()) {
            WAVEHDR* h = queue.front();
            DWORD n = std::min<DWORD>(h->dwBufferLength - h->dwBytesRecorded, static_cast<DWORD>(size));
            std::copy(data, data + n, h->lpData + h->dwBytesRecorded);
            h->dwBytesRecorded += n;
            data += n;
            size -= static_cast<int>(n);
            used += static_cast<int>(n);
            if (h->dwBytesRecorded == h->dwBufferLength) {
                queue.pop_front();
                Done(h, done);
            }
        }
        return used;
    }

    // Runs after Fill, so sound just read is already in the buffers. A reset hands back empty
    // buffers too, with dwBytesRecorded at 0; a stop hands back only a partly filled front one.
    void Answer(std::vector<WAVEHDR*>& done) {
        if (request == Request::Reset) {
            while (!queue.empty()) {
                Done(queue.front(), done);
                queue.pop_front();
            }
        } else if (!queue.empty() && queue.front()->dwBytesRecorded > 0) {
            Done(queue.front(), done);
            queue.pop_front();
        }
        started = false;
        request = Request::None;
    }

    void Run() {
        Call(WIM_OPEN);
        std::vector<char> chunk(kChunkBytes);
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return started || closing || request != Request::None; });
            std::vector<WAVEHDR*> done;
            int size = 0, used = 0;
            if (request == Request::None && !closing) {
                // Read may block for long; unlocked, other calls can queue buffers or leave a
                // request meanwhile.
                lock.unlock();
                size = stream->Read(chunk.data(), kChunkBytes);
                lock.lock();
                if (size < 0) started = false;  // the input failed: as if stopped
            }
            // Sound read before a stop still belongs to the recording. What finds no buffer waits
            // for the buffers the callbacks queue again, and is lost only when none comes.
            for (;;) {
                // After an interruption (0) or a failure (-1) there is nothing to fill, but the
                // loop still runs once to answer a request.
                if (used < size) used += Fill(chunk.data() + used, size - used, done);
                // Kept in a local because Answer clears the request.
                const bool answering = request != Request::None;
                if (answering) Answer(done);
                const bool delivered = !done.empty();
                if (delivered) {
                    lock.unlock();
                    for (WAVEHDR* h : done) Call(WIM_DATA, reinterpret_cast<DWORD_PTR>(h));
                    lock.lock();
                    done.clear();
                }
                if (answering) {
                    // Counted only after the callbacks have run, so waveInStop and waveInReset
                    // cannot return before their buffers were delivered.
                    ++requestsDone;
                    changed.notify_all();
                }
                // Goes round again only if callbacks ran, as they may have queued buffers, and
                // sound is left over.
                if (!delivered || used >= size) break;
            }
            if (closing) break;
        }
        lock.unlock();
        Call(WIM_CLOSE);
    }
};

std::mutex g_tableMutex;
// Shared ownership keeps a Device alive for a call that has found it while waveInClose takes it
// out of the table.
std::map<HWAVEIN, std::shared_ptr<Device>> g_devices;
// Handles are counted up, not addresses, so Find does not mistake a closed handle for a newer
// device.
std::uintptr_t g_nextHandle = 0x5000;

std::shared_ptr<Device> Find(HWAVEIN handle) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    auto it = g_devices.find(handle);
    return it == g_devices.end() ? nullptr : it->second;
}

// Must not run on the capture thread: from a callback it would wait for an answer only that thread
// can give.
MMRESULT Ask(HWAVEIN handle, Device::Request request) {
    std::shared_ptr<Device> d = Find(handle);
    if (!d) return MMSYSERR_INVALHANDLE;
    std::unique_lock<std::mutex> lock(d->mutex);
    // Reset has no such shortcut, since buffers can be queued on a device that was never started.
    if (request == Device::Request::Stop && !d->started) return MMSYSERR_NOERROR;
    d->request = request;
    const std::uint64_t mine = ++d->requestsAsked;
    // The thread may be blocked in Read, where notifying the condition variable does not reach it;
    // both wake-ups are needed.
    d->stream->Interrupt();
    d->changed.notify_all();
    d->changed.wait(lock, [&] { return d->requestsDone >= mine; });
    return MMSYSERR_NOERROR;
}

}  // namespace

UINT waveInGetNumDevs() {
    int n = audio::CaptureBackend().DeviceCount();
    return n > 0 ? static_cast<UINT>(n) : 0;
}

MMRESULT waveInOpen(HWAVEIN* device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags) {
    if (!device || !format) return MMSYSERR_INVALPARAM;
    if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
    // Only the bits under the mask are compared; other flags are ignored.
    if ((flags & 0x00070000) != CALLBACK_FUNCTION || !callback) return MMSYSERR_INVALFLAG;
    // The block size must agree with the other fields: 2 channels of 16 bits make 4.
    // nAvgBytesPerSec is not checked.
    if (format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels < 1 || format->nChannels > 2 ||
        (format->wBitsPerSample != 8 && format->wBitsPerSample != 16) || format->nSamplesPerSec < 1000 ||
        format->nSamplesPerSec > 192000 || format->nBlockAlign != format->nChannels * format->wBitsPerSample / 8)
        return WAVERR_BADFORMAT;
    audio::PcmFormat pcm{static_cast<int>(format->nSamplesPerSec), format->nChannels, format->wBitsPerSample};
    auto d = std::make_shared<Device>();
    // Opened before the device is registered, so a failure leaves neither a handle nor a thread
    // behind.
    d->stream = audio::CaptureBackend().Open(pcm);
    if (!d->stream) return MMSYSERR_NODRIVER;
    d->callback = reinterpret_cast<WAVEINPROC>(callback);
    d->instance = instance;
    {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        d->handle = reinterpret_cast<HWAVEIN>(g_nextHandle++);
        g_devices[d->handle] = d;
    }
    *device = d->handle;
    // Started last, so WIM_OPEN already carries the handle. The raw pointer holds because the
    // table keeps the device until waveInClose has joined the thread.
    d->thread = StartThread([raw = d.get()] { raw->Run(); });
    return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, UINT size) {
    std::shared_ptr<Device> d = Find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR) || !header->lpData) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags = (header->dwFlags | WHDR_PREPARED) & ~WHDR_DONE;
    return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, UINT size) {
    std::shared_ptr<Device> d = Find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, UINT size) {
    std::shared_ptr<Device> d = Find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    // A buffer of length 0 would count as full at once and come back without sound.
    if (!header || size < sizeof(WAVEHDR) || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags = (header->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
    // Fill appends at this offset, so a reused buffer has to start again from 0.
    header->dwBytesRecorded = 0;
    d->queue.push_back(header);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN device) {
    std::shared_ptr<Device> d = Find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->started = true;
    d->changed.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN device) { return Ask(device, Device::Request::Stop); }
MMRESULT waveInReset(HWAVEIN device) { return Ask(device, Device::Request::Reset); }

MMRESULT waveInClose(HWAVEIN device) {
    std::shared_ptr<Device> d = Find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // The caller has to take the queued buffers back first, with waveInReset.
        if (!d->queue.empty()) return WAVERR_STILLPLAYING;
        d->closing = true;
        d->started = false;
        d->stream->Interrupt();
        d->changed.notify_all();
    }
    // Joined outside the lock, which Run needs to finish; WIM_CLOSE has been called once this
    // returns.
    d->thread.join();
    std::lock_guard<std::mutex> lock(g_tableMutex);
    g_devices.erase(device);
    return MMSYSERR_NOERROR;
}
