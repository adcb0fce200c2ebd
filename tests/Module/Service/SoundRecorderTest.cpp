/*
 * Drives SoundRecorder over a fake player backend that logs the calls made on each opened file, so
 * a test can compare the recorder's answers with what reached the player. Play gives a positive
 * number, which the other calls take, or zero on failure. Ends of sounds arrive as window
 * messages, so they take effect only once the test pumps them.
 */
#include "Module/Service/SoundRecorder.h"

#include <gtest/gtest.h>

#include "platform/sound/Mci.h"
#include "platform/sound/testing/FakePlayer.h"
#include "tests/support/TempDir.h"

namespace {

using Calls = std::vector<std::string>;

class SoundRecorderTest : public ::testing::Test {
protected:
    SoundRecorderTest() {
        TempDir::Write(dir / "ring1.wav", "RIFF");
        TempDir::Write(dir / "notice.mp3", "ID3");
        sounds.Load();
    }
    ~SoundRecorderTest() override { sounds.Clear(); }
    CString Path(const std::string& name) {
        // Widens byte by byte, so the path must be ASCII.
        std::string p = dir / name;
        return CString(std::u16string(p.begin(), p.end()));
    }
    // The end of the n-th opened file, handled on this thread as the window receives it.
    void End(int opened) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(backend.EndOfStream(opened));
        win32::PumpPendingMessages();
    }
    TempDir dir;
    // Declared before the recorder, so the backend is built first and outlives it.
    sound::testing::FakePlayerBackend backend;
    SoundRecorder sounds;
};

TEST_F(SoundRecorderTest, ARepeatingSoundStartsAgainAtEachEndUntilClosed) {
    int ring = sounds.Play(Path("ring1.wav"), 1);
    ASSERT_GT(ring, 0);
    EXPECT_EQ(backend.PathOf(0), dir / "ring1.wav");
    End(0);
    End(0);
    // The first Play, then SeekToStart and Play for each of the two ends: five calls.
    EXPECT_EQ(backend.Calls(0), (Calls{"Play", "SeekToStart", "Play", "SeekToStart", "Play"}));
    EXPECT_TRUE(sounds.Has(ring));
    EXPECT_EQ(sounds.Stop(ring), 0);
    EXPECT_FALSE(backend.EndOfStream(0));  // stopped: no end comes, no replay
    // Zero means the number is still known after Stop; an unknown one gives
    // MCIERR_INVALID_DEVICE_ID.
    EXPECT_EQ(sounds.Replay(ring), 0);
    sounds.Close(ring);
    EXPECT_FALSE(sounds.Has(ring));
    EXPECT_EQ(backend.Calls(0).back(), "Closed");
    EXPECT_EQ(backend.LivePlayers(), 0);
}

TEST_F(SoundRecorderTest, ASoundWithoutRepetitionIsForgottenAtItsEndButStaysOpenUntilClosed) {
    int notice = sounds.Play(Path("notice.mp3"), 0);
    ASSERT_GT(notice, 0);
    End(0);
    EXPECT_FALSE(sounds.Has(notice));
    EXPECT_EQ(backend.LivePlayers(), 1);
    // Close must still work for a number that Has denies, or the player would stay alive.
    sounds.Close(notice);
    EXPECT_EQ(backend.LivePlayers(), 0);
}

TEST_F(SoundRecorderTest, PauseResumeAndErrorsOfUnknownNumbers) {
    int ring = sounds.Play(Path("ring1.wav"), 1);
    EXPECT_EQ(sounds.Pause(ring), 0);
    EXPECT_EQ(sounds.Resume(ring), 0);
    // Resume reaches the player as Play without SeekToStart, unlike a repetition.
    EXPECT_EQ(backend.Calls(0), (Calls{"Play", "Pause", "Play"}));
    EXPECT_EQ(sounds.Replay(ring + 100), int(MCIERR_INVALID_DEVICE_ID));
    EXPECT_EQ(sounds.Pause(ring + 100), int(MCIERR_INVALID_DEVICE_ID));
    sounds.Close(ring);
}

// GStreamer's start (seconds in a new home) must not hold the user-interface thread at the first sound.
TEST_F(SoundRecorderTest, LoadingPreparesTheBackendOnAThreadOfItsOwnOnce) {
    // The fixture's destructor calls Clear again, so it must bear being called twice.
    sounds.Clear();  // waits for the preparation
    const std::vector<std::thread::id> prepared = backend.PreparedOn();
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_NE(prepared.front(), std::this_thread::get_id());
}

TEST_F(SoundRecorderTest, AMissingOrUnplayableFileGivesZeroAndStoresNothing) {
    // This file exists, so here the refusal comes from the player.
    backend.SetUnplayable(dir / "notice.mp3");
    EXPECT_EQ(sounds.Play(Path("missing.wav"), 1), 0);
    EXPECT_EQ(sounds.Play(Path("notice.mp3"), 0), 0);
    EXPECT_EQ(backend.OpenedCount(), 0);
}

}  // namespace
