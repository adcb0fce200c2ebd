// The message manager's and the multi-selection's windows headless (the pages in the headless browser),
// made through the view registry: the manager's paging (99, then 100), its page events and the range
// they raise, its page calls with every outside text a literal, the export's default name and the menu;
// the multi-selection's events, its delete question, its toasts and the page of each language.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "View/ImMgr/ImMgrDlg.h"
#include "View/Main/XQMessageBox.h"
#include "View/MultiSelect/MultiSelectDlg.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/View/PageScripts.h"

namespace SOUI {
namespace {

// The ids are "m0" up to "m" + (n - 1), so an id tells its own index and the tests can read off
// where a page starts. For 0 the list is empty.
std::vector<CString> Ids(int n) {
    std::vector<CString> ids;
    for (int i = 0; i < n; ++i) ids.push_back(W("m" + std::to_string(i)));
    return ids;
}

// Scripts of a window's page since the last look.
std::vector<std::string> ScriptsOf(SCefWebView* web) {
    // Taking the scripts empties the browser's record, so each call returns only what was run
    // after the previous one. The cast holds only while the view runs on the headless browser.
    std::vector<std::string> out;
    for (const std::u16string& script : SOUI::TakeScripts(*static_cast<cef::HeadlessBrowser*>(web->GetBrowserForTesting())))
        out.push_back(U(CString(script)));
    return out;
}

// No ids still give one page, an empty one, not an empty list of pages. The first page is one
// short of the others: 199 ids fill 99 + 100, and the 200th opens a third page.
TEST(ImMgrPaging, TheFirstPageHolds99AndEveryLaterOne100) {
    struct Case {
        int ids;
        std::vector<std::size_t> sizes;
    } cases[] = {{0, {0}}, {99, {99}}, {100, {99, 1}}, {199, {99, 100}}, {200, {99, 100, 1}}};
    for (const Case& c : cases) {
        const auto pages = CImMgrDlg::Paginate(Ids(c.ids));
        std::vector<std::size_t> sizes;
        for (const auto& page : pages) sizes.push_back(page.size());
        EXPECT_EQ(sizes, c.sizes) << c.ids;
    }
    // Index 99 is the hundredth id, the first that page 1 no longer takes: the order is kept and
    // nothing is skipped at the boundary.
    EXPECT_EQ(U(CImMgrDlg::Paginate(Ids(100))[1][0]), "m99");
}

// Makes one of the two windows per test and records its events as short texts. Which of the two
// pointers is set also tells OnEvent how to read an event's argument, so a test that made both
// windows would misread the manager's events.
class MessageWindowsDlgTest : public MainViewFixture {
protected:
    void SetUp() override {
        StartUi(nullptr, "EN");
        RegisterView<IImMgrView, CImMgrDlg>();
        RegisterView<IMultiSelectView, CMultiSelectDlg>();
    }
    void TearDown() override {
        // The views close first, then the timers already due run, and only then does the base
        // fixture take the UI down beneath them. A test that made no window leaves both pointers
        // null.
        if (manager) manager->CloseView();
        if (multi) multi->CloseView();
        LoopUntilDueTimersRan();
        MainViewFixture::TearDown();
    }
    // The signal is connected before CreateView, so events raised during creation are recorded
    // too. The scripts run so far are dropped, and a test then sees only those it causes; `seen`
    // is not cleared.
    CImMgrDlg& Manager(int language = 2) {
        manager = NewView<IImMgrView>();
        manager->EventSignal.Connect(this, &MessageWindowsDlgTest::OnEvent);
        manager->CreateView(language, 100);
        auto* dlg = dynamic_cast<CImMgrDlg*>(manager);
        ScriptsOf(dlg->WebView());
        return *dlg;
    }
    // `multi` is set before the first event can come, so OnEvent reads even the events of the
    // creation as the multi-selection's.
    CMultiSelectDlg& Multi(int language = 2) {
        multi = NewView<IMultiSelectView>();
        multi->EventSignal.Connect(this, &MessageWindowsDlgTest::OnEvent);
        multi->CreateView(language, 100);
        auto* dlg = dynamic_cast<CMultiSelectDlg*>(multi);
        ScriptsOf(dlg->WebView());
        return *dlg;
    }
    // Writes an event as its code followed by what its argument holds, such as "12 51 m199" for a
    // page of 51 ids that starts with m199. The argument is untyped: the code and the window
    // together decide the cast, and the codes overlap, 5 being a range for the manager but a list
    // of ids for the multi-selection.
    void OnEvent(int code, void* argument) {
        std::string text = std::to_string(code);
        if (code == IImMgrView::kShowPage && manager && !multi) {
            const auto& ids = *static_cast<std::vector<CString>*>(argument);
            text += " " + std::to_string(ids.size()) + (ids.empty() ? "" : " " + U(ids.front()));
        } else if (code == IImMgrView::kRange && !multi) {
            const auto& r = *static_cast<ImMgrRange*>(argument);
            char buffer[64];
            // Months and days are written without leading zeros, hence "2026-3-1" in the expected
            // texts.
            std::snprintf(buffer, sizeof buffer, " %d-%d-%d %d-%d-%d", r.start.year(), r.start.month(), r.start.day(),
                          r.end.year(), r.end.month(), r.end.day());
            text += buffer;
        } else if (argument && (code == IImMgrView::kSearch || code == IImMgrView::kLocate || code == IImMgrView::kPlayVoice) &&
                   !multi) {
            text += " " + U(*static_cast<CString*>(argument));
        } else if (argument && multi && (code == IMultiSelectView::kForward || code == IMultiSelectView::kDelete ||
                                         code == IMultiSelectView::kMore)) {
            for (const CString& id : *static_cast<std::vector<CString>*>(argument)) text += " " + U(id);
        }
        // An event without a branch above is recorded as its bare code, so an unexpected one still
        // breaks a comparison.
        seen.push_back(text);
    }

    IImMgrView* manager = nullptr;
    IMultiSelectView* multi = nullptr;
    std::vector<std::string> seen;
};

TEST_F(MessageWindowsDlgTest, TheManagerPagesItsIdsAndTurnsOnlyToOtherPages) {
    CImMgrDlg& dlg = Manager();
    auto& page = *static_cast<cef::HeadlessBrowser*>(dlg.WebView()->GetBrowserForTesting());
    // 250 ids make pages of 99, 100 and 51, which start at m0, m99 and m199.
    ImMgrDayContent day{u"Bob", {Poco::LocalDateTime(2026, 3, 1), Poco::LocalDateTime(2026, 3, 9)},
                        Poco::LocalDateTime(2026, 3, 9), Poco::LocalDateTime(2026, 3, 9), Ids(250)};
    dlg.InitImMgr(day);
    EXPECT_EQ(dlg.PageCount(), 3);
    EXPECT_EQ(seen, std::vector<std::string>{"12 99 m0"});
    // The cases share one window and run in order: each starts on the page the one before left.
    // From page 3, "TurnToPageLast" goes back to page 2. The chosen dates only raise a request, so
    // the empty search afterwards still raises 2026-3-9, the range given to InitImMgr.
    struct Case {
        std::u16string name;
        std::vector<std::u16string> args;
        std::vector<std::string> raised;
    } cases[] = {
        {u"TurnToPageLast", {}, {}},             // on page 1
        {u"OnTurnToPage", {u"1"}, {}},           // the page shown
        {u"OnTurnToPage", {u"3"}, {"12 51 m199"}},
        {u"TurnToPageNext", {}, {}},             // on the last page
        {u"TurnToPageLast", {}, {"12 100 m99"}},
        {u"OnTurnToPage", {u"9"}, {}},           // no such page
        {u"OnSelectAllDate", {}, {"5 2026-3-1 2026-3-9"}},
        {u"OnSelectDate", {u"2026-2-28", u"2026-3-2"}, {"5 2026-2-28 2026-3-2"}},
        {u"OnSelectDate", {u"2026-2-31", u"2026-3-2"}, {}},
        {u"OnBtnSearch", {u""}, {"5 2026-3-9 2026-3-9"}},  // an empty box shows the range again
        {u"OnBtnSearch", {u"lunch"}, {"6 lunch"}},
        {u"OnBtnLocationMsg", {u"search_m7"}, {"7 m7"}},
        {u"OnClickVoice", {u""}, {}},
        {u"OnBtnOpenChat", {}, {"13"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.name)));
        seen.clear();
        ASSERT_TRUE(page.PageCall(c.name, c.args));
        EXPECT_EQ(seen, c.raised);
    }
    // a located message: the page that holds it (the range's others on page 1)
    seen.clear();
    // m120 lies on page 2 (indexes 99 to 198), m98 is the last of page 1, and an id not in the
    // list falls back to page 1. The page is raised again even when it is already the one shown.
    dlg.UpdateImRange(ImMgrRangeContent{day.start, day.end, Ids(250), u"m120"});
    dlg.UpdateImRange(ImMgrRangeContent{day.start, day.end, Ids(250), u"m98"});
    dlg.UpdateImRange(ImMgrRangeContent{day.start, day.end, Ids(250), u"gone"});
    EXPECT_EQ(seen, (std::vector<std::string>{"12 100 m99", "12 99 m0", "12 99 m0"}));
    // without a day list "all dates" does nothing
    dlg.InitImMgr(ImMgrDayContent{u"Bob", {}, day.start, day.end, {}});
    // Drops what the new InitImMgr raised, so that only the page call counts.
    seen.clear();
    ASSERT_TRUE(page.PageCall(u"OnSelectAllDate", {}));
    EXPECT_TRUE(seen.empty());
}

TEST_F(MessageWindowsDlgTest, TheManagersPageCallsCarryOutsideTextsAsLiterals) {
    CImMgrDlg& dlg = Manager();
    dlg.InitImMgr(ImMgrDayContent{u"Bob", {}, Poco::LocalDateTime(2026, 3, 9), Poco::LocalDateTime(2026, 3, 9), Ids(120)});
    // Drops the scripts of the initialisation, so that scripts[0] below is the content update.
    ScriptsOf(dlg.WebView());
    ManagerItem item;
    item.msgId = u"m'1";
    item.label = u"Bob";
    // The quote would end a JavaScript string, the closing tag a script block, and the line break
    // would cut the literal in two.
    item.items = {ImItem{{u"Type", u"Text"}, {u"Text", u"it's </script>\nnext"}}};
    dlg.UpdateImMgrContent({item});
    dlg.InitSearch(u"a'b");
    dlg.ShowForwardResult(0);
    dlg.ShowForwardResult(-1);
    const std::vector<std::string> scripts = ScriptsOf(dlg.WebView());
    // An assertion that stops the test, as the lines below index the list.
    ASSERT_EQ(scripts.size(), 4u);
    EXPECT_EQ(scripts[0].rfind("UpdateImMgrContent('", 0), 0u);
    EXPECT_EQ(scripts[0].find("</script>"), std::string::npos);
    EXPECT_EQ(scripts[0].find('\n'), std::string::npos);
    EXPECT_NE(scripts[0].find("TurnToPageNext()"), std::string::npos);  // two pages: the bar
    EXPECT_NE(scripts[0].find("'2026-3-9', '2026-3-9', 'false', ''"), std::string::npos) << scripts[0];
    EXPECT_EQ(scripts[1], "InitSearch('a\\'b')");
    EXPECT_EQ(scripts[2], "ShowToastTips('Sent')");
    EXPECT_EQ(scripts[3], "ShowToastTips('Sending failed')");
    // the export's name is a plain file name, the menu has the known entries
    EXPECT_EQ(U(CImMgrDlg::ExportFileName(u"R&D / Ops")), "Messages with R&D _ Ops.html");
    // 99 is not a known entry: finding 231 and 232 side by side in the XML shows that it was left
    // out between them.
    ImMgrMenuRequest menu{0, 0, u"m1", {MenuItemInfo(231), MenuItemInfo(99), MenuItemInfo(232)}};
    EXPECT_NE(U(CImMgrDlg::MenuXml(menu)).find("<menuItem id=\"231\">Copy</menuItem><menuItem id=\"232\">Forward</menuItem>"),
              std::string::npos);
    EXPECT_TRUE(CImMgrDlg::MenuXml({0, 0, u"m1", {}}).IsEmpty());
    seen.clear();
    // Forward (232) is raised as an event, while copy (231) is carried out in the page and raises
    // nothing.
    dlg.ShowImMenu(menu);
    dlg.OnMenuCommand(232);
    dlg.OnMenuCommand(231);
    EXPECT_EQ(seen, std::vector<std::string>{"11"});
    EXPECT_EQ(ScriptsOf(dlg.WebView()).back(), "document.execCommand('copy')");
}

TEST_F(MessageWindowsDlgTest, TheMultiSelectionRaisesItsRequestsAndAsksBeforeDeletingMore) {
    CMultiSelectDlg& dlg = Multi();
    auto& page = *static_cast<cef::HeadlessBrowser*>(dlg.WebView()->GetBrowserForTesting());
    // The page sends its ids joined by "*", and empty pieces are dropped: "a*b*" gives a and b,
    // "*c" gives c. With no id left nothing is raised. A single id is deleted without a question.
    struct Case {
        std::u16string name;
        std::vector<std::u16string> args;
        std::vector<std::string> raised;
    } cases[] = {
        {u"OnPageLoaded", {}, {"0"}},        {u"GetMoreMsg", {}, {"1"}},
        {u"OnBtnForward", {u"a*b*"}, {"2 a b"}}, {u"OnBtnForward", {u""}, {}},
        {u"OnBtnDelete", {u"a"}, {"3 a"}},   {u"OnBtnMore", {u"*c"}, {"5 c"}},
        {u"OnBtnSave", {u""}, {}},           {u"Unknown", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.name)));
        seen.clear();
        ASSERT_TRUE(page.PageCall(c.name, c.args));
        EXPECT_EQ(seen, c.raised);
    }
    for (const char16_t* button : {u"Cancel", u"Ok"}) {
        seen.clear();
        ASSERT_TRUE(page.PageCall(u"OnBtnDelete", {u"a*b"}));
        EXPECT_TRUE(seen.empty());
        bool pressed = false;
        // Tried again until the question is up and modal; only then is its button fired.
        RepeatUntil([&] {
            XQMessageBox* box = XQMessageBox::Newest();
            if (!box || !box->IsModal()) return false;
            EXPECT_EQ(U(box->m_Text), "Confirmed to delete?");
            box->FindChildByName(button)->FireCommand();
            pressed = true;
            return true;
        });
        // `pressed` is needed as well: before the question appears there is no newest box either,
        // and the wait could end too early.
        EXPECT_TRUE(LoopUntil([&] { return pressed && XQMessageBox::Newest() == nullptr; }));
        EXPECT_EQ(seen, std::u16string(button) == u"Ok" ? std::vector<std::string>{"3 a b"} : std::vector<std::string>{});
    }
    // toasts by code, a text of its own as a literal (the page shows its line break); unknown codes show nothing
    dlg.ShowToastTips(IMultiSelectView::kDeleteSuccess, CString());
    dlg.ShowToastTips(IMultiSelectView::kToastText, u"line\r\nnext 'x'");
    dlg.ShowToastTips(42, CString());
    dlg.InitFunction(false, true);
    // Four calls leave three scripts, as code 42 runs none. The two flags reach the page as quoted
    // words, not as JavaScript booleans.
    EXPECT_EQ(ScriptsOf(dlg.WebView()), (std::vector<std::string>{"ShowToastTips('Successful')",
                                                                     "ShowToastTips('line\\r\\nnext \\'x\\'')",
                                                                     "InitFunction('false', 'true')"}));
}

// The addresses are asked of the classes themselves, so no window is made. Language 0 has no
// suffix, 1 takes "_tw" and 2 "_en"; only the end of the address is compared, whatever folder it
// lies in.
TEST_F(MessageWindowsDlgTest, EachLanguageLoadsItsPage) {
    for (int language : {0, 1, 2}) {
        CImMgrDlg::PageUrl(CImMgrDlg::kSpec, language);
        const std::string m = U(CImMgrDlg::PageUrl(CImMgrDlg::kSpec, language));
        const std::string s = U(CMultiSelectDlg::PageUrl(CMultiSelectDlg::kSpec, language));
        const char* suffix = language == 1 ? "_tw.html" : language == 2 ? "_en.html" : ".html";
        EXPECT_TRUE(m.ends_with(std::string("immgr") + suffix)) << m;
        EXPECT_TRUE(s.ends_with(std::string("multiselect") + suffix)) << s;
    }
}

}  // namespace
}  // namespace SOUI
