#include "platform/sound/PlaySound.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/text/Encoding.h"
#include "platform/sound/PlayerBackend.h"
#include "platform/win32/Thread.h"

namespace sound {
namespace {

// The channel's thread owns the players; the callers only leave their wish (the last one counts). The
// backend is never called under the lock: a player may report its end from inside its own calls.
class Channel {
public:
    ~Channel() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
            m_next.reset();
        }
        m_changed.notify_all();
        if (m_worker.joinable()) m_worker.join();
    }

    // A file to play, or nothing to stop.
    void Ask(std::optional<std::string> path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_quit) return;
        m_next = std::move(path);
        ++m_asked;
        if (m_next && !m_worker.joinable()) m_worker = StartThread([this] { Run(); });
        m_changed.notify_all();
    }

    void WaitUntilIdle() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_worker.joinable()) return;
        m_changed.wait(lock, [&] { return !m_busy && !HasWork(); });
    }

private:
    bool HasWork() const { return m_quit || m_taken != m_asked || (m_playing && m_ended == m_playingAsk); }

    void Ended(std::uint64_t ask) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = ask;
        }
        m_changed.notify_all();
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return HasWork(); });
            if (m_quit && !m_playing) return;
            // Whatever woke the channel (a new wish, a stop, the sound's end, the program's end), the
            // sound playing is done.
            std::unique_ptr<IPlayer> done = std::move(m_playing);
            std::optional<std::string> path = std::exchange(m_next, std::nullopt);
            const std::uint64_t ask = m_taken = m_asked;
            m_busy = true;
            lock.unlock();
            done.reset();
            std::unique_ptr<IPlayer> player;
            if (path) {
                OpenError error = OpenError::None;
                player = PlayerBackend().Open(*path, [this, ask](bool) { Ended(ask); }, error);
            }
            bool start = false;
            if (player) {
                lock.lock();
                start = !m_quit && m_asked == ask;  // else a newer wish replaces it before it plays
                lock.unlock();
            }
            if (!start || !player->Play()) player.reset();
            lock.lock();
            m_playing = std::move(player);
            m_playingAsk = ask;
            m_busy = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_worker;
    std::optional<std::string> m_next;
    std::uint64_t m_asked = 0;       // wishes so far
    std::uint64_t m_taken = 0;       // the last wish the thread took up
    std::uint64_t m_ended = 0;       // the wish whose sound has ended
    std::uint64_t m_playingAsk = 0;  // the wish m_playing plays
    std::unique_ptr<IPlayer> m_playing;
    bool m_busy = false;  // the thread works outside the lock
    bool m_quit = false;
};

// Made at first use, so ended before the backend slot (made before the program starts).
Channel& TheChannel() {
    static Channel channel;
    return channel;
}

}  // namespace

void StopSoundChannel() {
    TheChannel().Ask(std::nullopt);
    TheChannel().WaitUntilIdle();
}

void WaitForSoundChannel() { TheChannel().WaitUntilIdle(); }

}  // namespace sound

BOOL sndPlaySoundW(const char16_t* path, UINT flags) {
    if (!path) {
        sound::TheChannel().Ask(std::nullopt);
        return TRUE;
    }
    if (!(flags & SND_ASYNC)) return FALSE;
    sound::TheChannel().Ask(encoding::Utf16ToUtf8(path));
    return TRUE;
}
