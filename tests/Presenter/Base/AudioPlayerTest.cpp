// The voice-message player over the test playback backend, its window's messages pumped by the test
// and its progress timer fired by hand: one clip at a time (the one playing stopped first), a restart,
// the end of a clip, progress, AMR clips converted and played from their "Play.wav" copy, failures that
// send nothing, and the device closed when the player goes.
#include "Presenter/Base/AudioPlayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/media/AmrCodec.h"
#include "platform/sound/testing/FakePlayer.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/RunLoop.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        player = AudioPlayer::GetInstance();
        player->StateChanged.Connect(this, &AudioPlayerTest::OnState);
        player->PositionChanged.Connect(this, &AudioPlayerTest::OnPosition);
    }
    void TearDown() override { AudioPlayer::DestroyInstance(); }

    void OnState(const AudioItem* item) {
        states.push_back(U(item->msgId) + " " + std::to_string(item->state) + " " + U(item->ownerKey));
    }
    void OnPosition(const AudioProgress* progress) {
        positions.push_back(U(progress->msgId) + " " + std::to_string(progress->position) + "/" +
                            std::to_string(progress->length));
    }
    std::string File(const std::string& name, const std::string& bytes = "RIFF") {
        TempDir::Write(dir / name, bytes);
        return dir / name;
    }
    // An AMR clip of `frames` 12.2 kbit/s frames.
    std::string Amr(const std::string& name, int frames) {
        std::string bytes = "#!AMR\n";
        for (int i = 0; i < frames; ++i)
            bytes += std::string(1, '\x3C') + std::string(AmrCodec::FrameLength(0x3C) - 1, '\x11');
        return File(name, bytes);
    }

    TempDir dir;
    sound::testing::FakePlayerBackend backend;
    AudioPlayer* player = nullptr;
    std::vector<std::string> states, positions;
};

TEST_F(AudioPlayerTest, OneClipAtATimeRestartsAndStopsOnlyItsOwn) {
    backend.SetTimes(60000, 0);
    ASSERT_TRUE(player->Play(u"A", W(File("a.wav")), u"chat-1"));
    ASSERT_TRUE(player->Play(u"B", W(File("b.wav")), u"chat-2"));
    EXPECT_EQ(states, (std::vector<std::string>{"A 0 chat-1", "A 1 chat-1", "B 0 chat-2"}));
    AudioPlayInfo info;
    EXPECT_FALSE(player->GetPlayState(u"A", info));
    ASSERT_TRUE(player->GetPlayState(u"B", info));
    EXPECT_EQ(info.state, AudioPlayInfo::kPlaying);
    EXPECT_EQ(info.length, 60000);
    EXPECT_EQ(U(info.path), dir / "b.wav");
    // A's device was closed when B started
    EXPECT_EQ(backend.Calls(0).back(), "Closed");

    states.clear();
    ASSERT_TRUE(player->Play(u"B", W(dir / "b.wav"), u"chat-2"));
    EXPECT_EQ(states, (std::vector<std::string>{"B 1 chat-2", "B 0 chat-2"}));
    states.clear();
    EXPECT_FALSE(player->Stop(u"A"));
    EXPECT_FALSE(player->Stop(u""));
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(player->Stop(u"B"));
    EXPECT_EQ(states, (std::vector<std::string>{"B 1 chat-2"}));
    EXPECT_FALSE(player->GetPlayState(u"B", info));
    EXPECT_EQ(backend.LivePlayers(), 0);
}

TEST_F(AudioPlayerTest, ProgressEveryTickAndTheEndOfTheClip) {
    ASSERT_TRUE(player->Play(u"A", W(File("a.wav")), u"k"));
    backend.SetTimes(3000, 1200);
    SendMessageW(player->GetHwnd(), WM_TIMER, AudioPlayer::kProgressTimer, 0);
    SendMessageW(player->GetHwnd(), WM_TIMER, 12345, 0);  // not the player's timer
    EXPECT_EQ(positions, (std::vector<std::string>{"A 1200/0"}));  // the length as read when it started
    AudioPlayInfo info;
    ASSERT_TRUE(player->GetPlayState(u"A", info));
    EXPECT_EQ(info.position, 1200);

    ASSERT_TRUE(backend.EndOfStream(0));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return states.size() == 2; }));
    EXPECT_EQ(states.back(), "A 2 k");
    EXPECT_FALSE(player->GetPlayState(u"A", info));
    EXPECT_EQ(backend.LivePlayers(), 0);
    // no progress after the end, whatever the timer does
    positions.clear();
    SendMessageW(player->GetHwnd(), WM_TIMER, AudioPlayer::kProgressTimer, 0);
    EXPECT_TRUE(positions.empty());
}

TEST_F(AudioPlayerTest, AmrClipsPlayFromTheirConvertedCopy) {
    const std::string amr = Amr("voice.AMR", 10);
    ASSERT_TRUE(player->Play(u"V", W(amr), u""));
    EXPECT_TRUE(std::filesystem::exists(dir / "voice.wav"));
    EXPECT_EQ(backend.PathOf(0), dir / "Play.wav");
    EXPECT_EQ(TempDir::Read(dir / "Play.wav"), TempDir::Read(dir / "voice.wav"));
    AudioPlayInfo info;
    ASSERT_TRUE(player->GetPlayState(u"V", info));
    EXPECT_EQ(U(info.path), amr);  // the path as given

    // a clip that does not convert fails, though an older WAV of that name lies beside it
    File("broken.wav", "RIFF old");
    const std::string broken = File("broken.amr", "#!AMR\nnot frames");
    states.clear();
    EXPECT_FALSE(player->Play(u"X", W(broken), u""));
    EXPECT_EQ(states, (std::vector<std::string>{"V 1 "}));  // the clip that played was stopped first
    EXPECT_EQ(backend.OpenedCount(), 1);
    // a missing file fails without an event
    states.clear();
    EXPECT_FALSE(player->Play(u"M", W(dir / "missing.wav"), u""));
    EXPECT_TRUE(states.empty());
    EXPECT_FALSE(player->GetPlayState(u"M", info));
}

TEST_F(AudioPlayerTest, TheDeviceIsClosedWhenThePlayerGoes) {
    ASSERT_TRUE(player->Play(u"A", W(File("a.wav")), u""));
    EXPECT_EQ(backend.LivePlayers(), 1);
    AudioPlayer::DestroyInstance();
    EXPECT_FALSE(AudioPlayer::Exists());
    EXPECT_EQ(backend.LivePlayers(), 0);
    EXPECT_EQ(backend.Calls(0).back(), "Closed");
}

// With the program's dispatcher an AMR clip converts on a thread of its own (the test runs it): the click
// shows the clip playing at once, before anything is converted or opened, and it sounds once converted. A
// clip stopped or replaced meanwhile never sounds nor writes the copy that plays; one that does not
// convert stops.
class AudioPlayerConversionTest : public AudioPlayerTest {
protected:
    void SetUp() override {
        env.LoadModules<AppEnvironment::Threads::Manual>();
        AudioPlayerTest::SetUp();
    }
    AppEnvironment env;
};

TEST_F(AudioPlayerConversionTest, AnAmrClipPlaysAtTheClickAndSoundsOnceConvertedOffTheUiThread) {
    const std::string amr = Amr("voice.amr", 50);
    ASSERT_TRUE(player->Play(u"V", W(amr), u"k"));
    EXPECT_EQ(states, std::vector<std::string>{"V 0 k"});
    AudioPlayInfo info;
    ASSERT_TRUE(player->GetPlayState(u"V", info));
    EXPECT_EQ(info.state, AudioPlayInfo::kPlaying);
    EXPECT_FALSE(std::filesystem::exists(dir / "voice.wav"));  // not converted by the click
    EXPECT_EQ(backend.OpenedCount(), 0);
    env.Dispatcher().RunAll(LogicalThread::Temporary);
    ASSERT_EQ(backend.OpenedCount(), 1) << "opened and started off the UI thread, before its turn";
    env.Dispatcher().RunUntilIdle();
    ASSERT_EQ(backend.OpenedCount(), 1);
    EXPECT_EQ(backend.PathOf(0), dir / "Play.wav");
    EXPECT_EQ(TempDir::Read(dir / "Play.wav"), TempDir::Read(dir / "voice.wav"));
    EXPECT_EQ(states, std::vector<std::string>{"V 0 k"});  // no second start

    // stopped, then replaced, while converting: neither sounds, and the copy is the last one's
    states.clear();
    const std::string stopped = Amr("stopped.amr", 20), replaced = Amr("replaced.amr", 30), last = Amr("last.amr", 40);
    ASSERT_TRUE(player->Play(u"S", W(stopped), u"k"));
    EXPECT_TRUE(player->Stop(u"S"));
    ASSERT_TRUE(player->Play(u"R", W(replaced), u"k"));
    ASSERT_TRUE(player->Play(u"L", W(last), u"k"));
    EXPECT_EQ(states, (std::vector<std::string>{"V 1 k", "S 0 k", "S 1 k", "R 0 k", "R 1 k", "L 0 k"}));
    env.Dispatcher().RunUntilIdle();
    ASSERT_EQ(backend.OpenedCount(), 2);
    EXPECT_EQ(TempDir::Read(dir / "Play.wav"), TempDir::Read(dir / "last.wav"));
    ASSERT_TRUE(player->GetPlayState(u"L", info));
    EXPECT_FALSE(player->GetPlayState(u"R", info));

    // one that does not convert: stopped once that is known
    states.clear();
    ASSERT_TRUE(player->Play(u"X", W(File("broken.amr", "#!AMR\nnot frames")), u"k"));
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(states, (std::vector<std::string>{"L 1 k", "X 0 k", "X 1 k"}));
    EXPECT_FALSE(player->GetPlayState(u"X", info));
    EXPECT_EQ(backend.OpenedCount(), 2);
}

// A clip opened off the UI thread but replaced before the UI thread took it: its device closes there and
// the clip that plays keeps its own device.
TEST_F(AudioPlayerConversionTest, AClipReplacedAfterItOpenedIsClosedAndNeverTaken) {
    backend.SetTimes(60000, 0);
    ASSERT_TRUE(player->Play(u"A", W(Amr("a.amr", 20)), u"k"));
    env.Dispatcher().RunAll(LogicalThread::Temporary);
    ASSERT_EQ(backend.OpenedCount(), 1);
    ASSERT_TRUE(player->Play(u"B", W(Amr("b.amr", 30)), u"k"));
    env.Dispatcher().RunUntilIdle();
    ASSERT_EQ(backend.OpenedCount(), 2);
    EXPECT_EQ(backend.Calls(0).back(), "Closed");
    EXPECT_EQ(backend.LivePlayers(), 1);
    AudioPlayInfo info;
    ASSERT_TRUE(player->GetPlayState(u"B", info));
    EXPECT_EQ(info.length, 60000);
    EXPECT_FALSE(player->GetPlayState(u"A", info));
    // the clip's end comes from the device it took
    ASSERT_TRUE(backend.EndOfStream(1));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !states.empty() && states.back() == "B 2 k"; }));
}

}  // namespace
