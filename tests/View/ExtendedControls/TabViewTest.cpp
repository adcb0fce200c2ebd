// The tab view, split bar, progress bar and watermark, headless.
#include <gtest/gtest.h>

#include <vector>

#include "View/ExtendedControls/SProgressEx.h"
#include "View/ExtendedControls/SSplitBar.h"
#include "View/ExtendedControls/STabView.h"
#include "View/ExtendedControls/SWatermark.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/View/ViewTestSupport.h"

namespace SOUI {
namespace {

using viewtest::Centre;

// Each test calls View() first, which builds a host and points tabs at the view inside it. From
// then on every selection change lands in selChanges as an old and new index pair, where -1 means
// no page.
class TabViewTest : public viewtest::HeadlessUi {
protected:
    // A view of `pages` pages named p0, p1, ... of "tabDesiredSize" 40, `height` pixels high.
    std::unique_ptr<SHostWnd> View(int pages, int height, int scale = 100, const char* extra = "") {
        // The view is 200 wide inside a 300 x 300 host, so a height up to 300 fits. Every page
        // gets a 16 x 16 close button named "close", placed 20 from its right edge and 4 from its
        // top.
        std::string xml = std::string(R"(<tabview name="tabs" pos="0,0,@200,@)") + std::to_string(height) +
                          R"(" tabDesiredSize="40" tabAlign="vertical" )" + extra +
                          R"(><tabStyle colorBkgnd="#FFFFFF"/><closeBtnStyle name="close" pos="-20,4,@16,@16"/><tabs>)";
        for (int i = 0; i < pages; ++i) xml += "<tabpage name=\"p" + std::to_string(i) + "\">page</tabpage>";
        xml += "</tabs></tabview>";
        auto host = Host(xml, 300, 300, scale);
        tabs = host->FindChildByName2<STabView>(u"tabs");
        // Subscribed after the host has built the view, so the list starts with what the test
        // itself causes.
        tabs->SubscribeEvent(EVT_TABVIEW_SELCHANGED, [this](EventArgs* e) {
            auto* sel = static_cast<EventTabviewSelChanged*>(e);
            selChanges.emplace_back(sel->iOldSel, sel->iNewSel);
            return true;
        });
        return host;
    }
    // Reads the names by index, which shows a reorder even while the pages are still gliding to
    // their slots.
    std::vector<SStringW> Order() const {
        std::vector<SStringW> names;
        for (int i = 0; i < tabs->GetPageCount(); ++i) names.push_back(tabs->GetPage(i)->GetName());
        return names;
    }

    // Belongs to the host of the latest View() call, so the test must keep that host alive while
    // it uses this pointer.
    STabView* tabs = nullptr;
    // Not cleared by View(); a test that builds two views gets the changes of both in one list.
    std::vector<std::pair<int, int>> selChanges;
};

TEST_F(TabViewTest, PagesStackAtTheScaledHeightAndScrollWhenTheyDoNotFit) {
    // 3 pages of 40 at 150 %: 180 pixels in a 100-pixel view
    auto host = View(3, 100, 150);
    // 40 at 150 % is 60. The scroll maximum is the last pixel, 180 - 1 = 179, not the furthest
    // origin, which is 180 - 100 = 80.
    EXPECT_EQ(tabs->GetPageHeight(), 60);
    EXPECT_EQ(tabs->GetScrollMax(), 179);
    EXPECT_EQ(tabs->GetPage(1)->GetWindowRect().top, 60);
    EXPECT_EQ(tabs->GetPage(2)->GetWindowRect().bottom, 180);
    tabs->SetViewOrigin(POINT{0, 500});  // limited to what can be shown
    EXPECT_EQ(tabs->GetViewOrigin().y, 80);
    // The third page starts at 120 in the content; less the origin of 80 it shows at 40.
    EXPECT_EQ(tabs->GetPage(2)->GetWindowRect().top, 40);
    // fitting pages need no bar
    auto roomy = View(2, 100);
    // Two pages of 40 take 80 of the 100 pixels, so the range is 0 and the pages keep the full
    // width of 200.
    EXPECT_EQ(tabs->GetScrollMax(), 0);
    EXPECT_EQ(tabs->GetPage(1)->GetWindowRect().right, 200);
}

TEST_F(TabViewTest, SelectionRaisesItsEventOnlyOnChangeButAlwaysScrollsIntoView) {
    auto host = View(5, 100);
    // A return of 0 means the index was accepted, not that it was the former selection; an index
    // beyond the pages returns the page count instead.
    EXPECT_EQ(tabs->SetCurSel(4), 0);
    EXPECT_EQ(selChanges, (std::vector<std::pair<int, int>>{{-1, 4}}));
    EXPECT_TRUE(tabs->GetPage(4)->IsChecked());
    EXPECT_EQ(tabs->GetViewOrigin().y, 100);  // limited: 200 - 100
    // Scrolled away on purpose, so that selecting the same page again has something to bring back
    // into view.
    tabs->SetViewOrigin(POINT{0, 0});
    EXPECT_EQ(tabs->SetCurSel(4), 0);
    EXPECT_EQ(selChanges.size(), 1u);          // no second event
    EXPECT_EQ(tabs->GetViewOrigin().y, 100);   // but scrolled again
    EXPECT_EQ(tabs->SetCurSel(5), 5);          // beyond the pages: the count, nothing done
    // -1 is a valid argument that clears the selection, and it raises the event like any other
    // change.
    EXPECT_EQ(tabs->SetCurSel(-1), 0);
    EXPECT_FALSE(tabs->GetPage(4)->IsChecked());
    EXPECT_EQ(selChanges.back(), (std::pair<int, int>{4, -1}));
    EXPECT_EQ(tabs->GetPageByName(u"p2"), tabs->GetPage(2));
    EXPECT_EQ(tabs->GetPageByName(u"nobody"), nullptr);
}

TEST_F(TabViewTest, APressedPageIsSelectedAndRemovingTheSelectedLastSelectsTheNewLast) {
    auto host = View(3, 200);
    host->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(tabs->GetPage(2)), 0);
    host->OnNativeMouse(WM_LBUTTONUP, 0, Centre(tabs->GetPage(2)), 0);
    EXPECT_EQ(tabs->GetCurSel(), 2);
    EXPECT_TRUE(tabs->RemovePage(tabs->GetPage(2)));
    EXPECT_EQ(tabs->GetCurSel(), 1);
    EXPECT_TRUE(tabs->GetPage(1)->IsChecked());
    // The old index is -1 and not 2, because the removed page has already given up the selection
    // when the new last page is chosen.
    EXPECT_EQ(selChanges.back(), (std::pair<int, int>{-1, 1}));
    EXPECT_FALSE(tabs->RemovePage(nullptr));
    // a middle page removed while another is selected leaves the selection alone
    tabs->RemovePage(tabs->GetPage(0));
    // The selected page was at 1 and moves to 0 when the page above it goes; the index changes
    // while the page stays the same.
    EXPECT_EQ(tabs->GetCurSel(), 0);
    EXPECT_EQ(tabs->GetPage(0)->GetWindowRect().top, 0);
}

TEST_F(TabViewTest, NewPagesComeOnTopAndCloseButtonsOnlyRaiseTheirEvent) {
    auto host = View(2, 200);
    std::vector<int> inserted, closing;
    tabs->SubscribeEvent(EVT_TABVIEW_NEW, [&](EventArgs* e) {
        inserted.push_back(static_cast<EventTabViewNew*>(e)->iNewTab);
        return true;
    });
    tabs->SubscribeEvent(EVT_TABVIEW_CLOSE, [&](EventArgs* e) {
        closing.push_back(static_cast<EventTabViewClose*>(e)->iCloseTab);
        return true;
    });
    // The new page goes in at index 0 and pushes the others down by one slot of 40. Its text
    // serves as the tooltip too.
    STabViewPage* page = tabs->InsertPage(u"新 New");
    EXPECT_EQ(inserted, std::vector<int>{0});
    EXPECT_EQ(tabs->GetPage(0), page);
    EXPECT_EQ(page->GetWindowText(), CString(u"新 New"));
    EXPECT_EQ(page->GetToolTipText(), CString(u"新 New"));
    EXPECT_EQ(tabs->GetPage(1)->GetWindowRect().top, 40);
    host->UpdateWindow();
    // Every page has a button of this name, so the search starts from the page and not from the
    // host. Index 2 is the page that was at 1 before the insertion.
    SWindow* close = tabs->GetPage(2)->FindChildByName(u"close");
    ASSERT_NE(close, nullptr);
    host->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(close), 0);
    host->OnNativeMouse(WM_LBUTTONUP, 0, Centre(close), 0);
    EXPECT_EQ(closing, std::vector<int>{2});
    EXPECT_EQ(tabs->GetPageCount(), 3);  // the handler decides
}

TEST_F(TabViewTest, DraggingASecondPagePastTheThirdSwapsThemWithoutASelectionEvent) {
    auto host = View(4, 200);
    tabs->SetCurSel(1);
    // Counted after SetCurSel(1) has raised its own event, so that any further one would come from
    // the drag.
    const std::size_t events = selChanges.size();
    STabViewPage* dragged = tabs->GetPage(1);
    // The second page covers 40 to 80. Moving 45 down from 60 puts the pointer at 105, inside the
    // third slot of 80 to 120.
    POINT at = Centre(dragged);  // y 60
    host->OnNativeMouse(WM_MOUSEMOVE, 0, at, 0);
    host->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, at, 0);
    // Eight pixels stay below the drag threshold, so a slightly unsteady click does not start a
    // drag.
    host->OnNativeMouse(WM_MOUSEMOVE, MK_LBUTTON, POINT{at.x, at.y + 8}, 0);  // not yet a drag
    EXPECT_FALSE(dragged->IsDragging());
    host->OnNativeMouse(WM_MOUSEMOVE, MK_LBUTTON, POINT{at.x, at.y + 45}, 0);  // over the third slot
    EXPECT_TRUE(dragged->IsDragging());
    EXPECT_EQ(dragged->GetWindowRect().top, 40 + 45);  // follows the pointer
    // The order changes during the drag, before the release, while the dragged page still sits at
    // 85 and not in its new slot.
    EXPECT_EQ(Order(), (std::vector<SStringW>{u"p0", u"p2", u"p1", u"p3"}));
    host->OnNativeMouse(WM_LBUTTONUP, 0, POINT{at.x, at.y + 45}, 0);
    // the pages glide into their slots, half the way each frame
    for (int frame = 0; frame < 8; ++frame) tabs->OnNextFrame();
    // Eight halvings bring even a way of 40 pixels down to 40/256, about 0.16, so every page has
    // reached its slot.
    EXPECT_EQ(tabs->GetPage(1)->GetWindowRect().top, 40);
    EXPECT_EQ(dragged->GetWindowRect().top, 80);
    EXPECT_EQ(selChanges.size(), events);
    EXPECT_EQ(tabs->GetCurSel(), 2);  // the same page, now the third
}

TEST_F(TabViewTest, TheFreeAreaMovesOrMaximisesTheHostWindow) {
    auto host = View(1, 200);
    POINT free{100, 150};  // below the one page
    // The double-click message takes the place of the second button press, so each one is followed
    // by its own release before the next.
    host->OnNativeMouse(WM_LBUTTONDBLCLK, MK_LBUTTON, free, 0);
    EXPECT_TRUE(host->GetNative()->IsMaximized());
    host->OnNativeMouse(WM_LBUTTONUP, 0, free, 0);
    host->OnNativeMouse(WM_LBUTTONDBLCLK, MK_LBUTTON, free, 0);
    EXPECT_FALSE(host->GetNative()->IsMaximized());
    host->OnNativeMouse(WM_LBUTTONUP, 0, free, 0);
    // without a window manager to move it, the view moves the host with the pointer
    RECT before = host->GetWindowRect();
    // Unlike a page drag, this is checked with one move straight after the press; the host shifts
    // by exactly the pointer's 30 and 10.
    host->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, free, 0);
    host->OnNativeMouse(WM_MOUSEMOVE, MK_LBUTTON, POINT{free.x + 30, free.y + 10}, 0);
    host->OnNativeMouse(WM_LBUTTONUP, 0, POINT{free.x + 30, free.y + 10}, 0);
    RECT after = host->GetWindowRect();
    EXPECT_EQ(after.left - before.left, 30);
    EXPECT_EQ(after.top - before.top, 10);
}

// --- split bar

// A host that keeps the split bar's notices.
class SplitHost : public SHostWnd {
public:
    // Holds the wParam of each notice in order of arrival. A notice is recorded first and then
    // still passed on to the base class.
    std::vector<WPARAM> moved;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        if (msg == UM_SPLITBAR_MOVED) moved.push_back(wParam);
        return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
    }
};

// The bar limits how often it follows the pointer by time, so these tests move the clock by hand
// and never wait.
class SplitBarTest : public viewtest::HeadlessUi {
protected:
    // Presses at the bar's centre, moves in three steps and lets go at the end point. Multiplying
    // before dividing makes the third step land exactly on dx, dy: for 80 the steps are 26, 53 and
    // 80.
    void Drag(SHostWnd& host, SWindow* bar, int dx, int dy) {
        POINT from = Centre(bar);
        host.OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, from, 0);
        for (int step = 1; step <= 3; ++step) {  // one step per 30 ms
            // Each step waits out the full interval; without this the bar would skip the moves
            // that follow the first.
            clock.Advance(SSplitBar::kStepMs);
            host.OnNativeMouse(WM_MOUSEMOVE, MK_LBUTTON, POINT{from.x + dx * step / 3, from.y + dy * step / 3}, 0);
        }
        host.OnNativeMouse(WM_LBUTTONUP, 0, POINT{from.x + dx, from.y + dy}, 0);
        host.UpdateWindow();
    }
    win32::ManualTickSource clock;
};

TEST_F(SplitBarTest, AHorizontalBarFromTheFarEdgeMovesWithinItsLimits) {
    // The start is 200. Up 30 gives 230, up 80 would give 280 but stops at the maximum of 250, and
    // down 120 would give 80 but stops at the minimum of 110.
    struct Case {
        int up, position;
    } cases[] = {{30, 230}, {80, 250}, {-120, 110}, {0, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.up);
        auto host = Host<SplitHost>(
            R"(<splitbar name="bar" pos="0,-200dp,-0,@5dp" resizeHostWnd="0" minSize="110" maxSize="250dp"/>)", 300, 400);
        auto* bar = host->FindChildByName2<SSplitBar>(u"bar");
        EXPECT_EQ(bar->GetSplitPos(), 200);
        // The position is the distance from the bottom edge, so moving up, a negative dy, makes it
        // larger.
        EXPECT_EQ(bar->GetSign(), -1);
        EXPECT_EQ(bar->GetCursorName(), CString(u"sizens"));
        Drag(*host, bar, 0, -c.up);
        EXPECT_EQ(bar->GetSplitPos(), c.position);
        EXPECT_EQ(bar->GetWindowRect().top, 400 - c.position);
        EXPECT_EQ(RectHeight(host->GetWindowRect()), 400);  // the host keeps its size
        // The notice waits in the message queue, so moved stays empty until the queue is pumped. A
        // whole drag of three steps gives one notice, and a drag that ends where it began gives
        // none.
        win32::PumpPendingMessages();
        EXPECT_EQ(host->moved, c.position == 200 ? std::vector<WPARAM>{} : std::vector<WPARAM>{0});
    }
}

TEST_F(SplitBarTest, StepsComeAtMostEvery30Ms) {
    auto host = Host(R"(<splitbar name="bar" pos="0,-200,-0,@5" minSize="0" maxSize="400"/>)", 300, 400);
    auto* bar = host->FindChildByName2<SSplitBar>(u"bar");
    POINT from = Centre(bar);
    host->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, from, 0);
    // The first move after a press counts at once, although the clock has not advanced since.
    host->OnNativeMouse(WM_MOUSEMOVE, MK_LBUTTON, POINT{from.x, from.y - 10}, 0);
    EXPECT_EQ(bar->GetSplitPos(), 210);
    clock.Advance(29);
    host->OnNativeMouse(WM_MOUSEMOVE, MK_LBUTTON, POINT{from.x, from.y - 20}, 0);
    EXPECT_EQ(bar->GetSplitPos(), 210);  // too soon
    // 29 + 1 makes exactly 30 ms, which is enough. The same point is sent again and is taken this
    // time: 200 + 20 = 220.
    clock.Advance(1);
    host->OnNativeMouse(WM_MOUSEMOVE, MK_LBUTTON, POINT{from.x, from.y - 20}, 0);
    EXPECT_EQ(bar->GetSplitPos(), 220);
    host->OnNativeMouse(WM_MOUSEMOVE, MK_LBUTTON, POINT{from.x, from.y - 30}, 0);
    EXPECT_EQ(bar->GetSplitPos(), 220);  // too soon
    // the release puts the bar where the pointer let go, however soon
    host->OnNativeMouse(WM_LBUTTONUP, 0, POINT{from.x, from.y - 30}, 0);
    // Without this last step a quick drag would end at 220, short of the pointer.
    EXPECT_EQ(bar->GetSplitPos(), 230);
}

TEST_F(SplitBarTest, AVerticalBarResizesItsHostUnlessTheHostIsMaximised) {
    for (bool maximised : {false, true}) {
        SCOPED_TRACE(maximised);
        auto host = Host(
            R"(<splitbar name="bar" pos="100,0,@5,-0" vertical="1" resizeHostWnd="1" minSize="50" maxSize="300"/>)", 400, 300);
        // Maximised before the drag, since a maximised host must keep its width while the bar
        // itself still moves.
        if (maximised) host->GetNative()->Maximize(true);
        auto* bar = host->FindChildByName2<SSplitBar>(u"bar");
        EXPECT_EQ(bar->GetCursorName(), CString(u"sizewe"));
        Drag(*host, bar, 60, 0);
        // This bar counts from the left edge, so 60 to the right gives 100 + 60, and a normal host
        // grows by the same 60 to 460.
        EXPECT_EQ(bar->GetSplitPos(), 160);
        EXPECT_EQ(bar->GetWindowRect().left, 160);
        EXPECT_EQ(RectWidth(host->GetWindowRect()), maximised ? 400 : 460);
    }
}

TEST_F(SplitBarTest, AFarEdgeBarThatResizesItsHostStaysWhileTheHostChangesSize) {
    auto host = Host(R"(<splitbar name="bar" pos="0,-100,-0,@5" resizeHostWnd="1" minSize="50" maxSize="300"/>)", 300, 400);
    auto* bar = host->FindChildByName2<SSplitBar>(u"bar");
    Drag(*host, bar, 0, -30);  // up: the host loses 30 pixels, the bar keeps its distance from the bottom
    // The bar still follows the pointer: its top goes from 400 - 100 = 300 to 370 - 100 = 270. The
    // host's height takes up the whole move, so the position does not change.
    EXPECT_EQ(bar->GetSplitPos(), 100);
    EXPECT_EQ(RectHeight(host->GetWindowRect()), 370);
    EXPECT_EQ(bar->GetWindowRect().top, 370 - 100);
}

// --- progress

TEST_F(TabViewTest, AProgressBarShowsItsCaptionAndTheWholePercentDone) {
    auto host = Host(R"(<progressex name="p" pos="0,0,@200,@20" min="0" max="1000" value="250" showPercent="1"/>
                        <progressex name="v" pos="0,30,@20,@100" vertical="1" value="40"/>
                        <progressex name="none" pos="0,0,@20,@20" bkgndSkin="no.such" posSkin="no.such"/>)");
    auto* p = host->FindChildByName2<SProgressEx>(u"p");
    // The two spaces before the number are there without a caption as well.
    EXPECT_EQ(p->GetShownText(), CString(u"  25%"));
    p->SetCaption(u"下载");
    EXPECT_EQ(p->GetShownText(), CString(u"下载  25%"));
    // 999 of 1000 is 99.9 %; cutting it keeps the bar from claiming 100 % before the end.
    p->SetValue(999);
    EXPECT_EQ(p->GetShownText(), CString(u"下载  99%"));  // whole percents, cut
    auto* v = host->FindChildByName2<SProgressEx>(u"v");
    EXPECT_EQ(v->GetShownText(), CString());  // a standing bar shows no text
    // the standing bar fills from the top: 40 of 100
    SAutoRefPtr<IBitmap> shot;
    // Attach takes over the reference that the capture returns without adding another, so the
    // bitmap is released once.
    shot.Attach(host->CaptureWindow());
    // The bar starts at 30 and its filled part ends at 30 + 40 = 70. Row 50 lies in the filled
    // part and row 110 in the empty one, both in the middle of the 20-pixel width.
    const std::uint32_t bar = shot->Pixels()[std::size_t(30 + 20) * shot->Width() + 10];
    const std::uint32_t ground = shot->Pixels()[std::size_t(30 + 80) * shot->Width() + 10];
    EXPECT_EQ(bar, 0xFF3C78D8u);
    EXPECT_EQ(ground, 0xFFE6E6E6u);
    // With skins that cannot be found the control is not created at all, while its neighbours in
    // the same host are unaffected.
    auto* none = host->FindChildByName2<SProgressEx>(u"none");
    EXPECT_FALSE(none->IsCreated());
    EXPECT_FALSE(none->IsVisible());
    EXPECT_TRUE(p->IsCreated());
}

// --- watermark

TEST_F(TabViewTest, TheWatermarkIsDrawnOncePerTextAndAnEmptyTextHidesItEverywhere) {
    // The two controls split the host at x = 150, so changed pixels can be counted for each of
    // them.
    auto host = Host(R"(<window pos="0,0,-0,-0" colorBkgnd="#FFFFFF"/><watermark name="a" pos="0,0,@150,-0"/>
                        <watermark name="b" pos="150,0,-0,-0"/>)",
                     300, 200);
    auto shot = [&] {
        SAutoRefPtr<IBitmap> bitmap;
        bitmap.Attach(host->CaptureWindow());
        // The pixels are copied out because the bitmap is released when the lambda returns. 300 *
        // 200 must match the host's size.
        return std::vector<std::uint32_t>(bitmap->Pixels(), bitmap->Pixels() + 300 * 200);
    };
    // The text belongs to the class and not to one control, so it is emptied first in case an
    // earlier test has left one.
    SWatermark::SetText(u"");
    const std::vector<std::uint32_t> plain = shot();
    // Just the difference from this number is checked, so pictures drawn before this test do not
    // matter.
    const int version = SWatermark::GetPictureVersion();
    SWatermark::SetText(u"abc 测试");
    EXPECT_EQ(SWatermark::GetPictureVersion(), version + 1);
    SWatermark::SetText(u"abc 测试");  // the same text: the picture is not drawn again
    EXPECT_EQ(SWatermark::GetPictureVersion(), version + 1);
    // Black at alpha 20 over white leaves 255 - 20 = 235, or 0xEB, which stays above the 0xD0
    // tested below.
    const std::vector<std::uint32_t> marked = shot();
    int changedLeft = 0, changedRight = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            if (marked[std::size_t(y) * 300 + x] != plain[std::size_t(y) * 300 + x]) ++(x < 150 ? changedLeft : changedRight);
    // 500 of the 30,000 pixels in each half is a loose lower bound that does not depend on exact
    // glyph shapes.
    EXPECT_GT(changedLeft, 500);  // both controls show it
    EXPECT_GT(changedRight, 500);
    // faint: alpha 20 of white or black over white stays light
    for (std::uint32_t p : marked) EXPECT_GE(p & 0xFF, 0xD0u);
    // Restores the plain picture to the pixel, draws no new one, so the version stays, and leaves
    // the shared text empty for whatever runs next.
    SWatermark::SetText(u"");
    EXPECT_EQ(shot(), plain);
    EXPECT_EQ(SWatermark::GetPictureVersion(), version + 1);
}

}  // namespace
}  // namespace SOUI
