// The application tab end to end: alice signs in to the test company server, whose work-bench lists
// applications of two of her three companies. The tab shows them grouped by company (none for the company
// without applications) with "oa"'s notice count; a click on the inner "oa" opens its browser window at
// once and moves it to the identity link when that arrives; a click on the outer "mail" reaches the system
// browser only with its identity link.
#include <gtest/gtest.h>

#include <map>

#include "Module/Org/OrgCtrl.h"
#include "Module/Service/Ctrl_/Ctrl_Application.h"
#include "Module/Service/Proto_/Proto_Application.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Main/MainApply.h"
#include "Presenter/Main/testing/RecordingMainView.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "platform/win32/Shell.h"
#include "tests/Module/Org/OrgRoad.h"

namespace {

// A browser window's link as the presenter drives it, one line per call.
class LoggedLink : public ISeparateBrowserInterface {
public:
    explicit LoggedLink(std::vector<std::string>& log) : m_log(log) {}
    void CreateView(int, const CString& key) override { m_log.push_back("CreateView " + U(key)); }
    void CloseView() override {}
    void InitBrowserInfo(const CString& title, const CString& url, int, int) override {
        m_log.push_back("InitBrowserInfo " + U(title) + " " + U(url));
    }
    void ActiveWindow() override {}
    void UpdateToUrl(const CString& url) override { m_log.push_back("UpdateToUrl " + U(url)); }
    void ShowResultTips(int) override {}
    int GetWindowHandle() override { return 0; }
    void ExeCallbackList(const CString&, const CString&) override {}
    void SetLoginState(const int&) override {}
    void SetWatermarkText(const CString&) override {}
    void ShowTotastTips(int) override {}

private:
    std::vector<std::string>& m_log;
};

// The main window keeping the application groups and entries.
class AppView : public RecordingMainView {
public:
    void InitAppList(const std::vector<ImMessageRecord>& list) override {
        RecordingMainView::InitAppList(list);
        groups = list;
    }
    void UpdateAppList(const std::vector<AppListItem>& items) override {
        for (const AppListItem& item : items) entries[U(item.id).substr(0, U(item.id).find('@'))] = item;
    }
    std::vector<ImMessageRecord> groups;
    std::map<std::string, AppListItem> entries;
};

class MainApplyIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road.Start([] {
            RegisterModuleOf<IOrgCtrl, OrgCtrl>();
            RegisterModuleOf<ICtrl_Application, CCtrl_Application>();
            RegisterModuleOf<IProto_Application, CProto_Application>();
        }));
        BrowserPresenter::SetViewFactoryForTesting([this]() -> std::unique_ptr<ISeparateBrowserInterface> {
            return std::make_unique<LoggedLink>(browser);
        });
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) {
            shell.push_back(uri);
            return std::intptr_t{42};
        });
        GetModule<ICtrl_Application>()->AppsLoaded.Connect(this, &MainApplyIntegrationTest::OnApps);
    }
    void TearDown() override {
        apply.reset();
        if (auto* apps = GetModule<ICtrl_Application>()) apps->AppsLoaded.Disconnect(this, &MainApplyIntegrationTest::OnApps);
        BrowserPresenter::CloseAll();
        BrowserPresenter::SetViewFactoryForTesting({});
        win32::SetDefaultProgramLauncherForTesting(nullptr);
    }
    void OnApps() { ++appLists; }

    OrgRoad road;
    AppView view;
    std::unique_ptr<MainApply> apply;
    std::vector<std::string> browser, shell;
    int appLists = 0;
};

TEST_F(MainApplyIntegrationTest, TheFixtureApplicationsByCompanyOpenedInsideAtOnceAndOutsideWithTheirLink) {
    std::string apps = "<getApps>"
        "<app jid='oa@raroz.%D'><tenementId>kx-t1</tenementId><name>oa</name><url>https://oa.kx.test/home#chat_redirect</url>"
        "<order>1</order><notice><isNotify>true</isNotify><label>4</label></notice></app>"
        "<app jid='mail@raroz.%D'><tenementId>kx-t1</tenementId><name>mail</name><url>https://mail.kx.test/#chat_redirect</url>"
        "<order>2</order><showMode>outer</showMode></app>"
        "<app jid='crm@raroz.%D'><tenementId>kx-t2</tenementId><name>crm</name><url>https://crm.kx.test/</url></app>"
        "</getApps>";
    std::string notices = "<getAppNotices><app jid='oa@raroz.%D'><notice><isNotify>true</isNotify><label>4</label>"
                          "</notice></app></getAppNotices>";
    for (std::string* text : {&apps, &notices})
        for (std::size_t at; (at = text->find("%D")) != std::string::npos;) text->replace(at, 2, kxtest::TestServer::kDomain);
    road.server->Components().SetReply("raroz", "getApps", apps);
    road.server->Components().SetReply("raroz", "getAppNotices", notices);
    apply = std::make_unique<MainApply>(&view);
    ASSERT_TRUE(road.SignIn());
    ASSERT_TRUE(road.Until([&] { return appLists > 0 && !view.groups.empty(); })) << "no applications";

    // kx-t1 (alice's main company) first, then kx-t2; kx-t3 has none and no group
    ASSERT_EQ(view.groups.size(), 2u);
    EXPECT_EQ(view.groups[0].ids, (std::vector<CString>{u"oa@raroz.localhost", u"mail@raroz.localhost"}));
    EXPECT_EQ(view.groups[1].ids, std::vector<CString>{u"crm@raroz.localhost"});
    std::vector<CString> shown = view.groups[0].ids;
    view.Event.Emit2(MainViewEvent::AppListShown, &shown);
    ASSERT_TRUE(road.Until([&] { return view.entries["oa"].unreadCount == 4; })) << view.entries["oa"].unreadCount;
    EXPECT_TRUE(view.entries["oa"].hasUnread);
    EXPECT_EQ(view.entries["mail"].unreadCount, 0);

    // inner: the window at once, then its identity link
    CString oa = u"oa@raroz.localhost";
    view.Event.Emit2(MainViewEvent::AppClicked, &oa);
    ASSERT_FALSE(browser.empty());
    EXPECT_EQ(browser[0], "CreateView oa@raroz.localhost");
    ASSERT_TRUE(road.Until([&] { return !browser.empty() && browser.back().rfind("UpdateToUrl", 0) == 0; }))
        << (browser.empty() ? "" : browser.back());
    EXPECT_EQ(browser.back(), "UpdateToUrl https://oa.kx.test/home?userIdentify=alice-identity");

    // outer: nothing until the link, then the system browser
    CString mail = u"mail@raroz.localhost";
    const std::size_t windows = browser.size();
    view.Event.Emit2(MainViewEvent::AppClicked, &mail);
    EXPECT_TRUE(shell.empty());
    ASSERT_TRUE(road.Until([&] { return !shell.empty(); }));
    EXPECT_EQ(shell[0], "https://mail.kx.test/?userIdentify=alice-identity");
    EXPECT_EQ(browser.size(), windows);  // no window of the client for it
}

}  // namespace
