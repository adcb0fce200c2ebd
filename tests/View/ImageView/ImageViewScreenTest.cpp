// The image viewer on the test's own X server, opened through its presenter on a 4000 x 3000 picture
// (left half red, right half blue): fitted into the work area, zoomed with three wheel steps and turned
// with the rotate button, both through XTEST, each compared with its reference picture; Escape closes
// it and the presenter goes with it.
#include <gtest/gtest.h>

#include <functional>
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
    // The window comes to show its reference picture, shot from its next paint on: a paint asked for now
    // draws every change made before it. (A fixed pause, four times longer in sanitized builds, would
    // outlast the zoom percentage's second.) With `shown`, only while that window shows.
    ::testing::AssertionResult Shows(const std::string& name, SWindow* shown = nullptr) {
        const int painted = view->GetPaintCount();
        view->InvalidateRect(MakeRect(0, 0, 1, 1));
        if (!LoopUntil([&] { return view->GetPaintCount() > painted; }))
            return ::testing::AssertionFailure() << "no paint before the shot of " << name;
        bool hidden = false;
        const ::testing::AssertionResult result = souitest::ComesToMatchReference(
            [&] {
                hidden = shown && !shown->IsVisible();
                return view->CaptureWindow();
            },
            "View/references/" + name,
            [&](const std::function<bool()>& done, int ms) { return LoopUntil([&] { return done() || hidden; }, ms); }, 10000);
        if (hidden) return ::testing::AssertionFailure() << name << ": shot once the window that shows on it had hidden";
        return result;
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
    EXPECT_TRUE(Shows("image_viewer_fitted"));

    MoveTo(view->FindChildByName(u"WndBk"));
    for (int i = 0; i < 3; ++i) Press(4);  // wheel up
    const double fitted = view->Zoom();
    ASSERT_TRUE(LoopUntil([&] { return view->FindChildByName(u"WndPercent")->IsVisible(); }));
    ASSERT_TRUE(LoopUntil([&] { return view->Zoom() > fitted * 1.7; }));
    // with the percentage, shown for a second after the last step
    EXPECT_TRUE(Shows("image_viewer_zoomed", view->FindChildByName(u"WndPercent")));

    MoveTo(view->FindChildByName(u"BtnRotate"));
    Press(1);
    ASSERT_TRUE(LoopUntil([&] { return view->ImageSize().cx == 3000; }));
    ASSERT_TRUE(LoopUntil([&] { return !view->FindChildByName(u"WndPercent")->IsVisible(); }));
    EXPECT_TRUE(Shows("image_viewer_rotated"));

    XTestFakeKeyEvent(input, XKeysymToKeycode(input, XK_Escape), True, CurrentTime);
    XTestFakeKeyEvent(input, XKeysymToKeycode(input, XK_Escape), False, CurrentTime);
    XFlush(input);
    EXPECT_TRUE(LoopUntil([&] { return ImagePresenter::Existing() == nullptr; }));
    view = nullptr;
}

}  // namespace
}  // namespace SOUI
