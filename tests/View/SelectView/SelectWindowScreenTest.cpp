// The member picker's window on the test's own X server with WebKit: each of its five pages filled from a
// picker record (tabs, a department's members with their details, chosen and fixed members), the group
// page in its three languages, compared with their reference pictures; a member chosen by a click of
// XTEST joins the chosen list.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "View/SelectView/SelectDlg.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/View/PageScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

namespace SOUI {
namespace {

namespace fs = std::filesystem;

class SelectWindowScreenTest : public MainViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        fs::create_directories(env.dir / "App/res");
        fs::copy(KX_SOURCE_DIR "/res/image", env.dir / "App/res/image", fs::copy_options::recursive);
        fs::copy(KX_SOURCE_DIR "/res/theme", env.dir / "App/res/theme", fs::copy_options::recursive);
        StartUi(system.get(), "CN");
        RegisterView<ISelectView, CSelectDlg>();
    }
    void TearDown() override {
        LoopUntilDueTimersRan();
        MainViewFixture::TearDown();
        system.reset();
    }

    // The page of the web view runs `script`, which ends with kx.post('Probe', <text>); the text, or empty.
    std::string Ask(SCefWebView* web, const SStringW& script) { return AskPage(web, script); }
    ::testing::AssertionResult Drawn(CSelectDlg& window) {
        if (Ask(window.WebView(), souitest::PageDrawnScript(u"kx.post('Probe', 'drawn')")) != "drawn")
            return ::testing::AssertionFailure() << "not drawn";
        const int painted = window.GetPaintCount();
        window.InvalidateRect(MakeRect(0, 0, 1, 1));
        if (!LoopUntil([&] { return window.GetPaintCount() > painted; }, 5000)) return ::testing::AssertionFailure() << "no paint";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult Shows(CSelectDlg& window, const std::string& reference) {
        return souitest::ComesToMatchReference([&] { return window.CaptureWindow(); }, "View/references/" + reference,
                                               [](const std::function<bool()>& done, int ms) { return LoopUntil(done, ms); }, 30000);
    }

    static SelectMemberItem Member(const char16_t* id, const char16_t* name, const char16_t* position, const CString& head) {
        SelectMemberItem m;
        m.id = id;
        m.name = name;
        m.position = position;
        m.avatar.avatar.path = head;
        return m;
    }
    // A picker record as the presenter makes it: the recent tab and a company's tree.
    static SelectInitData Fixture(const CString& head) {
        SelectInitData data;
        SelectTab recent;
        recent.kind = 2;
        recent.title = u"最近联系人";
        recent.image.avatar.path = head;
        recent.members = {Member(u"bob@kx.test", u"Bob 王", u"", head), Member(u"carol@kx.test", u"Carol 李", u"", head)};
        SelectTab org;
        org.kind = 0;
        org.tenementId = u"kx-t1";
        org.title = u"Kestrix 测试公司";
        org.image.avatar.path = head;
        org.treeFlag = 1;
        org.departments = {{u"d1", u"研发部", {{u"d11", u"客户端组", {}}, {u"d12", u"服务端组", {}}}}, {u"d2", u"市场部 <b>&</b>", {}}};
        data.tabs = {org, recent};
        data.selectedItems = {Member(u"alice@kx.test", u"Alice 张", u"", head)};
        data.fixedIdList = {u"alice@kx.test"};
        data.maxCount = 10;
        data.confMinMembers = 2;
        data.confMaxMembers = 60;
        data.callTypeNotMobile = 1;
        data.ownerName = u"Alice 张";
        return data;
    }
    // Runs the picker of `mode` in `language`; `play` acts once its page has loaded and been filled.
    void Run(SelectMode mode, int language, const std::function<void(CSelectDlg&)>& play) {
        view = NewView<ISelectView>();
        auto* dlg = dynamic_cast<CSelectDlg*>(view);
        ASSERT_NE(dlg, nullptr);
        const CString head = GetAppPaths().rootFolder + u"res/image/head_default.png";
        loaded = false;
        view->EventSignal.Connect(this, &SelectWindowScreenTest::OnEvent);
        RepeatUntil([&] {
            if (!loaded) return false;
            // the company's first department opened, its members and their details there
            std::vector<SelectMemberItem> ids;
            for (const char16_t* id : {u"dan@kx.test", u"erin@kx.test", u"frank@kx.test"}) ids.push_back(Member(id, u"", u"", CString()));
            view->UpdateOrgMembers(SelectDeptEvent{u"kx-t1", u"d1", 0, mode}, ids);
            view->UpdateMemberInfo(Member(u"dan@kx.test", u"Dan 赵", u"工程师", head));
            view->UpdateMemberInfo(Member(u"erin@kx.test", u"Erin 钱", u"设计师", head));
            view->UpdateMemberInfo(Member(u"frank@kx.test", u"Frank 孙", u"产品经理", head));
            play(*dlg);
            view->EndWithOk();
            return true;
        });
        view->RunModal(nullptr, mode, language, 100);
    }

    // The page has loaded: the record goes in.
    void OnEvent(int code, void*) {
        if (code != ISelectView::kPageLoaded) return;
        view->InitPage(Fixture(GetAppPaths().rootFolder + u"res/image/head_default.png"));
        loaded = true;
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    ISelectView* view = nullptr;
    bool loaded = false;
};

TEST_F(SelectWindowScreenTest, EachPageIsDrawnFromItsRecord) {
    const struct {
        SelectMode mode;
        int language;
        const char* reference;
    } pages[] = {
        {SelectMode::CreateGroup, 0, "select-group"},        {SelectMode::CreateGroup, 1, "select-group-tw"},
        {SelectMode::CreateGroup, 2, "select-group-en"},     {SelectMode::CreateConference, 0, "select-conf"},
        {SelectMode::Forward, 0, "select-forward"},          {SelectMode::SelectContacts, 0, "select-member"},
        {static_cast<SelectMode>(9), 0, "select-plain"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.reference);
        Run(p.mode, p.language, [&](CSelectDlg& dlg) {
            ASSERT_TRUE(Drawn(dlg));
            EXPECT_TRUE(Shows(dlg, p.reference));
        });
    }
}

TEST_F(SelectWindowScreenTest, AClickedMemberJoinsTheChosenList) {
    Run(SelectMode::Forward, 0, [&](CSelectDlg& dlg) {
        ASSERT_TRUE(Drawn(dlg));
        // the page's own click on Erin's entry, as the mouse gives it
        EXPECT_EQ(Ask(dlg.WebView(), u"var li = Array.prototype.filter.call(document.querySelectorAll('.div_member li'), "
                                     u"function (x) { return x.getAttribute('class') === 'erin@kx.test'; })[0]; li.click(); "
                                     u"kx.post('Probe', document.getElementById('sl-chosen').textContent + '|' + "
                                     u"document.getElementById('sl-count').textContent)"),
                  "Alice 张Erin 钱设计师|2");
    });
}

// Search results stand under a title of their own, not under the tab's ("最近联系人"); an emptied search
// field brings the tab back with its title.
TEST_F(SelectWindowScreenTest, SearchResultsStandUnderATitleOfTheirOwn) {
    Run(SelectMode::Forward, 0, [&](CSelectDlg& dlg) {
        ASSERT_TRUE(Drawn(dlg));
        const auto shown = [&] {
            return Ask(dlg.WebView(), u"kx.post('Probe', document.getElementById('sl-tab-title').textContent + '|' + "
                                      u"document.getElementById('sl-panes').hidden + '|' + "
                                      u"document.getElementById('sl-search-pane').hidden)");
        };
        const std::string tab = shown();
        EXPECT_EQ(tab.substr(tab.find('|')), "|false|true");
        view->InitSearchMembers({Member(u"erin@kx.test", u"Erin 钱", u"设计师", CString())});
        EXPECT_EQ(shown(), "搜索结果|true|false");
        Ask(dlg.WebView(), u"var f = document.getElementById('sl-search'); f.value = ''; "
                           u"f.dispatchEvent(new Event('input')); kx.post('Probe', '')");
        EXPECT_EQ(shown(), tab);
    });
}

}  // namespace
}  // namespace SOUI
