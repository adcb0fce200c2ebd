// Chat items of a real conversation: alice and bob as kx_file_peer --im against the test company server.
// Bob sends alice a text with a base emoticon code and an emoji and a second one he recalls; the chat
// items alice's client builds from her stored conversation are compared with the expected table, and her
// unread cache counts the arrivals and empties when she reads. Bob then sends her a picture, a voice clip
// and a file through his message controller; her entry of the file goes through waiting, transferring
// with its percent and done while she downloads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/media/AmrCodec.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/server/TestServer.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;

constexpr int kItemsWaitMs = 30000;

std::string Account(const std::string& user) { return user + "@" + kxtest::TestServer::kDomain; }

class MessageItemsIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        fs::create_directories(logs);
        // the emoticons of the installation: base codes of the source tree, emoji the build drew
        fs::create_directories(smiley + "base");
        fs::copy_file(KX_SOURCE_DIR "/res/smiley/base/config.xml", smiley + "base/config.xml");
        fs::create_directory_symlink(KX_BINARY_DIR "/res/smiley/emoji", smiley + "emoji");
    }
    bool Start(FilePeerDriver& peer, const std::string& user) {
        std::string error;
        const bool ok = peer.Start(KX_FILE_PEER, user, server, logs, &error, {"--im"});
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // Sends a text and waits until it is delivered; its id.
    static std::string Say(FilePeerDriver& from, const std::string& to, const std::string& text, int nth) {
        return from.SendAndWait("text\t" + to + "\t" + text, nth, kItemsWaitMs);
    }
    // A message of one picture, voice clip or file; its id once it was delivered.
    static std::string Send(FilePeerDriver& from, const std::string& kind, const std::string& to,
                            const std::string& path, int nth) {
        return from.SendAndWait(kind + "\t" + to + "\t" + path, nth, kItemsWaitMs);
    }
    // The (type, item id, IsRead, FileId) of a stored message's first item, as the `nth` answer about it.
    static std::vector<std::string> Item(FilePeerDriver& peer, const std::string& session, const std::string& msgId,
                                         int nth) {
        return peer.StoredItem(session, msgId, nth, kItemsWaitMs);
    }
    static std::string Ask(FilePeerDriver& peer, const std::string& op, const std::string& session, int nth) {
        peer.Command(op + "\t" + session);
        const auto answer = peer.WaitLine(op + " " + session, kItemsWaitMs, nth);
        return answer.size() == 3 ? answer[2] : "?";
    }

    TempDir dir;
    kxtest::TestServer server{dir.path()};
    std::string logs = dir / "logs";
    std::string smiley = dir / "smiley/";
};

TEST_F(MessageItemsIntegrationTest, BobsMessagesBecomeAlicesChatItemsAndHerUnreadCacheFollowsHerReading) {
    FilePeerDriver alice, bob;
    ASSERT_TRUE(Start(alice, "alice"));
    ASSERT_TRUE(Start(bob, "bob"));
    const std::string a = Account("alice"), b = Account("bob");
    alice.Command("smiley\t" + smiley);
    ASSERT_FALSE(alice.WaitLine("smiley ", kItemsWaitMs).empty()) << alice.Output();

    const std::string text = "早/wx好\xF0\x9F\x98\x80!";  // a base code and U+1F600
    const std::string first = Say(bob, a, text, 1);
    ASSERT_FALSE(first.empty()) << bob.Output();
    const std::string second = Say(bob, a, "说错了", 2);
    ASSERT_FALSE(second.empty()) << bob.Output();
    ASSERT_FALSE(alice.WaitLine("arrived " + second, kItemsWaitMs).empty()) << alice.Output();
    EXPECT_EQ(Ask(alice, "cache", b, 1), "2");

    // her store has written both before the recall comes (the store's thread answers after its writes)
    alice.Command("stored\t" + b);
    ASSERT_FALSE(alice.WaitLine("stored-end " + b + " ", kItemsWaitMs).empty()) << alice.Output();
    bob.Command("recall\t" + a + "\t" + second);
    ASSERT_FALSE(bob.WaitLine("recalled " + a + " " + second, kItemsWaitMs).empty()) << bob.Output();
    ASSERT_FALSE(alice.WaitLine("recalled " + b + " " + second, kItemsWaitMs).empty()) << alice.Output();

    alice.Command("items\t" + b);
    // (after the test server's archived messages of the conversation)
    ASSERT_FALSE(alice.WaitLine("items-end " + b + " ", kItemsWaitMs).empty()) << alice.Output();
    const std::string smile = "Path=" + smiley + "base/smile.png;SmileyType=BaseSmiley;Text=/wx;UserData=smile;";
    const std::vector<std::string> expected = {
        "item " + first + " 0 " +
            HexText("Text{Text=早;} Smiley{Id=smile;" + smile + "} Text{Text=好;} Smiley{Id=U+1F600;Path=" + smiley +
                    "emoji/U+1F600.png;SmileyType=EmojiSmiley;Text=\xF0\x9F\x98\x80;UserData=U+1F600;} Text{Text=!;}"),
        // the recalled message names its sender (this client has no directory: the fallback name), and
        // cannot be edited again on alice's side
        "item " + second + " 3 " + HexText("Tips{Reedit=False;Text=未知用户;}"),
        // an archived file never downloaded
        "item kx-archive-0002 0 " + HexText("File{Complete=0;Continue=True;Direct=In;ExpireTime=0;Icon=pdf;IsOffline=True;"
                                            "IsOnlinePreview=False;Name=report.pdf;Size=2048;State=Before;}"),
    };
    const std::string out = alice.Output();
    for (const std::string& line : expected) {
        const std::size_t at = out.find(line.substr(0, line.find(' ', 5) + 1));
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_EQ(out.substr(at, out.find('\n', at) - at), line);
    }

    // she reads the conversation: the cache lets it go
    alice.Command("read\t" + b);
    ASSERT_FALSE(alice.WaitLine("read " + b + " 0", kItemsWaitMs).empty()) << alice.Output();
    EXPECT_EQ(Ask(alice, "cache", b, 2), "0");
}

TEST_F(MessageItemsIntegrationTest, BobsPictureVoiceAndFileReachAliceAndHerFileEntryFollowsHerDownload) {
    server.GiveNewUploadIds("items-e2e-");
    FilePeerDriver alice, bob;
    ASSERT_TRUE(Start(alice, "alice"));
    ASSERT_TRUE(Start(bob, "bob"));
    const std::string a = Account("alice"), b = Account("bob");
    kxtest::MakePicture(dir / "view.png", 64, 48);
    ASSERT_TRUE(qelsiptest::WriteTone(dir / "tone.wav", 440, 1));
    ASSERT_EQ(AmrCodec::WavToAmr(W(dir / "tone.wav"), W(dir / "hello.amr")), 50);
    constexpr std::size_t kFileBytes = 600000;
    std::string bytes(kFileBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    TempDir::Write(dir / "plan.pdf", bytes);

    const std::string picture = Send(bob, "image", a, dir / "view.png", 1);
    ASSERT_FALSE(picture.empty()) << bob.Output();
    const std::string voice = Send(bob, "voice", a, dir / "hello.amr", 2);
    ASSERT_FALSE(voice.empty()) << bob.Output();
    const std::string file = Send(bob, "file", a, dir / "plan.pdf", 3);
    ASSERT_FALSE(file.empty()) << bob.Output();
    for (const std::string& id : {picture, voice, file})
        ASSERT_FALSE(alice.WaitLine("arrived " + id + " " + b, kItemsWaitMs).empty()) << alice.Output();

    // her store holds bob's message of each
    const auto pictureItem = Item(alice, b, picture, 1), voiceItem = Item(alice, b, voice, 1);
    ASSERT_EQ(pictureItem.size(), 4u) << alice.Output();
    ASSERT_EQ(voiceItem.size(), 4u) << alice.Output();
    EXPECT_EQ(pictureItem[0], "Image");
    EXPECT_EQ(voiceItem[0], "Voice");
    EXPECT_NE(pictureItem[3], "-");
    EXPECT_NE(voiceItem[3], "-");
    // The file arrived first as bob's offer while he uploaded it (an item under "<id>_remote" without an
    // address, which nothing can download); his message, once the file service has the file, replaces it.
    std::vector<std::string> fileItem;
    for (int nth = 1; fileItem.size() != 4 || fileItem[3] == "-"; ++nth) {
        ASSERT_FALSE(alice.WaitLine("changed " + file, kItemsWaitMs, nth).empty()) << alice.Output();
        fileItem = Item(alice, b, file, nth);
    }
    EXPECT_EQ(fileItem[0], "File");
    EXPECT_EQ(fileItem[1].find("_remote"), std::string::npos);

    // she downloads the file; the network stands still half-way for longer than the progress interval
    const std::string& item = fileItem[1];
    alice.Command("entry\t" + item);
    ASSERT_FALSE(alice.WaitLine("entry " + item + " 5 0", kItemsWaitMs).empty()) << "no record yet\n" << alice.Output();
    server.Files().PauseAfter(kFileBytes / 2, 800);
    alice.Command("watch\t" + item);
    alice.Command("fetch\t" + item);
    EXPECT_FALSE(alice.WaitLine("entry " + item + " 1 0", kItemsWaitMs).empty()) << "waiting\n" << alice.Output();
    // (the first report of the transfer comes before its first bytes; a loaded machine may report once
    // more before the pause)
    int percent = 0;
    for (int nth = 1; percent < 50; ++nth) {
        const auto transferring = alice.WaitLine("entry " + item + " 2 ", kItemsWaitMs, nth);
        ASSERT_EQ(transferring.size(), 4u) << alice.Output();
        percent = std::stoi(transferring[3]);
    }
    EXPECT_LT(percent, 100);
    EXPECT_FALSE(alice.WaitLine("entry " + item + " 3 ", kItemsWaitMs).empty()) << "done\n" << alice.Output();
    const auto done = alice.WaitLine("file " + item + " ", kItemsWaitMs);
    ASSERT_EQ(done.size(), 4u) << alice.Output();
    EXPECT_EQ(done[2], "0");
    EXPECT_EQ(TempDir::Read(done[3]), bytes);
}

}  // namespace
