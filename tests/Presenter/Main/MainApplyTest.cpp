// The application tab over the in-memory applications and directory: nothing before the whole list,
// groups by company with the main one first, entries with their marks, the red point, and opening an
// application inside the client at once or outside only with its identity link.
#include "Presenter/Main/MainApply.h"

#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Main/MainViewEvent.h"
#include "platform/win32/Shell.h"
#include "tests/Presenter/Main/MainPartsFixture.h"

namespace mainpartstest {

AppInfo App(const CString& jid, const CString& tenement, const CString& name, const CString& mode = u"inner") {
    AppInfo app;
    app.jid = jid;
    app.tenementId = tenement;
    app.name = name;
    app.showMode = mode;
    app.url = u"https://" + name + u".kx.test/";
    return app;
}

class MainApplyTest : public MainPartsFixture {
protected:
    void SetUp() override {
        MainPartsFixture::SetUp();
        BrowserPresenter::SetOpenForTesting([this](const BrowserInfo& info) { pages.push_back(U(info.key) + " " + U(info.title)); });
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) {
            shell.push_back(uri);
            return std::intptr_t{42};
        });
        Org().AddTenement(u"t-other");
        Org().AddTenement(u"t-main", true).ShortName = u"Main Co";
        Org().AddTenement(u"t-empty");
        Applications().Add(App(u"oa@app", u"t-main", u"oa"));
        Applications().Add(App(u"mail@app", u"t-main", u"mail", u"outer"));
        Applications().Add(App(u"crm@app", u"t-other", u"crm"));
        Applications().lists.notices[u"oa@app"] = AppNotice{u"oa@app", u"true", u"3", u"false"};
        apply = std::make_unique<MainApply>(&view);
    }
    void TearDown() override {
        apply.reset();
        BrowserPresenter::SetOpenForTesting(nullptr);
        win32::SetDefaultProgramLauncherForTesting(nullptr);
        MainPartsFixture::TearDown();
    }

    std::unique_ptr<MainApply> apply;
    std::vector<std::string> pages, shell;
};

TEST_F(MainApplyTest, TheTabWaitsForTheWholeListThenGroupsByCompanyMainFirst) {
    Org().OrgChanged.Emit(nullptr);
    Langs().TextsUpdatedSignal.Emit();
    Applications().AppNoticeChanged.Emit(AppNoticeChange{u"oa@app", u"true", u"3"});
    EXPECT_TRUE(view.calls.empty());

    Applications().AppsLoaded.Emit();
    // no personal group, no group for the company without applications; a company's own order (by id here)
    EXPECT_EQ(GroupIds(view.appGroups), "0:mail@app,oa@app|0:crm@app");
    EXPECT_EQ(view.appGroups[0].text1, u"Main Co");
    EXPECT_EQ(CallsOf("UpdateRedPointState"), std::vector<std::string>{"UpdateRedPointState 4 1"});

    Raise(MainViewEvent::AppListShown, std::vector<CString>{u"oa@app", u"mail@app"});
    EXPECT_EQ(view.appItems["oa@app"].name, u"oa");
    EXPECT_TRUE(view.appItems["oa@app"].hasUnread);
    EXPECT_EQ(view.appItems["oa@app"].unreadCount, 3);
    EXPECT_FALSE(view.appItems["oa@app"].isNew);
    EXPECT_FALSE(view.appItems["mail@app"].hasUnread);

    // a changed notice refreshes its entry; a picture of an application not shown does nothing
    Applications().lists.notices[u"oa@app"].label = u"5";
    view.calls.clear();
    Applications().AppNoticeChanged.Emit(AppNoticeChange{u"oa@app", u"true", u"5"});
    Avatars().AvatarChanged.Emit(u"nobody@app");
    EXPECT_EQ(view.calls, (std::vector<std::string>{"UpdateAppList 1", "UpdateRedPointState 4 1"}));
    EXPECT_EQ(view.appItems["oa@app"].unreadCount, 5);

    // logged out: the tab is left alone again
    Session().SignOut();
    view.calls.clear();
    Org().OrgChanged.Emit(nullptr);
    EXPECT_TRUE(view.calls.empty());
}

TEST_F(MainApplyTest, InnerApplicationsOpenAtOnceOuterOnesOnlyWithTheirIdentityLink) {
    Raise(MainViewEvent::AppClicked, CString(u"oa@app"));
    EXPECT_EQ(view.calls, std::vector<std::string>{"ShowResultTips 0"});
    Session().SignIn();

    Raise(MainViewEvent::AppClicked, CString(u"oa@app"));
    EXPECT_EQ(pages, std::vector<std::string>{"oa@app oa"});
    Raise(MainViewEvent::AppClicked, CString(u"mail@app"));
    Raise(MainViewEvent::AppClicked, CString(u"unknown@app"));
    EXPECT_EQ(pages.size(), 1u);
    EXPECT_EQ(Applications().identities, (std::vector<CString>{u"oa@app MAIN_APP", u"mail@app MAIN_APP"}));
    EXPECT_TRUE(shell.empty());

    // another tag, an empty link and a link that is not a web address open nothing
    Applications().AppUrlReady.Emit(AppOpenUrl{u"mail@app", u"https://mail.kx.test/?id=1", u"MAIN_CONV_X"});
    Applications().AppUrlReady.Emit(AppOpenUrl{u"mail@app", u"", u"MAIN_APP"});
    Applications().AppUrlReady.Emit(AppOpenUrl{u"mail@app", u"file:///etc/passwd", u"MAIN_APP"});
    EXPECT_TRUE(shell.empty());
    Applications().AppUrlReady.Emit(AppOpenUrl{u"mail@app", u"https://mail.kx.test/?id=1", u"MAIN_APP"});
    EXPECT_EQ(shell, std::vector<std::string>{"https://mail.kx.test/?id=1"});
}

}  // namespace mainpartstest
