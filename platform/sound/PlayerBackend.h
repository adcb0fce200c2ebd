#pragma once
// What plays a sound file: GStreamer, or a player a test puts in place.
#include <functional>
#include <memory>
#include <string>

namespace sound {

// One opened file. Calls come from the thread that owns the device; the end callback may come from
// any thread, at most once per Play, and never after the player is destroyed.
class IPlayer {
public:
    virtual ~IPlayer() = default;
    // Plays from the current position; false when the backend refused.
    virtual bool Play() = 0;
    // Holds the position.
    virtual bool Pause() = 0;
    // Holds, at the start of the file.
    virtual bool SeekToStart() = 0;
    // The file's length and the playing position in milliseconds; 0 when unknown.
    virtual long LengthMs() = 0;
    virtual long PositionMs() = 0;
};

enum class OpenError { None, FileNotFound, Unplayable };

// `ended(true)` at the end of the file, `ended(false)` when playback broke.
using EndCallback = std::function<void(bool reachedEnd)>;

class IPlayerBackend {
public:
    virtual ~IPlayerBackend() = default;
    // Opens a file (UTF-8 path) paused at its start; null with the reason when it cannot be played.
    virtual std::unique_ptr<IPlayer> Open(const std::string& path, EndCallback ended, OpenError& error) = 0;
    // Does once what the first Open would (GStreamer's start: its plug-in registry, which a new home
    // scans in a child process, and the player's plug-in), so that opening a file later is quick. Any
    // thread; Open waits for a Prepare that runs.
    virtual void Prepare() {}
};

// The backend in use: the one set for testing, else GStreamer (created on first use).
IPlayerBackend& PlayerBackend();
// Tests put a backend in place (not owned); nullptr restores GStreamer. The sound channel (PlaySound.h)
// lets go of the backend first.
void SetPlayerBackendForTesting(IPlayerBackend* backend);

// GStreamer's playbin; `audioSink` names the sink element to use ("fakesink" plays to nowhere in real
// time), empty for the system's default output.
std::unique_ptr<IPlayerBackend> CreateGStreamerBackend(const std::string& audioSink = "");

}  // namespace sound
