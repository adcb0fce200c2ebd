// The login's housekeeping end to end against the test company server: the databases manager asks the
// component for the database key and opens the three landed stores (file store, transfer store, message
// store) with it; the background tasks post the crash dumps after the login and, on the utility service's
// "uploadBlackBox", the packed logs to the file service, with its token. Real bridge, JSON-RPC client,
// dispatcher, timers, transfer engine and archive engine; prosody, the component and the HTTPS services on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/File/FileProto.h"
#include "Module/Service/Proto_/Proto_FileTransfer.h"
#include "Module/File/FileStorage.h"
#include "Module/FileTransfer/FileTokenService.h"
#include "Module/FileTransfer/FileTransfer.h"
#include "Module/Service/Ctrl_/BGTask.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/DbManager.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/Storage_FileTransfer.h"
#include "Module/Service/Storage_/Storage_Im.h"
#include "SQLite/CppSQLite3DB.h"
#include "archive/ArchiveHelper.h"
#include "common/Utility/VizDefine.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/ArchiveListing.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;
using kxtest::FileService;
// Upper limit for each wait, not a pause: a wait ends as soon as its condition holds, and a
// condition still false after 20 s fails the test, except in TearDown, which goes on.
constexpr DWORD kHousekeepingWaitMs = 20000;
// Has to equal the value the test server's component hands out: the first test compares it with
// the stored key, opens a database with it and searches the log for it.
constexpr const char* kServerKey = "kx-test-database-key-0001";

// Tries a key on a database file. The key's length is passed in bytes, two for each UTF-16 unit,
// so the 25 characters of kServerKey give 50.
bool OpensWith(const std::string& file, const std::string& key) {
    CppSQLite3DB db;
    const CString k = W(key);
    return db.doOpen(W(file), k.GetString(), k.GetLength() * 2);
}

class HousekeepingIntegrationTest : public ::testing::Test {
protected:
    // The order matters: the server runs before its port is read, the language file and the
    // registrations are there before the modules load, and the signals are connected before a test
    // can log in.
    void SetUp() override {
        ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath)) << "p7zip-full is not installed";
        std::string error;
        ASSERT_TRUE(road.Start(&error)) << error;
        server = road.server.get();
        fs::create_directories(env.dir / "App/language");
        // This version comes back in the name expected of the uploaded log archive (v1.0.0), so
        // change both together.
        TempDir::Write(env.dir / "App/language/stringResource.ini", "[Default]\nVersion=1.0.0\n");
        // The rest in the module table's order: the stores register in it.
        RegisterModuleOf<FTRAN::IFileTokenService, FileTokenService>();
        RegisterModuleOf<IFileTransfer, FileTransfer>();
        RegisterModuleOf<IFileProto, FileProto>();
        RegisterModuleOf<IFileStorage, FileStorage>();
        RegisterModuleOf<IProto_FileTransfer, CProto_FileTransfer>();
        RegisterModuleOf<IBGTask, CBGTask>();
        RegisterModuleOf<IDbManager, DbManager>();
        RegisterModuleOf<IStorage_FileTransfer, CStorage_FileTransfer>();
        RegisterModuleOf<IStorage_Im, CStorage_Im>();
        env.StartLog();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        // The concrete classes are needed for calls such as Stores() and IsUploadingLog(). The
        // pointers are borrowed from the registry and are of no use after ShutdownAll.
        manager = ModuleSingleton<DbManager>::s_instance;
        tasks = ModuleSingleton<CBGTask>::s_instance;
        session->LoginSignal.Connect(this, &HousekeepingIntegrationTest::OnLogin);
        session->LogoutSignal.Connect(this, &HousekeepingIntegrationTest::OnLogout);
        manager->Opened.Connect(this, &HousekeepingIntegrationTest::OnOpened);
        // Used as a plain string prefix (program + "Log/DumpLog"), so it relies on the folder
        // ending in a separator.
        program = U(GetAppPaths().programFolder);
        session->SetServerAddress(u"localhost", server->Https().Port(), u"", 0);
    }
    // Runs even when an assertion in SetUp failed, hence the null check. The login's queue gets
    // time to finish before the modules go, and the archive library is freed last because the
    // modules pack with it.
    void TearDown() override {
        if (auto* controller = ModuleSingleton<CCtrl_UserSession>::s_instance)
            win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kHousekeepingWaitMs);
        ModuleRegistry::Instance().ShutdownAll();
        ArchiveHelper::Free();
    }

    // Waits for either outcome, so that a refused login ends the wait at once instead of using up
    // the whole time; the check on the counter then tells the two apart.
    void LoginAndWaitForTheStores() {
        session->Login(u"alice", u"alice-secret");
        ASSERT_TRUE(win32::RunLoopUntil([&] { return opened > 0 || !logouts.empty(); }, kHousekeepingWaitMs));
        ASSERT_EQ(opened, 1) << "logouts: " << logouts.size();
    }
    // Returns copies of the uploads recorded so far, so a wait condition can call it again and
    // again and a test can keep the result.
    std::vector<FileService::LogUpload> UploadsTo(const std::string& folder) const {
        std::vector<FileService::LogUpload> found;
        for (const auto& u : server->Files().LogUploads())
            if (u.folder == folder) found.push_back(u);
        return found;
    }
    // Archives the client left in its program folder.
    int ArchivesLeft() const {
        // Looks at the folder's direct entries only, not into subfolders; each comparison adds 0
        // or 1.
        int n = 0;
        for (const auto& entry : fs::directory_iterator(program)) n += entry.path().extension() == ".zip";
        return n;
    }

    void OnLogin() { loginAt = std::chrono::steady_clock::now(); }
    // Counts instead of setting a flag, so that a second opening for one login would show as 2.
    // The time runs from the latest OnLogin.
    void OnOpened() {
        ++opened;
        openedAfterMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loginAt).count();
    }
    void OnLogout(int reason) { logouts.push_back(reason); }

    // Must stay ahead of road, which is built with a reference to it and has to be destroyed
    // first.
    AppEnvironment env;
    TestServerSession road{env};
    kxtest::TestServer* server = nullptr;
    ICtrl_UserSession* session = nullptr;
    DbManager* manager = nullptr;
    CBGTask* tasks = nullptr;
    std::string program;
    std::chrono::steady_clock::time_point loginAt;
    double openedAfterMs = 0;
    int opened = 0;
    std::vector<int> logouts;
};

TEST_F(HousekeepingIntegrationTest, TheLoginOpensTheLandedStoresWithTheKeyTheServerGives) {
    // Checked before the login: the stores register while the modules load, and opening them comes
    // later.
    ASSERT_EQ(manager->Stores().size(), 3u);
    std::vector<std::string> order;
    for (IDb* store : manager->Stores()) order.push_back(U(store->GetName()));
    EXPECT_EQ(order, (std::vector<std::string>{"FileStorage", "CStorage_FileTransfer", "CStorage_Im"}))
        << "registered as they load, in the module table's order";

    LoginAndWaitForTheStores();
    std::printf("login signal to IDbManager::Opened: %.1f ms\n", openedAfterMs);
    EXPECT_EQ(U(GetUserFolders().dbKey), kServerKey);
    const auto received = server->Components().Received();
    // Shows that the key was really asked of the component. Other requests arrive as well, so one
    // match is enough.
    EXPECT_TRUE(std::any_of(received.begin(), received.end(), [](const auto& r) {
        return r.op == "getSystemProperty" && r.stanza.find("client.secretKey") != std::string::npos;
    }));
    const std::string folder = U(GetUserFolders().userFolder);
    for (const char* file : {"File.db", "FileTransfer.db", "ImMsg.db"}) {
        SCOPED_TRACE(file);
        // Existence comes first, so that the refusal below can be put down to the wrong key and
        // not to a missing file.
        ASSERT_TRUE(fs::exists(folder + file));
        EXPECT_FALSE(OpensWith(folder + file, "another key")) << "encrypted with the server's key";
    }
    // The counterpart of the refusals above: the helper does succeed when the key is right.
    EXPECT_TRUE(OpensWith(folder + "ImMsg.db", kServerKey));

    session->Logout(0, 0);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !logouts.empty(); }, kHousekeepingWaitMs));
    EXPECT_EQ(logouts, std::vector<int>{0});
    // The log is read from both places, since the login moves it into the program folder. Finding
    // the store's opening line first proves that the text covers the time when the key was in use;
    // only then does the key's absence mean something.
    const std::string log = env.LogText() + env.LogText(program + "log/");
    EXPECT_NE(log.find("CStorage_Im::Open: DBTime"), std::string::npos);
    EXPECT_EQ(log.find(kServerKey), std::string::npos) << "the key stays out of the log";
}

TEST_F(HousekeepingIntegrationTest, DumpsAfterLoginAndLogsOnTheServersCommandGoToTheFileServiceWithTheToken) {
    // The dump has to be there before the login, which is what sets off the upload.
    fs::create_directories(program + "Log/DumpLog");
    TempDir::Write(program + "Log/DumpLog/crash-1.dmp", "a dump");
    LoginAndWaitForTheStores();

    // The dumps go to "client.log.error.upload.url" and are removed once uploaded.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !fs::exists(program + "Log/DumpLog"); }, kHousekeepingWaitMs));
    // The folder disappears only after the upload, so the server's record can be read without
    // another wait.
    const auto dumps = UploadsTo("error");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].status, 200);
    EXPECT_EQ(dumps[0].token, server->Files().Token());
    EXPECT_EQ(ArchiveFileNames(dumps[0].path, env.dir / "dumps"), std::vector<std::string>{"crash-1.dmp"});

    // A command from another service is ignored; the utility service's is obeyed.
    const std::string to = U(GetUserFolders().fullJid), ns = U(VizDefine::kNsUtils);
    // Sent ahead of the command that is obeyed, so that an upload it caused would raise the counts
    // of one checked below.
    ASSERT_TRUE(server->Components().Push("xqmessage", to, ns, "<uploadBlackBox/>"));
    ASSERT_TRUE(server->Components().Push("xqutils", to, ns, "<uploadBlackBox/>"));
    // Both halves are needed: IsUploadingLog() is also false before the command arrives, and the
    // server can have its record while the client is still finishing and deleting its archive.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !UploadsTo("bakbox").empty() && !tasks->IsUploadingLog(); },
                                    kHousekeepingWaitMs));
    const auto logs = UploadsTo("bakbox");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].status, 200);
    EXPECT_EQ(logs[0].token, server->Files().Token());
    EXPECT_EQ(logs[0].range, "") << "from the start: the Range header is there, empty";
    // rfind with position 0 matches at the start only, so this is a prefix test; the rest of the
    // name is left open.
    EXPECT_EQ(logs[0].name.rfind("KX_windows-v1.0.0--alice--", 0), 0u) << logs[0].name;
    const std::vector<std::string> names = ArchiveFileNames(logs[0].path, env.dir / "logs");
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.find("alice") == 0; }))
        << "the user's log is in it";
    // Holds only because the wait above also covered the end of the upload task.
    EXPECT_EQ(ArchivesLeft(), 0) << "uploaded archives are deleted";
    EXPECT_EQ(UploadsTo("bakbox").size(), 1u) << "the other service's command did nothing";
}

}  // namespace
