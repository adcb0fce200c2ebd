// The page-window kit headless, over the headless browser: a small page view of the test's own on the
// info window's layout. The page's events through the event table (codes, arguments, what is missing or
// unknown raising nothing), the page of each language, the page-call runner, a box asked for inside a
// handler opening only after it returned, close buttons, WM_CLOSE and Esc only asking, the theme, and
// a window closed from its own page event freed once that is over.
#include "View/PageWindow/PageWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Module/Service/IApp.h"
#include "Presenter/Base/IPageView.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/XQMessageBox.h"
#include "View/PageWindow/WindowTheme.h"
#include "common/Utility/FileUrl.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Window.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/View/PageScripts.h"

namespace SOUI {
namespace {

class IKitView : public IPageView {
public:
    virtual ~IKitView() = default;
};

int g_liveKits = 0;

// Events: "Ping" 5; "Text" 6 with argument 1 when set; "Maybe" 7 with argument 1 even empty; "Flag" 8;
// "Pair" 9 when arguments 1 and 2 are set; "Ask" opens a box from a timer; "Bye" closes the window. The
// page of the frame "public_iframe" may raise "Text" only. A cancelled progress box is kept in
// `cancelled` ("code id").
class KitWindow : public PageWindow<IKitView> {
public:
    static constexpr PageSpec kSpec{u"LAYOUT:InfoWindowLayout", u"kit", u"kit"};
    static constexpr UINT_PTR kAskTimer = 1601;

    KitWindow() : PageWindow<IKitView>(kSpec) {
        ++g_liveKits;
        Events()
            .Raise(u"Ping", 5)
            .RaiseText(u"Text", 6)
            .RaiseText(u"Maybe", 7, 1, true)
            .RaiseFlag(u"Flag", 8, 2)
            .On(u"Pair", {1, 2},
                [this](const PageArgs& args) {
                    CString both = args[0] + u"+" + args[1];
                    RaiseEvent(9, &both);
                })
            .Raise(u"Ping", 99)  // a second entry of a name is never reached
            .On(u"Ask", {},
                [this](const PageArgs&) {
                    Defer(kAskTimer,
                          [this] { answer = XQMessageBox::Show(m_hWnd, Scale(), u"sure?", u"YesNo", SStringW()); });
                    boxDuringHandler = XQMessageBox::Newest() != nullptr;
                })
            .On(u"Bye", {}, [this](const PageArgs&) { CloseView(); })
            .AllowFrame(u"public_iframe", {u"Text"});
    }
    ~KitWindow() override { --g_liveKits; }

    using PageHost<SHostWnd>::Events;
    SStringW answer;
    bool boxDuringHandler = true;
    std::vector<std::string> cancelled;

protected:
    void OnProgressCancelled(int code, const CString& id) override {
        cancelled.push_back(std::to_string(code) + " " + U(id));
    }
};

class PageWindowTest : public MainViewFixture {
protected:
    void SetUp() override { StartUi(nullptr, "EN"); }
    void TearDown() override {
        if (kit) kit->CloseView();
        LoopUntil([] { return g_liveKits == 0; });
        MainViewFixture::TearDown();
    }
    void Open(int language = 0) {
        kit = new KitWindow;
        kit->EventSignal.Connect(this, &PageWindowTest::OnEvent);
        kit->SecondSignal.Connect(this, &PageWindowTest::OnClosed);
        kit->CreateView(language, 100);
        ASSERT_NE(kit->WebView(), nullptr);
    }
    void OnEvent(int code, void* argument) {
        std::string text = std::to_string(code);
        if (code == 6 || code == 7 || code == 9) text += " [" + U(*static_cast<CString*>(argument)) + "]";
        if (code == 8) text += " " + std::to_string(*static_cast<int*>(argument));
        seen.push_back(text);
    }
    void OnClosed() {
        ++closed;
        kit = nullptr;
    }
    cef::HeadlessBrowser& Page() { return *static_cast<cef::HeadlessBrowser*>(kit->WebView()->GetBrowserForTesting()); }
    std::vector<std::string> Ops() {
        std::vector<std::string> out;
        for (const auto& op : Page().Operations()) out.push_back(U(CString(op)));
        return out;
    }

    KitWindow* kit = nullptr;
    std::vector<std::string> seen;
    int closed = 0;
};

TEST_F(PageWindowTest, PageEventsRaiseTheirCodesOnlyWithTheArgumentsTheyNeed) {
    Open();
    struct Case {
        std::u16string name;
        std::vector<std::u16string> args;
        std::vector<std::string> raised;
    } cases[] = {
        {u"Ping", {}, {"5"}},                         // the first entry of a name
        {u"Text", {u"a'b\"c"}, {"6 [a'b\"c]"}},
        {u"Text", {u""}, {}},                         // needed and empty
        {u"Text", {}, {}},                            // missing
        {u"Maybe", {}, {"7 []"}},                     // taken even empty
        {u"Flag", {u"x", u"true"}, {"8 1"}},
        {u"Flag", {u"x", u"TRUE"}, {"8 0"}},          // only "true" is true
        {u"Pair", {u"1", u"2"}, {"9 [1+2]"}},
        {u"Pair", {u"1", u""}, {}},
        {u"Nobody", {u"1"}, {}},                      // unknown names are ignored
        {u"ping", {}, {}},                            // names are compared exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.name)));
        seen.clear();
        // as the page calls its binding from the main frame: the web view adds the frame's name
        ASSERT_TRUE(Page().PageCall(c.name, c.args));
        EXPECT_EQ(seen, c.raised);
    }
    // the engine's own reports are no page events
    seen.clear();
    Page().PageTitle(u"Ping");
    EXPECT_TRUE(seen.empty());
}

// A server's page in a frame the window names may raise only what the window allows that frame; the
// window's own page, in the main frame, every event of the table.
TEST_F(PageWindowTest, AChildFramesPageRaisesOnlyTheEventsItsFrameIsAllowed) {
    Open();
    struct Case {
        std::u16string name;
        std::vector<std::u16string> args;
        std::u16string frame;
        std::vector<std::string> raised;
    } cases[] = {
        {u"Text", {u"a"}, u"public_iframe", {"6 [a]"}},
        {u"Ping", {}, u"public_iframe", {}},
        {u"Bye", {}, u"public_iframe", {}},  // would close the window
        {u"Ping", {}, u"", {"5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.name + u" " + c.frame)));
        seen.clear();
        ASSERT_TRUE(Page().PageCall(c.name, c.args, c.frame));
        EXPECT_EQ(seen, c.raised);
    }
    // a frame the window allows nothing
    seen.clear();
    kit->OnPageEvent(u"Text", {u"a"}, u"other_iframe");
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(closed, 0);
}

// A progress box's codes are its own: its Cancel reaches the window's cancel handler, never its events
// (code 0 is the window's close). A box of a job that cannot stop has no Cancel, and neither WM_CLOSE nor
// Esc ends it: only its job's close.
TEST_F(PageWindowTest, AProgressBoxsCancelReachesItsHandlerAndAnUncancellableBoxStaysUntilClosed) {
    Open();
    kit->Progress().Report(ProgressBox::kOpen, 0, u"job", 0, u"working");
    AnswerNextBox(u"Cancel");
    EXPECT_EQ(kit->cancelled, std::vector<std::string>{"0 job"});
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(closed, 0);

    kit->Progress().Report(ProgressBox::kOpen, 1, u"", 0, u"busy", false);
    const DismissTry tried =
        TryToDismissNextBox([&] { kit->Progress().Report(ProgressBox::kClose, 1, u"", 100, u"done"); });
    EXPECT_FALSE(tried.cancelShown);
    EXPECT_TRUE(tried.stayed);
    EXPECT_EQ(kit->cancelled.size(), 1u);
}

TEST_F(PageWindowTest, ThePageOfTheLanguageIsLoadedUnderItsBindingName) {
    struct Case {
        int language;
        bool variants;
        const char* file;
    } cases[] = {{0, true, "kit.html"}, {1, true, "kit_tw.html"}, {2, true, "kit_en.html"}, {0, false, "kit.html"}};
    for (const Case& c : cases) {
        PageSpec spec = KitWindow::kSpec;
        spec.languageVariants = c.variants;
        EXPECT_EQ(U(PageHost<SHostWnd>::PageUrl(spec, c.language)), U(GetAppPaths().webFolder) + c.file);
    }
    // one page for every language names the others after "#"
    PageSpec single = KitWindow::kSpec;
    single.languageVariants = false;
    EXPECT_EQ(U(PageHost<SHostWnd>::PageUrl(single, 2)), U(FilePathToUrl(GetAppPaths().webFolder + u"kit.html")) + "#en");
    Open(1);
    const std::vector<std::string> ops = Ops();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_NE(std::find(ops.begin(), ops.end(), "SetPageName kit"), ops.end());
    EXPECT_NE(std::find(ops.begin(), ops.end(), "LoadUrl file://" + env.dir / "App/res/web/kit_tw.html"), ops.end())
        << ::testing::PrintToString(ops);
}

TEST_F(PageWindowTest, PageCallsTurnLineBreaksIntoBreaksAndRunNothingEmpty) {
    Open();
    Page().ClearOperations();
    kit->RunScript(u"Show('a\r\nb\rc\nd')");
    kit->RunScript(u"");
    kit->RunScriptInFrame(u"public_iframe", u"f('x\ny')");
    EXPECT_EQ(Ops(), (std::vector<std::string>{"ExecuteJavaScript Show('a<br/>b<br/>c<br/>d')",
                                               "ExecuteJavaScriptInFrame public_iframe: f('x\ny')"}));
}

TEST_F(PageWindowTest, ABoxAskedForInAHandlerOpensAfterTheHandlerReturned) {
    Open();
    kit->OnPageEvent(u"Ask", {});
    EXPECT_FALSE(kit->boxDuringHandler);
    EXPECT_EQ(XQMessageBox::Newest(), nullptr);
    EXPECT_TRUE(kit->IsDeferred(KitWindow::kAskTimer));
    RepeatUntil([&] {
        XQMessageBox* box = XQMessageBox::Newest();
        if (!box || !box->IsModal()) return false;
        box->FindChildByName(u"Yes")->FireCommand();
        return true;
    });
    ASSERT_TRUE(LoopUntil([&] { return kit->answer == u"Yes"; }));
    // asked twice before its timer: one box
    kit->answer.Empty();
    kit->OnPageEvent(u"Ask", {});
    kit->OnPageEvent(u"Ask", {});
    int boxes = 0;
    RepeatUntil([&] {
        XQMessageBox* box = XQMessageBox::Newest();
        if (!box || !box->IsModal()) return false;
        ++boxes;
        box->FindChildByName(u"No")->FireCommand();
        return true;
    });
    ASSERT_TRUE(LoopUntil([&] { return kit->answer == u"No"; }));
    EXPECT_TRUE(LoopUntilDueTimersRan());
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(kit->IsDeferred(KitWindow::kAskTimer));
}

TEST_F(PageWindowTest, CloseButtonsWmCloseAndEscOnlyAsk) {
    Open();
    const HWND hwnd = kit->m_hWnd;
    kit->FindChildByName(u"BtnSysClose")->FireCommand();
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    SendMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);  // as the web view hands the page's Esc on
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(closed, 0);
    kit->CloseView();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(closed, 1);
    ASSERT_TRUE(LoopUntil([] { return g_liveKits == 0; }));
}

TEST_F(PageWindowTest, ThemesReachTheBackgroundAndTheBroadcastIsTakenAsAnswered) {
    Open();
    SWindow* background = kit->FindChildByName(u"WndBk");
    ASSERT_NE(background, nullptr);
    ThemeData colours;
    colours.colors = {0x0000FF, 0xFF0000};
    kit->SetTheme(colours, kThemeKindColor);
    EXPECT_EQ(U(background->GetAttribute(u"skin")), "skin.theme.color");
    EXPECT_EQ(kit->ThemeKind(), kThemeKindColor);
    ThemeData picture;
    picture.image.imagePath = GetAppPaths().rootFolder + u"res/icon/none.png";
    EXPECT_EQ(SendMessageW(kit->m_hWnd, UM_SETTHEME, reinterpret_cast<WPARAM>(&picture), kThemeKindImage), 0);
    EXPECT_EQ(U(background->GetAttribute(u"skin")), "skin.theme.image");
    EXPECT_EQ(kit->ThemeKind(), kThemeKindImage);
    EXPECT_EQ(ToThemeValue(colours).colorFrom, RGBA(0xFF, 0, 0));  // Windows RGB: red in the low byte
    EXPECT_EQ(ToThemeValue(colours).colorTo, RGBA(0, 0, 0xFF));
}

TEST_F(PageWindowTest, AWindowClosedByItsOwnPageEventIsFreedAfterThatEvent) {
    Open();
    const HWND hwnd = kit->m_hWnd;
    ASSERT_TRUE(Page().PageCall(u"Bye", {}));
    // the window is gone at once, the object once the page's call is over (the sanitizers check it was
    // not touched after)
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(g_liveKits, 1);
    ASSERT_TRUE(LoopUntil([] { return g_liveKits == 0; }));
}

TEST_F(PageWindowTest, AWindowClosedWhileItsBoxIsOpenIsFreedOnlyOnceTheBoxWasAnswered) {
    Open();
    kit->OnPageEvent(u"Ask", {});
    int liveWhileAsked = 0;
    RepeatUntil([&] {
        XQMessageBox* box = XQMessageBox::Newest();
        if (!box || !box->IsModal()) return false;
        kit->CloseView();            // logout, say, while the question is open
        LoopUntil([] { return false; }, 60);  // the freeing timer comes and goes
        liveWhileAsked = g_liveKits;
        box->FindChildByName(u"Yes")->FireCommand();
        return true;
    });
    ASSERT_TRUE(LoopUntil([] { return g_liveKits == 0; }));
    EXPECT_EQ(liveWhileAsked, 1);
    EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace SOUI
