/*
 * Turns media control commands into calls on players made by the playback backend. MCI_OPEN enters
 * a Device in a map under a fresh id; the other commands look it up there and work on a shared
 * pointer, which outlives the map entry. One mutex guards the map and the id counter, and a second
 * one in the device guards its state, end mark and waiting window; neither is held while a player
 * is called. The end of a playback arrives through Ended, possibly on another thread. Whoever
 * takes the waiting window out of the device posts the message, so a play reports once at most.
 */
#include "platform/sound/Mci.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "base/text/Encoding.h"
#include "platform/BackendSlot.h"
#include "platform/sound/PlaySound.h"
#include "platform/sound/PlayerBackend.h"
#include "platform/win32/Window.h"

namespace sound {
namespace {
// A function pointer carries no default arguments, so this wrapper gives the slot a factory
// without parameters.
std::unique_ptr<IPlayerBackend> MakeGStreamerBackend() { return CreateGStreamerBackend(); }
platform::BackendSlot<IPlayerBackend> g_backend(&MakeGStreamerBackend);
}  // namespace

IPlayerBackend& PlayerBackend() { return g_backend.Get(); }
void SetPlayerBackendForTesting(IPlayerBackend* backend) {
    // Comes before the swap: a player the channel still holds may refer to the backend that made
    // it, as the fake one does.
    StopSoundChannel();
    g_backend.SetForTesting(backend);
}

}  // namespace sound

namespace {

// The state the end callback shares with the owner's calls; the player itself is used by the owner
// only, never under a lock (a backend may report the end from inside its own calls).
struct Device {
    std::unique_ptr<sound::IPlayer> player;
    std::mutex mutex;
    enum class State { Stopped, Playing, Paused } state = State::Stopped;
    // Set when playback reaches the end and cleared by MCI_SEEK alone. While it is set, MCI_PLAY
    // succeeds without calling the player. A broken playback leaves it false, so the next play
    // does reach the player.
    bool atEnd = false;
    HWND notify = nullptr;  // the window awaiting the end of the current play
};

std::mutex g_mutex;
std::map<MCIDEVICEID, std::shared_ptr<Device>> g_devices;
MCIDEVICEID g_nextId = 1;

// The shared pointer keeps the device alive after g_mutex is released, even if MCI_CLOSE erases
// the entry meanwhile.
std::shared_ptr<Device> Find(MCIDEVICEID id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_devices.find(id);
    return it == g_devices.end() ? nullptr : it->second;
}

// A null window means nobody waits, so callers pass the result of TakeNotify on unchecked.
void Post(HWND window, WPARAM outcome, MCIDEVICEID id) {
    if (window) PostMessageW(window, MM_MCINOTIFY, outcome, static_cast<LPARAM>(id));
}

// Takes the pending notification away (to be aborted or superseded).
HWND TakeNotify(Device& d) {
    // Reading and clearing under one lock settles the race with Ended: the first gets the window,
    // the second gets null and posts nothing.
    std::lock_guard<std::mutex> lock(d.mutex);
    HWND w = d.notify;
    d.notify = nullptr;
    return w;
}

// Looks the device up by id, so an end that comes after MCI_CLOSE finds nothing and is dropped.
void Ended(MCIDEVICEID id, bool reachedEnd) {
    std::shared_ptr<Device> d = Find(id);
    if (!d) return;
    HWND window;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // An end that crosses an MCI_STOP, MCI_SEEK or MCI_PAUSE is ignored here; otherwise it
        // would set atEnd on a device that no longer plays.
        if (d->state != Device::State::Playing) return;
        d->state = Device::State::Stopped;
        d->atEnd = reachedEnd;
        window = d->notify;
        d->notify = nullptr;
    }
    Post(window, reachedEnd ? MCI_NOTIFY_SUCCESSFUL : MCI_NOTIFY_FAILURE, id);
}

// Ignores ASCII case, and both strings must finish together: "MPEGVideo" matches, while
// "mpegvideo2" leaves '2' over and fails.
bool IsMpegVideo(const char16_t* type) {
    const char16_t* want = u"mpegvideo";
    for (; *type && *want; ++type, ++want) {
        char16_t c = *type >= u'A' && *type <= u'Z' ? char16_t(*type + 32) : *type;
        if (c != *want) return false;
    }
    return !*type && !*want;
}

MCIERROR Open(DWORD_PTR flags, MCI_OPEN_PARMSW* p) {
    if (!p || !(flags & MCI_OPEN_ELEMENT) || !p->lpstrElementName) return MCIERR_MISSING_PARAMETER;
    if ((flags & MCI_OPEN_TYPE) && (!p->lpstrDeviceType || !IsMpegVideo(p->lpstrDeviceType)))
        return MCIERR_INVALID_DEVICE_NAME;
    MCIDEVICEID id;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Drawn before the file is opened because the end callback captures it. A failed open uses
        // its number up: if 3 fails, the next device is 4.
        id = g_nextId++;
    }
    auto d = std::make_shared<Device>();
    sound::OpenError error = sound::OpenError::None;
    // The callback captures the id, not the device: a player storing a shared pointer to its own
    // owner would keep both alive for good.
    d->player = sound::PlayerBackend().Open(encoding::Utf16ToUtf8(p->lpstrElementName),
                                            [id](bool reachedEnd) { Ended(id, reachedEnd); }, error);
    if (!d->player) return error == sound::OpenError::FileNotFound ? MCIERR_FILE_NOT_FOUND : MCIERR_INVALID_FILE;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Entered once the player exists, so a command that finds the device can call the player
        // without a null check.
        g_devices[id] = d;
    }
    p->wDeviceID = id;
    if (flags & MCI_NOTIFY) Post(reinterpret_cast<HWND>(p->dwCallback), MCI_NOTIFY_SUCCESSFUL, id);
    return 0;
}

}  // namespace

MCIERROR mciSendCommandW(MCIDEVICEID id, UINT message, DWORD_PTR flags, DWORD_PTR parameters) {
    if (message == MCI_OPEN) return Open(flags, reinterpret_cast<MCI_OPEN_PARMSW*>(parameters));
    std::shared_ptr<Device> d = Find(id);
    if (!d) return MCIERR_INVALID_DEVICE_ID;
    // Every parameter block starts with the callback window.
    auto* generic = reinterpret_cast<MCI_GENERIC_PARMS*>(parameters);
    // Stays null without MCI_NOTIFY or without a parameter block, and then nothing is posted for
    // this command.
    HWND callback = (flags & MCI_NOTIFY) && generic ? reinterpret_cast<HWND>(generic->dwCallback) : nullptr;
    using State = Device::State;
    switch (message) {
    case MCI_PLAY: {
        // The window of the earlier play is told even when the new play asks for no notification.
        Post(TakeNotify(*d), MCI_NOTIFY_SUPERSEDED, id);
        bool atEnd;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            atEnd = d->atEnd;
            if (!atEnd) {
                d->state = State::Playing;  // before the player starts: it may end at once
                d->notify = callback;
            }
        }
        if (atEnd) {
            Post(callback, MCI_NOTIFY_SUCCESSFUL, id);
            return 0;
        }
        if (d->player->Play()) return 0;
        // The caller learns of the failure from the return code, so its window is dropped without
        // a message.
        std::lock_guard<std::mutex> lock(d->mutex);
        d->state = State::Stopped;
        d->notify = nullptr;
        return MCIERR_HARDWARE;
    }
    case MCI_PAUSE:
    case MCI_RESUME: {
        const bool pause = message == MCI_PAUSE;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            // Pausing what does not play, or resuming what is not paused, does nothing and counts
            // as success. The waiting window is left in place, so a play that was paused and
            // resumed still reports its end there.
            if (d->state != (pause ? State::Playing : State::Paused)) return 0;
            d->state = pause ? State::Paused : State::Playing;
        }
        bool ok = pause ? d->player->Pause() : d->player->Play();
        return ok ? 0 : MCIERR_HARDWARE;
    }
    case MCI_STOP: {
        Post(TakeNotify(*d), MCI_NOTIFY_ABORTED, id);
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            // Set before the player is halted, so an end reported meanwhile is ignored. The
            // position stays, and a later MCI_PLAY goes on from it.
            d->state = State::Stopped;
        }
        return d->player->Pause() ? 0 : MCIERR_HARDWARE;
    }
    case MCI_SEEK: {
        if (!(flags & MCI_SEEK_TO_START)) return MCIERR_MISSING_PARAMETER;
        Post(TakeNotify(*d), MCI_NOTIFY_ABORTED, id);
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            d->state = State::Stopped;
            d->atEnd = false;
        }
        if (!d->player->SeekToStart()) return MCIERR_HARDWARE;
        Post(callback, MCI_NOTIFY_SUCCESSFUL, id);
        return 0;
    }
    case MCI_STATUS: {
        auto* status = reinterpret_cast<MCI_STATUS_PARMS*>(parameters);
        if (!status || !(flags & MCI_STATUS_ITEM)) return MCIERR_MISSING_PARAMETER;
        // Negative answers become 0, since dwReturn is unsigned and -1 would read as a huge
        // number.
        if (status->dwItem == MCI_STATUS_LENGTH)
            status->dwReturn = static_cast<DWORD_PTR>(std::max(0L, d->player->LengthMs()));
        else if (status->dwItem == MCI_STATUS_POSITION)
            status->dwReturn = static_cast<DWORD_PTR>(std::max(0L, d->player->PositionMs()));
        else
            return MCIERR_UNRECOGNIZED_COMMAND;
        return 0;
    }
    case MCI_CLOSE: {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // Erased first, so further commands and end callbacks no longer find the device; the
            // local pointer keeps it for the steps below.
            g_devices.erase(id);
        }
        Post(TakeNotify(*d), MCI_NOTIFY_ABORTED, id);
        // Destroyed here, on the owner's thread, never by an end callback that still holds the device.
        d->player.reset();
        Post(callback, MCI_NOTIFY_SUCCESSFUL, id);
        return 0;
    }
    default:
        return MCIERR_UNRECOGNIZED_COMMAND;
    }
}
