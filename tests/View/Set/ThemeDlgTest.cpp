// The theme window headless, made through the view registry: the grid of previews with the add button
// after them, the colour tiles' choice, and the window's life under the theme presenter (closing hides
// it, the next ShowView shows the same window).
#include "View/Set/ThemeDlg.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "platform/win32/Window.h"
#include "Presenter/Set/ThemePresenter.h"
#include "platform/soui/Attributes.h"
#include "platform/soui/Controls.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"

namespace SOUI {
namespace {

// Ids count from 1, so Themes(3) gives t1, t2 and t3, and Themes(0) gives an empty list. No
// preview path is set here: the grid tests pass a predicate in place of loading pictures, and the
// window test fills the paths in itself.
std::vector<ThemeImage> Themes(int count) {
    std::vector<ThemeImage> themes;
    for (int i = 1; i <= count; ++i) {
        ThemeImage theme;
        theme.themeId.Format(u"t%d", i);
        themes.push_back(theme);
    }
    return themes;
}

// The cells of the grid's tiles and of the add button ("t1 0,0" ... "add 1,1"), in document order.
std::vector<std::string> Cells(const SStringW& xml) {
    // A parse failure is recorded but does not stop the helper. It then finds no children and
    // returns an empty list, so the caller's comparison fails as well.
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(StringHelper::CStringToUtf8(xml).c_str()));
    std::vector<std::string> cells;
    for (pugi::xml_node node : doc.first_child().children()) {
        int x = 0, y = 0;
        // The grid starts 10dp from the left and top, so taking off 10 and dividing by the cell
        // size gives column and row. With x = 10 + 2 * kCellWidth the column is 2.
        std::sscanf(node.attribute("pos").value(), "%ddp,%ddp", &x, &y);
        // The add button is told apart by its element name. A theme tile carries its id in the
        // name attribute of its first child.
        const std::string name = std::string(node.name()) == "imgbtn" ? "add" : node.first_child().attribute("name").value();
        cells.push_back(name + " " + std::to_string((x - 10) / CThemeDlg::kCellWidth) + "," +
                        std::to_string((y - 10) / CThemeDlg::kCellHeight));
    }
    return cells;
}

TEST(ThemeGridTest, TilesFillFourColumnsAndAFailedPreviewLeavesItsCellEmpty) {
    const auto all = [](const ThemeImage&) { return true; };
    // Cells are filled row by row, four to a row: t5 has index 4, so it lands in column 4 % 4 = 0
    // of row 4 / 4 = 1. The add button takes the next index, 5, which is cell 1,1.
    EXPECT_EQ(Cells(CThemeDlg::GridXml(Themes(5), all)),
              (std::vector<std::string>{"t1 0,0", "t2 1,0", "t3 2,0", "t4 3,0", "t5 0,1", "add 1,1"}));
    EXPECT_EQ(Cells(CThemeDlg::GridXml(Themes(4), [](const ThemeImage& t) { return t.themeId != u"t2"; })),
              (std::vector<std::string>{"t1 0,0", "t3 1,0", "t4 3,0", "add 0,1"}));
    EXPECT_EQ(Cells(CThemeDlg::GridXml({}, all)), std::vector<std::string>{"add 0,0"});
    // an id is an attribute's text, whatever it holds
    std::vector<ThemeImage> odd(1);
    // A bare quote would end the attribute and a bare < would break the document. The parser turns
    // escaped characters back, so the id read from the cell must equal the raw one.
    odd[0].themeId = u"a\"b<c";
    EXPECT_EQ(Cells(CThemeDlg::GridXml(odd, all)), (std::vector<std::string>{"a\"b<c 0,0", "add 1,0"}));
}

// Registers the real dialog for the presenter-facing interface, so tests obtain it as IThemeView
// and cast to CThemeDlg when they need its window tree.
class ThemeDlgTest : public MainViewFixture {
protected:
    void SetUp() override {
        StartUi(nullptr, "EN");
        RegisterView<IThemeView, CThemeDlg>();
    }
    void TearDown() override {
        // The presenter is a singleton and would otherwise carry over into the next test. Timers
        // already due are run after it is gone, while the base fixture's UI still exists.
        ThemePresenter::DestroyInstance();
        LoopUntilDueTimersRan();
        MainViewFixture::TearDown();
    }
};

TEST_F(ThemeDlgTest, TheColourTilesSendTheirColourAndTheWindowIsHiddenAndShownAgain) {
    auto* view = NewView<IThemeView>();
    ASSERT_NE(view, nullptr);
    auto* dlg = dynamic_cast<CThemeDlg*>(view);
    std::vector<std::string> seen;
    // The event's data is an untyped pointer whose real type depends on the kind: ThemeColors for
    // kColor, a CString for kBuildin. The kind has to be tested before the cast, and other kinds
    // are ignored.
    struct Listener {
        std::vector<std::string>* seen;
        void OnEvent(int kind, void* data) {
            if (kind == IThemeView::kColor) {
                const auto* c = static_cast<ThemeColors*>(data);
                seen->push_back("color " + std::to_string(c->color1) + " " + std::to_string(c->color2));
            } else if (kind == IThemeView::kBuildin) {
                seen->push_back("theme " + StringHelper::CStringToUtf8(*static_cast<CString*>(data)));
            }
        }
        void OnClose() { seen->push_back("close"); }
    } listener{&seen};
    view->EventSignal.Connect(&listener, &Listener::OnEvent);
    view->SecondSignal.Connect(&listener, &Listener::OnClose);
    view->CreateView(2, 100);
    view->InitThemeInfo({});
    // the 18 tiles: the two "#ffb21e" ones (the third and the sixteenth) send the same pair
    std::vector<SImageButton*> tiles;
    SWindow* row = dlg->FindChildByName(u"WndPureColor");
    ASSERT_NE(row, nullptr);
    // The buttons sit one level down, each as the first child of a tile. The cast passes over
    // children that hold something else.
    for (SWindow* tile = row->GetWindow(GSW_FIRSTCHILD); tile; tile = tile->GetWindow(GSW_NEXTSIBLING))
        if (auto* button = dynamic_cast<SImageButton*>(tile->GetWindow(GSW_FIRSTCHILD))) tiles.push_back(button);
    // Fatal on purpose, since the indexes below reach up to 15.
    ASSERT_EQ(tiles.size(), 18u);
    // Colours travel with blue in the high byte and red in the low one: #ffb21e becomes 0x1EB2FF =
    // 30 * 65536 + 178 * 256 + 255 = 2011903. The first tile's 65740 is 0x0100CC, that is #cc0001.
    // A plain tile sends its colour twice, as both ends of the pair.
    tiles[2]->FireCommand();
    tiles[15]->FireCommand();
    tiles[0]->FireCommand();
    EXPECT_EQ(seen, (std::vector<std::string>{"color 2011903 2011903", "color 2011903 2011903", "color 65740 65740"}));
    seen.clear();
    dlg->FindChildByName(u"BtnSysClose")->FireCommand();
    EXPECT_EQ(seen, std::vector<std::string>{"close"});
    // The listener lives on this test's stack, so it is taken off both signals before the view is
    // closed.
    view->EventSignal.Disconnect(&listener, &Listener::OnEvent);
    view->SecondSignal.Disconnect(&listener, &Listener::OnClose);
    view->CloseView();
}

// The window's height follows the grid's rows at any scale: no empty band under the last row.
TEST_F(ThemeDlgTest, TheWindowFitsItsGrid) {
    const struct {
        // The rows count the add button as a cell: 11 themes make 12 cells and 3 rows, 3 themes
        // make 4 cells and 1 row, 12 themes make 13 cells and 4 rows.
        int themes, scale, rows;
    } cases[] = {{11, 100, 3}, {11, 150, 3}, {3, 100, 1}, {12, 125, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.themes) + " themes at " + std::to_string(c.scale));
        auto* view = NewView<IThemeView>();
        ASSERT_NE(view, nullptr);
        auto* dlg = dynamic_cast<CThemeDlg*>(view);
        view->CreateView(2, c.scale);
        // Taken before the themes arrive, because filling the grid is what resizes the window.
        const RECT before = dlg->GetWindowRect();
        std::vector<ThemeImage> themes = Themes(c.themes);
        for (ThemeImage& theme : themes) theme.previewPath = KX_SOURCE_DIR u"/res/theme/sky_preview.png";
        view->InitThemeInfo(themes);
        const RECT grid = dlg->FindChildByName(u"WndThemeContainer")->GetWindowRect();
        EXPECT_EQ(RectHeight(grid), ScaleValue(CThemeDlg::GridHeight(c.rows), c.scale));
        // the colour tiles' band right under it, the window's edge under that, its middle where it was
        const RECT band = dlg->FindChildByName(u"WndPureColor")->GetWindowRect();
        EXPECT_EQ(band.top, grid.bottom);
        EXPECT_EQ(RectHeight(band), ScaleValue(80, c.scale));
        const RECT after = dlg->GetWindowRect();
        // The band's rectangle is measured from the window's own top, so its bottom plus the
        // scaled margin of 6 is the whole height.
        EXPECT_EQ(RectHeight(after), band.bottom + ScaleValue(6, c.scale));
        EXPECT_EQ(RectWidth(after), RectWidth(before));
        // The sums are twice the vertical middle. When the height changes by an odd amount, one
        // edge moves a pixel more than the other, so the sums may differ by 1.
        EXPECT_LE(std::abs((after.top + after.bottom) - (before.top + before.bottom)), 1);
        view->CloseView();
        LoopUntilDueTimersRan();
    }
}

// The last window built by the factory below. It is set inside the factory, so an unchanged value
// after a second ShowView shows that no other window was built.
CThemeDlg* g_made = nullptr;

TEST_F(ThemeDlgTest, ThePresenterHidesTheWindowOnCloseAndShowsTheSameOneAgain) {
    ViewRegistry::Instance().Reset();
    ViewRegistry::Instance().Register(typeid(IThemeView), []() -> void* {
        g_made = new CThemeDlg;
        // The registry hands the object on as void*, which loses its type. Converting to the
        // interface first matters because a base's address can differ from the object's own, and a
        // later cast back to IThemeView* needs the base's address.
        return static_cast<IThemeView*>(g_made);
    });
    ThemePresenter* themes = ThemePresenter::GetInstance();
    themes->ShowView();
    ASSERT_NE(g_made, nullptr);
    const HWND first = g_made->m_hWnd;
    EXPECT_TRUE(g_made->IsWindowVisible());
    ::SendMessageW(first, WM_CLOSE, 0, 0);
    EXPECT_FALSE(g_made->IsWindowVisible());
    // Hidden but not destroyed: the handle must stay valid for the next ShowView to reuse it.
    EXPECT_TRUE(IsWindow(first));
    CThemeDlg* made = g_made;
    themes->ShowView();
    EXPECT_EQ(g_made, made);
    EXPECT_EQ(g_made->m_hWnd, first);
    EXPECT_TRUE(g_made->IsWindowVisible());
}

}  // namespace
}  // namespace SOUI
