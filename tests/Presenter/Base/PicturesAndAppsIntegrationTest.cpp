// Pictures, companies and applications end to end: alice signs in to the test company server, the
// directory loads the fixture company, the language packs and the work-bench applications come down,
// and the avatar controller fetches pictures from the file service. Members with a picture are first
// shown their drawn name and then, once the picture has arrived, the stored one; members without one keep
// their drawn name; companies are named by the server's packs; each company's applications come in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Module/Avatar/AvatarCtrl.h"
#include "Module/Avatar/AvatarStorage.h"
#include "Module/File/FileCtrl.h"
#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Module/Hz2Py.h"
#include "Module/Lang/LangCtrl.h"
#include "Module/Lang/LangStorage.h"
#include "Module/Org/OrgCtrl.h"
#include "Module/Service/Ctrl_/Ctrl_Application.h"
#include "Module/Service/Proto_/Proto_Application.h"
#include "Presenter/Base/CommonApply.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "tests/Module/Org/OrgRoad.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMembers = 40;

class PicturesAndAppsIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road.Start([this] {
            RegisterModuleOf<IFileCtrl, FileCtrl>();
            RegisterModuleOf<IFileProto, FileProto>();
            RegisterModuleOf<IFileStorage, FileStorage>();
            RegisterModuleOf<IAvatarCtrl, AvatarCtrl>();
            RegisterModuleOf<IAvatarStorage, AvatarStorage>();
            RegisterModuleOf<IOrgCtrl, OrgCtrl>();
            RegisterModuleOf<ILangCtrl, LangCtrl>();
            RegisterModuleOf<ILangStorage, LangStorage>();
            RegisterModuleOf<ICtrl_Application, CCtrl_Application>();
            RegisterModuleOf<IProto_Application, CProto_Application>();
            RegisterModuleOf<IHz2Py, CHz2Py>();
            fs::create_directories(road.env.dir / "App/UnicodeEnc");
            fs::copy_file(KX_PINYIN_TABLE, road.env.dir / "App/UnicodeEnc/unicode.dat");
            fs::create_directories(road.env.dir / "App/res");
            fs::copy(KX_SOURCE_DIR "/res/image", road.env.dir / "App/res/image");
        }));
        server = road.server;
        org = GetModule<IOrgCtrl>();
        avatars = GetModule<IAvatarCtrl>();
        org->OrgLoaded.Connect(this, &PicturesAndAppsIntegrationTest::OnOrgLoaded);
        GetModule<ILangCtrl>()->TextsUpdatedSignal.Connect(this, &PicturesAndAppsIntegrationTest::OnTexts);
        GetModule<ICtrl_Application>()->AppsLoaded.Connect(this, &PicturesAndAppsIntegrationTest::OnApps);
        avatars->AvatarChanged.Connect(this, &PicturesAndAppsIntegrationTest::OnAvatar);
    }
    void TearDown() override {
        if (org) org->OrgLoaded.Disconnect(this, &PicturesAndAppsIntegrationTest::OnOrgLoaded);
        if (auto* langs = GetModule<ILangCtrl>())
            langs->TextsUpdatedSignal.Disconnect(this, &PicturesAndAppsIntegrationTest::OnTexts);
        if (auto* apps = GetModule<ICtrl_Application>())
            apps->AppsLoaded.Disconnect(this, &PicturesAndAppsIntegrationTest::OnApps);
        if (avatars) avatars->AvatarChanged.Disconnect(this, &PicturesAndAppsIntegrationTest::OnAvatar);
    }
    void OnOrgLoaded() { ++orgLoaded; }
    void OnTexts() { ++texts; }
    void OnApps() { ++appLists; }
    void OnAvatar(const CString& id) { changed.insert(id); }

    // A person's picture as a conversation list asks for it: stored, else drawn from the name, else the
    // default image.
    AvatarFields PersonPicture(const CString& id) {
        const VCard* card = org->GetVCard(id, false);
        AvatarQuery query;
        query.id = id;
        query.SetUserDefault();
        query.flags |= AvatarFromName;
        query.name = CommonCall::GetUserName(id);
        query.gender = card ? CommonCall::GetVCardGender(*card) : 0;
        AvatarFields fields;
        EXPECT_TRUE(CommonAvatar::ResolveAvatar(query, fields.path, fields.key, fields.kind));
        return fields;
    }
    static std::string Ids(const std::vector<AppInfo>& apps) {
        std::string ids;
        for (const AppInfo& a : apps) ids += (ids.empty() ? "" : " ") + U(a.jid).substr(0, U(a.jid).find('@'));
        return ids;
    }

    OrgRoad road;
    kxtest::TestServer* server = nullptr;
    IOrgCtrl* org = nullptr;
    IAvatarCtrl* avatars = nullptr;
    int orgLoaded = 0, texts = 0, appLists = 0;
    std::set<CString> changed;
};

TEST_F(PicturesAndAppsIntegrationTest, MembersCompaniesAndApplicationsAsTheListsShowThem) {
    server->Packs().ServeLangPacks({{"org", "1",
                                     {{"org.json", U(u"{\"zh-CN\":{\"org.tenement.name.kx-t1\":\"凯斯翠克斯科技\","
                                                     u"\"org.tenement.shortName.kx-t1\":\"凯斯\","
                                                     u"\"app.name.plain\":\"普通应用\"}}")}}}});
    // kx-t1's applications in stored order, orders of every kind, one not for this client; one nameless
    std::string apps = "<getApps>"
        "<app jid='ten@raroz.%D'><tenementId>kx-t1</tenementId><name>Ten</name><order>10</order></app>"
        "<app jid='two@raroz.%D'><tenementId>kx-t1</tenementId><name>Two</name><order>2</order></app>"
        "<app jid='zero5@raroz.%D'><tenementId>kx-t1</tenementId><name>05</name><order>05</order></app>"
        "<app jid='five@raroz.%D'><tenementId>kx-t1</tenementId><name>5</name><order>5</order></app>"
        "<app jid='b5@raroz.%D'><tenementId>kx-t1</tenementId><name>B5</name><order>5</order></app>"
        "<app jid='phone@raroz.%D'><tenementId>kx-t1</tenementId><name>Phone</name><order>1</order>"
        "<availableClientType><ios/></availableClientType></app>"
        "<app jid='plain@raroz.%D'><tenementId>kx-t2</tenementId><order>1</order></app>"
        "<app jid='nameless@raroz.%D'><tenementId>kx-t2</tenementId><order>2</order></app>"
        "</getApps>";
    for (std::size_t at; (at = apps.find("%D")) != std::string::npos;) apps.replace(at, 2, kxtest::TestServer::kDomain);
    server->Components().SetReply("raroz", "getApps", apps);
    ASSERT_TRUE(road.SignIn());
    ASSERT_TRUE(road.Until([&] { return orgLoaded > 0 && texts > 0 && appLists > 0; }))
        << "no directory, packs or applications";
    ASSERT_TRUE(fs::is_directory(U(GetUserFolders().headLogoFolder)));

    // the first members, with and without a picture on the file service, their cards asked for first
    const kxtest::OrgFixture fixture = server->Org().Snapshot();
    std::vector<CString> with, without;
    for (std::size_t i = 0; i < kMembers; ++i) {
        const auto& m = fixture.members[i];
        if (m.user == kxtest::OrgFixture::kInactiveMember || m.user == kxtest::OrgFixture::kDeregisteredMember) continue;
        (m.avatar.empty() ? without : with).push_back(W(m.user + "@localhost"));
        org->GetVCard(W(m.user + "@localhost"), false);
    }
    ASSERT_FALSE(with.empty());
    ASSERT_FALSE(without.empty());
    ASSERT_TRUE(road.Until([&] {
        for (const auto* list : {&with, &without})
            for (const CString& id : *list)
                if (!org->GetVCard(id, false)) return false;
        return true;
    })) << "the cards did not arrive";

    const CString headLogo = GetUserFolders().headLogoFolder;
    for (const auto* list : {&with, &without})
        for (const CString& id : *list) {
            SCOPED_TRACE(U(id));
            const AvatarFields first = PersonPicture(id);
            const CString name = CommonCall::GetUserName(id);
            EXPECT_EQ(first.path, headLogo + first.key);
            EXPECT_EQ(first.key.Left(first.key.Find(u'_')), name.GetLength() > 2 ? name.Right(2) : name);
            EXPECT_EQ(first.kind, 0);
            EXPECT_TRUE(fs::is_regular_file(U(first.path)));
        }
    ASSERT_TRUE(road.Until([&] { return changed.size() >= with.size(); })) << "the pictures did not arrive";
    for (const CString& id : with) {
        SCOPED_TRACE(U(id));
        const AvatarFields stored = PersonPicture(id);
        EXPECT_EQ(stored.kind, 1);
        EXPECT_EQ(stored.key.GetLength(), 32);  // the controller's name of its file
        const std::string user = U(id).substr(0, U(id).find('@'));
        EXPECT_EQ(TempDir::Read(U(stored.path)), kxtest::TestServer::MemberPicture(user));
    }
    for (const CString& id : without) {
        const AvatarFields drawn = PersonPicture(id);
        EXPECT_EQ(drawn.kind, 0) << U(id);
        EXPECT_TRUE(drawn.path.Find(headLogo) == 0) << U(id);
    }

    // companies: the packs' names, else the directory's
    EXPECT_EQ(CommonCall::GetTenementName(u"kx-t1"), CString(u"凯斯翠克斯科技"));
    EXPECT_EQ(CommonCall::GetTenementShortName(u"kx-t1"), CString(u"凯斯"));
    const auto* t2 = fixture.FindTenement("kx-t2");
    ASSERT_TRUE(t2);
    EXPECT_EQ(CommonCall::GetTenementName(u"kx-t2"), W(t2->name));
    EXPECT_EQ(CommonCall::GetTenementName(u"kx-t9"), CString(u"未知公司"));
    CommonCall::DepartmentTree tree;
    ASSERT_TRUE(CommonCall::GetDepartmentTree(u"kx-t1", tree));
    EXPECT_EQ(tree.nodes.size(), 5u);

    // applications in order (the controller keeps each company's list by id): 2, then "5" (b5 and five by
    // id) before "05", which comes later in that list, then 10; the one not for this client left out
    std::vector<AppInfo> list;
    ASSERT_TRUE(CommonApply::GetAppsOfTenement(u"kx-t1", list));
    EXPECT_EQ(Ids(list), "two b5 five zero5 ten");
    ASSERT_TRUE(CommonApply::GetAppsOfTenement(u"kx-t2", list));
    EXPECT_EQ(Ids(list), "plain nameless");
    EXPECT_EQ(CommonApply::GetAppName(u"plain@raroz.localhost"), CString(u"普通应用"));
    EXPECT_EQ(CommonApply::GetAppName(u"nameless@raroz.localhost"), CString(u"未知应用"));
    EXPECT_EQ(CommonApply::GetAppName(u"two@raroz.localhost"), CString(u"Two"));
}

}  // namespace
