// The public-account search's presenter against a recording window (made through the view registry),
// the in-memory public accounts and avatars and a scripted session: one window, the list on the page's
// load, what reloads it, picture updates of single items, cards on a double click, and the end.
#include "Presenter/SearchSubscribe/SearchSubscribePresenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/SearchSubscribe/testing/RecordingSearchSubscribeView.h"
#include "Presenter/Set/ThemePresenter.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

class SearchSubscribePresenterTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        RegisterView<ISearchSubscribeView, RecordingSearchSubscribeView>();
        // Cards are recorded as "id n" strings instead of being opened; the hook captures this
        // fixture, so TearDown has to clear it before the fixture goes.
        InfoPresenter::SetShowInfoForTesting([this](const CString& id, int n) { shown.push_back(U(id) + " " + std::to_string(n)); });
        PublicAccounts().accounts = {Account(u"canteen@dururodi.kx.test", u"食堂", 1), Account(u"news@dururodi.kx.test", u"News", 1)};
        PublicAccounts().searchResult.code = 0;
        // The search returns the same two accounts that the module holds, with code 0 for success;
        // a test changes searchResult alone to make a later search fail.
        PublicAccounts().searchResult.accounts = PublicAccounts().accounts;
    }
    void TearDown() override {
        // The presenter goes first, while its recorded window still exists. After a logout
        // Instance() is already null, and deleting null does nothing.
        delete SearchSubscribePresenter::Instance();
        InfoPresenter::SetShowInfoForTesting(nullptr);
        ViewRegistry::Instance().Reset();
        RecordingSearchSubscribeView::DeleteMade();
        ThemePresenter::DestroyInstance();
        CommonCallFixture::TearDown();
    }
    static PublicAccountInfo Account(const CString& jid, const CString& name, int subscribeEnabled) {
        PublicAccountInfo a;
        a.jid = jid;
        a.name = name;
        a.subscribeEnabled = subscribeEnabled;
        return a;
    }
    // The newest window, so after a second Show this means the second one. At least one window
    // must have been made, since back() on an empty list is undefined.
    RecordingSearchSubscribeView& View() { return *RecordingSearchSubscribeView::Made().back(); }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }

    std::vector<std::string> shown;
};

TEST_F(SearchSubscribePresenterTest, OneWindowListingTheAccountsOnceItsPageLoaded) {
    SearchSubscribePresenter::Show();
    SearchSubscribePresenter::Show();
    ASSERT_EQ(RecordingSearchSubscribeView::Made().size(), 1u);
    EXPECT_EQ(View().CallsOf("ActiveWindow").size(), 1u);
    EXPECT_EQ(View().CallsOf("SetTheme").size(), 1u);
    // Show alone does not search; the list is asked for when the page reports that it has loaded.
    EXPECT_EQ(PublicAccounts().searches, 0);
    View().Raise(ISearchSubscribeView::kPageLoaded);
    EXPECT_EQ(View().CallsOf("InitSubscribe"),
              std::vector<std::string>{"InitSubscribe canteen@dururodi.kx.test:食堂 news@dururodi.kx.test:News"});
    CString id = u"canteen@dururodi.kx.test", none;
    View().Raise(ISearchSubscribeView::kDoubleClick, &id);
    // The click with a default id opens no card, so shown keeps the single entry from the first
    // click.
    View().Raise(ISearchSubscribeView::kDoubleClick, &none);
    EXPECT_EQ(shown, std::vector<std::string>{"canteen@dururodi.kx.test 0"});
    // a failed search shows an empty list
    PublicAccounts().searchResult = PublicAccountsResult{};
    View().Raise(ISearchSubscribeView::kPageLoaded);
    EXPECT_EQ(View().CallsOf("InitSubscribe").back(), "InitSubscribe");
}

TEST_F(SearchSubscribePresenterTest, OnlySubscribableAccountChangesReloadAndPicturesRedrawTheirItems) {
    SearchSubscribePresenter::Show();
    View().Raise(ISearchSubscribeView::kPageLoaded);
    // With subscribeEnabled 0 neither an update nor a deletion searches again, so the count stays
    // at the 1 from the page load. The creation with 1 below raises it to 2.
    PublicAccounts().AccountUpdated.Emit(Account(u"hr@dururodi.kx.test", u"HR", 0));
    PublicAccounts().AccountDeleted.Emit(Account(u"hr@dururodi.kx.test", u"HR", 0));
    EXPECT_EQ(PublicAccounts().searches, 1);
    PublicAccounts().AccountCreated.Emit(Account(u"hr@dururodi.kx.test", u"HR", 1));
    EXPECT_EQ(PublicAccounts().searches, 2);
    Avatars().AvatarChanged.Emit(CString(u"news@dururodi.kx.test"));
    // Bob is not among the listed accounts, so his new picture causes no redraw.
    Avatars().AvatarChanged.Emit(CString(u"bob@kx.test"));
    EXPECT_EQ(View().CallsOf("UpdateSubscribe"), std::vector<std::string>{"UpdateSubscribe news@dururodi.kx.test"});
}

TEST_F(SearchSubscribePresenterTest, CloseAndLogoutEndThePresenterAndALaterShowStartsAgain) {
    SearchSubscribePresenter::Show();
    View().Raise(ISearchSubscribeView::kClose);
    EXPECT_EQ(SearchSubscribePresenter::Instance(), nullptr);
    EXPECT_EQ(View().CallsOf("CloseView").size(), 1u);
    SearchSubscribePresenter::Show();
    ASSERT_EQ(RecordingSearchSubscribeView::Made().size(), 2u);
    View().Raise(ISearchSubscribeView::kPageLoaded);
    // The first window was closed before its page loaded, so this is the first search of the whole
    // test.
    EXPECT_EQ(PublicAccounts().searches, 1);
    Session().SignIn();
    Session().SignOut();
    EXPECT_EQ(SearchSubscribePresenter::Instance(), nullptr);
    // View() is the second window by now; its one CloseView comes from the sign-out, not from the
    // earlier close.
    EXPECT_EQ(View().CallsOf("CloseView").size(), 1u);
}

}  // namespace
