/*
 * Replaces real playback in tests: a successful Open adds a record, the player writes its calls
 * into it, and the test reads it back by the order of opening. All shared data sits in the backend
 * under m_mutex. Records are not removed, so an index stays good after its player is closed. The
 * constructor installs the backend and the destructor takes it out again.
 */
#include "platform/sound/testing/FakePlayer.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/win32/testing/TestWaitScale.h"

namespace sound::testing {

namespace {
// Only ends a test that would hang.
constexpr std::chrono::milliseconds kHoldLimit(10000 * win32::kTestWaitScale);
}  // namespace

// Keeps an index rather than a pointer to its record, because the vector moves its records when it
// grows. The backend must outlive its players: even their destructor writes to it.
class FakePlayerBackend::Player : public IPlayer {
public:
    Player(FakePlayerBackend& backend, int index) : m_backend(backend), m_index(index) {}
    ~Player() override { Note("Closed", false, false); }
    bool Play() override { return Note("Play", true, true); }
    bool Pause() override { return Note("Pause", true, false); }
    bool SeekToStart() override { return Note("SeekToStart", true, false); }
    long LengthMs() override {
        std::lock_guard<std::mutex> lock(m_backend.m_mutex);
        return m_backend.m_lengthMs;
    }
    long PositionMs() override {
        std::lock_guard<std::mutex> lock(m_backend.m_mutex);
        return m_backend.m_positionMs;
    }

private:
    // Stores the call together with the state it leaves behind. Pause and SeekToStart clear
    // `playing`, so EndOfStream refuses until the next Play.
    bool Note(const char* call, bool alive, bool playing) {
        std::lock_guard<std::mutex> lock(m_backend.m_mutex);
        Record& r = m_backend.m_records[static_cast<std::size_t>(m_index)];
        r.calls.push_back(call);
        r.alive = alive;
        r.playing = playing;
        return true;
    }
    FakePlayerBackend& m_backend;
    int m_index;
};

FakePlayerBackend::FakePlayerBackend() { SetPlayerBackendForTesting(this); }
FakePlayerBackend::~FakePlayerBackend() {
    // Must come first: the call below waits for the sound channel to go idle, and an open still
    // held on the channel's thread would delay that until kHoldLimit.
    ReleaseOpens();
    SetPlayerBackendForTesting(nullptr);
}

void FakePlayerBackend::HoldOpens() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holding = true;
}

void FakePlayerBackend::ReleaseOpens() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = false;
    }
    m_holdChanged.notify_all();
}

bool FakePlayerBackend::WaitForHeldOpens(int n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count must match exactly: with three opens held, waiting for two runs into the limit and
    // gives false.
    return m_holdChanged.wait_for(lock, kHoldLimit, [&] { return m_held == n; });
}

void FakePlayerBackend::SetTimes(long lengthMs, long positionMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lengthMs = lengthMs;
    m_positionMs = positionMs;
}

void FakePlayerBackend::SetUnplayable(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unplayable.insert(path);
}

void FakePlayerBackend::Prepare() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_prepared.push_back(std::this_thread::get_id());
}

std::vector<std::thread::id> FakePlayerBackend::PreparedOn() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_prepared;
}

std::unique_ptr<IPlayer> FakePlayerBackend::Open(const std::string& path, EndCallback ended, OpenError& error) {
    struct stat st;
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait gives up the mutex, so the test can call the backend meanwhile. One condition
    // variable serves both the held opens and WaitForHeldOpens, hence the wake-up after each
    // change of m_held.
    if (m_holding) {
        ++m_held;
        m_holdChanged.notify_all();
        m_holdChanged.wait_for(lock, kHoldLimit, [&] { return !m_holding; });
        --m_held;
        m_holdChanged.notify_all();
    }
    // Looked at after the hold, so a file created or marked unplayable during it counts. A missing
    // file is reported as such even if it is also marked unplayable.
    if (::stat(path.c_str(), &st) != 0) {
        error = OpenError::FileNotFound;
        return nullptr;
    }
    if (m_unplayable.count(path)) {
        error = OpenError::Unplayable;
        return nullptr;
    }
    error = OpenError::None;
    m_records.push_back(Record{path, {}, std::move(ended)});
    // Failed opens take no index: if the second of three opens fails, the players get 0 and 1.
    return std::make_unique<Player>(*this, static_cast<int>(m_records.size() - 1));
}

bool FakePlayerBackend::EndOfStream(int opened, bool reachedEnd) {
    // Copied out and called after unlocking: a callback that leads to a player call needs m_mutex
    // in Note, and the join would then never return.
    EndCallback ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (opened < 0 || static_cast<std::size_t>(opened) >= m_records.size()) return false;
        Record& r = m_records[static_cast<std::size_t>(opened)];
        // Cleared along with the end, so a second call returns false until the player plays again.
        if (!r.alive || !r.playing) return false;
        r.playing = false;
        ended = r.ended;
    }
    // The real backend reports from a streaming thread.
    std::thread([&] { ended(reachedEnd); }).join();
    // The thread is joined by now, so the callback has returned and the test can check its effects
    // at once.
    return true;
}

std::vector<std::string> FakePlayerBackend::Calls(int opened) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An index that was not opened, negative ones included, makes at() throw std::out_of_range.
    return m_records.at(static_cast<std::size_t>(opened)).calls;
}

int FakePlayerBackend::OpenedCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_records.size());
}

std::string FakePlayerBackend::PathOf(int opened) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.at(static_cast<std::size_t>(opened)).path;
}

int FakePlayerBackend::LivePlayers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const Record& r : m_records) n += r.alive;
    return n;
}

}  // namespace sound::testing
