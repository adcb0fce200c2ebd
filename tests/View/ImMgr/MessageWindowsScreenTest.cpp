// The message manager and the multi-selection on the test's own X server with WebKit, driven by XTEST as
// a user drives them: the manager's day, its calendar opened and a day chosen, a search with its found
// messages beside the day; the multi-selection with a message ticked by a click and the ticked ones
// forwarded. Each compared with its reference picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// First: the main view's event names meet the context menus' MenuCommand in the fixture.
#include "tests/View/Main/MainViewFixture.h"

#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "View/ImMgr/ImMgrDlg.h"
#include "View/MultiSelect/MultiSelectDlg.h"
#include "UI/UIApplication.h"
#include "common/Utility/HtmlListBuilder.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
// (it brings Xlib: after the headers above)
#include "tests/View/PageScreen.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace SOUI {
namespace {

namespace fs = std::filesystem;

ImItem Text(const char16_t* text) { return ImItem{{u"Type", u"Text"}, {u"Text", text}}; }
// An emoji whose picture (in a folder the pages may read) is much larger than a line: drawn at the text's
// size all the same.
ImItem Emoji() {
    return ImItem{{u"Type", u"Smiley"}, {u"Id", u"e1"}, {u"Path", GetAppPaths().rootFolder + u"res/image/emoji_test.png"}};
}

class MessageWindowsScreenTest : public MainViewFixture {
public:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        fs::create_directories(env.dir / "App/res");
        fs::copy(KX_SOURCE_DIR "/res/image", env.dir / "App/res/image", fs::copy_options::recursive);
        fs::copy_file(KX_SOURCE_DIR "/tests/View/ChatView/pictures/sky.png", env.dir / "App/res/image/emoji_test.png");
        StartUi(system.get(), "CN");
        // the fragments' own texts in the interface's language, as the program sets them
        HtmlListBuilder::SetTranslator(&UIApplication::TranslateOrKey);
        RegisterView<IImMgrView, CImMgrDlg>();
        RegisterView<IMultiSelectView, CMultiSelectDlg>();
        input = XOpenDisplay(screen.Name().c_str());
        ASSERT_NE(input, nullptr);
        head = GetAppPaths().rootFolder + u"res/image/head_default.png";
    }
    void TearDown() override {
        if (manager) manager->CloseView();
        if (multi) multi->CloseView();
        LoopUntilDueTimersRan();
        HtmlListBuilder::SetTranslator(nullptr);
        MainViewFixture::TearDown();
        system.reset();
        if (input) XCloseDisplay(input);
    }

    ManagerItem Message(const CString& id, bool self, const char16_t* time, const char16_t* text) {
        ManagerItem item;
        item.msgId = id;
        item.isSelf = self ? 1 : 0;
        item.label = self ? u"我" : u"鲍勃 <Bob>";
        item.time = time;
        item.avatar.avatar.path = head;
        item.items = {Text(text)};
        return item;
    }
    // The manager's presenter as the test plays it: the day on load, the items of each page asked.
    void OnManagerEvent(int code, void* argument) {
        auto* dlg = dynamic_cast<CImMgrDlg*>(manager);
        if (code == IImMgrView::kPageLoaded) {
            dlg->InitImMgr(ImMgrDayContent{u"鲍勃", {Poco::LocalDateTime(2026, 3, 2), Poco::LocalDateTime(2026, 3, 5),
                                                      Poco::LocalDateTime(2026, 3, 9)},
                                           Poco::LocalDateTime(2026, 3, 9), Poco::LocalDateTime(2026, 3, 9),
                                           {u"m4", u"m3", u"m2", u"m1"}});
        } else if (code == IImMgrView::kShowPage) {
            std::vector<ManagerItem> items = {Message(u"m1", false, u"09:12", u"早上好，今天中午一起吃午饭吗？"),
                                              Message(u"m2", true, u"09:15", u"好啊，十二点楼下见 😀"),
                                              Message(u"m3", false, u"11:58", u"<b>到了</b> & 在门口等你"),
                                              Message(u"m4", true, u"13:20", u"午饭很好吃，下次再去")};
            items[1].items.push_back(Emoji());
            dlg->UpdateImMgrContent(items);
            pagesShown++;
        } else if (code == IImMgrView::kRange) {
            const auto& r = *static_cast<ImMgrRange*>(argument);
            ranges.push_back(std::to_string(r.start.day()) + "-" + std::to_string(r.end.day()));
        } else if (code == IImMgrView::kSearch) {
            searched = U(*static_cast<CString*>(argument));
            dlg->UpdateSearchContent(ImMgrSearchResult{u"午饭", {Message(u"m1", false, u"09:12", u"早上好，今天中午一起吃午饭吗？"),
                                                                Message(u"m4", true, u"13:20", u"午饭很好吃，下次再去")}});
        }
    }
    void OnMultiEvent(int code, void* argument) {
        auto* dlg = dynamic_cast<CMultiSelectDlg*>(multi);
        if (code == IMultiSelectView::kPageLoaded) {
            MultiSelectList list;
            const char16_t* texts[] = {u"这周的周报发你了", u"收到，我看一下", u"第三部分的数据需要更新", u"好的，下午改完"};
            for (int i = 0; i < 4; ++i) {
                SelectItem item;
                item.msgId = W("s" + std::to_string(i + 1));
                item.isSelf = i % 2;
                item.avatar.avatar.path = head;
                item.items = {Text(texts[i])};
                if (i == 1) item.items.push_back(Emoji());
                list.messages.push_back(item);
            }
            dlg->InitFunction(true, true);
            dlg->InitMultiSelectInfo(list, u"s2");
            loaded = true;
        } else if (code == IMultiSelectView::kForward) {
            for (const CString& id : *static_cast<std::vector<CString>*>(argument)) forwarded += U(id) + " ";
        }
    }
    // The page runs `script`, which ends with kx.post('Probe', <text>); the text, or empty after the wait.
    std::string Ask(SCefWebView* web, const SStringW& script) { return AskPage(web, script); }
    ::testing::AssertionResult Drawn(SHostWnd& window, SCefWebView* web) {
        if (Ask(web, souitest::PageDrawnScript(u"kx.post('Probe', 'drawn')")) != "drawn")
            return ::testing::AssertionFailure() << "not drawn";
        XSync(input, False);
        const int painted = window.GetPaintCount();
        window.InvalidateRect(MakeRect(0, 0, 1, 1));
        if (!LoopUntil([&] { return window.GetPaintCount() > painted; }, 5000)) return ::testing::AssertionFailure() << "no paint";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult Shows(SHostWnd& window, const std::string& reference) {
        return souitest::ComesToMatchReference([&] { return window.CaptureWindow(); }, "View/references/" + reference,
                                               [](const std::function<bool()>& done, int ms) { return LoopUntil(done, ms); }, 30000);
    }
    // A click by XTEST on the centre of the page's element that `selector` finds.
    bool Click(SHostWnd& window, SCefWebView* web, const std::u16string& selector) {
        const std::string where = Ask(web, u"var e = document.querySelector('" + SStringW(selector.c_str()) +
                                               u"'); if (e) { var r = e.getBoundingClientRect();"
                                               u" kx.post('Probe', [r.left + r.width / 2, r.top + r.height / 2].map(Math.round).join(',')); }");
        int x = 0, y = 0;
        if (std::sscanf(where.c_str(), "%d,%d", &x, &y) != 2) return false;
        const RECT page = web->GetWindowRect();
        const RECT win = window.GetWindowRect();
        XTestFakeMotionEvent(input, 0, win.left + page.left + x, win.top + page.top + y, CurrentTime);
        XTestFakeButtonEvent(input, 1, True, CurrentTime);
        XTestFakeButtonEvent(input, 1, False, CurrentTime);
        XFlush(input);
        LoopUntil([] { return false; }, 100);
        return true;
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    Display* input = nullptr;
    CString head;
    IImMgrView* manager = nullptr;
    IMultiSelectView* multi = nullptr;
    int pagesShown = 0;
    bool loaded = false;
    std::vector<std::string> ranges;
    std::string searched;
    std::string forwarded;
};

TEST_F(MessageWindowsScreenTest, TheManagerShowsADayADayChosenInItsCalendarAndASearchBesideIt) {
    manager = NewView<IImMgrView>();
    manager->EventSignal.Connect(this, &MessageWindowsScreenTest::OnManagerEvent);
    manager->CreateView(0, 100);
    auto* dlg = dynamic_cast<CImMgrDlg*>(manager);
    ASSERT_TRUE(LoopUntil([&] { return pagesShown > 0 && dlg->GetPaintCount() > 0; }, 30000));
    ASSERT_TRUE(Drawn(*dlg, dlg->WebView()));
    EXPECT_TRUE(Shows(*dlg, "immgr-day"));

    // the start of the range from the calendar: the 5th, marked as a day with messages
    ASSERT_TRUE(Click(*dlg, dlg->WebView(), u"#im-start"));
    ASSERT_EQ(Ask(dlg->WebView(), u"kx.post('Probe', document.getElementById('im-calendar').hidden ? 'hidden' : 'shown')"), "shown");
    ASSERT_TRUE(Drawn(*dlg, dlg->WebView()));
    EXPECT_TRUE(Shows(*dlg, "immgr-calendar"));
    ASSERT_TRUE(Click(*dlg, dlg->WebView(), u".hs-cal-day[data-day=\"2026-3-5\"]"));
    ASSERT_TRUE(LoopUntil([&] { return !ranges.empty(); }, 10000));
    EXPECT_EQ(ranges, std::vector<std::string>{"5-9"});
    dlg->UpdateImRange(ImMgrRangeContent{Poco::LocalDateTime(2026, 3, 5), Poco::LocalDateTime(2026, 3, 9),
                                         {u"m4", u"m3", u"m2", u"m1"}, CString()});
    // the range's days written as every date of the client is
    EXPECT_EQ(Ask(dlg->WebView(), u"kx.post('Probe', document.getElementById('im-start-text').textContent + ' ' + "
                                  u"document.getElementById('im-end-text').textContent)"),
              "2026-03-05 2026-03-09");

    // a search typed and its button clicked: the found messages beside the day
    dlg->WebView()->ExecuteJavaScript(u"document.getElementById('im-search').value = '午饭'");
    ASSERT_TRUE(Click(*dlg, dlg->WebView(), u"#im-search-go"));
    ASSERT_TRUE(LoopUntil([&] { return !searched.empty(); }, 10000));
    EXPECT_EQ(searched, "午饭");
    ASSERT_TRUE(Drawn(*dlg, dlg->WebView()));
    EXPECT_TRUE(Shows(*dlg, "immgr-search"));
}

TEST_F(MessageWindowsScreenTest, TheMultiSelectionTicksAMessageByAClickAndForwardsTheTickedOnes) {
    multi = NewView<IMultiSelectView>();
    multi->EventSignal.Connect(this, &MessageWindowsScreenTest::OnMultiEvent);
    multi->CreateView(0, 100);
    auto* dlg = dynamic_cast<CMultiSelectDlg*>(multi);
    ASSERT_TRUE(LoopUntil([&] { return loaded && dlg->GetPaintCount() > 0; }, 30000));
    ASSERT_TRUE(Drawn(*dlg, dlg->WebView()));
    ASSERT_TRUE(Click(*dlg, dlg->WebView(), u"input[msg_id=\"s3\"]"));
    // (a busy web process takes the click a while later)
    std::string count;
    ASSERT_TRUE(LoopUntil([&] {
        return (count = Ask(dlg->WebView(), u"kx.post('Probe', document.getElementById('ms-count').textContent)")) == "已选择 2 条消息";
    }, 10000)) << count;
    ASSERT_TRUE(Drawn(*dlg, dlg->WebView()));
    EXPECT_TRUE(Shows(*dlg, "multiselect-ticked"));
    ASSERT_TRUE(Click(*dlg, dlg->WebView(), u"#ms-forward"));
    ASSERT_TRUE(LoopUntil([&] { return !forwarded.empty(); }, 10000));
    EXPECT_EQ(forwarded, "s2 s3 ");
}

}  // namespace
}  // namespace SOUI
