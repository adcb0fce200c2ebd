// Language packs against the test company server: alice signs in, the controller asks
// "utils.client.getLangConfig" for the packs, downloads them from the file service, reads every file of
// a pack and keeps the texts in lang.db; the next sign-in reads them back and downloads only the pack
// whose version changed.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Module/File/FileCtrl.h"
#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Module/Lang/LangCtrl.h"
#include "Module/Lang/LangStorage.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/DbManager.h"
#include "archive/ArchiveHelper.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

// Upper bound in milliseconds for one wait, not for a whole test: each sign-in, sign-out, download
// count and teardown starts its own 30000.
constexpr DWORD kLangWaitMs = 30000;

// Runs the real file and language modules against a started test server. Tests sign in and out
// through the session interface; controller is the concrete class, needed for its Queue().
class LangIntegrationTest : public ::testing::Test {
protected:
    // The order matters: the server must be up before its port can be read, modules are registered
    // before LoadModules and fetched after it, and the signals are connected before a test can
    // sign in, so no load or update goes uncounted.
    void SetUp() override {
        ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath)) << "p7zip-full is not installed";
        std::string error;
        ASSERT_TRUE(road.Start(&error)) << error;
        server = road.server.get();
        RegisterModuleOf<IDbManager, DbManager>();
        RegisterModuleOf<IFileCtrl, FileCtrl>();
        RegisterModuleOf<IFileProto, FileProto>();
        RegisterModuleOf<IFileStorage, FileStorage>();
        RegisterModuleOf<ILangCtrl, LangCtrl>();
        RegisterModuleOf<ILangStorage, LangStorage>();
        env.StartLog();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        controller = ModuleSingleton<CCtrl_UserSession>::s_instance;
        langs = GetModule<ILangCtrl>();
        langs->TextsLoadedSignal.Connect(this, &LangIntegrationTest::OnLoaded);
        langs->TextsUpdatedSignal.Connect(this, &LangIntegrationTest::OnUpdated);
        session->SetServerAddress(u"localhost", server->Https().Port(), u"", 0);
    }
    void TearDown() override {
        // The pointer is still null when SetUp stopped at a failed ASSERT. Otherwise the wait lets
        // queued work end before the archive library is released.
        if (controller) win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kLangWaitMs);
        ArchiveHelper::Free();
    }
    void OnLoaded() { ++loaded; }
    void OnUpdated() { ++updated; }

    void SignInAndWaitForUpdate() {
        // Comparing with the count at entry lets a test call this again: at the second sign-in the
        // value is 1 and the wait needs updated to reach 2.
        const int before = updated;
        session->Login(u"alice", u"alice-secret");
        ASSERT_TRUE(win32::RunLoopUntil([&] { return updated > before && !controller->Queue().IsRunning(); }, kLangWaitMs))
            << "no text update";
    }
    void SignOut() {
        session->Logout(0, 0);
        ASSERT_TRUE(win32::RunLoopUntil([&] { return session->IsLogin() == 0; }, kLangWaitMs));
    }
    // The two fallback strings keep an unknown text id, "(none)", apart from a known id that lacks
    // this language, such as "(no zh-CN)".
    std::string Text(const char16_t* id, const char16_t* lang) {
        const LangEntry* entry = langs->GetText(id);
        if (!entry) return "(none)";
        auto it = entry->Langs.find(lang);
        return it == entry->Langs.end() ? "(no " + U(lang) + ")" : U(it->second);
    }
    // The service counts a download once its answer is sent, which can be after the client has read it.
    std::map<std::string, int> Downloads(const std::map<std::string, int>& expected) {
        // The wait's result is dropped on purpose: after a time-out the caller's EXPECT_EQ
        // compares the real counts and prints the difference.
        win32::RunLoopUntil([&] { return server->Files().WholeDownloads() == expected; }, kLangWaitMs);
        return server->Files().WholeDownloads();
    }

    AppEnvironment env;
    kxtest::TestServer* server = nullptr;
    ICtrl_UserSession* session = nullptr;
    CCtrl_UserSession* controller = nullptr;
    ILangCtrl* langs = nullptr;
    int loaded = 0, updated = 0;
    // Declared after env because it is built from it; members are destroyed in reverse order, so
    // the server session goes first.
    TestServerSession road{env};
};

TEST_F(LangIntegrationTest, PacksComeDownOnceKeepTheirTextsAndOnlyChangedOnesAreFetchedAgain) {
    // t1 has an en-US text in both files, so the result shows which one wins, while t2 and t3 each
    // occur in one file and show that both were read.
    const kxtest::ResourcePacks::LangPack org{
        "org", "1",
        {{"a.json", U(u"{\"version\":1,\"zh-CN\":{\"t1\":\"\u4F60\u597D\"},\"en-US\":{\"t1\":\"Hello\",\"t2\":\"Bye\"}}")},
         {"b.json", "{\"en-US\":{\"t3\":\"Three\",\"t1\":\"Hello again\"}}"}}};
    server->Packs().ServeLangPacks({org, {"menu", "7", {{"m.json", "{\"en-US\":{\"m1\":\"Menu\"}}"}}}});
    SignInAndWaitForUpdate();
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(Text(u"t1", u"zh-CN"), U(u"\u4F60\u597D"));
    EXPECT_EQ(Text(u"t1", u"en-US"), "Hello again");  // the file read last wins
    EXPECT_EQ(Text(u"t3", u"en-US"), "Three");
    EXPECT_EQ(Text(u"m1", u"en-US"), "Menu");
    // The "version" number sits beside the language objects in a.json and must not turn into a
    // text id.
    EXPECT_EQ(Text(u"version", u"en-US"), "(none)");
    const std::map<std::string, int> first{{"lang-menu-7", 1}, {"lang-org-1", 1}};
    EXPECT_EQ(Downloads(first), first);

    // The next sign-in reads lang.db and fetches only the pack whose version changed.
    SignOut();
    EXPECT_EQ(langs->GetText(u"t1"), nullptr);
    server->Packs().ServeLangPacks({org, {"menu", "8", {{"m.json", "{\"en-US\":{\"m1\":\"Main menu\"}}"}}}});
    SignInAndWaitForUpdate();
    EXPECT_EQ(loaded, 2);
    // t2 comes only from the org pack, which is not downloaded again, so this text must have been
    // read back from lang.db.
    EXPECT_EQ(Text(u"t2", u"en-US"), "Bye");
    EXPECT_EQ(Text(u"m1", u"en-US"), "Main menu");
    // The server's counts run on across both sign-ins: org stays at 1, and menu appears once per
    // version because the version is part of the name.
    const std::map<std::string, int> second{{"lang-menu-7", 1}, {"lang-menu-8", 1}, {"lang-org-1", 1}};
    EXPECT_EQ(Downloads(second), second);
    EXPECT_NE(static_cast<LangCtrl*>(langs)->TimerId(), 0);
}

}  // namespace

namespace {

TEST_F(LangIntegrationTest, TheDemosPackNamesTheFixturesAppsAccountsAndTenementsInTheOtherLanguages) {
    ASSERT_TRUE(server->ServeDemoNames());
    SignInAndWaitForUpdate();
    EXPECT_EQ(Text(u"app.name.oa", u"en-US"), "Approval");
    EXPECT_EQ(Text(u"publicAccount.name.helpdesk", u"zh-TW"), U(u"IT 服務台"));
    EXPECT_EQ(Text(u"org.tenement.shortName.kx-t3", u"en-US"), "Xingchen");
    // The entry exists, since its en-US text was found above; only this language is absent.
    EXPECT_EQ(Text(u"app.name.oa", u"zh-CN"), "(no zh-CN)");  // the fixtures' own names stay
}

}  // namespace
