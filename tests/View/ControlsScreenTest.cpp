// The program's controls on screen: the gallery of every control compared with its references at 100 %
// and 150 %, and the tab view's pages and the split bar dragged with the pointer through XTEST.
#include <gtest/gtest.h>

#include <memory>

#include "View/ExtendedControls/SAntialiasSkin.h"
#include "View/ExtendedControls/SImageView.h"
#include "View/ExtendedControls/SSplitBar.h"
#include "View/ExtendedControls/STabView.h"
#include "View/ExtendedControls/SWatermark.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Clock.h"
#include "tests/View/ViewTestSupport.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/Text.h"

// Last: Xlib's macros would clash with the headers above.
#include "tests/platform/soui/XtestInput.h"

namespace SOUI {
namespace {

constexpr int kLeft = 40, kTop = 30;

class ControlsScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        SetWindowSystemForTesting(system.get());
        app = viewtest::MakeApp();
        input = std::make_unique<souitest::XtestInput>(screen.Name());
        ASSERT_TRUE(input->Ok());
        MoveTo(1, 1);
    }
    void TearDown() override {
        SWatermark::SetText(u"");
        app.reset();
        SetWindowSystemForTesting(nullptr);
        system.reset();
        input.reset();
    }

    // The gallery at `scale`, its pictures set, on the screen.
    std::unique_ptr<SHostWnd> Gallery(int scale) {
        auto host = std::make_unique<SHostWnd>(u"LAYOUT:controls");
        host->SetScale(scale);
        EXPECT_NE(host->Create(nullptr, kLeft, kTop), nullptr);
        Picture(*host, u"avatar", "res/theme/sky.png", [](SAntialiasSkin& s) { s.SetCircular(true); });
        Picture(*host, u"photo", "res/theme/dusk.png", [](SAntialiasSkin& s) { s.SetCorners(16, 16, 16, 16); });
        SWatermark::SetText(u"Kestrix 水印 alice 2024-05-01");
        host->FindChildByName2<STabView>(u"tabs")->SetCurSel(1);
        host->ShowWindow(SW_SHOW);
        EXPECT_TRUE(LoopUntil([&] { return host->IsWindowVisible() && host->GetPaintCount() > 0; }));
        return host;
    }
    template <class Shape>
    void Picture(SHostWnd& host, const char16_t* name, const char* file, Shape shape) {
        auto* view = host.FindChildByName2<SImageView>(name);
        auto* skin = new SAntialiasSkin;
        skin->SetMaxSize(RectWidth(view->GetWindowRect()), RectHeight(view->GetWindowRect()));
        shape(*skin);
        EXPECT_TRUE(skin->LoadFromFile(W(std::string(KX_SOURCE_DIR) + "/" + file)));
        view->SetSkin(skin);
        skin->Release();
    }
    void Settle(SHostWnd& host) {
        input->Sync();
        int before = host.GetPaintCount();
        host.InvalidateRect(MakeRect(0, 0, 1, 1));
        LoopUntil([&] { return host.GetPaintCount() > before; }, 5000);
    }
    POINT OnScreen(SHostWnd& host, SWindow* w) {
        RECT win = host.GetWindowRect(), rc = w->GetWindowRect();
        return POINT{win.left + (rc.left + rc.right) / 2, win.top + (rc.top + rc.bottom) / 2};
    }
    void MoveTo(int x, int y) { input->MoveTo(x, y); }
    void Button(bool down) { input->Button(1, down); }
    // Moves the pointer in `steps` steps, each once the UI has seen the last and 35 ms have passed (the
    // split bar takes one step per 30 ms).
    void Glide(SHostWnd& host, POINT from, POINT to, int steps) {
        for (int i = 1; i <= steps; ++i) {
            const std::uint64_t start = GetTickCount64();
            MoveTo(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
            Settle(host);
            LoopUntil([&] { return GetTickCount64() - start >= 35; }, 2000);
        }
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    std::unique_ptr<SApplication> app;
    std::unique_ptr<souitest::XtestInput> input;
};

TEST_F(ControlsScreenTest, TheGalleryOfTheProgramsControlsMatchesItsReferencesAt100And150Percent) {
    for (int scale : {100, 150}) {
        SCOPED_TRACE(scale);
        auto host = Gallery(scale);
        MoveTo(1, 1);
        Settle(*host);
        SAutoRefPtr<IBitmap> shot;
        shot.Attach(host->CaptureWindow());
        ASSERT_NE(shot.get(), nullptr);
        EXPECT_EQ(shot->Width(), 560 * scale / 100);
        EXPECT_EQ(shot->Height(), 360 * scale / 100);
        EXPECT_TRUE(souitest::MatchesReference(shot, "View/references/controls-" + std::to_string(scale)));
    }
}

TEST_F(ControlsScreenTest, ThePointerReordersTabPagesAndMovesTheSplitBar) {
    auto host = Gallery(100);
    auto* tabs = host->FindChildByName2<STabView>(u"tabs");
    STabViewPage* alice = tabs->GetPage(0);
    // alice's page dragged down past bob's: the two change places
    POINT from = OnScreen(*host, alice);
    MoveTo(from.x, from.y);
    Settle(*host);
    Button(true);
    Glide(*host, from, POINT{from.x, from.y + tabs->GetPageHeight() + 10}, 4);
    Button(false);
    EXPECT_TRUE(LoopUntil([&] { return tabs->GetPageIndex(alice) == 1 && !alice->IsDragging(); }));
    EXPECT_EQ(tabs->GetPage(0)->GetName(), CString(u"bob"));
    // and glides into its slot
    EXPECT_TRUE(LoopUntil([&] { return RectsEqual(alice->GetWindowRect(), tabs->SlotRect(1)); }));

    // the split bar dragged 40 pixels to the right
    auto* split = host->FindChildByName2<SSplitBar>(u"split");
    EXPECT_EQ(split->GetSplitPos(), 170);
    from = OnScreen(*host, split);
    MoveTo(from.x, from.y);
    Settle(*host);
    Button(true);
    Glide(*host, from, POINT{from.x + 40, from.y}, 4);
    Button(false);
    EXPECT_TRUE(LoopUntil([&] { return split->GetSplitPos() == 210; }));
    Settle(*host);
    EXPECT_EQ(tabs->GetWindowRect().right, split->GetWindowRect().left);  // the tab view follows
}

}  // namespace
}  // namespace SOUI
