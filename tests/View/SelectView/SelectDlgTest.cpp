// The member picker's window headless (the page in the headless browser), made through the view registry
// and run modally: the page of each mode and language, department pages of 30 and search pages of 20 with
// the detail requests of each page, the page's events and their codes, the toasts, and how it ends.
#include "View/SelectView/SelectDlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"

namespace SOUI {
namespace {

// Plays the presenter to a real picker window whose page is a headless browser that records what
// is done to it. Run makes the picker, connects OnEvent and enters the modal loop; a repeated
// check inside that loop waits for the web view, empties both records and lets the test act. Calls
// on the view leave scripts, read through Scripts or Functions; PageEvent goes the other way and
// leaves texts in events. Reading the scripts also empties them, so a result needed twice has to
// be kept. The answer function lets a test reply from inside an event.
class SelectDlgTest : public MainViewFixture {
protected:
    void SetUp() override {
        StartUi(nullptr, "EN");
        RegisterView<ISelectView, CSelectDlg>();
    }
    void TearDown() override {
        LoopUntilDueTimersRan();
        MainViewFixture::TearDown();
    }
    // Runs a picker of the mode; `play` acts inside its modal loop, once its page is there; then the
    // picker is confirmed unless `play` ends it (`ends`).
    int Run(SelectMode mode, const std::function<void()>& play, int language = 2, bool ends = false) {
        view = NewView<ISelectView>();
        // view and dlg are one object: the cast gives the tests the page's event handler, the web
        // view and the modal state, which they use beside the interface.
        dlg = dynamic_cast<CSelectDlg*>(view);
        EXPECT_NE(dlg, nullptr);
        if (!dlg) return -1;
        // Connected before RunModal, because the window already raises an event while it is made;
        // that one ends in startEvents.
        view->EventSignal.Connect(this, &SelectDlgTest::OnEvent);
        // RunModal below does not return while the picker is open, so the test's part is queued
        // first and run by the modal loop. Returning false asks for another turn, true ends the
        // repetition.
        RepeatUntil([this, play, ends] {
            if (!dlg->IsModal() || !dlg->WebView()) return false;
            Page().ClearOperations();
            startEvents = events;
            events.clear();
            play();
            // A play that leaves the picker open would otherwise keep RunModal from returning.
            if (!ends) view->EndWithOk();
            return true;
        });
        return view->RunModal(nullptr, mode, language, 100);
    }
    void OnEvent(int code, void* argument) {
        std::string text = std::to_string(code);
        switch (code) {
            case ISelectView::kOrgMembersShown:
            case ISelectView::kSearchMembersShown:
            case ISelectView::kSelectMember:
            case ISelectView::kAddGroup:
                for (const CString& id : *static_cast<std::vector<CString>*>(argument)) text += " " + U(id);
                break;
            case ISelectView::kCreateConf:
            case ISelectView::kAddConf:
                for (const SelectConfEntry& e : *static_cast<std::vector<SelectConfEntry>*>(argument))
                    text += " " + U(e.id) + ":" + std::to_string(e.type);
                break;
            case ISelectView::kForward: {
                auto* f = static_cast<SelectForwardEvent*>(argument);
                text += " " + std::to_string(f->mergeFlag);
                for (const CString& id : f->ids) text += " " + U(id);
                break;
            }
            case ISelectView::kTreeItemAdd:
            case ISelectView::kTreeItemClick: {
                auto* d = static_cast<SelectDeptEvent*>(argument);
                text += " " + U(d->first) + " " + U(d->second) + " " + std::to_string(d->chosenCount) + " " +
                        std::to_string(static_cast<int>(d->mode));
                break;
            }
            default: break;
        }
        // Recorded before the answer runs, so an event raised by the answer would stand after the
        // one it replies to.
        events.push_back(text);
        if (answer) answer(code);
    }
    cef::HeadlessBrowser& Page() { return *static_cast<cef::HeadlessBrowser*>(dlg->WebView()->GetBrowserForTesting()); }
    // The scripts run since the last look.
    std::vector<std::string> Scripts() {
        std::vector<std::string> out;
        // 18 is the length of "ExecuteJavaScript " with its space. Operations of other kinds are
        // skipped, yet the clearing below drops them too.
        for (const auto& op : Page().Operations())
            if (op.rfind(u"ExecuteJavaScript ", 0) == 0) out.push_back(U(CString(op.substr(18))));
        Page().ClearOperations();
        return out;
    }
    std::vector<std::string> Functions() {
        std::vector<std::string> out;
        // Cut at the first bracket: a script of two calls joined by a semicolon shows under the
        // first name alone.
        for (const std::string& s : Scripts()) out.push_back(s.substr(0, s.find('(')));
        return out;
    }
    static std::vector<SelectMemberItem> Members(int count) {
        std::vector<SelectMemberItem> items(count);
        for (int i = 0; i < count; ++i) items[i].id = W("p" + std::to_string(i) + "@kx.test");
        return items;
    }
    // Enters at the window's handler without running page script, so incomplete arguments can be
    // tried by leaving them out.
    void PageEvent(const char16_t* name, PageArgs args = {}) { dlg->OnPageEvent(name, args); }

    ISelectView* view = nullptr;
    CSelectDlg* dlg = nullptr;
    std::vector<std::string> events;
    std::vector<std::string> startEvents;  // before the test's play
    std::function<void(int)> answer;       // the presenter's part: called with each event's code
};

TEST_F(SelectDlgTest, EachModeAndLanguageLoadsItsPage) {
    // Seven rows give five files, as two modes share the group page and two the conference page.
    // The last row casts the bare number 9, which has to come out as the plain select page.
    const struct {
        SelectMode mode;
        const char* file;
    } modes[] = {{SelectMode::CreateGroup, "groupselect"},       {SelectMode::AddGroupMembers, "groupselect"},
                 {SelectMode::CreateConference, "confselect"},   {SelectMode::AddConferenceMembers, "confselect"},
                 {SelectMode::Forward, "forwardselect"},         {SelectMode::SelectContacts, "memberselect"},
                 {static_cast<SelectMode>(9), "select"}};
    const char* suffixes[] = {".html", "_tw.html", "_en.html"};
    for (const auto& m : modes) {
        EXPECT_EQ(U(CString(CSelectDlg::PageFileOf(m.mode))), m.file);
        for (int language = 0; language < 3; ++language) {
            const std::string url = U(CSelectDlg::PageUrl(PageSpec{u"", u"select", CSelectDlg::PageFileOf(m.mode)}, language));
            // The slash before the name matters: without it the url of groupselect.html would also
            // satisfy a search for select.html.
            EXPECT_NE(url.find(std::string("/") + m.file + suffixes[language]), std::string::npos) << url;
        }
    }
    // the window reports that it was made (the theme is applied then)
    EXPECT_EQ(Run(SelectMode::Forward, [] {}, 1), ISelectView::kConfirmed);
    EXPECT_EQ(startEvents, std::vector<std::string>{"7"});
}

TEST_F(SelectDlgTest, ADepartmentOf61ComesInPagesOf30) {
    Run(SelectMode::CreateGroup, [&] {
        // 61 members split as 30, 30 and 1: the first page goes out with this call, the others
        // wait until the page asks.
        view->UpdateOrgMembers(SelectDeptEvent{u"t1", u"d1", 0, SelectMode::CreateGroup}, Members(61));
        EXPECT_EQ(Functions(), std::vector<std::string>{"UpdateOrgMembers"});
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::count(events[0].begin(), events[0].end(), '@'), 30);
        EXPECT_EQ(events[0].rfind("12 p0@kx.test p1@kx.test", 0), 0u);
        // Three further requests: p30 to p59, then p60 alone, then nothing left, where neither an
        // event nor a script may follow.
        const int expected[] = {30, 1, 0};
        for (int count : expected) {
            events.clear();
            PageEvent(u"OnOrgMemberShowMore", {u"t1"});
            if (count == 0) {
                EXPECT_TRUE(events.empty());
                EXPECT_TRUE(Scripts().empty());
                continue;
            }
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(std::count(events[0].begin(), events[0].end(), '@'), count);
            const std::vector<std::string> scripts = Scripts();
            ASSERT_EQ(scripts.size(), 1u);
            EXPECT_EQ(scripts[0].rfind("AddOrgMembers('t1', '", 0), 0u);
        }
        // details sent while the page's event is handled go with the page's call: one evaluation
        answer = [&](int code) {
            // This runs inside UpdateOrgMembers, while its event is being raised and before its
            // script is on the page; that is why both calls can end in one script.
            if (code == ISelectView::kOrgMembersShown) view->UpdateMembersInfo(Members(1));
        };
        view->UpdateOrgMembers(SelectDeptEvent{u"t1", u"d1", 0, SelectMode::CreateGroup}, Members(2));
        answer = nullptr;
        std::vector<std::string> scripts = Scripts();
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_EQ(scripts[0].rfind("UpdateOrgMembers('t1', '", 0), 0u);
        EXPECT_NE(scripts[0].find(";updateMembersInfo('[{"), std::string::npos) << scripts[0];
        // The same call outside an event has nothing to join and becomes a script of its own.
        view->UpdateMembersInfo(Members(1));
        EXPECT_EQ(Functions(), std::vector<std::string>{"updateMembersInfo"});
        // an empty department: the page is emptied, nothing is asked
        events.clear();
        view->UpdateOrgMembers(SelectDeptEvent{u"t1", u"d2", 0, SelectMode::CreateGroup}, {});
        EXPECT_EQ(Functions(), std::vector<std::string>{"UpdateOrgMembers"});
        EXPECT_TRUE(events.empty());
    });
}

TEST_F(SelectDlgTest, SearchResultsComeInPagesOf20AndNoResultIsSaid) {
    Run(SelectMode::SelectContacts, [&] {
        // 21 is one more than a page: 20 ids come with this call, and p20 is left for the first
        // scroll.
        view->InitSearchMembers(Members(21));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::count(events[0].begin(), events[0].end(), '@'), 20);
        EXPECT_EQ(Functions(), std::vector<std::string>{"InitSearchMembers"});
        events.clear();
        PageEvent(u"OnSearchMemberScroll");
        EXPECT_EQ(events, std::vector<std::string>{"16 p20@kx.test"});
        EXPECT_EQ(Functions(), std::vector<std::string>{"AddSearchMembers"});
        PageEvent(u"OnSearchMemberScroll");
        EXPECT_TRUE(Scripts().empty());

        events.clear();
        // An empty result still runs a script, with a centred message in place of the list, and no
        // details are asked for.
        view->InitSearchMembers({});
        const std::vector<std::string> scripts = Scripts();
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_EQ(scripts[0].rfind("InitSearchMembers('<div style=\"width:100%; text-align:center;\">", 0), 0u) << scripts[0];
        EXPECT_TRUE(events.empty());
    });
}

TEST_F(SelectDlgTest, PageEventsBecomeTheirCodesAndIncompleteOnesNothing) {
    Run(SelectMode::CreateConference, [&] {
        // Ids and types are two lists joined by * and paired by position, so lists of unequal
        // length are dropped whole.
        PageEvent(u"OnCreateConf", {u"a@kx.test*b@kx.test*8003", u"0*1"});     // three ids, two types
        PageEvent(u"OnCreateConf", {u"", u""});
        // Four ids and four types pair up; the type x is no number and comes out as 3 for 8003.
        PageEvent(u"OnCreateConf", {u"a@kx.test*b@kx.test*3@localContcats*8003", u"0*1*2*x"});
        PageEvent(u"OnAddConf", {u"a@kx.test", u"1"});
        // The third argument is the count of chosen members: 7 is handed on and an empty one drops
        // the event, while OnTreeItemClick comes without it and reports 0. The final 2 in both
        // texts is the picker's mode.
        PageEvent(u"OnTreeItemAdd", {u"t1", u"d1", u"7"});
        PageEvent(u"OnTreeItemAdd", {u"t1", u"d1", u""});
        PageEvent(u"OnTreeItemClick", {u"t1", u"d1"});
        PageEvent(u"OnBtnForward", {u"x@kx.test*y@kx.test", u"true"});
        PageEvent(u"OnBtnForward", {u"x@kx.test", u"false"});
        PageEvent(u"OnAddGroup", {u"x@kx.test*y@kx.test"});
        PageEvent(u"OnSearchChange", {u""});
        PageEvent(u"OnSomethingElse", {u"1"});
        // Twelve page events give seven entries. Comparing the whole list also proves that the
        // other five raised nothing and that the order held.
        EXPECT_EQ(events, (std::vector<std::string>{
                              "8 a@kx.test:0 b@kx.test:1 3@localContcats:2 8003:3",
                              "9 a@kx.test:1",
                              "17 t1 d1 7 2",
                              "0 t1 d1 0 2",
                              "13 1 x@kx.test y@kx.test",
                              "13 0 x@kx.test",
                              "6 x@kx.test y@kx.test",
                          }));
    });
}

TEST_F(SelectDlgTest, MemberDetailsAndToastsReachThePageAsText) {
    Run(SelectMode::CreateGroup, [&] {
        SelectMemberItem m;
        m.id = u"p1@kx.test";
        // The name travels inside a quoted script literal, where a raw quote or line break would
        // end the literal and a raw closing tag could end the script.
        m.name = u"O'Neil </script>\r\n张三";
        m.avatar.avatar.path = u"/heads/a b.png";
        view->UpdateMemberInfo(m);
        std::vector<std::string> scripts = Scripts();
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_EQ(scripts[0].find("</script>"), std::string::npos);
        EXPECT_EQ(scripts[0].find('\n'), std::string::npos);
        EXPECT_NE(scripts[0].find("file:///heads/a%20b.png"), std::string::npos);
        // a page of members in one call, each as the member JSON
        SelectMemberItem n;
        n.id = u"p2@kx.test";
        view->UpdateMembersInfo({m, n});
        // An empty list runs nothing, so the two calls leave one script.
        view->UpdateMembersInfo({});
        scripts = Scripts();
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_EQ(scripts[0].rfind("updateMembersInfo('[{", 0), 0u) << scripts[0];
        EXPECT_NE(scripts[0].find("p2@kx.test"), std::string::npos);
        EXPECT_EQ(scripts[0].find("</script>"), std::string::npos);
        EXPECT_EQ(scripts[0].find('\n'), std::string::npos);

        // Four codes give two toasts: the others are passed over without an empty toast. The texts
        // are English because Run's default language is 2.
        for (int toast : {0, 6, 7, -1}) view->ShowErrorToast(toast);
        scripts = Scripts();
        ASSERT_EQ(scripts.size(), 2u);
        EXPECT_EQ(scripts[0], "ShowErrorToast('The number is overflow\xef\xbc\x8cplease reselect')");
        EXPECT_EQ(scripts[1], "ShowErrorToast('This operation fails, please try it later.')");
        view->ShowLoading(true);
        EXPECT_EQ(Scripts(), std::vector<std::string>{"ShowLoading('true')"});
    });
}

TEST_F(SelectDlgTest, TheInitialPageCallsFollowTheMode) {
    // One record serves the first two runs; maxCount is set between them, so the first shows the
    // calls made without it.
    SelectInitData data;
    data.fixedIdList = {u"me@kx.test"};
    data.ownerName = u"Ann";
    data.plainNumbers = {u"8003"};
    data.memberCallTypes = {{u"bob@kx.test", 1}};
    data.confMinMembers = 3;
    data.confMaxMembers = 60;
    data.showConfirm = 1;
    Run(SelectMode::CreateConference, [&] {
        view->InitPage(data);
        EXPECT_EQ(Functions(), (std::vector<std::string>{"InitLeftTab", "InitConfInfo", "addConfNumber", "SetDefaultConfType",
                                                         "SetConfMember", "SetConfAdmin", "SetMemberDefaultConfType",
                                                         "InitShowConfirm"}));
    });
    data.maxCount = 5;
    Run(SelectMode::AddConferenceMembers, [&] {
        view->InitPage(data);
        const std::vector<std::string> scripts = Scripts();
        ASSERT_EQ(scripts.size(), 6u);
        EXPECT_EQ(scripts[1], "InitConfAdd()");
        EXPECT_EQ(scripts[2], "SetDefaultConfType('MOBILE')");
        // The remaining places come from maxCount, 5, and not from confMaxMembers, 60.
        EXPECT_EQ(scripts[4], "SetRemainConfMember('5')");
        // the conference's picker stays open when asked to close
        view->CloseView();
        EXPECT_TRUE(dlg->IsModal());
    });
    // Here ends is true because CloseView has already ended the picker with kCancelled, and an
    // EndWithOk after it would be a second ending.
    EXPECT_EQ(Run(SelectMode::Forward, [&] { view->CloseView(); }, 2, true), ISelectView::kCancelled);
}

}  // namespace
}  // namespace SOUI
