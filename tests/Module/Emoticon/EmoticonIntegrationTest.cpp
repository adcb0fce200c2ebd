// Emoticon packages against the test company server: alice signs in, the controller's login task asks
// the utilities service for the package list, the packages come down from the file service as archives
// and land in the account's emoticon folder; a changed list (announced by a push) downloads only what is
// new or changed and deletes what is gone; an update whose downloads or archives fail changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Module/Emoticon/EmoticonCtrl.h"
#include "Module/Emoticon/EmoticonProto.h"
#include "Module/Emoticon/EmoticonStorage.h"
#include "Module/File/FileCtrl.h"
#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/DbManager.h"
#include "archive/ArchiveHelper.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;
using Packs = kxtest::ResourcePacks;
constexpr DWORD kEmoticonWaitMs = 30000;

class EmoticonIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath)) << "p7zip-full is not installed";
        std::string error;
        ASSERT_TRUE(road.Start(&error)) << error;
        server = road.server.get();
        RegisterModuleOf<IDbManager, DbManager>();
        RegisterModuleOf<IFileCtrl, FileCtrl>();
        RegisterModuleOf<IFileProto, FileProto>();
        RegisterModuleOf<IFileStorage, FileStorage>();
        RegisterModuleOf<IEmoticonCtrl, EmoticonCtrl>();
        RegisterModuleOf<IEmoticonProto, EmoticonProto>();
        RegisterModuleOf<IEmoticonStorage, EmoticonStorage>();
        env.StartLog();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        controller = ModuleSingleton<CCtrl_UserSession>::s_instance;
        emoticons = GetModule<IEmoticonCtrl>();
        emoticons->PackagesUpdatedSignal.Connect(this, &EmoticonIntegrationTest::OnUpdated);
        emoticons->PackageStateSignal.Connect(this, &EmoticonIntegrationTest::OnState);
        session->SetServerAddress(u"localhost", server->Https().Port(), u"", 0);
    }
    void TearDown() override {
        if (controller) win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kEmoticonWaitMs);
        ArchiveHelper::Free();
    }
    void OnUpdated() { ++updates; }
    void OnState() { ++states; }

    void SignIn() {
        const int before = updates;
        session->Login(u"alice", u"alice-secret");
        ASSERT_TRUE(win32::RunLoopUntil([&] { return updates > before && !controller->Queue().IsRunning(); }, kEmoticonWaitMs))
            << "no package update";
    }
    // The server announces a new list; the picker answers with an update.
    void AnnounceAndUpdate(const std::string& version) {
        const int before = updates, announced = states;
        ASSERT_TRUE(server->Components().Push("xqutils", U(GetUserFolders().fullJid), "xq:viz:emoticon",
                                              "<packageState version='" + version + "'/>"));
        ASSERT_TRUE(win32::RunLoopUntil([&] { return states > announced; }, kEmoticonWaitMs)) << "no package state";
        emoticons->UpdatePackages();
        ASSERT_TRUE(win32::RunLoopUntil([&] { return updates > before; }, kEmoticonWaitMs)) << "no package update";
    }
    // "id version" of the installed packages, in order.
    std::vector<std::string> Installed() {
        std::vector<LocalEmoticonPackage> packages;
        emoticons->GetPackages(packages);
        std::vector<std::string> out;
        for (const auto& p : packages) out.push_back(U(p.Id) + " " + U(p.Version));
        return out;
    }
    std::vector<std::string> Folders() {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(U(GetUserFolders().emoticonFolder)))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::map<std::string, int> Downloads() { return server->Files().WholeDownloads(); }

    AppEnvironment env;
    kxtest::TestServer* server = nullptr;
    ICtrl_UserSession* session = nullptr;
    CCtrl_UserSession* controller = nullptr;
    IEmoticonCtrl* emoticons = nullptr;
    int updates = 0, states = 0;
    TestServerSession road{env};
};

TEST_F(EmoticonIntegrationTest, PackagesFollowTheServerListAndAFailedUpdateChangesNothing) {
    server->Packs().ServeEmoticons("v1", {{"a", 1, 1}, {"b", 2, 2}});
    SignIn();
    ASSERT_EQ(Installed(), (std::vector<std::string>{"a 1", "b 2"}));
    const EmoticonItem* item = emoticons->FindEmoticon(u"a-2");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(U(item->Content), "[a two]");
    EXPECT_EQ(U(item->Src), U(GetUserFolders().emoticonFolder) + "a/2.png");
    EXPECT_TRUE(fs::exists(U(GetUserFolders().emoticonFolder) + "a/panel_small.png"));
    const auto firstDownloads = Downloads();
    EXPECT_EQ(firstDownloads, (std::map<std::string, int>{{"emoticon-a-1", 1}, {"emoticon-b-2", 1}}));

    // Installed {a 1, b 2} against the server's {a 1, c 1}: c comes down, b goes, a stays.
    const auto aBefore = fs::last_write_time(U(GetUserFolders().emoticonFolder) + "a/meta.json");
    server->Packs().ServeEmoticons("v2", {{"a", 1, 1}, {"c", 1, 2}});
    AnnounceAndUpdate("v2");
    EXPECT_EQ(Installed(), (std::vector<std::string>{"a 1", "c 1"}));
    EXPECT_EQ(Folders(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(fs::last_write_time(U(GetUserFolders().emoticonFolder) + "a/meta.json"), aBefore);
    auto downloads = Downloads();
    EXPECT_EQ(downloads["emoticon-a-1"], 1);
    EXPECT_EQ(downloads["emoticon-c-1"], 1);
    EXPECT_EQ(static_cast<EmoticonCtrl*>(emoticons)->PackageVersion(), u"v2");

    // Two of three downloads fail: nothing changes, and the version stays, so the next check asks again.
    server->Packs().ServeEmoticons("v3", {{"a", 2, 1}, {"c", 2, 2}, {"d", 1, 3}});
    server->Files().FailNext(2, 404);
    AnnounceAndUpdate("v3");
    EXPECT_EQ(Installed(), (std::vector<std::string>{"a 1", "c 1"}));
    EXPECT_EQ(Folders(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(static_cast<EmoticonCtrl*>(emoticons)->PackageVersion(), u"v2");

    // Every download arrives but one archive holds no package: the installed packages are kept.
    server->Packs().ServeEmoticons("v4", {{"a", 2, 1}, {"c", 1, 2}, {"d", 1, 3}}, {{"d", "not an archive"}});
    AnnounceAndUpdate("v4");
    EXPECT_EQ(Installed(), (std::vector<std::string>{"a 1", "c 1"}));
    EXPECT_EQ(Folders(), (std::vector<std::string>{"a", "c"}));

    // The same list with whole archives: a is replaced, d added; the version follows.
    server->Packs().ServeEmoticons("v5", {{"a", 2, 1}, {"c", 1, 2}, {"d", 1, 0}});
    AnnounceAndUpdate("v5");
    EXPECT_EQ(Installed(), (std::vector<std::string>{"d 1", "a 2", "c 1"}));
    EXPECT_EQ(Folders(), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(static_cast<EmoticonCtrl*>(emoticons)->PackageVersion(), u"v5");
    // Nothing is left behind in the temporary folder.
    for (const auto& entry : fs::directory_iterator(U(FileHelper::GetTempDir())))
        EXPECT_EQ(entry.path().string().find("tar"), std::string::npos) << entry.path();
}

}  // namespace
