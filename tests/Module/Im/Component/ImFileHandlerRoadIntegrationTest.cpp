// Two signed-in clients (alice and bob, each a kx_file_peer process with the file parts of messages and
// the message protocol module) against the whole test company server on 127.0.0.1: an image with its
// thumbnail, a voice message and a file go through the file service and arrive as chat messages, a
// folder goes over alice's local file server as a peer's offer; each arrives with its parts and the
// bytes bob received equal those alice sent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/StringHelper.h"
#include "base/media/AmrCodec.h"
#include "tests/Module/File/Component/DigestTestSupport.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"

namespace {

namespace fs = std::filesystem;
using digesttest::Sha256Hex;

constexpr int kWaitMs = 60000;

// Every file below a folder, by its path inside it, with its digest.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = Sha256Hex(TempDir::Read(entry.path().string()));
    return files;
}

class ImFileHandlerRoadIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(road.StartServer(&error)) << error;
        kxtest::TestServer& server = *road.server;
        server.GiveNewUploadIds("kx-msg-");
        // Thumbnails made here are announced and uploaded.
        server.Https().SetResult("utils.client.getGeneralConfig",
                                 R"({"properties":[{"name":"image.thumbnail.generatedByLocal","value":"true"}]})");
        fs::create_directories(env.dir / "logs");
        ASSERT_TRUE(alice.Start(KX_FILE_PEER, kxtest::TestAccount{"alice", "alice-secret"}, server, env.dir / "logs", &error, {"--messages"}))
            << error;
        ASSERT_TRUE(bob.Start(KX_FILE_PEER, kxtest::TestAccount{"bob", "bob-secret"}, server, env.dir / "logs", &error, {"--messages"}))
            << error;
    }
    // A sanitizer's finding in a client (built with one) fails the test that made it.
    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "alice:\n%s\nbob:\n%s\n", alice.Output().c_str(), bob.Output().c_str());
        for (const FilePeerDriver* peer : {&alice, &bob}) {
            const std::string output = peer->Output();
            EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
            EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
        }
    }

    // The fields of a line, checked for their count.
    static std::vector<std::string> Line(FilePeerDriver& peer, const std::string& prefix, std::size_t fields) {
        std::vector<std::string> f = peer.WaitLine(prefix, kWaitMs);
        EXPECT_EQ(f.size(), fields) << prefix << "\n" << peer.Output();
        return f.size() == fields ? f : std::vector<std::string>(fields);
    }
    // alice sends a message with one file item; the item id its file parts gave it, once they are done
    // and the message went out.
    std::vector<std::string> Send(const std::string& msgId, const std::string& type, const std::string& path,
                                  const std::string& name) {
        alice.Command("msg\t" + msgId + "\t" + type + "\t" + path + "\t" + name + "\tbob@localhost");
        std::vector<std::string> parts = Line(alice, "parts " + msgId + " ", 6);
        EXPECT_EQ(parts[2], "1") << alice.Output();
        EXPECT_EQ(Line(alice, "sent " + msgId + " ", 3)[2], "0") << alice.Output();
        return parts;
    }
    // The path bob received an item's file (or thumbnail) at.
    std::string Received(const std::string& itemId, bool thumbnail) {
        const std::vector<std::string> got = Line(bob, "received " + itemId + " " + (thumbnail ? "1" : "0") + " ", 5);
        EXPECT_EQ(got[3], "0") << bob.Output();
        return got[4];
    }

    AppEnvironment env;
    TestServerSession road{env};
    FilePeerDriver alice, bob;  // last: the clients sign out before the server stops
};

TEST_F(ImFileHandlerRoadIntegrationTest, AnImageAVoiceMessageAFileAndAFolderArriveWithTheirParts) {
    // The image: its upload, then its thumbnail's, then the message; bob fetches both.
    kxtest::MakePhoto(env.dir / "photo.jpg", 1200, 900);
    const std::vector<std::string> image = Send("m-img", "Image", env.dir / "photo.jpg", "photo.jpg");
    EXPECT_EQ(image[3], "Image");
    const std::string thumbnail = image[5];
    ASSERT_NE(thumbnail, "-") << "a thumbnail was made and announced";
    const std::vector<std::string> shown = Line(bob, "message m-img ", 6);
    EXPECT_EQ(shown[2], "Image");
    EXPECT_EQ(shown[3], image[4]);
    EXPECT_EQ(shown[4], "photo.jpg");
    EXPECT_EQ(shown[5], std::to_string(fs::file_size(env.dir / "photo.jpg")));
    const std::string picture = Received(image[4], false);
    const std::string small = Received(image[4], true);
    EXPECT_EQ(Sha256Hex(TempDir::Read(picture)), Sha256Hex(TempDir::Read(env.dir / "photo.jpg")));
    EXPECT_EQ(Sha256Hex(TempDir::Read(small)), Sha256Hex(TempDir::Read(thumbnail)));
    EXPECT_NE(Sha256Hex(TempDir::Read(small)), Sha256Hex(TempDir::Read(picture)));

    // The voice message: two seconds of a tone, as AMR.
    {
        const std::string wav = env.dir / "voice.wav";
        std::FILE* f = std::fopen(wav.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string header = AmrCodec::WavHeader(2 * 8000 * 2);
        std::fwrite(header.data(), 1, header.size(), f);
        for (int i = 0; i < 2 * 8000; ++i) {
            const auto s = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
            std::fwrite(&s, 2, 1, f);
        }
        std::fclose(f);
        ASSERT_EQ(AmrCodec::WavToAmr(StringHelper::Utf8ToCString(wav.c_str()),
                                     StringHelper::Utf8ToCString((env.dir / "voice.amr").c_str())),
                  100);  // 20 ms frames
    }
    const std::vector<std::string> voice = Send("m-voice", "Voice", env.dir / "voice.amr", "voice.amr");
    EXPECT_EQ(Line(bob, "message m-voice ", 6)[2], "Voice");
    const std::string heard = Received(voice[4], false);
    EXPECT_EQ(Sha256Hex(TempDir::Read(heard)), Sha256Hex(TempDir::Read(env.dir / "voice.amr")));

    // The file: announced to bob while it goes up, then sent as a message and fetched into his folder.
    const std::string content = digesttest::Bytes(700 * 1024 + 3, 11);
    TempDir::Write(env.dir / "report.pdf", content);
    const std::vector<std::string> file = Send("m-file", "File", env.dir / "report.pdf", "report.pdf");
    const std::vector<std::string> announced = Line(bob, "arrived m-file ", 6);
    EXPECT_EQ(announced[2], "File");
    EXPECT_EQ(announced[3], file[4] + "_remote");
    EXPECT_EQ(announced[5], "True");
    EXPECT_EQ(Line(bob, "message m-file ", 6)[4], "report.pdf");
    const std::string document = Received(file[4], false);
    EXPECT_EQ(document, bob.receiveFolder + "report.pdf");
    EXPECT_EQ(Sha256Hex(TempDir::Read(document)), Sha256Hex(content));

    // The folder: over alice's local file server, offered to bob, who takes it at once.
    fs::create_directories(env.dir / "docs/inner");
    TempDir::Write(env.dir / "docs/a.txt", digesttest::Bytes(5000, 3));
    TempDir::Write(env.dir / "docs/inner/b.bin", digesttest::Bytes(200 * 1024, 4));
    alice.Command("msg\tm-dir\tFolder\t" + env.dir / "docs" + "\tdocs\tbob@localhost");
    const std::vector<std::string> offered = Line(bob, "arrived m-dir ", 6);
    EXPECT_EQ(offered[2], "Folder");
    EXPECT_EQ(offered[4], "True");
    const std::string folder = Received(offered[3], false);
    EXPECT_EQ(folder, bob.receiveFolder + "docs");
    const std::vector<std::string> parts = Line(alice, "parts m-dir ", 6);
    EXPECT_EQ(parts[2], "1") << alice.Output();
    EXPECT_EQ(parts[4], offered[3]);
    EXPECT_EQ(Line(alice, "sent m-dir ", 3)[2], "0");
    EXPECT_EQ(Contents(folder), Contents(env.dir / "docs"));

    // The downloads carried the file service's token; no log line does.
    alice.Stop();
    bob.Stop();
    const std::string token = road.server->Files().Token();
    ASSERT_FALSE(token.empty());
    for (const auto& entry : fs::directory_iterator(env.dir / "logs")) {
        const std::string log = TempDir::Read(entry.path().string());
        EXPECT_FALSE(log.empty()) << entry.path();
        const std::size_t at = log.find(token);
        if (at != std::string::npos) ADD_FAILURE() << entry.path() << ":\n" << log.substr(at < 300 ? 0 : at - 300, 400);
    }
}

}  // namespace
