// The user card's presenter against a recording card (made through the view registry), the in-memory
// directory and presences, a scripted session and call controller: the card's texts and flags, what
// refreshes it, the presence menu's entries and the shortcuts.
#include "Presenter/UserInfo/UserInfoPresenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/MyFile/MyFilePresenter.h"
#include "Presenter/MyFile/testing/RecordingMyFileView.h"
#include "Presenter/Set/ThemePresenter.h"
#include "Presenter/UserInfo/testing/RecordingUserInfoView.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

// Runs the card's presenter without a window: view events raised on the recording card drive it,
// and the tests read back what it called on the card, the session, the call controller and the two
// open hooks.
class UserInfoPresenterTest : public CommonCallFixture {
protected:
    // The scripted session and call controller have to be registered before LoadModules, which
    // creates the instances that Session() and Calls() dereference. The base's SetUp is not
    // called, although TearDown does end with the base's.
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        RegisterView<IUserInfoView, RecordingUserInfoView>();
        RegisterView<IMyFileView, RecordingMyFileView>();
        ChatPresenter::SetOpenChatSessionForTesting([this](const CString& id, const CString&) { opened.push_back("chat " + U(id)); });
        InfoPresenter::SetShowInfoForTesting([this](const CString& id, int n) { opened.push_back("info " + U(id) + " " + std::to_string(n)); });
        // The signature carries markup so that the card test can show it reaching InitUserInfo
        // unchanged.
        Card(kMe, {{u"name", u"", u"Me"}, {u"englishName", u"", u"Mia"}, {u"signature", u"", u"busy <b>"}});
        Session().SignIn();
        // Comes after SignIn, so nothing that signing in does to the status remains. None of the
        // menu entries sets -1, so a status still at -1 later means no entry changed it.
        Status().personalStatus = -1;
    }
    void TearDown() override {
        UserInfoPresenter::Remove(kMe);
        delete MyFilePresenter::Instance();
        // The condition never holds, so the loop runs for its whole time limit. Messages left over
        // from the two presenters are handled while the hooks, views and modules still exist.
        win32::RunLoopUntil([] { return false; }, 20);
        ChatPresenter::SetOpenChatSessionForTesting(nullptr);
        InfoPresenter::SetShowInfoForTesting(nullptr);
        ViewRegistry::Instance().Reset();
        RecordingUserInfoView::DeleteMade();
        RecordingMyFileView::DeleteMade();
        ThemePresenter::DestroyInstance();
        CommonCallFixture::TearDown();
    }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ScriptedCallCtrl& Calls() { return *ModuleSingleton<ScriptedCallCtrl>::s_instance; }
    // The newest card. One must have been made before, as back() on an empty list is undefined;
    // after a second Open() this is the second card.
    RecordingUserInfoView& View() { return *RecordingUserInfoView::Made().back(); }
    std::string Last(const std::string& prefix) {
        auto calls = View().CallsOf(prefix);
        return calls.empty() ? std::string() : calls.back();
    }
    // Raises the page-loaded event itself, since the recording card loads no page; the tests
    // expect InitUserInfo only after this.
    UserInfoPresenter* Open() {
        HWND anchor = nullptr;
        UserInfoPresenter* p = UserInfoPresenter::GetOrCreate(kMe, anchor);
        View().Raise(IUserInfoView::kPageLoaded);
        return p;
    }
    // The handler receives a pointer to this parameter, so the id can be read only until Raise
    // returns.
    void Choose(int id) { View().Raise(IUserInfoView::kMenuItem, &id); }

    std::vector<std::string> opened;
};

TEST_F(UserInfoPresenterTest, TheCardShowsNamesPresenceAndTheServiceStateOnlyForServiceStaff) {
    Status().SetPresence(kMe, u"kx", 3);
    Status().SetPresence(kMe, u"KX_Mobile", 1);
    // The first flag tells whether the service state is shown, the second is the state: 2 gives "0
    // 0", while 0 and 1 give "1 0" and "1 1".
    struct Case {
        int service;
        std::string flags;
    } cases[] = {{2, "service 0 0"}, {0, "service 1 0"}, {1, "service 1 1"}};
    // The presenter is removed at the end of each round, so the next Open() makes a new card and
    // the fixed positions in its call list count from zero again.
    for (const Case& c : cases) {
        Session().customerService = c.service;
        UserInfoPresenter* p = Open();
        EXPECT_EQ(Last("InitUserInfo"), "InitUserInfo Me|Mia|busy <b> pc 1 away 1 mobile 1 " + c.flags) << c.service;
        View().Raise(IUserInfoView::kStateMenu);
        EXPECT_EQ(Last("ShowStatusMenu"), "ShowStatusMenu pc 1 away 1 mobile 1 " + c.flags);
        EXPECT_EQ(View().calls.at(0), "CreateView 0 100");
        EXPECT_EQ(View().calls.at(2), "SetAnchorWindow");
        UserInfoPresenter::Remove(kMe);
        EXPECT_EQ(UserInfoPresenter::Find(kMe), nullptr);
        (void)p;
    }
}

TEST_F(UserInfoPresenterTest, HiddenFieldsOfTheOwnCardStayOff) {
    Card(kMe, {{u"name", u"", u"Me"}, {u"englishName", u"", u"Mia"}, {u"signature", u"", u"hi"}},
         {ShowMode(u"englishName", u"", u"hide")});
    Open();
    EXPECT_EQ(Last("InitUserInfo"), "InitUserInfo Me||hi pc 0 away 0 mobile 0 service 0 0");
}

TEST_F(UserInfoPresenterTest, OnlyChangesOfTheSignedInUserRefresh) {
    Open();
    // Opening already fills the card, so the refreshes are counted from here.
    const std::size_t shown = View().CallsOf("InitUserInfo").size();
    Status().StatusChanged.Emit(std::vector<CString>{u"bob@kx.test"});
    VCard other;
    other.Id = u"bob@kx.test";
    Org().VCardChanged.Emit2(&other, nullptr);
    EXPECT_EQ(View().CallsOf("InitUserInfo").size(), shown);
    // The own address stands second, so the whole list must be searched and not just its first
    // entry.
    Status().StatusChanged.Emit(std::vector<CString>{u"bob@kx.test", kMe});
    VCard mine;
    mine.Id = kMe;
    Org().VCardChanged.Emit2(&mine, nullptr);
    Session().CustomerServiceStateChanged.Emit(1);
    EXPECT_EQ(View().CallsOf("InitUserInfo").size(), shown + 3);
}

TEST_F(UserInfoPresenterTest, ThePresenceMenuSetsTheStateAndHidesTheCard) {
    Open();
    Choose(72);
    EXPECT_EQ(Status().personalStatus, 3);
    Choose(71);
    EXPECT_EQ(Status().personalStatus, 2);
    EXPECT_EQ(View().CallsOf("Show"), (std::vector<std::string>{"Show 0", "Show 0"}));
    Choose(74);  // only hides
    Choose(75);
    Choose(76);  // nothing
    EXPECT_EQ(View().CallsOf("Show").size(), 3u);
    EXPECT_EQ(Status().personalStatus, 2);
    Choose(77);
    Choose(78);
    EXPECT_EQ(Session().serviceStates, (std::vector<int>{1, 0}));
    Choose(73);
    EXPECT_EQ(Status().personalStatus, 0);
    EXPECT_EQ(Calls().unregisters, 1);
    // signed out: online and away change nothing, offline still goes
    Status().personalStatus = -1;
    // Signing out removes the presenter, which is why the card has to be opened again before the
    // next choices.
    Session().SignOut();
    EXPECT_EQ(UserInfoPresenter::Find(kMe), nullptr);
    Open();
    Choose(71);
    Choose(72);
    EXPECT_EQ(Status().personalStatus, -1);
    Choose(73);
    EXPECT_EQ(Status().personalStatus, 0);
}

TEST_F(UserInfoPresenterTest, ShortcutsOpenTheOwnConversationMyFilesAndTheOwnCard) {
    Open();
    View().Raise(IUserInfoView::kOpenMessage);
    View().Raise(IUserInfoView::kOpenProfile);
    EXPECT_EQ(opened, (std::vector<std::string>{"chat me@kx.test", "info me@kx.test 0"}));
    // Two requests lead to one window and one Activate: the second does not make another window.
    View().Raise(IUserInfoView::kOpenFiles);
    View().Raise(IUserInfoView::kOpenFiles);
    ASSERT_EQ(RecordingMyFileView::Made().size(), 1u);
    EXPECT_EQ(RecordingMyFileView::Made()[0]->CallsOf("Activate").size(), 1u);
}

}  // namespace
