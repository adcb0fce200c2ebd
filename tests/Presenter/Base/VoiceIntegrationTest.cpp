// The voice-message player through GStreamer (to a sink that plays to nowhere in real time): an AMR
// clip is converted, plays from its "Play.wav" copy and reports its end.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Presenter/Base/AudioPlayer.h"
#include "base/media/AmrCodec.h"
#include "platform/sound/PlayerBackend.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

// A 440 Hz tone of `ms` milliseconds as the recorder's WAV (8000 Hz, 16-bit, mono).
std::string ToneWav(int ms) {
    const int samples = ms * 8;
    std::string data(static_cast<std::size_t>(samples) * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        const auto s = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
        data[2 * i] = static_cast<char>(s & 0xFF);
        data[2 * i + 1] = static_cast<char>((s >> 8) & 0xFF);
    }
    return AmrCodec::WavHeader(static_cast<std::uint32_t>(data.size())) + data;
}

TEST(VoiceIntegrationTest, AShortAmrClipPlaysToItsEndThroughGStreamer) {
    TempDir dir;
    TempDir::Write(dir / "tone.wav", ToneWav(400));
    ASSERT_EQ(AmrCodec::WavToAmr(W(dir / "tone.wav"), W(dir / "voice.amr")), 20);
    std::filesystem::remove(dir / "tone.wav");

    const auto backend = sound::CreateGStreamerBackend("fakesink");
    sound::SetPlayerBackendForTesting(backend.get());
    AudioPlayer* player = AudioPlayer::GetInstance();
    std::vector<int> states;
    struct Listener {
        std::vector<int>* states;
        void On(const AudioItem* item) { states->push_back(item->state); }
    } listener{&states};
    player->StateChanged.Connect(&listener, &Listener::On);

    ASSERT_TRUE(player->Play(u"v1", W(dir / "voice.amr"), u"chat"));
    AudioPlayInfo info;
    ASSERT_TRUE(player->GetPlayState(u"v1", info));
    EXPECT_EQ(info.length, 400);
    EXPECT_TRUE(std::filesystem::exists(dir / "voice.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Play.wav"));
    EXPECT_TRUE(win32::RunLoopUntil([&] { return states.size() == 2; }, 10000));
    EXPECT_EQ(states, (std::vector<int>{AudioPlayInfo::kPlaying, AudioPlayInfo::kFinished}));

    AudioPlayer::DestroyInstance();
    sound::SetPlayerBackendForTesting(nullptr);
}

}  // namespace
