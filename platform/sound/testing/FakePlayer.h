#pragma once
// A playback backend the test plays: files open when they exist (unless marked unplayable), every call
// of the players is recorded, and the test ends a playback as the real one would at the end of its file.
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/PlayerBackend.h"

namespace sound::testing {

class FakePlayerBackend : public IPlayerBackend {
public:
    FakePlayerBackend();
    ~FakePlayerBackend() override;  // restores GStreamer

    void SetUnplayable(const std::string& path);
    // Ends the playback of the file opened n-th (from 0) as the real backend does: from another thread
    // than the owner's, after which the end is posted to the owner. False when that player is gone or
    // not playing.
    bool EndOfStream(int opened, bool reachedEnd = true);
    // "Play", "Pause", "SeekToStart" and "Closed" of the player opened n-th, in order.
    std::vector<std::string> Calls(int opened) const;
    int OpenedCount() const;
    std::string PathOf(int opened) const;
    int LivePlayers() const;
    // What every player answers for its length and position (milliseconds) from now on.
    void SetTimes(long lengthMs, long positionMs);
    // From HoldOpens to ReleaseOpens (or the backend's end) Open waits, as GStreamer's preroll can for
    // seconds; a held open is not counted yet. It waits 10 s at most (longer in sanitized builds), so a
    // caller that waits for its own open fails the test instead of hanging it.
    void HoldOpens();
    void ReleaseOpens();
    // Whether n opens are held now, waiting as long for them.
    bool WaitForHeldOpens(int n);

    std::unique_ptr<IPlayer> Open(const std::string& path, EndCallback ended, OpenError& error) override;
    void Prepare() override;
    // The threads that called Prepare, in order.
    std::vector<std::thread::id> PreparedOn() const;

private:
    class Player;
    struct Record {
        std::string path;
        std::vector<std::string> calls;
        EndCallback ended;
        bool alive = true;
        bool playing = false;
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_holdChanged;
    bool m_holding = false;
    int m_held = 0;
    std::set<std::string> m_unplayable;
    std::vector<Record> m_records;
    std::vector<std::thread::id> m_prepared;
    long m_lengthMs = 0, m_positionMs = 0;
};

}  // namespace sound::testing
