// The video windows on the test's own X server with a compositing manager (xcompmgr) and WebKit, each shown
// as its owner (the call or the conference window) would show it, with stand-in stream windows painted in
// solid colours: the video window in both modes and after a swap; the window chooser with the test's
// windows and their thumbnails, an XTEST click answering its owner; the drawing overlay over a test
// window, a stroke dragged on it and the window seen through it, and the laser cursor following the
// pointer outside it; the shared-screen viewer with and without its combine button, ignoring the
// desktop's close request. Every stream window is alive, unmapped and the root's child once its window
// went. Screenshots of the screen are compared with references.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "View/Video/DrawAreaDlg.h"
#include "View/Video/OwnerMessages.h"
#include "View/Video/RemoteVideoDlg.h"
#include "View/Video/ScreenVideoDlg.h"
#include "View/Video/TaskbarListDlg.h"
#include "View/Video/VideoCursorDlg.h"
#include "platform/soui/testing/LoopUntil.h"
#include "base/StringHelper.h"
#include "platform/win32/WindowImpl.h"
#include "platform/win32/desktop/Desktop.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/server/ChildProcess.h"
#include "tests/support/TempDir.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/platform/soui/XtestInput.h"
#include "tests/support/Compositor.h"
#include "tests/support/StandInWindows.h"

namespace SOUI {
namespace {

namespace fs = std::filesystem;

// The owner of the windows under test: what they posted to it.
class TestOwner : public win32::WindowImpl {
public:
    std::vector<std::pair<int, HWND>> answers;
    std::vector<UINT> requests;
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT& result) override {
        result = 0;
        if (msg == kMsgChooserAnswer) {
            if (auto answer = TakeRecord<ChooserAnswer>(lParam)) answers.emplace_back(answer->chosen, answer->window);
            return true;
        }
        if (msg == kMsgStopSharing || msg == kMsgCombineShare || msg == kMsgCloseViewer) {
            requests.push_back(msg);
            return true;
        }
        return false;
    }
};

class VideoWindowsScreenTest : public MainViewFixture {
protected:
    static void SetUpTestSuite() {
        souitest::Screen& screen = souitest::Screen::Get();
        if (!screen.Ok()) return;
        // the compositing manager, for the program's life: translucent windows show what lies under them
        compositor = new kxtest::Compositor;
        compositor->Start(screen.Name());
    }
    static void TearDownTestSuite() {
        delete compositor;
        compositor = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        StartUi(system.get(), "EN");
        RegisterView<IRemoteVideoView, RemoteVideoDlg>();
        // the chooser's pictures where its page may read them: below an account's folder
        const CString shares = GetAppPaths().accountsFolder + u"tester/ScreenShare/";
        fs::create_directories(U(shares));
        GetUserFolders().screenShareFolder = shares;
        ASSERT_TRUE(input.Ok() && x.Ok());
        ASSERT_TRUE(owner.Create(nullptr, u"owner", WS_POPUP));
    }
    void TearDown() override {
        owner.DestroyWindow();
        MainViewFixture::TearDown();
        system.reset();
    }

    // What the screen shows in `rc` (the composited picture: popups, translucent windows, everything).
    IBitmap* ScreenShot(const RECT& rc) {
        XSync(x.Get(), False);
        XImage* image = XGetImage(x.Get(), x.Root(), rc.left, rc.top, static_cast<unsigned>(RectWidth(rc)),
                                  static_cast<unsigned>(RectHeight(rc)), AllPlanes, ZPixmap);
        if (!image) return nullptr;
        auto* shot = new SBitmap(RectWidth(rc), RectHeight(rc));
        for (int y = 0; y < RectHeight(rc); ++y)
            for (int i = 0; i < RectWidth(rc); ++i)
                shot->Pixels()[y * RectWidth(rc) + i] = 0xFF000000u | static_cast<std::uint32_t>(XGetPixel(image, i, y) & 0xFFFFFF);
        XDestroyImage(image);
        return shot;
    }
    // The pointer away from every window (no hover, no tool tip in the shots).
    void Park() { input.MoveTo(1270, 1015); }
    // The screen in `rc` comes to match the reference once it has settled: the same in two shots taken
    // 300 ms apart (the windows, their popups and the compositor have all drawn).
    ::testing::AssertionResult ScreenShows(const RECT& rc, const std::string& reference) {
        SAutoRefPtr<IBitmap> last;
        auto taken = std::chrono::steady_clock::now();
        bool same = false;
        const bool settled = LoopUntil([&] {
            if (same || std::chrono::steady_clock::now() - taken < std::chrono::milliseconds(300)) return same;
            taken = std::chrono::steady_clock::now();
            SAutoRefPtr<IBitmap> shot;
            shot.Attach(ScreenShot(rc));
            same = shot && last && std::equal(shot->Pixels(), shot->Pixels() + RectWidth(rc) * RectHeight(rc), last->Pixels());
            last = shot;
            return same;
        }, 20000);
        if (!settled) return ::testing::AssertionFailure() << reference << ": the screen did not settle";
        return souitest::ComesToMatchReference([&] { return ScreenShot(rc); }, "View/references/" + reference,
                                               [](const std::function<bool()>& done, int ms) { return LoopUntil(done, ms); }, 20000);
    }
    // A page's answer to `script`, which calls kx.post('Probe', ...) once; its arguments.
    std::vector<SStringW> Ask(SCefWebView* view, const SStringW& script) {
        std::vector<SStringW> answer;
        bool got = false;
        const int cookie = view->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [&](EventArgs* e) {
            auto* note = static_cast<EventWebViewNotify*>(e);
            if (note->name != u"Probe") return false;
            answer = note->args;
            got = true;
            return true;
        });
        for (int i = 0; i < 30 && !got; ++i) {
            view->ExecuteJavaScript(u"if (window.kx) {" + script + u"}");
            LoopUntil([&] { return got; }, 1000);
        }
        view->UnsubscribeEvent(cookie);
        return answer;
    }
    // The page has drawn what it holds (pictures too) and its frame reached the window.
    bool PageDrawn(SCefWebView* view) {
        return !Ask(view, souitest::PageDrawnScript(u"kx.post('Probe')")).empty();
    }
    // Where an element of the page is, in screen pixels: its centre.
    POINT ElementCentre(SHostWnd& host, SCefWebView* view, const SStringW& selector) {
        std::vector<SStringW> a = Ask(view, u"var r = document.querySelector('" + selector +
                                                u"').getBoundingClientRect(); kx.post('Probe', Math.round(r.left + r.width / 2), "
                                                u"Math.round(r.top + r.height / 2))");
        if (a.size() < 2) return POINT{-1, -1};
        const RECT page = view->GetWindowRect(), at = host.GetWindowRect();
        return POINT{at.left + page.left + static_cast<int>(StringHelper::CStringToInt64(a[0])),
                     at.top + page.top + static_cast<int>(StringHelper::CStringToInt64(a[1]))};
    }
    // A stream window as the SIP layer makes it: top-level, unmapped, one colour.
    Window Stream(unsigned long rgb) { return x.Create(0, 0, 320, 240, rgb); }
    void ExpectGivenBack(const std::vector<Window>& streams) {
        x.Sync();
        for (Window w : streams) {
            EXPECT_TRUE(x.Exists(w)) << w;
            EXPECT_TRUE(x.ChildOfRoot(w)) << w;
            EXPECT_FALSE(x.Mapped(w)) << w;
        }
    }

    static inline kxtest::Compositor* compositor = nullptr;
    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    souitest::XtestInput input{souitest::Screen::Get().Name()};
    kxtest::StandInWindows x;
    TestOwner owner;
};

TEST_F(VideoWindowsScreenTest, TheVideoWindowInBothModesAndAfterASwapGivesItsStreamsBack) {
    const std::vector<Window> streams{Stream(0xD92D20), Stream(0x12B76A), Stream(0x2D7FF9), Stream(0xF79009)};
    IRemoteVideoView* view = NewView<IRemoteVideoView>();
    auto* dlg = dynamic_cast<RemoteVideoDlg*>(view);
    view->CreateView(2, 100);
    view->ShowMemberVideo(1, 1, win32::ForeignWindow(streams[0]), 0, u"Alice");
    view->ShowMemberVideo(2, 1, win32::ForeignWindow(streams[1]), 0, u"Bob");
    view->ShowShareVideo(3, 1, win32::ForeignWindow(streams[2]), u"Carol", IRemoteVideoView::kSharedScreen);
    view->ShowLocalVideo(1, win32::ForeignWindow(streams[3]), u"Me");
    view->ShowBeside(MakeRect(20, 20, 300, 600));  // to its right: (300, 26)
    ASSERT_EQ(dlg->Keys(), (std::vector<int>{1, 3, -1, 2}));
    const std::vector<Window> adopted = x.Children(static_cast<Window>(dlg->GetNative()->DesktopId()));
    for (Window w : streams) {
        EXPECT_TRUE(x.Mapped(w)) << w;
        EXPECT_NE(std::find(adopted.begin(), adopted.end(), w), adopted.end()) << w;
    }
    const RECT normal = MakeRect(300, 26, 300 + 779, 26 + 475);
    Park();
    EXPECT_TRUE(ScreenShows(normal, "video_window_normal"));

    // the second small video made big by a double-click on it
    input.MoveTo(300 + 700, 26 + 150);
    input.Button(1, true);
    input.Button(1, false);
    input.Button(1, true);
    input.Button(1, false);
    ASSERT_TRUE(LoopUntil([&] { return dlg->Keys().front() == -1; }, 10000));
    Park();
    EXPECT_TRUE(ScreenShows(normal, "video_window_swapped"));

    // the top-most column at the window's right edge
    const RECT caption = dlg->FindChildByName(u"BtnTopMost")->GetWindowRect();
    input.Click(300 + (caption.left + caption.right) / 2, 26 + (caption.top + caption.bottom) / 2);
    ASSERT_TRUE(LoopUntil([&] { return dlg->IsTopMostMode(); }, 10000));
    Park();
    EXPECT_TRUE(ScreenShows(MakeRect(1079 - 150, 26, 1079, 26 + 386), "video_window_topmost"));

    view->CloseView();
    ExpectGivenBack(streams);
}

TEST_F(VideoWindowsScreenTest, TheChooserShowsTheWindowsAndAClickAnswersItsOwner) {
    const long self = static_cast<long>(::getpid());
    const Window notes = x.Ordinary(40, 500, 300, 200, 0x12B76A, "Notes", self);
    x.Map(notes);
    const Window sheet = x.Ordinary(380, 520, 260, 180, 0x2D7FF9, "Sheet", self);
    std::vector<long> icon{16, 16};
    icon.insert(icon.end(), 16 * 16, static_cast<long>(0xFFF79009));
    x.Cardinals(sheet, "_NET_WM_ICON", icon);
    x.Map(sheet);

    TaskbarListDlg chooser(owner.GetHwnd(), 100, 0);
    ASSERT_NE(chooser.WebView(), nullptr);
    ASSERT_TRUE(LoopUntil([&] { return chooser.Items().size() == 3; }, 30000));
    // the windows' own pictures
    for (std::size_t i : {1, 2}) {
        const std::string bytes = TempDir::Read(U(chooser.Items()[i].thumbnailPath));
        SAutoRefPtr<IBitmap> picture;
        picture.Attach(DecodeBitmap(bytes.data(), bytes.size()));
        ASSERT_NE(picture, nullptr);
        EXPECT_TRUE(souitest::HoldsColour(picture, MakeRect(10, 10, 11, 11), i == 1 ? 0x2D7FF9 : 0x12B76A)) << std::hex << picture->Pixels()[10 * picture->Width() + 10];
    }
    ASSERT_TRUE(PageDrawn(chooser.WebView()));
    const RECT at = chooser.GetWindowRect();
    EXPECT_TRUE(ScreenShows(at, "window_chooser"));

    const POINT card = ElementCentre(chooser, chooser.WebView(), u".class_item[order=\"2\"]");
    input.Click(card.x, card.y);
    ASSERT_TRUE(LoopUntil([&] { return !owner.answers.empty(); }, 10000));
    EXPECT_EQ(owner.answers.front(), std::make_pair(1, win32::ForeignWindow(notes)));
}

TEST_F(VideoWindowsScreenTest, TheOverlayShowsTheWindowThroughItsStrokeAndItsLaserFollowsThePointer) {
    const Window target = x.Ordinary(200, 160, 520, 360, 0xFFFFFF, "Shared", 1);
    const Window band = x.Create(0, 120, 520, 60, 0x2D7FF9);  // something to see through the overlay
    XReparentWindow(x.Get(), band, target, 0, 120);
    XMapWindow(x.Get(), band);
    x.Map(target);
    DrawAreaDlg overlay(DrawAreaDlg::kModeWindow, 100, 0, win32::ForeignWindow(target), owner.GetHwnd(), 0, 0, 0, 0);
    ASSERT_TRUE(LoopUntil([&] { return overlay.IsWindowVisible(); }, 10000));
    EXPECT_EQ(RectWidth(overlay.GetWindowRect()), 540);
    ASSERT_TRUE(overlay.WebView() && PageDrawn(overlay.WebView()));

    // a stroke across the band
    input.MoveTo(260, 260);
    input.Button(1, true);
    for (int i = 1; i <= 10; ++i) input.MoveTo(260 + 30 * i, 260 + 10 * i);
    input.Button(1, false);
    const RECT shown = MakeRect(180, 140, 740, 540);
    EXPECT_TRUE(ScreenShows(shown, "drawing_overlay"));

    // the laser: its cursor follows the pointer outside the overlay, pressed while the button is down
    const POINT laser = ElementCentre(overlay, overlay.WebView(), u"#laser");
    input.Click(laser.x, laser.y);
    ASSERT_TRUE(LoopUntil([&] { return overlay.Cursor() != nullptr; }, 10000));
    input.MoveTo(1000, 800);
    auto centredAt = [&](int cx, int cy) {
        const RECT c = overlay.Cursor()->GetWindowRect();
        return (c.left + c.right) / 2 == cx && (c.top + c.bottom) / 2 == cy;
    };
    ASSERT_TRUE(LoopUntil([&] { return centredAt(1000, 800); }, 10000));
    input.Button(1, true);
    ASSERT_TRUE(LoopUntil([&] { return overlay.Cursor()->IsPressed(); }, 10000));
    input.Button(1, false);
    ASSERT_TRUE(LoopUntil([&] { return !overlay.Cursor()->IsPressed(); }, 10000));
    EXPECT_TRUE(ScreenShows(MakeRect(980, 780, 1020, 820), "laser_cursor"));
}

TEST_F(VideoWindowsScreenTest, TheViewerShowsCombineOnlyWhenCombinableAndIgnoresTheDesktopsClose) {
    const Window stream = Stream(0x7A5AF8);
    win32::NoteWindowRect(owner.GetHwnd(), MakeRect(40, 40, 300, 500));  // where the owner stands
    auto viewer = std::make_unique<ScreenVideoDlg>(0, 1, u"Carol", win32::ForeignWindow(stream), owner.GetHwnd());
    ASSERT_TRUE(viewer->IsWindowVisible());
    EXPECT_TRUE(viewer->FindChildByName(u"BtnScreenCombine")->IsVisible());
    EXPECT_TRUE(x.Mapped(stream));
    const RECT at = viewer->GetWindowRect();
    EXPECT_EQ(at.left, 306);
    EXPECT_TRUE(ScreenShows(at, "screen_viewer"));

    // the desktop's close request (Alt+F4 under a window manager): nothing
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<Window>(viewer->GetNative()->DesktopId());
    e.xclient.message_type = x.Intern("WM_PROTOCOLS");
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(x.Intern("WM_DELETE_WINDOW"));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.Get(), e.xclient.window, False, NoEventMask, &e);
    x.Sync();
    ASSERT_TRUE(LoopUntil([&] { return viewer->IgnoredCloseRequests() == 1; }, 10000));
    EXPECT_TRUE(viewer->IsWindowVisible());

    // its buttons ask the owner
    const RECT combine = viewer->FindChildByName(u"BtnScreenCombine")->GetWindowRect();
    input.Click(at.left + (combine.left + combine.right) / 2, at.top + (combine.top + combine.bottom) / 2);
    ASSERT_TRUE(LoopUntil([&] { return !owner.requests.empty(); }, 10000));
    EXPECT_EQ(owner.requests.front(), kMsgCombineShare);

    viewer.reset();  // the owner closes it
    ExpectGivenBack({stream});
    // a call's viewer has no combine button
    ScreenVideoDlg call(0, 0, u"Dave", win32::ForeignWindow(stream), owner.GetHwnd());
    EXPECT_FALSE(call.FindChildByName(u"BtnScreenCombine")->IsVisible());
}

}  // namespace
}  // namespace SOUI
