// The settings and theme windows on the test's own X server with WebKit: the settings page drawn from a
// settings record (compared with its reference picture) and a switch clicked by XTEST reaching the
// window's event; the theme window's previews and colour tiles drawn, and a tile clicked choosing the
// colour theme through the theme presenter.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Set/ThemePresenter.h"
#include "View/Browser/SCefWebView.h"
#include "View/Set/SetDlg.h"
#include "View/Set/ThemeDlg.h"
#include "View/UICommon/ThemeMessageHandler.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"
// Last: it brings Xlib, whose macros (None, Bool, Status) would clash with the headers above.
#include "tests/View/PageScreen.h"

namespace SOUI {
namespace {

namespace fs = std::filesystem;

// Set by the view factory in SetUp, so a test can reach the window the presenter asked for;
// TearDown sets it back to null so no later test sees a stale pointer.
CThemeDlg* g_themeWindow = nullptr;

class SetWindowScreenTest : public MainViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        // Created before StartUi, which is given the raw pointer; the fixture keeps ownership.
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        fs::create_directories(env.dir / "App/res");
        // A recursive copy creates the theme folder itself but not its parents, so App/res has to
        // exist first.
        fs::copy(KX_SOURCE_DIR "/res/theme", env.dir / "App/res/theme", fs::copy_options::recursive);
        StartUi(system.get(), "EN");
        // The account folder is set and created before the user config is pointed at the
        // config.ini inside it.
        GetUserFolders().userFolder = GetAppPaths().accountsFolder + u"alice#localhost/";
        fs::create_directories(U(GetUserFolders().userFolder));
        GetUserConfig()->SetPath(GetUserFolders().userFolder + u"config.ini");
        // the shared theme skins are loaded afresh: an earlier test's theme does not stay
        ThemeMessageHandler::ClearThemeLoaded();
        ThemePresenter::GetInstance()->LoadBuildinThemes();
        RegisterView<ISetView, CSetDlg>();
        // The factory returns void*, so the window is cast to IThemeView* first: the interface
        // part may lie at another address than the CThemeDlg object.
        ViewRegistry::Instance().Register(typeid(IThemeView), []() -> void* {
            g_themeWindow = new CThemeDlg;
            return static_cast<IThemeView*>(g_themeWindow);
        });
        // A separate X connection used to send the pointer input, apart from the window system's
        // own.
        input = XOpenDisplay(screen.Name().c_str());
        ASSERT_NE(input, nullptr);
    }
    // Runs even when an ASSERT in SetUp failed, hence the null checks. The view is closed and due
    // timers run while the presenter and window system still exist; the window system goes only
    // after the base fixture's teardown.
    void TearDown() override {
        if (settings) settings->CloseView();
        LoopUntilDueTimersRan();
        ThemePresenter::DestroyInstance();
        g_themeWindow = nullptr;
        MainViewFixture::TearDown();
        system.reset();
        if (input) XCloseDisplay(input);
    }
public:
    // Public because the test body is in a derived class and takes this method's address through
    // the base's name, which protected access would not allow.
    void OnEvent(int code, void* argument) {
        if (code == ISetView::kPageLoaded) {
            SetInfo info;
            // Quotes and non-ASCII letters make the account name exercise escaping on its way to
            // the page.
            info.account = u"alice \"A\" 爱丽丝";
            info.version = u"2.1.0";
            info.newVersion = u"2.2.0";
            info.isLatest = false;
            info.language = u"EN";
            info.hotKeyMsg = u"Alt+Z";
            info.hotKeyScreen = u"Alt+A";
            info.hotKeyHangup = u"Alt+E";
            info.hotKeyAnswer = u"Ctrl+Shift+Q";
            info.hotKeyAnswerConflict = true;
            info.autoAwayTime = u"10";
            info.defaultSavePath = u"/home/alice/Documents/Kestrix/FileRecv/";
            info.autoLogin = true;
            settings->InitSetInfo(info);
            settings->InitThemeList(ThemePresenter::GetInstance()->GetBuildinThemes());
            settings->InitCacheSize(5 * 1024 * 1024);
            // Set last, so a test waiting on it knows the record, themes and cache size have all
            // been handed over.
            filled = true;
        }
        if (code == ISetView::kSystemSetting) {
            // The argument is read as a SystemSetting only under this code; a switch with which 1
            // turned on is recorded as "1 on".
            const auto* s = static_cast<SystemSetting*>(argument);
            switched.push_back(std::to_string(s->which) + (s->value ? " on" : " off"));
        }
    }
protected:
    // The page's element `id` clicked through XTEST at its middle.
    void Click(CSetDlg& dlg, const char16_t* id) {
        // The page works out the element's middle and posts it as rounded "x,y" text: left 600,
        // width 41, top 130 and height 20 give "621,140".
        const std::string where = AskPage(dlg.WebView(), SStringW(u"var r = document.getElementById('") + id +
                                                             u"').getBoundingClientRect();"
                                                             u"kx.post('ProbeRect', [r.left + r.width / 2, r.top + r.height / 2].map(Math.round).join(','));",
                                       u"ProbeRect");
        int x = 0, y = 0;
        // A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_EQ(std::sscanf(where.c_str(), "%d,%d", &x, &y), 2) << where;
        const RECT page = dlg.WebView()->GetWindowRect();
        const RECT win = dlg.GetWindowRect();
        // The element's place is relative to the page, and the page's to the window, so both
        // origins are added: window 100, page 2 and x 621 give 723.
        PointerTo(input, win.left + page.left + x, win.top + page.top + y);
        PointerButton(input, true);
        PointerButton(input, false);
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    Display* input = nullptr;
    ISetView* settings = nullptr;
    bool filled = false;
    std::vector<std::string> switched;
};

TEST_F(SetWindowScreenTest, TheSettingsPageIsDrawnFromItsRecordAndASwitchReachesTheWindow) {
    settings = NewView<ISetView>();
    auto* dlg = dynamic_cast<CSetDlg*>(settings);
    // Connected before CreateView so the page-loaded event, which fills the page, cannot be
    // missed.
    settings->EventSignal.Connect(this, &SetWindowScreenTest::OnEvent);
    settings->CreateView(2, 100);
    ASSERT_TRUE(LoopUntil([&] { return filled && dlg->GetPaintCount() > 0; }, 30000));
    ASSERT_TRUE(PageDrawn(input, *dlg, dlg->WebView()));
    // Compared before the click, which would change the switch in the picture.
    EXPECT_TRUE(WindowShows(*dlg, "settings-page"));
    Click(*dlg, u"st-topMost");
    EXPECT_TRUE(LoopUntil([&] { return !switched.empty(); }, 10000));
    EXPECT_EQ(switched, std::vector<std::string>{"1 on"});
}

TEST_F(SetWindowScreenTest, TheThemeWindowShowsThePreviewsAndATileChoosesItsColour) {
    ThemePresenter* themes = ThemePresenter::GetInstance();
    // Showing the view runs the factory registered in SetUp, which fills g_themeWindow.
    themes->ShowView();
    ASSERT_NE(g_themeWindow, nullptr);
    CThemeDlg& window = *g_themeWindow;
    ASSERT_TRUE(LoopUntil([&] { return window.GetPaintCount() > 0; }, 30000));
    EXPECT_TRUE(WindowShows(window, "theme-window"));
    // the first tile, #cc0001
    SWindow* row = window.FindChildByName(u"WndPureColor");
    ASSERT_NE(row, nullptr);
    const RECT tile = row->GetWindow(GSW_FIRSTCHILD)->GetWindowRect();
    const RECT win = window.GetWindowRect();
    PointerTo(input, win.left + (tile.left + tile.right) / 2, win.top + (tile.top + tile.bottom) / 2);
    PointerButton(input, true);
    PointerButton(input, false);
    EXPECT_TRUE(LoopUntil([&] { return themes->CurrentType() == u"color"; }, 10000));
    // Colours are held with red in the lowest byte, so #cc0001 (red CC, green 00, blue 01) reads
    // 0x0100CC.
    EXPECT_EQ(themes->CurrentColors(), (ThemeColors{0x0100CC, 0x0100CC}));
}

}  // namespace
}  // namespace SOUI
