// The native smiley view headless, made through the view registry and built from a layout of the
// test's own (the program's layout holds only the page picker's web view): pictures cached under
// their skin names, paged cells placed and fitted, the four panels, clicks, the wheel and closing.
#include "View/EmoticonDlg/EmoIconsView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "View/EmoiconView/EmoScrollView.h"
#include "View/UICommon/ImageCache.h"
#include "platform/soui/STabCtrl.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/View/EmoticonDlg/SmileyViewLayout.h"
#include "tests/support/PictureFixture.h"

namespace SOUI {
namespace {


class EmoIconsViewTest : public MainViewFixture {
protected:
    void SetUp() override {
        StartUi(nullptr, "EN");
        RegisterView<SMILEY::ISmileyView, EmoIconsView>();
        view = NewView<SMILEY::ISmileyView>();
        ASSERT_NE(view, nullptr);
        dlg = dynamic_cast<EmoIconsView*>(view);
        ASSERT_NE(dlg, nullptr);
        view->Event.Connect(this, &EmoIconsViewTest::OnViewEvent);
        ASSERT_TRUE(doc.load_string(kSmileyViewLayout));
        dlg->CreateFromLayout(doc.child("SOUI"), 100);
    }
    void TearDown() override {
        if (view) view->CloseView();  // the window deletes itself
        MainViewFixture::TearDown();
    }
    void OnViewEvent(int code, void* argument) {
        std::string text = std::to_string(code);
        if (code == SMILEY::ISmileyView::kClicked) {
            const auto* click = static_cast<SMILEY::SmileyClick*>(argument);
            text += " " + std::to_string(click->group) + " " + U(click->name);
        }
        seen.push_back(text);
    }
    // `count` records of pictures width x height, cached under "s<i>" (the image cache's own task).
    std::vector<SMILEY::SmileyRecord> Pictures(int count, int width, int height, const std::string& prefix = "s") {
        std::vector<SMILEY::SmileyRecord> records;
        const std::string file = env.dir / (prefix + ".gif");
        kxtest::MakeGif(file, width, height, {{"red", 0}});
        for (int i = 0; i < count; ++i) records.push_back({W(file), CString(), CString(), CString(), W(prefix + std::to_string(i))});
        view->AsyncLoadSmileys(records);
        EXPECT_TRUE(LoopUntil([&] { return ImageCache::GetInstance()->GetCachedSkin(records.back().signature) != nullptr; }));
        return records;
    }
    STabCtrl* Container(const char16_t* panel) { return dlg->FindChildByName2<EmoScrollView>(panel)->GetContainer(); }
    RECT RectOf(SWindow* w) { return w->GetWindowRect(); }

    pugi::xml_document doc;
    SMILEY::ISmileyView* view = nullptr;
    EmoIconsView* dlg = nullptr;
    std::vector<std::string> seen;
};

TEST_F(EmoIconsViewTest, PagesOfCellsPlacedInTheirGapsWithPicturesFittedNeverEnlarged) {
    EXPECT_EQ(seen, std::vector<std::string>{"0"});
    EXPECT_EQ(dlg->GetCurrentGroup(), 0);
    dlg->FindChildByName(u"BtnShowBuildInEmoIcons")->SetCheck(true);
    EXPECT_EQ(dlg->GetCurrentGroup(), 1);
    EXPECT_EQ(dlg->FindChildByName2<STabCtrl>(u"TabEmoIcons")->GetCurSel(), 1);

    // 41 built-in smileys: two pages, the second with one cell; 60 x 30 pictures fitted into 36 x 36
    auto records = Pictures(40, 60, 30);
    records.push_back(Pictures(1, 20, 20, "small").front());  // never enlarged
    view->ShowBuildinSmileys(records);
    STabCtrl* pages = Container(u"ViewBuildinIcons");
    ASSERT_EQ(pages->GetItemCount(), 2);
    EXPECT_EQ(pages->GetItem(0)->GetChildrenCount(), 40);
    ASSERT_EQ(pages->GetItem(1)->GetChildrenCount(), 1);
    EXPECT_EQ(Container(u"ViewDefIcons")->GetItemCount(), 0);

    // the container 440 x 250 beside the bar, at (0, 32): gaps (440 - 10 * 38) / 11 = 5 and (250 - 4 * 38) / 5 = 19
    SWindow* first = pages->GetItem(0)->GetChild(0);
    EXPECT_EQ(first->GetName(), CString(u"s0"));
    EXPECT_EQ(first->GetUserData(), static_cast<ULONG_PTR>(EmoIconsView::kCellData));
    const RECT cell0 = RectOf(first), cell1 = RectOf(pages->GetItem(0)->GetChild(1)), cell10 = RectOf(pages->GetItem(0)->GetChild(10));
    EXPECT_EQ(cell0.left, 5);
    EXPECT_EQ(cell0.top, 32 + 19);
    EXPECT_EQ(RectWidth(cell0), 38);
    EXPECT_EQ(RectHeight(cell0), 38);
    EXPECT_EQ(cell1.left, cell0.right + 5);
    EXPECT_EQ(cell1.top, cell0.top);
    EXPECT_EQ(cell10.left, 5);
    EXPECT_EQ(cell10.top, 32 + 38 + 2 * 19);
    const RECT picture = RectOf(first->GetChild(0));
    EXPECT_EQ(RectWidth(picture), 36);
    EXPECT_EQ(RectHeight(picture), 18);
    EXPECT_EQ(picture.left, cell0.left + 1);
    EXPECT_EQ(picture.top, cell0.top + 10);
    const RECT small = RectOf(pages->GetItem(1)->GetChild(0)->GetChild(0));
    EXPECT_EQ(RectWidth(small), 20);
    EXPECT_EQ(RectHeight(small), 20);
}

TEST_F(EmoIconsViewTest, TheWheelPagesWithinTheFirstAndLastPage) {
    dlg->FindChildByName(u"BtnShowLargeEmoIcons")->SetCheck(true);
    view->ShowCustomizedSmileys(Pictures(19, 40, 40));  // 18 a page: two pages
    auto* panel = dlg->FindChildByName2<EmoScrollView>(u"ViewCustomizedIcons");
    ASSERT_EQ(panel->GetPageCount(), 2);
    const POINT inside{200, 150};
    struct Step {
        int delta;
        int page;
    };
    // towards the previous page on the first page stays there; the same at the end
    for (const Step& s : {Step{120, 0}, Step{-120, 1}, Step{-120, 1}, Step{120, 0}}) {
        dlg->OnNativeMouse(WM_MOUSEMOVE, 0, inside, 0);
        dlg->OnNativeMouse(WM_MOUSEWHEEL, 0, inside, s.delta);
        EXPECT_EQ(panel->GetCurrentPage(), s.page) << s.delta;
        EXPECT_EQ(panel->GetViewOrigin().y, s.page * 250);
        EXPECT_TRUE(panel->GetContainer()->GetItem(s.page)->IsVisible());
    }
    // a scroll position shows the page it lies in
    panel->SetViewOrigin(POINT{0, 260});
    EXPECT_EQ(panel->GetCurrentPage(), 1);
}

TEST_F(EmoIconsViewTest, ClickReportsTheCellAndItsGroupEscapeAndFocusLossClose) {
    dlg->FindChildByName(u"BtnShowFavoriteEmoIcons")->SetCheck(true);
    view->ShowFavoriteSmileys(Pictures(3, 40, 40));
    SWindow* cell = Container(u"ViewPrivateIcons")->GetItem(0)->GetChild(2);
    const RECT rc = RectOf(cell);
    const POINT centre{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};  // on the picture: it lets the click through
    dlg->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, centre, 0);
    dlg->OnNativeMouse(WM_LBUTTONUP, 0, centre, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "1 3 s2"}));

    dlg->OnNativeKey(WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(seen.back(), "2");
    seen.clear();
    // a focus that comes back at once keeps it; a hidden view ends nothing
    view->ShowEmoticons(600, 700);
    dlg->OnNativeFocus(false);
    dlg->OnNativeFocus(true);
    ASSERT_TRUE(LoopUntilDueTimersRan());
    EXPECT_TRUE(seen.empty());
    dlg->OnNativeFocus(false);
    EXPECT_TRUE(LoopUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<std::string>{"2"});
    seen.clear();
    view->HideEmoticons();
    dlg->OnNativeFocus(false);
    ASSERT_TRUE(LoopUntilDueTimersRan());
    EXPECT_TRUE(seen.empty());
}

TEST_F(EmoIconsViewTest, RecordsWithoutSkinNameOrCachedPictureAreLeftOut) {
    auto records = Pictures(2, 40, 40);
    records.insert(records.begin() + 1, SMILEY::SmileyRecord{u"/nowhere.png", u"", u"", u"", u"never-cached"});
    records.push_back(SMILEY::SmileyRecord{u"/nowhere.png", u"", u"", u"", u""});
    view->AsyncLoadSmileys(records);  // the one without a name is not queued
    view->ShowEmojiSmileys(records);
    STabPage* page = Container(u"ViewDefIcons")->GetItem(0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->GetChildrenCount(), 2);
    EXPECT_EQ(page->GetChild(0)->GetName(), CString(u"s0"));
    EXPECT_EQ(page->GetChild(1)->GetName(), CString(u"s1"));
    // cells are placed after their previous sibling: the next one closes up at one gap, (450 - 13 * 32) / 14
    EXPECT_EQ(RectOf(page->GetChild(1)).left - RectOf(page->GetChild(0)).right, 2);
}

}  // namespace
}  // namespace SOUI
