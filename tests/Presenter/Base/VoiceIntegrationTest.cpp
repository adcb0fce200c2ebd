// The voice-message player through GStreamer (to a sink that plays to nowhere in real time): an AMR
// clip is converted, plays from its "Play.wav" copy and reports its end. End to end with alice and bob
// as kx_file_peer --im against the test company server: bob sends alice a picture and a voice message;
// her missing files are asked for (the picture comes; voice clips are not among the files asked for),
// the clip is fetched through her message controller, plays to its end, and its read mark is stored;
// with her directory, chat rooms and public accounts loaded, her conversations with bob, a room and a
// public account get their names, second lines, icons and pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Presenter/Base/AudioPlayer.h"
#include "base/media/AmrCodec.h"
#include "platform/sound/PlayerBackend.h"
#include "platform/win32/testing/RunLoop.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/server/GroupFixture.h"
#include "tests/server/TestServer.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

TEST(VoiceIntegrationTest, AShortAmrClipPlaysToItsEndThroughGStreamer) {
    TempDir dir;
    ASSERT_TRUE(qelsiptest::WriteTone(dir / "tone.wav", 440, 1));
    std::filesystem::create_directories(dir / "me#kx.test");
    ASSERT_EQ(AmrCodec::WavToAmr(W(dir / "tone.wav"), W(dir / "me#kx.test/voice.amr")), 50);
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

    ASSERT_TRUE(player->Play(u"v1", W(dir / "me#kx.test/voice.amr"), u"chat"));
    AudioPlayInfo info;
    ASSERT_TRUE(player->GetPlayState(u"v1", info));
    EXPECT_EQ(info.length, 1000);
    EXPECT_TRUE(std::filesystem::exists(dir / "me#kx.test/voice.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir / "me#kx.test/Play.wav"));
    EXPECT_TRUE(win32::RunLoopUntil([&] { return states.size() == 2; }, 10000));
    EXPECT_EQ(states, (std::vector<int>{AudioPlayInfo::kPlaying, AudioPlayInfo::kFinished}));

    AudioPlayer::DestroyInstance();
    sound::SetPlayerBackendForTesting(nullptr);
}

constexpr int kVoiceWaitMs = 60000 * win32::kTestWaitScale;

class VoiceMessageIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        server.GiveNewUploadIds("voice-e2e-");
        std::filesystem::create_directories(logs);
    }
    bool Start(FilePeerDriver& peer, const std::string& user, const std::vector<std::string>& options = {"--im"}) {
        std::string error;
        const bool ok = peer.Start(KX_FILE_PEER, user, server, logs, &error, options);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // Sends a message of one voice clip or picture; its id once it was delivered.
    static std::string Send(FilePeerDriver& from, const std::string& kind, const std::string& to,
                            const std::string& path, int nth) {
        return from.SendAndWait(kind + "\t" + to + "\t" + path, nth, kVoiceWaitMs);
    }
    // The (type, item id, IsRead, FileId) of the stored message's item.
    static std::vector<std::string> Item(FilePeerDriver& peer, const std::string& session, const std::string& msgId,
                                         int nth) {
        return peer.StoredItem(session, msgId, nth, kVoiceWaitMs);
    }

    // A text from `peer` to the room, delivered; its id.
    static std::string SayInRoom(FilePeerDriver& peer, const std::string& room) {
        return peer.SendAndWait("text\t" + room + "\thello room", 1, kVoiceWaitMs);
    }
    // The `nth` answer about a conversation: session ID HEXNAME HEXSECOND HEXICON PICTURE.
    static std::vector<std::string> Session(FilePeerDriver& peer, const std::string& id, int nth) {
        peer.Command("session\t" + id);
        return peer.WaitLine("session " + id + " ", kVoiceWaitMs, nth);
    }

    TempDir dir;
    kxtest::TestServer server{dir.path()};
    std::string logs = dir / "logs";
};

TEST_F(VoiceMessageIntegrationTest, BobsVoiceMessagePlaysOnAlicesSideAndIsMarkedRead) {
    FilePeerDriver alice, bob;
    ASSERT_TRUE(Start(alice, "alice", {"--im", "--directory", KX_PINYIN_TABLE}));
    ASSERT_TRUE(Start(bob, "bob"));
    const std::string a = "alice@" + std::string(kxtest::TestServer::kDomain),
                      b = "bob@" + std::string(kxtest::TestServer::kDomain);
    ASSERT_TRUE(qelsiptest::WriteTone(dir / "tone.wav", 440, 1));
    ASSERT_EQ(AmrCodec::WavToAmr(W(dir / "tone.wav"), W(dir / "hello.amr")), 50);
    kxtest::MakePicture(dir / "view.png", 64, 48);

    // a picture first: it is missing on her side and is asked for
    const std::string picture = Send(bob, "image", a, dir / "view.png", 1);
    ASSERT_FALSE(picture.empty()) << bob.Output();
    ASSERT_FALSE(alice.WaitLine("arrived " + picture + " " + b, kVoiceWaitMs).empty()) << alice.Output();
    const auto pictureItem = Item(alice, b, picture, 1);
    ASSERT_EQ(pictureItem.size(), 4u) << alice.Output();
    alice.Command("watch\t" + pictureItem[1]);
    alice.Command("resolve\t" + b);
    ASSERT_FALSE(alice.WaitLine("resolve " + b + " ", kVoiceWaitMs).empty()) << alice.Output();
    const auto pictureFile = alice.WaitLine("file " + pictureItem[1] + " ", kVoiceWaitMs);
    ASSERT_EQ(pictureFile.size(), 4u) << alice.Output();
    EXPECT_EQ(pictureFile[2], "0");
    const std::string png = TempDir::Read(pictureFile[3]);
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 4), "\x89PNG");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x40\0\0\0\x30", 8)) << "64 x 48";

    const std::string voice = Send(bob, "voice", a, dir / "hello.amr", 2);
    ASSERT_FALSE(voice.empty()) << bob.Output();
    ASSERT_FALSE(alice.WaitLine("arrived " + voice + " " + b, kVoiceWaitMs).empty()) << alice.Output();
    const auto voiceItem = Item(alice, b, voice, 1);
    ASSERT_EQ(voiceItem.size(), 4u) << alice.Output();
    EXPECT_NE(voiceItem[3], pictureItem[3]);
    EXPECT_EQ(voiceItem[0], "Voice");
    EXPECT_EQ(voiceItem[2], "False") << "a received clip starts unread";
    EXPECT_FALSE(alice.WaitLine("items " + voice + " 1", kVoiceWaitMs).empty());

    // the clip through her message controller, then played to its end
    alice.Command("watch\t" + voiceItem[1]);
    alice.Command("fetch\t" + voiceItem[1]);
    const auto clip = alice.WaitLine("file " + voiceItem[1] + " ", kVoiceWaitMs);
    ASSERT_EQ(clip.size(), 4u) << alice.Output();
    EXPECT_EQ(clip[2], "0");
    EXPECT_EQ(TempDir::Read(clip[3]), TempDir::Read(dir / "hello.amr"));
    alice.Command("play\t" + voice + "\t" + clip[3]);
    EXPECT_FALSE(alice.WaitLine("play " + voice + " 1", kVoiceWaitMs).empty()) << alice.Output();
    EXPECT_FALSE(alice.WaitLine("audio " + voice + " 0", kVoiceWaitMs).empty()) << alice.Output();
    EXPECT_FALSE(alice.WaitLine("audio " + voice + " 2", kVoiceWaitMs).empty()) << alice.Output();

    // the read mark, as her store holds it
    alice.Command("mark\t" + b + "\t" + voice);
    ASSERT_FALSE(alice.WaitLine("mark " + voice + " 1", kVoiceWaitMs).empty()) << alice.Output();
    const auto marked = Item(alice, b, voice, 2);
    ASSERT_EQ(marked.size(), 4u) << alice.Output();
    EXPECT_EQ(marked[2], "True");
    EXPECT_FALSE(alice.WaitLine("items " + voice + " 0", kVoiceWaitMs).empty());

    // her recent conversations as lists show them: bob, a room of hers and a public account
    const std::string domain = kxtest::TestServer::kDomain, room = "room0001@xqconference." + domain,
                      account = "news@dururodi." + domain;
    ASSERT_FALSE(SayInRoom(alice, room).empty()) << alice.Output();
    alice.Command("loaded");
    ASSERT_FALSE(alice.WaitLine("loaded", 120000).empty()) << alice.Output();
    const auto bobRow = Session(alice, b, 1);
    const kxtest::GroupFixture rooms = kxtest::GroupFixture::Generate();
    const kxtest::GroupFixture::Room* fixtureRoom = rooms.Find("room0001");
    auto hex = [](const std::string& text) { return text.empty() ? std::string("-") : HexText(text); };
    ASSERT_NE(fixtureRoom, nullptr);
    const auto roomRow = Session(alice, room, 1), accountRow = Session(alice, account, 1);
    ASSERT_EQ(bobRow.size(), 6u);
    ASSERT_EQ(roomRow.size(), 6u);
    ASSERT_EQ(accountRow.size(), 6u);
    EXPECT_TRUE(bobRow[5].ends_with("/res/image/head_default.png")) << bobRow[5];
    EXPECT_EQ(roomRow[2], hex(fixtureRoom->subject));
    EXPECT_EQ(roomRow[3], hex(fixtureRoom->description));
    EXPECT_EQ(roomRow[4], hex(fixtureRoom->icon));
    EXPECT_TRUE(roomRow[5].ends_with("/res/image/head_group.png")) << roomRow[5];
    EXPECT_EQ(accountRow[2], HexText("公司新闻"));
    EXPECT_EQ(accountRow[3], "-");
    EXPECT_EQ(accountRow[4], HexText(server.Files().BaseUrl() + "/download?id=pa-icon-1"));
    EXPECT_TRUE(accountRow[5].ends_with("/res/image/head_PublicAccount.png")) << accountRow[5];
}

}  // namespace
