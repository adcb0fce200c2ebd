// The real player: GStreamer with a sink that plays to nowhere in real time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/sound/Mci.h"
#include "platform/sound/PlaySound.h"
#include "platform/sound/PlayerBackend.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TempDir.h"

namespace {

// A WAV file of silence: 8000 Hz, 16-bit, mono.
std::string SilentWav(int samples) {
    // Gives the low n bytes of v, lowest first, as RIFF wants them: le(8000, 4) is 40 1F 00 00.
    auto le = [](std::uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char(v >> (8 * i));
        return s;
    };
    std::string data(std::size_t(samples) * 2, '\0');
    // 36 counts what follows the size field before the samples: 4 for "WAVE", 24 for the format
    // chunk, 8 for the data chunk's header. 1600 samples make 3200 bytes of data and a RIFF size
    // of 3236. The rate of 16000 bytes a second is 8000 samples of 2 bytes.
    return "RIFF" + le(36 + data.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) +
           le(16000, 4) + le(2, 2) + le(16, 2) + "data" + le(data.size(), 4) + data;
}

// Puts a GStreamer backend behind the MCI commands for the length of one test, with a window that
// records the MM_MCINOTIFY messages.
class GStreamerPlaybackTest : public ::testing::Test {
protected:
    GStreamerPlaybackTest() : backend(sound::CreateGStreamerBackend("fakesink")) {
        sound::SetPlayerBackendForTesting(backend.get());
    }
    // The body runs before the members are destroyed, so the sound code has let go of the backend
    // by the time it is deleted.
    ~GStreamerPlaybackTest() override { sound::SetPlayerBackendForTesting(nullptr); }
    // Widens the path byte by byte, which holds for ASCII names. The id is copied out whether or
    // not the open succeeds, so callers go by the returned error.
    MCIERROR Open(const std::string& file, MCIDEVICEID& id) {
        std::u16string path(file.begin(), file.end());
        MCI_OPEN_PARMSW p;
        p.lpstrDeviceType = u"mpegvideo";
        p.lpstrElementName = path.c_str();
        MCIERROR e = mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&p));
        id = p.wDeviceID;
        return e;
    }
    // Plays from the current position and runs the message loop for up to 10 seconds until a
    // notification arrives. The whole list is compared, so a failure code, another device's id or
    // a second message gives false.
    bool PlayToEnd(MCIDEVICEID id) {
        window.received.clear();
        MCI_PLAY_PARMS play;
        play.dwCallback = reinterpret_cast<DWORD_PTR>(window.m_hWnd);
        if (mciSendCommandW(id, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play)) != 0) return false;
        return win32::RunLoopUntil([&] { return !window.received.empty(); }, 10000) &&
               window.received == RecordingWindow::Received{{MCI_NOTIFY_SUCCESSFUL, id}};
    }
    // Declared before the backend and so destroyed after it: the files outlast the player that
    // reads them.
    TempDir dir;
    std::unique_ptr<sound::IPlayerBackend> backend;
    RecordingWindow window{MM_MCINOTIFY};
};

TEST_F(GStreamerPlaybackTest, AShortWavPlaysToItsEndAndAgainFromTheStart) {
    TempDir::Write(dir / "tip.wav", SilentWav(1600));  // 0.2 s
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open(dir / "tip.wav", id), 0u);
    MCI_STATUS_PARMS status;
    status.dwItem = MCI_STATUS_LENGTH;
    ASSERT_EQ(mciSendCommandW(id, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&status)), 0u);
    // In milliseconds: 1600 samples at 8000 a second.
    EXPECT_EQ(status.dwReturn, 200u);
    status.dwItem = MCI_STATUS_POSITION;
    ASSERT_EQ(mciSendCommandW(id, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&status)), 0u);
    EXPECT_EQ(status.dwReturn, 0u);
    status.dwItem = 99;
    EXPECT_EQ(mciSendCommandW(id, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)),
              MCIERR_UNRECOGNIZED_COMMAND);
    EXPECT_TRUE(PlayToEnd(id));
    // The first play left the position at the end; without the seek the second would have nothing
    // left to play.
    ASSERT_EQ(mciSendCommandW(id, MCI_SEEK, MCI_SEEK_TO_START, 0), 0u);
    EXPECT_TRUE(PlayToEnd(id));
    EXPECT_EQ(mciSendCommandW(id, MCI_CLOSE, 0, 0), 0u);
}

// A test tone and the client's two notice sounds (made by tools/make-tones).
TEST_F(GStreamerPlaybackTest, Mp3FilesPlayToTheirEnd) {
    for (const char* file : {"/tests/platform/sound/data/tone.mp3", "/res/voice/urgent_notice.mp3", "/res/voice/notice.mp3"}) {
        SCOPED_TRACE(file);
        MCIDEVICEID id = 0;
        // A file that does not open ends the whole test, so the files after it are not tried; the
        // trace names the one at fault.
        ASSERT_EQ(Open(std::string(KX_SOURCE_DIR) + file, id), 0u);
        EXPECT_TRUE(PlayToEnd(id));
        EXPECT_EQ(mciSendCommandW(id, MCI_CLOSE, 0, 0), 0u);
    }
}

TEST_F(GStreamerPlaybackTest, MissingAndUnplayableFilesDoNotOpen) {
    // The file exists and has the right extension but holds no audio, which must give a different
    // error from a missing one.
    TempDir::Write(dir / "notice.mp3", std::string(3000, 'x'));
    MCIDEVICEID id = 0;
    EXPECT_EQ(Open(dir / "missing.wav", id), MCIERR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(dir / "notice.mp3", id), MCIERR_INVALID_FILE);
}

// The program's end while the sound channel opens a file or plays it: its thread ends first, cleanly.
TEST_F(GStreamerPlaybackTest, TheProgramEndsCleanlyWhileTheSoundChannelOpensOrPlays) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the statement runs in a process of its own
    // In this style the child process runs the test again from its beginning up to the statement,
    // so it has a fixture, folder and path of its own.
    const std::string file = std::string(KX_SOURCE_DIR) + "/tests/platform/sound/data/tone.mp3";
    const std::u16string path(file.begin(), file.end());
    // In the first round the process exits right after the asynchronous call, when the file may
    // still be opening; in the second it waits for the channel first.
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "playing" : "opening");
        EXPECT_EXIT(
            {
                sndPlaySoundW(path.c_str(), SND_ASYNC);
                if (playing) sound::WaitForSoundChannel();
                // the exit skips this process's copy of the fixture: its folder goes first
                std::filesystem::remove_all(dir.path());
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
