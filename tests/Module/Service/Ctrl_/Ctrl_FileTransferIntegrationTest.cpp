// Two signed-in clients (alice and bob, kx_file_peer --older) against the whole test company server on
// 127.0.0.1: a file and a folder go straight from alice to bob over the older stack (ping, publish,
// offer, download; for the folder also the request, the packing, the archive's offer and the unpack);
// what bob holds equals what alice sent, and no archive is left on either side.
//
// How an incoming offer is wired: the peer's IQ reaches the older protocol module, which answers it and
// emits its offer signal; the online or online-folder handler keeps the offer and emits FileOffered; the
// controller turns it into a receiving task and emits its own FileOffered, whose listener (here the
// program, in the client the chat window) accepts it with ReceiveFile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/Module/File/FilePeerDriver.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPeerTransferWaitMs = 60000;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every file below a folder: its relative path → its content.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = Read(it->path());
    return files;
}

bool HasArchive(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".zip" || it->path().extension() == ".tmp") return true;
    return false;
}

class Ctrl_FileTransferIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(road.StartServer(&error)) << error;
        fs::create_directories(env.dir / "logs");
        ASSERT_TRUE(alice.Start(KX_FILE_PEER, kxtest::TestAccount{"alice", "alice-secret"}, *road.server, env.dir / "logs", &error,
                                {"--older"}))
            << error;
        ASSERT_TRUE(bob.Start(KX_FILE_PEER, kxtest::TestAccount{"bob", "bob-secret"}, *road.server, env.dir / "logs", &error, {"--older"}))
            << error;
    }
    void TearDown() override {
        if (HasFailure() && std::getenv("KX_KEEP_LOGS"))
            fs::copy(env.dir / "logs", std::getenv("KX_KEEP_LOGS"), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        for (const FilePeerDriver* peer : {&alice, &bob}) {
            EXPECT_EQ(peer->Output().find("Sanitizer"), std::string::npos) << peer->Output();
            EXPECT_EQ(peer->Output().find("runtime error:"), std::string::npos) << peer->Output();
        }
    }
    // The result of the task's end on `peer`; empty when it did not end in time.
    static std::string End(FilePeerDriver& peer, const std::string& id) {
        const std::vector<std::string> f = peer.WaitLine("oend " + id + " ", kPeerTransferWaitMs);
        return f.size() >= 3 ? f[2] : std::string();
    }

    AppEnvironment env;
    TestServerSession road{env};
    FilePeerDriver alice, bob;
};

TEST_F(Ctrl_FileTransferIntegrationTest, AFileAndAFolderGoStraightToThePeer) {
    // A file.
    std::string content(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    TempDir::Write(env.dir / "plan.bin", content);
    alice.Command("osend\tf1\t" + (env.dir / "plan.bin") + "\tbob@localhost");
    const std::vector<std::string> offered = bob.WaitLine("ooffered f1 6 ", kPeerTransferWaitMs);
    ASSERT_EQ(offered.size(), 4u) << bob.Output() << alice.Output();
    EXPECT_EQ(End(bob, "f1"), "1") << bob.Output();
    EXPECT_EQ(End(alice, "f1"), "1") << "the sender's task ends when the peer has it all: " << alice.Output();
    EXPECT_TRUE(Read(offered[3]) == content) << "the received bytes equal the sent ones";

    // A folder.
    const fs::path folder = fs::path(env.dir / "Photos");
    std::map<std::string, std::string> sent;
    for (int i = 0; i < 12; ++i) {
        const std::string name = (i % 3 ? "" : "sub/") + std::string("p") + std::to_string(i) + ".raw";
        std::string bytes(200000 + i * 1000, '\0');  // hardly compressible, as photos are
        std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(i);
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        fs::create_directories((folder / name).parent_path());
        TempDir::Write((folder / name).string(), bytes);
        sent[fs::path(name).string()] = bytes;
    }
    alice.Command("ofolder\td1\t" + folder.string() + "\tbob@localhost");
    const std::vector<std::string> folderOffer = bob.WaitLine("ooffered d1 7 ", kPeerTransferWaitMs);
    ASSERT_EQ(folderOffer.size(), 4u) << bob.Output() << alice.Output();
    EXPECT_EQ(End(bob, "d1"), "1") << bob.Output();
    EXPECT_EQ(End(alice, "d1"), "1") << alice.Output();
    EXPECT_EQ(Tree(folderOffer[3]), sent) << "the unpacked folder equals the sent one";
    EXPECT_FALSE(HasArchive(fs::path(folderOffer[3]).parent_path())) << "the receiver's archive is deleted";
    EXPECT_FALSE(HasArchive(alice.receiveFolder)) << "the sender's archive is deleted";
    // The receiver's progress: waiting ≤ 25, downloading ≤ 80, unpacking ≤ 99; never 100 before the end.
    for (int k = 1;; ++k) {
        const std::vector<std::string> p = bob.WaitLine("oprogress d1 ", 0, k);
        if (p.size() != 3) break;
        EXPECT_LE(std::stoi(p[2]), 99);
    }
}

}  // namespace
