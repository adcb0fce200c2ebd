// The asynchronous sound channel over a player whose opens the test holds, as GStreamer's preroll can
// hold them for seconds.
#include "platform/sound/PlaySound.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/testing/FakePlayer.h"
#include "tests/support/TempDir.h"

namespace {

using Calls = std::vector<std::string>;

class PlaySoundTest : public ::testing::Test {
protected:
    PlaySoundTest() {
        for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}) TempDir::Write(dir / name, "RIFF");
    }
    BOOL Play(const std::string& name) {
        const std::string file = dir / name;
        return sndPlaySoundW(std::u16string(file.begin(), file.end()).c_str(), SND_ASYNC);
    }
    TempDir dir;
    sound::testing::FakePlayerBackend backend;
};

TEST_F(PlaySoundTest, TheCallReturnsWhileTheFileOpensAndTheSoundThenPlaysAndIsReleasedAtItsEnd) {
    backend.HoldOpens();
    EXPECT_EQ(Play("a.wav"), TRUE);
    ASSERT_TRUE(backend.WaitForHeldOpens(1)) << "the caller waited for the open";
    backend.ReleaseOpens();
    sound::WaitForSoundChannel();
    ASSERT_EQ(backend.OpenedCount(), 1);
    EXPECT_EQ(backend.PathOf(0), dir / "a.wav");
    EXPECT_EQ(backend.Calls(0), (Calls{"Play"}));
    ASSERT_TRUE(backend.EndOfStream(0));
    sound::WaitForSoundChannel();
    EXPECT_EQ(backend.Calls(0), (Calls{"Play", "Closed"}));
    EXPECT_EQ(backend.LivePlayers(), 0);
}

// Messages arriving fast: the one opening when newer ones come is closed unplayed, the ones between are
// never opened, the last one plays.
TEST_F(PlaySoundTest, EachSoundStopsTheOneBeforeAndOnlyTheLastOfThoseAskedDuringAnOpenPlays) {
    Play("a.wav");
    sound::WaitForSoundChannel();
    backend.HoldOpens();
    Play("b.wav");
    ASSERT_TRUE(backend.WaitForHeldOpens(1));
    for (const char* name : {"c.wav", "d.wav", "e.wav"}) Play(name);
    backend.ReleaseOpens();
    sound::WaitForSoundChannel();
    ASSERT_EQ(backend.OpenedCount(), 3);
    EXPECT_EQ(backend.Calls(0), (Calls{"Play", "Closed"}));  // stopped as b began to open
    EXPECT_EQ(backend.PathOf(1), dir / "b.wav");
    EXPECT_EQ(backend.Calls(1), (Calls{"Closed"}));
    EXPECT_EQ(backend.PathOf(2), dir / "e.wav");
    EXPECT_EQ(backend.Calls(2), (Calls{"Play"}));
    EXPECT_EQ(backend.LivePlayers(), 1);
}

TEST_F(PlaySoundTest, AMissingOrUnplayableFileAndANullPathStopTheSoundAndPlayNothing) {
    TempDir::Write(dir / "broken.mp3", "xx");
    backend.SetUnplayable(dir / "broken.mp3");
    for (const char* next : std::initializer_list<const char*>{"missing.wav", "broken.mp3", nullptr}) {
        SCOPED_TRACE(next ? next : "null");
        Play("a.wav");
        sound::WaitForSoundChannel();
        ASSERT_EQ(backend.LivePlayers(), 1);
        const int opened = backend.OpenedCount();
        if (next) EXPECT_EQ(Play(next), TRUE);
        else EXPECT_EQ(sndPlaySoundW(nullptr, 0), TRUE);
        sound::WaitForSoundChannel();
        EXPECT_EQ(backend.LivePlayers(), 0);
        EXPECT_EQ(backend.OpenedCount(), opened);
    }
    const std::string file = dir / "a.wav";
    EXPECT_EQ(sndPlaySoundW(std::u16string(file.begin(), file.end()).c_str(), 0), FALSE);  // only asynchronous
    sound::WaitForSoundChannel();
    EXPECT_EQ(backend.LivePlayers(), 0);
}

// What a backend change (and the program's end) does with an open under way: it waits for the open and
// closes the player unplayed; the channel then plays again.
TEST_F(PlaySoundTest, StoppingWithAnOpenUnderWayWaitsForItAndLeavesNothingPlaying) {
    backend.HoldOpens();
    Play("a.wav");
    ASSERT_TRUE(backend.WaitForHeldOpens(1));
    sndPlaySoundW(nullptr, 0);  // the stop is asked for before the open ends
    std::thread stopping([] { sound::StopSoundChannel(); });
    backend.ReleaseOpens();
    stopping.join();
    ASSERT_EQ(backend.OpenedCount(), 1);
    EXPECT_EQ(backend.Calls(0), (Calls{"Closed"}));
    EXPECT_EQ(backend.LivePlayers(), 0);
    Play("b.wav");
    sound::WaitForSoundChannel();
    EXPECT_EQ(backend.Calls(1), (Calls{"Play"}));
}

}  // namespace
