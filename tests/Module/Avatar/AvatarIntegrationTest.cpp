// Avatars and public accounts against the test company server: alice signs in through the session
// controller over the real XMPP library, the databases manager opens Avatar.db, the public-account
// controller's login task takes the fixture accounts and hands their icons to the avatar service, and the
// pictures of fixture members (handed over as the directory hands the URLs of vCards) come down from the
// file service once each, stay on disk, and are served from there after the next sign-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Module/Avatar/AvatarCtrl.h"
#include "Module/Avatar/AvatarStorage.h"
#include "Module/File/FileCtrl.h"
#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Module/Hz2Py.h"
#include "Module/Service/Ctrl_/Ctrl_PublicAccount.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/DbManager.h"
#include "Module/Service/Proto_/Proto_PublicAccount.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;
constexpr DWORD kWaitMs = 30000;
constexpr std::size_t kMembers = 200;

class AvatarIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(road.Start(&error)) << error;
        server = road.server.get();
        RegisterModuleOf<IDbManager, DbManager>();
        RegisterModuleOf<IFileCtrl, FileCtrl>();
        RegisterModuleOf<IFileProto, FileProto>();
        RegisterModuleOf<IFileStorage, FileStorage>();
        RegisterModuleOf<IAvatarCtrl, AvatarCtrl>();
        RegisterModuleOf<IAvatarStorage, AvatarStorage>();
        RegisterModuleOf<ICtrl_PublicAccount, CCtrl_PublicAccount>();
        RegisterModuleOf<IProto_PublicAccount, CProto_PublicAccount>();
        RegisterModuleOf<IHz2Py, CHz2Py>();
        fs::create_directories(env.dir / "App/UnicodeEnc");
        fs::copy_file(KX_PINYIN_TABLE, env.dir / "App/UnicodeEnc/unicode.dat");
        env.StartLog();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        controller = ModuleSingleton<CCtrl_UserSession>::s_instance;
        avatars = GetModule<IAvatarCtrl>();
        accounts = GetModule<ICtrl_PublicAccount>();
        avatars->AvatarChanged.Connect(this, &AvatarIntegrationTest::OnChanged);
        accounts->AccountsUpdated.Connect(this, &AvatarIntegrationTest::OnAccounts);
        session->SetServerAddress(u"localhost", server->Https().Port(), u"", 0);
    }
    void TearDown() override {
        if (controller) win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kWaitMs);
    }
    void OnChanged(const CString& id) { changed.insert(U(id)); }
    void OnAccounts() { ++updates; }

    void SignIn() {
        const int before = updates;
        session->Login(u"alice", u"alice-secret");
        ASSERT_TRUE(win32::RunLoopUntil([&] { return updates > before && !controller->Queue().IsRunning(); }, kWaitMs))
            << "no account update";
    }
    void SignOut() {
        session->Logout(0, 0);
        ASSERT_TRUE(win32::RunLoopUntil([&] { return session->IsLogin() == 0; }, kWaitMs));
    }
    // How often the file service sent each id (downloads answered 200).
    std::map<std::string, int> Downloads() {
        std::map<std::string, int> count;
        for (const auto& r : server->Files().Requests()) {
            const auto at = r.target.find("id=");
            if (r.method != "GET" || at == std::string::npos || r.status != 200) continue;
            count[r.target.substr(at + 3, r.target.find('&', at) - at - 3)]++;
        }
        return count;
    }
    // Asks for every id; true when all are on disk, waiting for the downloads started.
    bool AllOnDisk(const std::vector<std::string>& ids, std::map<std::string, std::string>* paths = nullptr) {
        std::size_t ready = 0;
        for (const std::string& id : ids) {
            AvatarEntry entry;
            if (avatars->GetAvatar(W(id), entry)) {
                ++ready;
                if (paths) (*paths)[id] = U(entry.Path);
            }
        }
        return ready == ids.size();
    }

    AppEnvironment env;
    kxtest::TestServer* server = nullptr;
    ICtrl_UserSession* session = nullptr;
    CCtrl_UserSession* controller = nullptr;
    IAvatarCtrl* avatars = nullptr;
    ICtrl_PublicAccount* accounts = nullptr;
    std::set<std::string> changed;
    int updates = 0;
    TestServerSession road{env};
};

TEST_F(AvatarIntegrationTest, MembersAndAccountsGetTheirPicturesOnceAndKeepThemAcrossSignIns) {
    SignIn();
    std::vector<PublicAccountInfo> visible;
    accounts->GetVisibleAccounts(visible);
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(U(visible[0].jid), "news@dururodi.localhost");  // initials "gsxw" before "ITHS"
    std::vector<std::string> ids = {U(visible[0].jid), U(visible[1].jid)};

    const auto members = server->ServeMemberAvatars(kMembers);
    ASSERT_EQ(members.size(), kMembers);
    std::vector<std::pair<CString, CString>> urls;
    for (const auto& [jid, url] : members) {
        urls.emplace_back(W(jid), W(url));
        ids.push_back(jid);
    }
    avatars->SetAvatars(urls);
    EXPECT_FALSE(AllOnDisk(ids));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return changed.size() == ids.size(); }, kWaitMs))
        << changed.size() << " of " << ids.size();
    std::map<std::string, std::string> paths;
    ASSERT_TRUE(AllOnDisk(ids, &paths));
    for (const auto& [jid, url] : members) {
        std::ifstream in(paths[jid]);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, "picture of " + jid.substr(0, jid.find('@')));
        EXPECT_EQ(fs::path(paths[jid]).parent_path(), fs::path(U(GetUserFolders().headLogoFolder)).parent_path());
    }
    const auto fetched = Downloads();
    EXPECT_EQ(fetched.size(), ids.size());
    for (const auto& [id, times] : fetched) EXPECT_EQ(times, 1) << id;

    // The next sign-in knows the URLs from Avatar.db and finds the pictures on disk.
    SignOut();
    AvatarEntry entry;
    EXPECT_FALSE(avatars->GetAvatar(W(members[0].first), entry));
    SignIn();
    EXPECT_TRUE(AllOnDisk(ids));
    EXPECT_EQ(Downloads(), fetched);

    // The service's pushes reach the controller.
    const std::string me = U(GetUserFolders().fullJid);
    ASSERT_TRUE(server->PushPublicAccountEvent(me, "<asAdmin><publicAccount jid='news@dururodi.localhost'/></asAdmin>"));
    ASSERT_TRUE(server->PushPublicAccountEvent(
        me, "<delPublicAccount><publicAccount jid='helpdesk@dururodi.localhost'/></delPublicAccount>"));
    ASSERT_TRUE(win32::RunLoopUntil(
        [&] {
            PublicAccountInfo gone;
            return !accounts->GetAccount(u"helpdesk@dururodi.localhost", gone);
        },
        kWaitMs));
    PublicAccountInfo news;
    ASSERT_TRUE(accounts->GetAccount(u"news@dururodi.localhost", news));
    EXPECT_TRUE(news.IsAdmin(u"alice@localhost"));
}

}  // namespace
