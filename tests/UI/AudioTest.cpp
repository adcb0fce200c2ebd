/*
 * Runs CAudio against a fake sound input and judges it by the WAV file it leaves on disk. A test
 * starts a recording, feeds bytes into the source, waits until the recorder has taken them and
 * then reads the file back through File(). The wait matters, as an earlier read could see a file
 * that is still growing. The path and the byte count are static on CAudio, so they can be read
 * without a recorder object, even after it is destroyed.
 */
#include "UI/Audio.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Data_UserSession.h"
#include "base/StringHelper.h"
#include "platform/audio/testing/FakeCaptureSource.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

// Goes through unsigned char so that a byte of 0x80 or more is not sign-extended, and widens the
// top byte before shifting it into the sign bit's place. Bytes 80 3E 00 00 give 0x3E80 = 16000.
// The caller must make sure that four bytes exist at `at`.
std::uint32_t Le32(const std::string& b, std::size_t at) {
    auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// A signed-in user whose voice folder exists, and a sound input the test plays.
class AudioTest : public ::testing::Test {
protected:
    AudioTest() {
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        std::filesystem::create_directories(env.dir / "user/temp/Voicetemp");
        GetUserFolders().userFolder = StringHelper::Utf8ToCString((env.dir / "user/").c_str());
    }

    // Feeds whole seconds of sound and waits until the recorder has handled them.
    void FeedSeconds(int seconds, char value = '\x05') {
        ASSERT_TRUE(source.Feed(std::size_t(seconds) * CAudio::kBlockBytes, value));
        ASSERT_TRUE(source.WaitConsumed());
    }
    // The recording's file, checked to be a WAV file whose header counts what follows it.
    std::string File() {
        std::string wav = TempDir::Read(U(CAudio::VoiceFilePath()));
        EXPECT_GE(wav.size(), 46u);
        // EXPECT does not end the function, and the reads below need the whole header of 46 bytes:
        // 12 of RIFF, 8 + 18 of format, 8 of data header.
        if (wav.size() < 46) return wav;
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
        EXPECT_EQ(wav.substr(38, 4), "data");
        EXPECT_EQ(Le32(wav, 42), wav.size() - 46);
        return wav;
    }

    AppEnvironment env;
    audio::testing::FakeCaptureSource source;
};

TEST_F(AudioTest, TheFileGrowsBySecondsWithItsHeaderBroughtUpToDate) {
    CAudio audio;
    ASSERT_EQ(audio.StartVoiceMsg(u"unused"), 0);
    EXPECT_FALSE(audio.IsIdle());
    EXPECT_EQ(source.LastFormat().sampleRate, 8000);
    EXPECT_EQ(source.LastFormat().channels, 1);
    EXPECT_EQ(source.LastFormat().bitsPerSample, 16);
    CString path = CAudio::VoiceFilePath();
    EXPECT_EQ(U(path).rfind(U(GetUserFolders().userFolder) + "temp/Voicetemp/", 0), 0u) << U(path);
    EXPECT_EQ(U(path).size() - U(path).rfind('/'), 1 + 36 + 4u);  // a GUID and ".wav"

    FeedSeconds(1, '\x11');
    std::string wav = File();
    EXPECT_EQ(wav.size(), 46u + 16000);
    // The 18 bytes of format: PCM, 1 channel, 0x1F40 = 8000 samples and 0x3E80 = 16000 bytes a
    // second, 2 bytes a sample, 16 bits, no extra bytes.
    EXPECT_EQ(wav.substr(20, 18), std::string("\1\0\1\0\x40\x1F\0\0\x80\x3E\0\0\2\0\x10\0\0\0", 18));
    FeedSeconds(2, '\x22');
    wav = File();
    ASSERT_EQ(wav.size(), 46u + 48000);
    EXPECT_EQ(wav[46 + 15999], '\x11');
    EXPECT_EQ(wav[46 + 16000], '\x22');

    CString stopped;
    EXPECT_EQ(audio.StopVoiceMsg(stopped), 3000);
    EXPECT_EQ(stopped, path);
    EXPECT_TRUE(audio.IsIdle());
    EXPECT_EQ(File().size(), 46u + 48000);
}

TEST_F(AudioTest, RecordingStopsGrowingAtTheMinuteAndReportsIt) {
    CAudio audio;
    ASSERT_EQ(audio.StartVoiceMsg(u""), 0);
    FeedSeconds(70);
    EXPECT_EQ(File().size(), 46u + 59 * 16000);  // the block that reaches the minute is dropped
    // The count includes the dropped block, so the length reported is 960000 / 16000 = 60 s while
    // the file holds 59 s.
    EXPECT_EQ(CAudio::RecordedBytes(), 60u * 16000);
    CString path;
    EXPECT_EQ(audio.StopVoiceMsg(path), 60000);
    EXPECT_EQ(File().size(), 46u + 59 * 16000);
}

TEST_F(AudioTest, TheLastPartBlockIsWrittenWhenTheDeviceStops) {
    CAudio audio;
    ASSERT_EQ(audio.StartVoiceMsg(u""), 0);
    FeedSeconds(1);
    ASSERT_TRUE(source.Feed(4000));
    ASSERT_TRUE(source.WaitConsumed());
    CString path;
    EXPECT_EQ(audio.StopVoiceMsg(path), 1000);  // counted before stopping
    // The quarter block fed before the stop reaches the file with it: 16000 + 4000 = 20000 bytes
    // of sound.
    EXPECT_EQ(File().size(), 46u + 20000);
    // The device is closed: nothing reaches the file any more.
    EXPECT_FALSE(source.StreamOpen());
    EXPECT_FALSE(source.Feed(16000));
    EXPECT_EQ(File().size(), 46u + 20000);
}

TEST_F(AudioTest, StartingTwiceKeepsTheFirstRecording) {
    CAudio audio;
    ASSERT_EQ(audio.StartVoiceMsg(u""), 0);
    CString first = CAudio::VoiceFilePath();
    // The refused start must change neither the path nor the open device, or the first recording
    // would lose its file.
    EXPECT_EQ(audio.StartVoiceMsg(u""), -2);
    EXPECT_EQ(CAudio::VoiceFilePath(), first);
    FeedSeconds(1);
    EXPECT_EQ(File().size(), 46u + 16000);
    EXPECT_EQ(source.OpenCount(), 1);

    CString path;
    audio.StopVoiceMsg(path);
    ASSERT_EQ(audio.StartVoiceMsg(u""), 0);  // a new recording in a new file
    EXPECT_NE(CAudio::VoiceFilePath(), first);
    EXPECT_EQ(CAudio::RecordedBytes(), 0u);
}

TEST_F(AudioTest, NoInputDeviceOrOneThatCannotOpenGivesMinusOne) {
    CAudio audio;
    source.SetDeviceCount(0);
    EXPECT_EQ(audio.StartVoiceMsg(u""), -1);
    source.SetDeviceCount(1);
    source.SetOpenFails(true);
    EXPECT_EQ(audio.StartVoiceMsg(u""), -1);
    EXPECT_TRUE(audio.IsIdle());
    EXPECT_FALSE(std::filesystem::exists(U(CAudio::VoiceFilePath())));
}

TEST_F(AudioTest, DestroyingARecorderClosesItsDevice) {
    {
        CAudio audio;
        ASSERT_EQ(audio.StartVoiceMsg(u""), 0);
        FeedSeconds(1);
    }
    EXPECT_FALSE(source.StreamOpen());
    EXPECT_EQ(File().size(), 46u + 16000);
}

}  // namespace
