// The image viewer window headless, made through the view registry: the wheel's zoom steps with their
// bounds and snap, fitting without enlarging, a dragged picture never leaving a gap, the thumbnail
// blocking zoom and paging, rotation, the save filter, and the close event after the fade.
#include "View/ImageView/ImageView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "Presenter/Image/ImagePresenter.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/soui/testing/RecordingFileDialogs.h"
#include "platform/win32/Window.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/support/LargePicture.h"
#include "tests/support/PictureFixture.h"

namespace SOUI {
namespace {

class ImageViewTest : public MainViewFixture {
protected:
    void SetUp() override {
        StartUi(nullptr, "EN");
        RegisterView<IImageView, ImageView>();
        view = dynamic_cast<ImageView*>(NewView<IImageView>());
        ASSERT_NE(view, nullptr);
        view->Event.Connect(this, &ImageViewTest::OnImageEvent);
        view->CreateView(0, 100);
    }
    void TearDown() override {
        if (view) view->CloseView();  // the window deletes itself
        MainViewFixture::TearDown();
    }
    void OnImageEvent(int code, int argument) { seen.push_back({code, argument}); }
    std::string Picture(const char* name, int w, int h) {
        const std::string path = env.dir / name;
        kxtest::MakePicture(path, w, h);
        return path;
    }
    void Wheel(int delta) { view->OnNativeMouse(WM_MOUSEWHEEL, 0, POINT{300, 200}, delta); }
    // No gap at an edge of the view along an axis where the picture is larger, centred where smaller.
    void ExpectNoGap() {
        const RECT r = view->ImageRect();
        // the picture is drawn where the view says it is
        const RECT drawn = view->FindChildByName(u"ImgHolder")->GetWindowRect();
        const RECT bk = view->FindChildByName(u"WndBk")->GetWindowRect();
        EXPECT_EQ(drawn.left - bk.left, r.left);
        EXPECT_EQ(drawn.top - bk.top, r.top);
        EXPECT_EQ(RectWidth(drawn), RectWidth(r));
        const SIZE v = view->ViewSize();
        if (RectWidth(r) >= v.cx) {
            EXPECT_LE(r.left, 0);
            EXPECT_GE(r.right, v.cx);
        } else {
            EXPECT_EQ(r.left, (v.cx - RectWidth(r)) / 2);
        }
        if (RectHeight(r) >= v.cy) {
            EXPECT_LE(r.top, 0);
            EXPECT_GE(r.bottom, v.cy);
        }
    }

    ImageView* view = nullptr;
    std::vector<std::pair<int, int>> seen;
};

TEST(ImageViewZoom, WheelStepsBy1Point2WithinTheBoundsAndSnapsNearOne) {
    struct Case {
        double from;
        int delta;
        double to;
    } cases[] = {
        {1.0, 120, 1.2f * 1.0},
        {1.2f * 1.0, -120, 1.0},  // back exactly
        {0.8, 120, 1.0},          // 0.96 snaps
        {1.3, -120, 1.0},         // 1.083 snaps
        {0.5, 120, 0.5 * 1.2f},
        {14.0, 120, 16.0},        // ceiling
        {16.0, 120, 16.0},
        {0.07, -120, 0.05f},      // 0.058 drops to the floor
        {0.05f, -120, 0.05f},
        {0.05f, 120, static_cast<double>(0.05f) * static_cast<double>(1.2f)},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(ImageView::NextZoom(c.from, c.delta), c.to) << c.from << " " << c.delta;
}

TEST_F(ImageViewTest, ASmallPictureShowsAtFullSizeCentredALargeOneFittedNeverEnlarged) {
    view->InitCurImage(W(Picture("small.png", 300, 200)), true);
    const SIZE v = view->ViewSize();
    EXPECT_EQ(view->Zoom(), 1.0);
    EXPECT_EQ(view->ImageRect().left, (v.cx - 300) / 2);
    EXPECT_EQ(view->ImageRect().top, (v.cy - 200) / 2);
    EXPECT_EQ(RectWidth(view->ImageRect()), 300);

    // larger than the work area (1920 x 1080 headless): the window takes the work area less its margins
    view->UpdateCurImage(W(Picture("large.jpg", 4000, 3000)), true);
    EXPECT_LT(view->Zoom(), 1.0);
    const SIZE fitted = view->ViewSize();
    EXPECT_LE(RectWidth(view->ImageRect()), fitted.cx);
    EXPECT_LE(RectHeight(view->ImageRect()), fitted.cy);
    EXPECT_EQ(RectHeight(view->ImageRect()), fitted.cy);  // 4:3 into a wider view: the height limits
    ExpectNoGap();

    // zoomed in, dragged far to the right: the picture's left edge stays at the view's
    for (int i = 0; i < 6; ++i) Wheel(120);
    EXPECT_GT(RectWidth(view->ImageRect()), fitted.cx);
    const double zoomed = view->Zoom();
    const POINT centre{fitted.cx / 2 + 5, fitted.cy / 2 + 5};
    view->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, centre, 0);
    view->OnNativeMouse(WM_MOUSEMOVE, MK_LBUTTON, POINT{centre.x + 5000, centre.y + 5000}, 0);
    view->OnNativeMouse(WM_LBUTTONUP, 0, POINT{centre.x + 5000, centre.y + 5000}, 0);
    EXPECT_EQ(view->ImageRect().left, 0);
    EXPECT_EQ(view->ImageRect().top, 0);
    ExpectNoGap();
    // a resize keeps a wheel zoom
    const RECT wr = view->GetWindowRect();
    view->MoveWindow(wr.left, wr.top, RectWidth(wr) - 100, RectHeight(wr) - 100);
    EXPECT_EQ(view->Zoom(), zoomed);
    ExpectNoGap();

    // rotation fits again, the sides turned
    view->Rotate();
    EXPECT_EQ(view->ImageSize().cx, 3000);
    EXPECT_EQ(view->ImageSize().cy, 4000);
    EXPECT_LT(view->Zoom(), zoomed);
    ExpectNoGap();
}

TEST_F(ImageViewTest, AThumbnailBlocksTheWheelAndPaging) {
    const CString thumb = W(Picture("thumb.png", 120, 90));
    view->InitCurImage(thumb, false);
    view->SetUpButtonState(true);
    view->SetDownButtonState(true);
    EXPECT_TRUE(view->ShowingThumbnail());
    EXPECT_TRUE(view->FindChildByName(u"WndLoading")->IsVisible());
    Wheel(120);
    view->Previous();
    view->Next();
    EXPECT_EQ(view->Zoom(), 1.0);
    EXPECT_TRUE(seen.empty());
    // the full picture: both work
    view->UpdateCurImage(thumb, true);
    EXPECT_FALSE(view->FindChildByName(u"WndLoading")->IsVisible());
    Wheel(120);
    EXPECT_DOUBLE_EQ(view->Zoom(), 1.2f);
    view->Next();
    view->Previous();
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{IImageView::kNext, 0}, {IImageView::kPrevious, 0}}));
    // a layout's tip is its key's text in the window's language, as a disabled button's set by the view
    EXPECT_EQ(view->FindChildByName(u"BtnRawSize")->GetToolTipText(), SStringW(u"Original size"));
    // one set later is shown as it is, even when it spells a key (a peer's file name)
    view->FindChildByName(u"BtnRawSize")->SetAttribute(u"tip", u"rawSize");
    EXPECT_EQ(view->FindChildByName(u"BtnRawSize")->GetToolTipText(), SStringW(u"rawSize"));
    // a disabled button's tip says why; the arrow key does nothing then
    view->SetDownButtonState(false);
    EXPECT_EQ(view->FindChildByName(u"BtnNextImage")->GetToolTipText(), SStringW(u"No more image"));
    seen.clear();
    view->OnNativeKey(WM_KEYDOWN, VK_RIGHT, 0);
    view->OnNativeKey(WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{IImageView::kPrevious, 0}}));
}

TEST_F(ImageViewTest, SaveOffersTheFilterOfItsExactExtensionAndCopiesTheFileAsStored) {
    RecordingFileDialogs dialogs;
    const std::string upper = Picture("photo.JPG", 40, 30), lower = Picture("photo2.png", 40, 30);
    view->InitCurImage(W(upper), true);
    view->Rotate();  // not saved
    dialogs.Choose(W(env.dir / "saved.bmp"));
    view->SaveAs();
    view->UpdateCurImage(W(lower), true);
    dialogs.Cancel();
    view->SaveAs();
    ASSERT_EQ(dialogs.Requests().size(), 2u);
    EXPECT_EQ(dialogs.Requests()[0].filters[0].patterns, std::vector<SStringW>{u"*.bmp"});  // case-sensitive
    EXPECT_EQ(dialogs.Requests()[0].fileName, SStringW(u"photo.JPG"));
    EXPECT_EQ(dialogs.Requests()[1].filters[0].patterns, std::vector<SStringW>{u"*.png"});
    EXPECT_EQ(TempDir::Read(env.dir / "saved.bmp"), TempDir::Read(upper));
}

TEST_F(ImageViewTest, ClosingFadesThenReportsWhetherItWasMaximised) {
    view->InitCurImage(W(Picture("p.png", 50, 50)), true);
    view->Maximize();
    EXPECT_TRUE(view->IsMaximizedView());
    EXPECT_TRUE(view->FindChildByName(u"BtnRestoreWindow")->IsVisible());
    // a press on the background moved before its release is no click: still full screen
    view->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, POINT{20, 300}, 0);
    view->OnNativeMouse(WM_LBUTTONUP, 0, POINT{40, 300}, 0);
    EXPECT_TRUE(view->IsMaximizedView());
    // a short click there leaves full screen; maximised again
    view->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, POINT{20, 300}, 0);
    view->OnNativeMouse(WM_LBUTTONUP, 0, POINT{20, 300}, 0);
    EXPECT_FALSE(view->IsMaximizedView());
    view->Maximize();
    view->OnNativeKey(WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_TRUE(LoopUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{IImageView::kClosed, 1}}));
    EXPECT_FALSE(view->IsWindowVisible());
}

TEST(ImageViewTooLarge, AboveTheSizeLimitOr64000000PixelsOrUnreadable) {
    TempDir dir;
    const std::string wide = dir / "wide.png", ok = dir / "ok.jpg", big = dir / "big.jpg", broken = dir / "broken.png";
    ASSERT_TRUE(kxtest::MakeLargePicture(wide, 8001, 8000, kxtest::LargeKind::Png));  // 64008000 pixels
    kxtest::MakePicture(ok, 8000, 10);
    kxtest::MakePicture(big, 64, 48, 11u << 20);
    TempDir::Write(broken, "not a picture");
    EXPECT_TRUE(ImagePresenter::IsImageTooLarge(W(wide)));
    EXPECT_FALSE(ImagePresenter::IsImageTooLarge(W(ok)));
    EXPECT_TRUE(ImagePresenter::IsImageTooLarge(W(big)));
    EXPECT_TRUE(ImagePresenter::IsImageTooLarge(W(broken)));
    EXPECT_FALSE(ImagePresenter::IsImageTooLarge(W(dir / "missing.png")));
}

}  // namespace
}  // namespace SOUI
