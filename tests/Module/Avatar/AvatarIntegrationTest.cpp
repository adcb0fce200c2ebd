// Avatars and public accounts against the test company server: alice signs in through the session
// controller over the real XMPP library, the databases manager opens Avatar.db and Org.db, the
// organisation controller loads the fixture organisation, the public-account controller's login task
// takes the fixture accounts and hands their icons to the avatar service. Asked for members' pictures as
// a presenter asks (their vCards and their avatars), the client learns the members' "eimfs://" picture
// addresses from the vCards, fetches each picture from the file service once, keeps it on disk and
// serves it from there after the next sign-in.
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
#include "SQLite/CppSQLite3DB.h"
#include "Module/Hz2Py.h"
#include "Module/Org/OrgCtrl.h"
#include "Module/Service/Ctrl_/Ctrl_PublicAccount.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/Proto_/Proto_PublicAccount.h"
#include "tests/Module/Org/OrgRoad.h"

namespace {

namespace fs = std::filesystem;
// The road's limit: the sign-in loads the 20,000-member organisation before the pictures are asked for.
constexpr DWORD kWaitMs = OrgRoad::kWaitMs;
constexpr std::size_t kMembers = 200;

class AvatarIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road.Start([this] {
            RegisterModuleOf<IFileCtrl, FileCtrl>();
            RegisterModuleOf<IFileProto, FileProto>();
            RegisterModuleOf<IFileStorage, FileStorage>();
            RegisterModuleOf<IAvatarCtrl, AvatarCtrl>();
            RegisterModuleOf<IAvatarStorage, AvatarStorage>();
            RegisterModuleOf<ICtrl_PublicAccount, CCtrl_PublicAccount>();
            RegisterModuleOf<IProto_PublicAccount, CProto_PublicAccount>();
            RegisterModuleOf<IHz2Py, CHz2Py>();
            RegisterModuleOf<IOrgCtrl, OrgCtrl>();
            fs::create_directories(road.env.dir / "App/UnicodeEnc");
            fs::copy_file(KX_PINYIN_TABLE, road.env.dir / "App/UnicodeEnc/unicode.dat");
        }));
        server = road.server;
        session = road.session;
        controller = ModuleSingleton<CCtrl_UserSession>::s_instance;
        avatars = GetModule<IAvatarCtrl>();
        accounts = GetModule<ICtrl_PublicAccount>();
        org = GetModule<IOrgCtrl>();
        avatars->AvatarChanged.Connect(this, &AvatarIntegrationTest::OnChanged);
        accounts->AccountsUpdated.Connect(this, &AvatarIntegrationTest::OnAccounts);
    }
    void TearDown() override {
        if (controller) win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kWaitMs);
        if (avatars) avatars->AvatarChanged.Disconnect(this, &AvatarIntegrationTest::OnChanged);
        if (accounts) accounts->AccountsUpdated.Disconnect(this, &AvatarIntegrationTest::OnAccounts);
    }
    void OnChanged(const CString& id) { changed.insert(U(id)); }
    void OnAccounts() { ++updates; }

    // Signs in and waits until every login task has ended (the public accounts' update among them).
    void SignIn() {
        const int before = updates;
        ASSERT_TRUE(road.SignIn());
        ASSERT_TRUE(road.Until([&] { return updates > before && !controller->Queue().IsRunning(); }))
            << "no account update";
    }
    void SignOut() {
        session->Logout(0, 0);
        ASSERT_TRUE(road.Until([&] { return session->IsLogin() == 0; }));
    }
    // Pictures sent by the file service (the directory's packages come from it too).
    std::map<std::string, int> Downloads() {
        std::map<std::string, int> pictures;
        for (const auto& [id, times] : server->Files().WholeDownloads())
            if (id.rfind("avatar-", 0) == 0 || id.rfind("pa-icon-", 0) == 0) pictures[id] = times;
        return pictures;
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

    OrgRoad road;
    kxtest::TestServer* server = nullptr;
    ICtrl_UserSession* session = nullptr;
    CCtrl_UserSession* controller = nullptr;
    IAvatarCtrl* avatars = nullptr;
    ICtrl_PublicAccount* accounts = nullptr;
    IOrgCtrl* org = nullptr;
    std::set<std::string> changed;
    int updates = 0;
};

TEST_F(AvatarIntegrationTest, MembersAndAccountsGetTheirPicturesOnceAndKeepThemAcrossSignIns) {
    SignIn();
    std::vector<PublicAccountInfo> visible;
    accounts->GetVisibleAccounts(visible);
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(U(visible[0].jid), "news@dururodi.localhost");  // initials "gsxw" before "ITHS"
    std::vector<std::string> ids = {U(visible[0].jid), U(visible[1].jid)};

    // The first members of the fixture organisation, asked for as a presenter asks: their pictures and
    // their cards. The cards bring the picture addresses; nobody hands them over.
    const kxtest::OrgFixture fixture = server->Org().Snapshot();
    ASSERT_GE(fixture.members.size(), kMembers);
    std::vector<std::string> members, without;
    for (std::size_t i = 0; i < kMembers; ++i) {
        const kxtest::OrgFixture::Member& m = fixture.members[i];
        (m.avatar.empty() ? without : members).push_back(m.user + "@localhost");
    }
    ASSERT_FALSE(members.empty());
    ASSERT_FALSE(without.empty());
    for (const std::string& jid : members) ids.push_back(jid);
    EXPECT_FALSE(AllOnDisk(ids));
    for (std::size_t i = 0; i < kMembers; ++i) org->GetVCard(W(fixture.members[i].user + "@localhost"), false);
    ASSERT_TRUE(road.Until([&] { return changed.size() == ids.size(); }))
        << changed.size() << " of " << ids.size();
    std::map<std::string, std::string> paths;
    ASSERT_TRUE(AllOnDisk(ids, &paths));
    for (const std::string& jid : members) {
        std::ifstream in(paths[jid]);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, kxtest::TestServer::MemberPicture(jid.substr(0, jid.find('@'))));
        EXPECT_EQ(fs::path(paths[jid]).parent_path(), fs::path(U(GetUserFolders().headLogoFolder)).parent_path());
    }
    const auto fetched = Downloads();
    EXPECT_EQ(fetched.size(), ids.size());
    for (const auto& [id, times] : fetched) EXPECT_EQ(times, 1) << id;
    for (const std::string& jid : members) EXPECT_EQ(fetched.count("avatar-" + jid.substr(0, jid.find('@'))), 1u) << jid;
    // The downloads of the pictures left no file records behind, in memory or in File.db.
    struct Flush {
        bool done = false;
        void On(AsyContext*, IFileStorage::FileListResult*) { done = true; }
    } flush;
    GetModule<IFileStorage>()->GetFile({u"-"}, IFileStorage::FileListCallback(&flush, &Flush::On), nullptr);
    ASSERT_TRUE(road.Until([&] { return flush.done; }));  // after the writes asked before
    {
        CppSQLite3DB raw;
        const CString key = GetUserFolders().dbKey;
        ASSERT_TRUE(raw.doOpen(GetUserFolders().userFolder + u"File.db", key.GetString(), key.GetLength() * 2));
        EXPECT_EQ(raw.execScalar(u"SELECT COUNT(*) FROM FileInfo"), 0);
    }
    // Members whose cards name no picture have none, and nothing was fetched for them.
    AvatarEntry none;
    for (const std::string& jid : without) EXPECT_FALSE(avatars->GetAvatar(W(jid), none)) << jid;
    EXPECT_EQ(changed.size(), ids.size());

    // The next sign-in knows the URLs from Avatar.db and finds the pictures on disk.
    SignOut();
    AvatarEntry entry;
    EXPECT_FALSE(avatars->GetAvatar(W(members[0]), entry));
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
