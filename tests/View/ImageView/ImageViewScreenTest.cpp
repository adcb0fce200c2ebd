// The image viewer on the test's own X server, opened through its presenter on a 4000 x 3000 picture
// (left half red, right half blue): fitted into the work area, zoomed with three wheel steps and turned
// with the rotate button, both through XTEST, each compared with its reference picture; Escape closes
// it and the presenter goes with it.
#include <gtest/gtest.h>

#include <string>

#include "Module/Service/ViewRegistry.h"
#include "Presenter/Image/ImagePresenter.h"
#include "View/ImageView/ImageView.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/LargePicture.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace SOUI {
namespace {

class ImageViewScreenTest : public MainViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        StartUi(system.get(), "EN");
        RegisterView<IImageView, ImageView>();
        input = XOpenDisplay(screen.Name().c_str());
        ASSERT_NE(input, nullptr);
    }
    void TearDown() override {
        ImagePresenter::DestroyInstance();
        MainViewFixture::TearDown();
        system.reset();
        if (input) XCloseDisplay(input);
    }
    void MoveTo(SWindow* w) {
        const RECT win = view->GetWindowRect(), rc = w->GetWindowRect();
        XTestFakeMotionEvent(input, 0, win.left + (rc.left + rc.right) / 2, win.top + (rc.top + rc.bottom) / 2, CurrentTime);
        XFlush(input);
    }
    void Press(unsigned button) {
        XTestFakeButtonEvent(input, button, True, CurrentTime);
        XTestFakeButtonEvent(input, button, False, CurrentTime);
        XFlush(input);
    }
    // The window as drawn once nothing changed for a moment.
    ::testing::AssertionResult Matches(const std::string& name) {
        LoopUntil([] { return false; }, 300);
        SAutoRefPtr<IBitmap> shot;
        shot.Attach(view->CaptureWindow());
        return souitest::MatchesReference(shot, "View/references/" + name);
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    Display* input = nullptr;
    ImageView* view = nullptr;
};

TEST_F(ImageViewScreenTest, APictureFittedZoomedAndRotated) {
    const std::string path = env.dir / "large.jpg";
    ASSERT_TRUE(kxtest::MakeLargePicture(path, 4000, 3000, kxtest::LargeKind::Jpeg));
    ImagePresenter::GetInstance()->OpenImageFile(W(path));
    // the window the presenter made
    ASSERT_TRUE(LoopUntil([&] { return ImageView::LastForTesting() && ImageView::LastForTesting()->GetPaintCount() > 0; }));
    view = ImageView::LastForTesting();
    const RECT work = WindowSystem().GetWorkArea();
    const RECT win = view->GetWindowRect();
    EXPECT_EQ(RectWidth(win), RectWidth(work) - 110);  // the picture is larger: the work area less its margins
    EXPECT_LT(view->Zoom(), 0.33);
    EXPECT_TRUE(Matches("image_viewer_fitted"));

    MoveTo(view->FindChildByName(u"WndBk"));
    for (int i = 0; i < 3; ++i) Press(4);  // wheel up
    const double fitted = view->Zoom();
    ASSERT_TRUE(LoopUntil([&] { return view->FindChildByName(u"WndPercent")->IsVisible(); }));
    ASSERT_TRUE(LoopUntil([&] { return view->Zoom() > fitted * 1.7; }));
    EXPECT_TRUE(Matches("image_viewer_zoomed"));

    MoveTo(view->FindChildByName(u"BtnRotate"));
    Press(1);
    ASSERT_TRUE(LoopUntil([&] { return view->ImageSize().cx == 3000; }));
    ASSERT_TRUE(LoopUntil([&] { return !view->FindChildByName(u"WndPercent")->IsVisible(); }));
    EXPECT_TRUE(Matches("image_viewer_rotated"));

    XTestFakeKeyEvent(input, XKeysymToKeycode(input, XK_Escape), True, CurrentTime);
    XTestFakeKeyEvent(input, XKeysymToKeycode(input, XK_Escape), False, CurrentTime);
    XFlush(input);
    EXPECT_TRUE(LoopUntil([&] { return ImagePresenter::Existing() == nullptr; }));
    view = nullptr;
}

}  // namespace
}  // namespace SOUI
