// Two signed-in clients (alice and bob, each a kx_file_peer process with the file modules) against the
// whole test company server on 127.0.0.1: a file goes both ways through the file service (uploaded by
// one, downloaded by the other with the service's token) and both ways directly over the senders' local
// file servers (ping, probe, offer, fetch); the received files equal the sent ones (SHA-256), and
// transfers cut in the middle resume and still match.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/Module/File/Component/DigestTestSupport.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"

namespace {

namespace fs = std::filesystem;
using digesttest::Bytes;
using digesttest::Sha256Hex;

constexpr int kPeersWaitMs = 60000;

class FileCtrlRoadIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(road.StartServer(&error)) << error;
        kxtest::TestServer& server = *road.server;
        server.GiveNewUploadIds("kx-up-");  // a new file id for every upload address, as the service gives them
        fs::create_directories(env.dir / "logs");
        ASSERT_TRUE(alice.Start(KX_FILE_PEER, kxtest::TestAccount{"alice", "alice-secret"}, server, env.dir / "logs", &error)) << error;
        ASSERT_TRUE(bob.Start(KX_FILE_PEER, kxtest::TestAccount{"bob", "bob-secret"}, server, env.dir / "logs", &error)) << error;
    }

    // A sanitizer's finding in a client (built with one) fails the test that made it.
    void TearDown() override {
        for (const FilePeerDriver* peer : {&alice, &bob}) {
            const std::string output = peer->Output();
            EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
            EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
        }
    }

    // A file of the test's own with `size` bytes; its content.
    std::string Make(const std::string& name, std::size_t size, unsigned seed) {
        const std::string content = Bytes(size, seed);
        TempDir::Write(env.dir / name, content);
        return content;
    }
    // The `nth` "done" line of the id: {step, finished, error, last step, url}.
    static std::vector<std::string> Done(FilePeerDriver& peer, const std::string& id, int nth = 1) {
        std::vector<std::string> f = peer.WaitLine("done " + id + " ", kPeersWaitMs, nth);
        EXPECT_EQ(f.size(), 7u) << peer.Output();
        return f.size() == 7 ? std::vector<std::string>(f.begin() + 2, f.end()) : std::vector<std::string>(5);
    }
    // The two directions of an exchange.
    struct Way {
        FilePeerDriver* from;
        FilePeerDriver* to;
        const char* name;
    };
    std::vector<Way> BothWays() { return {Way{&alice, &bob, "a-to-b"}, Way{&bob, &alice, "b-to-a"}}; }

    AppEnvironment env;
    TestServerSession road{env};
    FilePeerDriver alice, bob;  // last: the clients sign out before the server stops
};

TEST_F(FileCtrlRoadIntegrationTest, FileGoesBothWaysThroughTheFileService) {
    for (const Way& way : BothWays()) {
        SCOPED_TRACE(way.name);
        const std::string content = Make(std::string(way.name) + ".bin", 2 * digesttest::kMiB + 17, way.name[0]);
        const std::string id = std::string("up-") + way.name;
        way.from->Command("send\t" + id + "\t4\t" + env.dir / (std::string(way.name) + ".bin") +
                          "\tplan.bin\t0\tbob@localhost");
        const std::vector<std::string> sent = Done(*way.from, id);
        EXPECT_EQ(sent[0], "15");
        ASSERT_EQ(sent[1], "1") << way.from->Output();
        const std::string url = sent[4];
        EXPECT_NE(url.find("/download?id=kx-up-"), std::string::npos) << url;

        const std::string target = way.to->receiveFolder + way.name + ".bin";
        const std::string down = std::string("down-") + way.name;
        way.to->Command("receive\t" + down + "\t4\t" + url + "\t" + target);
        const std::vector<std::string> got = Done(*way.to, down);
        EXPECT_EQ(got[0], "6");
        ASSERT_EQ(got[1], "1") << way.to->Output();
        EXPECT_EQ(Sha256Hex(TempDir::Read(target)), Sha256Hex(content));
    }
}

TEST_F(FileCtrlRoadIntegrationTest, FileGoesBothWaysDirectlyOverTheSendersLocalFileServer) {
    for (const Way& way : BothWays()) {
        SCOPED_TRACE(way.name);
        const std::string content = Make(std::string(way.name) + ".bin", 3 * digesttest::kMiB + 5, way.name[2]);
        const std::string id = std::string("on-") + way.name;
        // The name the peer offers would leave the receive folder: it arrives cleaned.
        way.from->Command("send\t" + id + "\t4\t" + env.dir / (std::string(way.name) + ".bin") +
                          "\t../../escape me.bin\t1\t" + way.to->fullJid);
        const std::vector<std::string> offered = way.to->WaitLine("offered " + id + " ", kPeersWaitMs);
        ASSERT_EQ(offered.size(), 4u) << way.to->Output();  // "offered ID PATH" with a blank in the name
        const std::string path = offered[2] + " " + offered[3];
        EXPECT_EQ(path, way.to->receiveFolder + "_.._escape me.bin");

        const std::vector<std::string> got = Done(*way.to, id);
        EXPECT_EQ(got[0], "6");
        ASSERT_EQ(got[1], "1") << way.to->Output();
        const std::vector<std::string> sent = Done(*way.from, id);
        EXPECT_EQ(sent[0], "15");
        EXPECT_EQ(sent[1], "1") << way.from->Output();
        EXPECT_EQ(sent[4].rfind("http://127.0.0.1:", 0), 0u) << sent[4];
        EXPECT_EQ(Sha256Hex(TempDir::Read(path)), Sha256Hex(content));
        fs::remove(path);
    }
}

TEST_F(FileCtrlRoadIntegrationTest, TransfersCutInTheMiddleResumeAndStillMatch) {
    kxtest::FileService& files = road.server->Files();
    const std::string content = Make("cut.bin", 4 * digesttest::kMiB + 3, 77);

    files.CutAfter(700000, 3);  // every attempt of the upload breaks off
    alice.Command("send\tcut-up\t4\t" + env.dir / "cut.bin" + "\tcut.bin\t0\tbob@localhost");
    const std::vector<std::string> broken = Done(alice, "cut-up");
    ASSERT_EQ(broken[1], "0") << alice.Output();
    EXPECT_EQ(broken[3], "14");
    alice.Command("resume\tcut-up");
    const std::vector<std::string> sent = Done(alice, "cut-up", 2);
    ASSERT_EQ(sent[1], "1") << alice.Output();

    files.CutAfter(900000, 3);  // and every attempt of the download
    const std::string target = bob.receiveFolder + "cut.bin";
    bob.Command("receive\tcut-down\t4\t" + sent[4] + "\t" + target);
    const std::vector<std::string> cut = Done(bob, "cut-down");
    ASSERT_EQ(cut[1], "0") << bob.Output();
    EXPECT_EQ(cut[3], "4");
    EXPECT_FALSE(fs::exists(target));
    bob.Command("resume\tcut-down");
    const std::vector<std::string> got = Done(bob, "cut-down", 2);
    ASSERT_EQ(got[1], "1") << bob.Output();
    EXPECT_EQ(Sha256Hex(TempDir::Read(target)), Sha256Hex(content));
    // Both resumed where the service and the partial file stood, not from the start.
    int resumedUploads = 0, resumedDownloads = 0;
    for (const auto& r : files.Requests()) {
        if (r.range.rfind("bytes=", 0) != 0 || r.range == "bytes=0-") continue;
        resumedUploads += r.path == "/upload";
        resumedDownloads += r.path == "/download";
    }
    EXPECT_GE(resumedUploads, 1);
    EXPECT_GE(resumedDownloads, 1);
}

}  // namespace
