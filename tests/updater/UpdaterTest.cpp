// The updater on installations in temporary folders, with kx_update_fake_client as the client: each case
// starts the old client, runs the updater for it, and reads which trees' clients report themselves.
#include "updater/Updater.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveHelper.h"
#include "base/Sha256.h"
#include "base/StringHelper.h"
#include "platform/win32/Mutex.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

CString W(const std::string& text) { return StringHelper::Utf8ToCString(text.c_str()); }

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath));
        ::chmod(dir.path().c_str(), 0755);  // the unwritable case reads it as another user
        report = dir / "report";
        ASSERT_EQ(::mkfifo(report.c_str(), 0666), 0);
        ::chmod(report.c_str(), 0666);
        // read and write: the FIFO always has a writer, so a client that closed it leaves no end-of-file
        reader = ::open(report.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ::setenv("KX_FAKE_CLIENT_REPORT", report.c_str(), 1);
        install = dir / "app";
        MakeTree(install, "1");
        fs::create_directories(install + "/config");
        TempDir::Write(install + "/config/AppConfig.ini", "[BasicInfo]\nCorpLookupPort=4431\n");
        options.settleMs = 300 * win32::kTestWaitScale;
    }
    void TearDown() override {
        for (std::uint32_t pid : started) End(pid);
        if (client.hProcess) {
            win32::AskProcessToEnd(client.hProcess);
            WaitForSingleObject(client.hProcess, 10000);
            CloseHandle(client.hProcess);
            CloseHandle(client.hThread);
        }
        ::close(reader);
        ::unsetenv("KX_FAKE_CLIENT_REPORT");
        ArchiveHelper::Free();
    }

    // An installation tree of `version`: the fake client as bin/Kestrix, and version.txt.
    static void MakeTree(const std::string& root, const std::string& version) {
        fs::create_directories(root + "/bin");
        fs::copy_file(KX_FAKE_CLIENT, root + "/bin/Kestrix", fs::copy_options::overwrite_existing);
        fs::permissions(root + "/bin/Kestrix", fs::perms(0755));
        TempDir::Write(root + "/version.txt", version + "\n");
        TempDir::Write(root + "/res.txt", "resources of " + version);
    }
    // Packs `folder` as `format` ("zip", "7z", "tar.gz") under a name without extension, as the client
    // saves it; its digest in *digest.
    std::string Pack(const std::string& folder, const std::string& format, std::string* digest) {
        const std::string base = dir / ("pack-" + std::to_string(++packs));
        if (format == "tar.gz") {
            EXPECT_TRUE(ArchiveHelper::Compress(W(base + ".tar"), W(folder)));
            EXPECT_EQ(std::system(("gzip -n '" + base + ".tar'").c_str()), 0);
        } else {
            EXPECT_TRUE(ArchiveHelper::Compress(W(base + "." + format), W(folder)));
        }
        const std::string package = dir / ("package-" + std::to_string(packs));
        fs::rename(base + "." + format, package);
        CString hex;
        EXPECT_TRUE(Sha256::FileHexDigest(W(package), hex));
        *digest = StringHelper::CStringToUtf8(hex);
        return package;
    }
    // The old client, started from the installation.
    void StartClient() {
        ASSERT_TRUE(CreateProcessW(W(install + "/bin/Kestrix").GetString(), {}, nullptr, &client));
        EXPECT_EQ(NextReport(), "1 " + std::to_string(client.dwProcessId));
    }
    bool ClientRuns() const { return WaitForSingleObject(client.hProcess, 0) == WAIT_TIMEOUT; }
    // The next "<version> <pid>" a started client reports; empty when none came in time.
    std::string NextReport() {
        std::string line;
        for (char c = 0; c != '\n';) {
            struct pollfd p = {reader, POLLIN, 0};
            if (::poll(&p, 1, 20000 * win32::kTestWaitScale) <= 0) return std::string();
            if (::read(reader, &c, 1) == 1 && c != '\n') line += c;
        }
        return line;
    }
    static void End(std::uint32_t pid) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (!process) return;
        win32::AskProcessToEnd(process);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
    Updater::Result RunFor(const std::string& package, const std::string& digest) {
        Updater::Request request{client.dwProcessId, package, digest, install};
        Updater::Result result = Updater::Run(request, options, [this](const std::string& line) { log += line + "\n"; });
        if (result.startedPid) started.push_back(result.startedPid);
        return result;
    }
    std::string Version() { return TempDir::Read(install + "/version.txt"); }
    // What lies beside the installation: only itself (no work folder left).
    std::vector<std::string> Beside() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            if (name == "app" || name.rfind(".app", 0) == 0) names.push_back(name);
        }
        return names;
    }

    TempDir dir;
    std::string report, install;
    int reader = -1;
    int packs = 0;
    PROCESS_INFORMATION client;
    Updater::Options options;
    std::vector<std::uint32_t> started;
    std::string log;
};

TEST(UpdaterArgumentsTest, TheClientsVectorReadsBackAndNothingElseDoes) {
    const std::string digest(64, 'a');
    const auto vector = Updater::Arguments(4242, u"/tmp/ImClient-0/update-X/package", W(digest), u"/opt/kx app");
    ASSERT_EQ(vector.size(), 4u);
    std::vector<std::string> arguments;
    for (const auto& a : vector) arguments.push_back(StringHelper::CStringToUtf8(CString(a.c_str())));
    Updater::Request request;
    ASSERT_TRUE(Updater::ParseArguments(arguments, request));
    EXPECT_EQ(request.clientPid, 4242u);
    EXPECT_EQ(request.package, "/tmp/ImClient-0/update-X/package");
    EXPECT_EQ(request.digest, digest);
    EXPECT_EQ(request.installation, "/opt/kx app");
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"4242", "/p", digest},
        {"0", "/p", digest, "/opt/kx"},
        {"-1", "/p", digest, "/opt/kx"},
        {"42x", "/p", digest, "/opt/kx"},
        {"99999999999", "/p", digest, "/opt/kx"},
        {"4242", "p", digest, "/opt/kx"},
        {"4242", "/p", digest.substr(1), "/opt/kx"},
        {"4242", "/p", digest, "opt/kx"},
        {"4242", "/p", digest, "/opt/kx", "more"},
    };
    for (const auto& b : bad) EXPECT_FALSE(Updater::ParseArguments(b, request)) << ::testing::PrintToString(b);
}

// The tree at the archive's root or in its one top folder, in each format the engine reads; the
// installation's settings stay when the package brings none, and are the package's when it does.
TEST_F(UpdaterTest, TheNewTreeTakesThePlaceOfTheOldAndItsClientRuns) {
    struct Case {
        const char* format;
        bool topFolder;
        bool ownConfig;
    };
    for (const Case& c : {Case{"zip", false, false}, Case{"7z", true, false}, Case{"tar.gz", true, true}}) {
        SCOPED_TRACE(c.format);
        const std::string source = dir / ("source-" + std::string(c.format));
        const std::string tree = c.topFolder ? source + "/Kestrix-2" : source;
        MakeTree(tree, "2");
        if (c.ownConfig) {
            fs::create_directories(tree + "/config");
            TempDir::Write(tree + "/config/AppConfig.ini", "[BasicInfo]\nCorpLookupPort=1\n");
        }
        std::string digest;
        const std::string package = Pack(source, c.format, &digest);
        fs::create_directories(install + "/bin/log");
        TempDir::Write(install + "/bin/log/kestrix.log.1", "the client's log");
        StartClient();

        const Updater::Result result = RunFor(package, digest);
        EXPECT_EQ(result.outcome, Updater::Outcome::Updated) << log;
        EXPECT_EQ(TempDir::Read(install + "/bin/log/kestrix.log.1"), "the client's log") << "the logs go along";
        EXPECT_EQ(WaitForSingleObject(client.hProcess, 0), WAIT_OBJECT_0) << "the old client has ended";
        EXPECT_EQ(NextReport(), "2 " + std::to_string(result.startedPid));
        EXPECT_EQ(Version(), "2\n");
        EXPECT_EQ(TempDir::Read(install + "/res.txt"), "resources of 2");
        EXPECT_EQ(TempDir::Read(install + "/config/AppConfig.ini"),
                  c.ownConfig ? "[BasicInfo]\nCorpLookupPort=1\n" : "[BasicInfo]\nCorpLookupPort=4431\n");
        EXPECT_EQ(Beside(), std::vector<std::string>{"app"}) << "the old tree and the work folder are gone";
        EXPECT_FALSE(fs::exists(package)) << "the package is used up";

        // the next case starts again from version 1 with its own settings
        End(result.startedPid);
        started.clear();
        CloseHandle(client.hProcess);
        CloseHandle(client.hThread);
        client = PROCESS_INFORMATION();
        fs::remove_all(install);
        MakeTree(install, "1");
        fs::create_directories(install + "/config");
        TempDir::Write(install + "/config/AppConfig.ini", "[BasicInfo]\nCorpLookupPort=4431\n");
    }
}

// Every refusal and every failure before the swap: the old installation stays as it was, its client
// runs on (never ended), and no work folder is left beside it.
TEST_F(UpdaterTest, ARefusedOrBrokenPackageLeavesTheOldInstallationRunning) {
    const std::string good = dir / "good";
    MakeTree(good, "2");
    std::string goodDigest;
    const std::string goodPackage = Pack(good, "zip", &goodDigest);
    const std::string noClient = dir / "no-client";
    fs::create_directories(noClient + "/bin");
    TempDir::Write(noClient + "/version.txt", "2\n");
    std::string noClientDigest;
    const std::string noClientPackage = Pack(noClient, "zip", &noClientDigest);
    const std::string garbage = dir / "garbage";
    TempDir::Write(garbage, "PK\x03\x04 and then nothing of a zip");
    // cut short: the first half of a good package
    const std::string cut = dir / "cut";
    TempDir::Write(cut, TempDir::Read(goodPackage).substr(0, fs::file_size(goodPackage) / 2));
    auto digestOf = [](const std::string& file) {
        CString hex;
        Sha256::FileHexDigest(W(file), hex);
        return StringHelper::CStringToUtf8(hex);
    };
    const std::string link = dir / "link";
    fs::create_symlink(goodPackage, link);
    const std::string kept = dir / "kept";
    fs::copy_file(goodPackage, kept);

    StartClient();
    PROCESS_INFORMATION other;
    ASSERT_TRUE(CreateProcessW(u"sleep", {u"60"}, nullptr, &other));

    struct Case {
        const char* what;
        std::uint32_t pid;
        std::string package, digest;
        std::uint64_t maxTotalBytes;
        Updater::Outcome outcome;
    };
    const Case cases[] = {
        {"another program's process", other.dwProcessId, goodPackage, goodDigest, 0, Updater::Outcome::NotTheClient},
        {"no process", 0x3FFFFFF0, goodPackage, goodDigest, 0, Updater::Outcome::NotTheClient},
        {"another digest", client.dwProcessId, goodPackage, std::string(64, '0'), 0, Updater::Outcome::PackageRefused},
        {"a link to the package", client.dwProcessId, link, goodDigest, 0, Updater::Outcome::PackageRefused},
        {"beyond the limits", client.dwProcessId, goodPackage, goodDigest, 1024, Updater::Outcome::PackageBroken},
        {"not an archive", client.dwProcessId, garbage, digestOf(garbage), 0, Updater::Outcome::PackageBroken},
        {"cut short", client.dwProcessId, cut, digestOf(cut), 0, Updater::Outcome::PackageBroken},
        {"no client inside", client.dwProcessId, noClientPackage, noClientDigest, 0, Updater::Outcome::PackageBroken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!fs::exists(goodPackage)) fs::copy_file(kept, goodPackage);  // a package unpacked is used up
        options.limits.maxTotalBytes = c.maxTotalBytes;
        Updater::Request request{c.pid, c.package, c.digest, install};
        const Updater::Result result =
            Updater::Run(request, options, [this](const std::string& line) { log += line + "\n"; });
        EXPECT_EQ(result.outcome, c.outcome) << log;
        EXPECT_EQ(result.startedPid, 0u);
        EXPECT_TRUE(ClientRuns());
        EXPECT_EQ(Version(), "1\n");
        EXPECT_EQ(Beside(), std::vector<std::string>{"app"});
    }
    EXPECT_EQ(WaitForSingleObject(other.hProcess, 0), WAIT_TIMEOUT) << "the other process was left alone";
    TerminateProcess(other.hProcess, 0);
    WaitForSingleObject(other.hProcess, 10000);
    CloseHandle(other.hProcess);
    CloseHandle(other.hThread);
}

// The new client ends at once: the old installation goes back and its client is started again.
TEST_F(UpdaterTest, ANewClientThatDoesNotStartPutsTheOldInstallationBackRunning) {
    const std::string tree = dir / "failing";
    MakeTree(tree, "2");
    TempDir::Write(tree + "/fail", "");
    std::string digest;
    const std::string package = Pack(tree, "zip", &digest);
    fs::create_directories(install + "/bin/log");
    TempDir::Write(install + "/bin/log/kestrix.log.1", "the client's log");
    StartClient();
    options.settleMs = 30000 * win32::kTestWaitScale;  // a bound: the failing client ends long before

    const Updater::Result result = RunFor(package, digest);
    EXPECT_EQ(result.outcome, Updater::Outcome::NewClientFailed) << log;
    EXPECT_FALSE(ClientRuns());
    EXPECT_EQ(Version(), "1\n");
    EXPECT_FALSE(fs::exists(install + "/fail"));
    EXPECT_EQ(NextReport(), "1 " + std::to_string(result.startedPid)) << "the old client runs again";
    EXPECT_EQ(Beside(), std::vector<std::string>{"app"});
    EXPECT_EQ(TempDir::Read(install + "/bin/log/kestrix.log.1"), "the client's log") << "the logs came back";
}

// The client's package lies in its own download folder ("update-…"): whatever the updater makes of it,
// nothing of it stays. A package elsewhere is left where it is unless it was used.
TEST_F(UpdaterTest, APackageInTheClientsDownloadFolderGoesWhateverTheOutcome) {
    const std::string good = dir / "good";
    MakeTree(good, "2");
    std::string goodDigest;
    const std::string goodPackage = Pack(good, "zip", &goodDigest);
    StartClient();
    struct Case {
        const char* what;
        std::uint32_t pid;
        std::string content, digest;
        Updater::Outcome outcome;
    };
    const std::string garbage = "PK\x03\x04 and then nothing of a zip";
    const Case cases[] = {
        {"another digest", client.dwProcessId, TempDir::Read(goodPackage), std::string(64, '0'),
         Updater::Outcome::PackageRefused},
        {"not the client", 0x3FFFFFF0, TempDir::Read(goodPackage), goodDigest, Updater::Outcome::NotTheClient},
        {"not an archive", client.dwProcessId, garbage,
         StringHelper::CStringToUtf8(Sha256::HexDigestOf(garbage.data(), garbage.size())), Updater::Outcome::PackageBroken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir / "update-1234";
        fs::create_directories(folder);
        TempDir::Write(folder + "/package", c.content);
        Updater::Request request{c.pid, folder + "/package", c.digest, install};
        const Updater::Result result =
            Updater::Run(request, options, [this](const std::string& line) { log += line + "\n"; });
        EXPECT_EQ(result.outcome, c.outcome) << log;
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_TRUE(ClientRuns());
    }
}

// The updater's log goes to a file of its own in the client's log folder, named as the client's logger
// names its files; without that folder it makes none.
TEST(UpdaterLogTest, LinesGoToAFileOfTheirOwnInTheClientsLogFolder) {
    TempDir dir;
    const std::string install = dir / "app";
    fs::create_directories(install + "/bin");
    Updater::FileLog(install)("nowhere yet");
    EXPECT_FALSE(fs::exists(install + "/bin/log"));

    fs::create_directories(install + "/bin/log");
    const Updater::Log log = Updater::FileLog(install);
    log("first");
    log("second");
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(install + "/bin/log")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name.rfind("kx-update.log.", 0), 0u) << name;
    EXPECT_EQ(name.size(), std::string("kx-update.log.").size() + 17) << name;
    EXPECT_EQ(TempDir::Read(files[0]), "first\nsecond\n");
}

// An installation this user cannot write (as a system package's): refused before anything changes. Run as
// the real program; under root, as the user nobody, who cannot write the root's folders.
TEST_F(UpdaterTest, AnInstallationThatCannotBeWrittenIsRefusedUntouched) {
    const std::string tree = dir / "new";
    MakeTree(tree, "2");
    std::string digest;
    const std::string package = Pack(tree, "zip", &digest);
    ::chmod(package.c_str(), 0644);
    StartClient();
    const bool root = ::geteuid() == 0;
    if (!root) ::chmod(install.c_str(), 0555);
    std::vector<std::u16string> command;
    if (root) command = {u"--reuid=65534", u"--regid=65534", u"--clear-groups", W(KX_UPDATE).Str()};
    for (const auto& a : Updater::Arguments(client.dwProcessId, W(package), W(digest), W(install))) command.push_back(a);
    PROCESS_INFORMATION updater;
    ASSERT_TRUE(CreateProcessW(root ? u"setpriv" : W(KX_UPDATE).GetString(), command, nullptr, &updater));
    ASSERT_EQ(WaitForSingleObject(updater.hProcess, 30000 * win32::kTestWaitScale), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(updater.hProcess, &code);
    CloseHandle(updater.hProcess);
    CloseHandle(updater.hThread);
    ::chmod(install.c_str(), 0755);
    EXPECT_EQ(code, static_cast<DWORD>(Updater::Outcome::NotWritable));
    EXPECT_TRUE(ClientRuns());
    EXPECT_EQ(Version(), "1\n");
    EXPECT_TRUE(fs::exists(package));
    EXPECT_EQ(Beside(), std::vector<std::string>{"app"});
}

}  // namespace
