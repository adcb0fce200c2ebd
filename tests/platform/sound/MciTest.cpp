/*
 * Checks the MCI command layer against a fake player: commands go in through mciSendCommandW, the
 * backend records what reaches the player and ends a stream when told to, and a window collects
 * the notifications. Nothing is decoded, so timing is in the test's hands. Taking the window's
 * messages also empties them, so a check sees what arrived since the one before.
 */
#include "platform/sound/Mci.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/sound/testing/FakePlayer.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TempDir.h"

namespace {

using Calls = std::vector<std::string>;

class MciTest : public ::testing::Test {
protected:
    // The content does not matter to the fake player, but the file has to exist, since a missing
    // one is refused.
    MciTest() { TempDir::Write(dir / "ring.wav", "RIFF"); }
    // Closes what a test left open while the backend still exists, as members are destroyed after
    // this body.
    ~MciTest() override {
        for (MCIDEVICEID id : opened) mciSendCommandW(id, MCI_CLOSE, 0, 0);
    }
    // Records successful opens alone, so the destructor has no failed ids to close.
    MCIERROR Open(const std::string& file, MCIDEVICEID& id, const char16_t* type = u"mpegvideo") {
        std::u16string path(file.begin(), file.end());
        MCI_OPEN_PARMSW p;
        p.lpstrDeviceType = type;
        p.lpstrElementName = path.c_str();
        MCIERROR e = mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&p));
        id = p.wDeviceID;
        if (!e) opened.push_back(id);
        return e;
    }
    MCIERROR Play(MCIDEVICEID id, bool notify = true) {
        MCI_PLAY_PARMS p;
        p.dwCallback = reinterpret_cast<DWORD_PTR>(window.m_hWnd);
        return mciSendCommandW(id, MCI_PLAY, notify ? MCI_NOTIFY : 0, reinterpret_cast<DWORD_PTR>(&p));
    }
    using Got = RecordingWindow::Received;
    TempDir dir;
    sound::testing::FakePlayerBackend backend;
    RecordingWindow window{MM_MCINOTIFY};
    std::vector<MCIDEVICEID> opened;
};

TEST_F(MciTest, OpeningNeedsAPlayableFileOfTheMpegVideoType) {
    TempDir::Write(dir / "broken.mp3", "xx");
    backend.SetUnplayable(dir / "broken.mp3");
    MCIDEVICEID id = 0;
    EXPECT_EQ(Open(dir / "missing.wav", id), MCIERR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(dir / "broken.mp3", id), MCIERR_INVALID_FILE);
    EXPECT_EQ(Open(dir / "ring.wav", id, u"waveaudio"), MCIERR_INVALID_DEVICE_NAME);
    EXPECT_EQ(mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE, 0), MCIERR_MISSING_PARAMETER);
    // None of the refused opens above left a player counted as opened.
    EXPECT_EQ(backend.OpenedCount(), 0);
    MCIDEVICEID first = 0, second = 0;
    // The device type is matched without regard to case, and opening one file twice gives two
    // devices with rising ids.
    ASSERT_EQ(Open(dir / "ring.wav", first, u"MPEGVideo"), 0u);
    ASSERT_EQ(Open(dir / "ring.wav", second), 0u);
    EXPECT_GT(first, 0u);
    EXPECT_GT(second, first);
    EXPECT_EQ(Play(9999), MCIERR_INVALID_DEVICE_ID);
}

TEST_F(MciTest, TheEndOfTheFileIsNotifiedOnTheWindowsThread) {
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open(dir / "ring.wav", id), 0u);
    ASSERT_EQ(Play(id), 0u);
    EXPECT_TRUE(window.Take().empty());
    ASSERT_TRUE(backend.EndOfStream(0));
    EXPECT_EQ(window.Take(), (Got{{MCI_NOTIFY_SUCCESSFUL, id}}));
    // At the end, a play ends at once; from the start it plays again.
    ASSERT_EQ(Play(id), 0u);
    EXPECT_EQ(window.Take(), (Got{{MCI_NOTIFY_SUCCESSFUL, id}}));
    ASSERT_EQ(mciSendCommandW(id, MCI_SEEK, MCI_SEEK_TO_START, 0), 0u);
    ASSERT_EQ(Play(id), 0u);
    // The false makes the stream end in an error, which the window sees as a failure.
    ASSERT_TRUE(backend.EndOfStream(0, false));
    EXPECT_EQ(window.Take(), (Got{{MCI_NOTIFY_FAILURE, id}}));
    // Three plays were sent but two reached the player: the one at the end of the file was
    // answered without it.
    EXPECT_EQ(backend.Calls(0), (Calls{"Play", "SeekToStart", "Play"}));
}

TEST_F(MciTest, StopSeekCloseAndANewPlayEndTheWaitingNotification) {
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open(dir / "ring.wav", id), 0u);
    ASSERT_EQ(Play(id), 0u);
    ASSERT_EQ(Play(id), 0u);
    // The message belongs to the first play. The second is still waiting, and the stop below
    // aborts it.
    EXPECT_EQ(window.Take(), (Got{{MCI_NOTIFY_SUPERSEDED, id}}));
    ASSERT_EQ(mciSendCommandW(id, MCI_STOP, 0, 0), 0u);
    EXPECT_EQ(window.Take(), (Got{{MCI_NOTIFY_ABORTED, id}}));
    EXPECT_FALSE(backend.EndOfStream(0));  // stopped: nothing plays
    ASSERT_EQ(Play(id), 0u);
    ASSERT_EQ(mciSendCommandW(id, MCI_SEEK, MCI_SEEK_TO_START, 0), 0u);
    EXPECT_EQ(window.Take(), (Got{{MCI_NOTIFY_ABORTED, id}}));
    ASSERT_EQ(Play(id), 0u);
    ASSERT_EQ(mciSendCommandW(id, MCI_CLOSE, 0, 0), 0u);
    EXPECT_EQ(window.Take(), (Got{{MCI_NOTIFY_ABORTED, id}}));
    EXPECT_EQ(backend.LivePlayers(), 0);
    EXPECT_EQ(mciSendCommandW(id, MCI_CLOSE, 0, 0), MCIERR_INVALID_DEVICE_ID);
    // The test has closed the device itself, so the destructor must not close it again.
    opened.clear();
}

TEST_F(MciTest, PauseAndResumeHoldAndContinueAPlay) {
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open(dir / "ring.wav", id), 0u);
    EXPECT_EQ(mciSendCommandW(id, MCI_RESUME, 0, 0), 0u);  // not paused: nothing to do
    ASSERT_EQ(Play(id), 0u);
    ASSERT_EQ(mciSendCommandW(id, MCI_PAUSE, 0, 0), 0u);
    ASSERT_EQ(mciSendCommandW(id, MCI_RESUME, 0, 0), 0u);
    ASSERT_TRUE(backend.EndOfStream(0));
    EXPECT_EQ(window.Take(), (Got{{MCI_NOTIFY_SUCCESSFUL, id}}));  // the play's own notification
    // Resuming starts the player again without counting as a new play, so the first notification
    // is not superseded.
    EXPECT_EQ(backend.Calls(0), (Calls{"Play", "Pause", "Play"}));
    // The id is valid here, so the error concerns the command and not the device.
    EXPECT_EQ(mciSendCommandW(id, 0x0999, 0, 0), MCIERR_UNRECOGNIZED_COMMAND);
}

}  // namespace
