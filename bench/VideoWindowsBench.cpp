// The video windows' figures on an Xvfb of the run's own, with stand-in X windows for the stream windows and
// for other programs' windows:
// - VideoWindowResize: the video window with six adopted stream windows resized by the window system (its
//   size message) to all six placed at their new rectangles as the X server has them, against a bare GTK
//   window that adopted six windows of the same size and places them on its configure event at the same
//   rectangles;
// - ChooserPageLoaded: the window chooser's "OnPageLoaded" with 20 windows open to the page showing the
//   list drawn with its pictures, against ImageMagick's `import -window` taking the same 20 windows;
// - LaserPointerMove: an XTEST pointer move to the laser cursor moved there (as the X server has it), against
//   a bare XInput 2 client moving a plain window to the pointer on the same raw event (goal < 16 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/Video/DrawAreaDlg.h"
#include "View/Video/RemoteVideoDlg.h"
#include "View/Video/TaskbarListDlg.h"
#include "View/Video/VideoCursorDlg.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiLoop.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/testing/BareAdoptingWindow.h"
#include "tests/server/ChildProcess.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/AppEnvironment.h"
#include "platform/win32/desktop/Desktop.h"

// (named before Xlib comes with its macro "None")
constexpr AppEnvironment::Threads kNoThreads = AppEnvironment::Threads::None;

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include "tests/support/StandInWindows.h"

namespace {

using namespace SOUI;

constexpr int kStreams = 6;
constexpr int kWindows = 20;

struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
    std::unique_ptr<kxtest::StandInWindows> x;
};

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        if (!kxbench::StartGtkOnXvfb("1280x1024x24")) return w;
        w->env = std::make_unique<AppEnvironment>();
        std::filesystem::create_directories(w->env->dir / "App/res");
        for (const char* dir : {"icon", "web"})
            std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/") + dir, w->env->dir / ("App/res/" + std::string(dir)),
                                  std::filesystem::copy_options::recursive);
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        w->env->LoadModules<kNoThreads>();
        UIApplication::GetInstance()->Init();
        RegisterView<IRemoteVideoView, RemoteVideoDlg>();
        const CString shares = GetAppPaths().accountsFolder + u"bench/ScreenShare/";
        std::filesystem::create_directories(StringHelper::CStringToUtf8(shares));
        GetUserFolders().screenShareFolder = shares;
        w->x = std::make_unique<kxtest::StandInWindows>();
        kxbench::AtRunEnd([w] {
            w->x.reset();
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
            delete w;
        });
        w->ok = w->x->Ok();
        return w;
    }();
    return world;
}

// Where the X server has a window now, in its parent.
RECT Geometry(Display* d, Window w) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth)) return RECT{};
    return RECT{x, y, x + static_cast<int>(width), y + static_cast<int>(height)};
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void VideoWindowResize(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) return state.SkipWithError("no X server or UI");
    kxtest::StandInWindows& x = *w->x;
    std::vector<Window> ours, theirs;
    for (int i = 0; i < kStreams; ++i) {
        ours.push_back(x.Create(0, 0, 320, 240, 0x204060 + i * 0x101010));
        theirs.push_back(x.Create(0, 0, 320, 240, 0x204060 + i * 0x101010));
    }
    IRemoteVideoView* view = NewView<IRemoteVideoView>();
    auto* dlg = dynamic_cast<RemoteVideoDlg*>(view);
    view->CreateView(0, 100);
    for (int i = 0; i < kStreams; ++i) view->ShowMemberVideo(i + 1, 1, win32::ForeignWindow(ours[i]), 0, u"Member");
    view->ShowBeside(MakeRect(0, 0, 40, 600));
    // the two sizes taken in turn, and where each stream window goes at each (as the window places them)
    const SIZE sizes[2] = {{779, 475}, {1000, 610}};
    std::vector<RECT> expected[2];
    auto placedAt = [&](const std::vector<Window>& windows, const std::vector<RECT>& rects) {
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (!SameRect(Geometry(x.Get(), windows[i]), rects[i])) return false;
        return true;
    };
    const RECT at = dlg->GetWindowRect();
    for (int s : {1, 0}) {
        dlg->GetNative()->SetRect(MakeRect(at.left, at.top, at.left + sizes[s].cx, at.top + sizes[s].cy));
        kxbench::RunUntil([&] { return dlg->GetClientSize().cx == sizes[s].cx; });
        for (Window stream : ours)
            for (const ForeignChild& c : dlg->GetNative()->ForeignChildren())
                if (c.id == stream) expected[s].push_back(c.rect);
    }
    if (expected[0].size() != kStreams || expected[1].size() != kStreams) return state.SkipWithError("not all adopted");
    BareAdoptingWindow bare(MakeRect(100, 100, 879, 575), std::vector<std::uint64_t>(theirs.begin(), theirs.end()),
                            [&](int width, int) { return width == sizes[1].cx ? expected[1] : expected[0]; });
    kxbench::RunUntil([&] { return bare.Placements() > 0; });
    int next = 1;
    bool failed = false;
    kxbench::SideBySide(
        state, 1,
        [&] {
            return kxbench::Seconds([&] {
                dlg->GetNative()->SetRect(MakeRect(at.left, at.top, at.left + sizes[next].cx, at.top + sizes[next].cy));
                failed |= !kxbench::RunUntil([&] { return placedAt(ours, expected[next]); });
            });
        },
        [&] {
            const double seconds = kxbench::Seconds([&] {
                bare.Resize(sizes[next].cx, sizes[next].cy);
                failed |= !kxbench::RunUntil([&] { return placedAt(theirs, expected[next]); });
            });
            next = 1 - next;  // both sides have the size now: the next round takes the other
            return seconds;
        });
    if (failed) state.SkipWithError("a resize did not place every window");
    bare.Release();
    view->CloseView();
}
BENCHMARK(VideoWindowResize)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void ChooserPageLoaded(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) return state.SkipWithError("no X server or UI");
    kxtest::StandInWindows& x = *w->x;
    std::vector<Window> windows;
    for (int i = 0; i < kWindows; ++i) {
        windows.push_back(x.Ordinary(20 + 40 * (i % 10), 20 + 40 * (i / 10), 400, 300, 0x2D7FF9 + i * 0x030303,
                                     "Window " + std::to_string(i), static_cast<long>(::getpid())));
        x.Map(windows.back());
    }
    TaskbarListDlg chooser(nullptr, 100, 0);
    int probes = 0;
    chooser.WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [&](EventArgs* e) {
        if (static_cast<EventWebViewNotify*>(e)->name == u"Probe") ++probes;
        return false;
    });
    // the page's own first load (and its first list) before the rounds
    kxbench::RunUntil([&] { return chooser.Items().size() == kWindows + 1; });
    const std::string folder = w->env->dir / "import";
    std::filesystem::create_directories(folder);
    bool failed = false;
    kxbench::SideBySide(
        state, kWindows,
        [&] {
            chooser.WebView()->ExecuteJavaScript(u"document.getElementById('list').innerHTML = ''");
            const int before = probes;
            return kxbench::Seconds([&] {
                chooser.OnPageEvent(u"OnPageLoaded", {});
                // run after the list's call: once the items are there and drawn with their pictures
                chooser.WebView()->ExecuteJavaScript(
                    u"(function wait() { if (document.querySelectorAll('.class_item').length < 21) return setTimeout(wait, 1); " +
                    souitest::PageDrawnScript(u"kx.post('Probe')") + u"; })()");
                failed |= !kxbench::RunUntil([&] { return probes > before; });
            });
        },
        [&] {
            for (int i = 0; i < kWindows; ++i) {
                const std::string out = folder + "/" + std::to_string(i) + ".bmp";
                failed |= kxtest::ChildProcess::Run({"import", "-silent", "-window", std::to_string(windows[i]), out}) != 0;
            }
        });
    if (failed) state.SkipWithError("the list was not shown, or import failed");
    for (Window win : windows) x.Destroy(win);
}
BENCHMARK(ChooserPageLoaded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// A bare client of the reference: a plain window it moves to the pointer on each raw move.
struct BareFollower {
    Display* d = XOpenDisplay(nullptr);
    Window window = 0;
    int opcode = 0;
    BareFollower() {
        int event = 0, error = 0, major = 2, minor = 0;
        XQueryExtension(d, "XInputExtension", &opcode, &event, &error);
        XIQueryVersion(d, &major, &minor);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISetMask(bits, XI_RawMotion);
        XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0xF04438;
        window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 26, 26, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel, &a);
        XMapWindow(d, window);
        XSync(d, False);
    }
    ~BareFollower() { XCloseDisplay(d); }
    // Waits for the raw move and follows it; true once the window is centred on (px, py).
    bool Follow(int px, int py) {
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        for (int turn = 0; turn < 2000; ++turn) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode) continue;
                Window root = 0, child = 0;
                int rx = 0, ry = 0, wx = 0, wy = 0;
                unsigned keys = 0;
                XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &keys);
                XMoveWindow(d, window, rx - 13, ry - 13);
                XSync(d, False);
                if (rx == px && ry == py) return true;
            }
            ::poll(&fd, 1, 10);
        }
        return false;
    }
};

void LaserPointerMove(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) return state.SkipWithError("no X server or UI");
    kxtest::StandInWindows& x = *w->x;
    DrawAreaDlg overlay(DrawAreaDlg::kModeArea, 100, 0, nullptr, nullptr, 200, 200, 600, 500);
    overlay.OnPageEvent(u"OnBtnLaser", {u"true"});
    if (!overlay.Cursor()) return state.SkipWithError("the pointer watch did not open");
    const Window cursor = static_cast<Window>(overlay.Cursor()->GetNative()->DesktopId());
    auto centredAt = [&](int px, int py) {
        Window child = 0;
        int cx = 0, cy = 0;
        XTranslateCoordinates(x.Get(), cursor, x.Root(), 0, 0, &cx, &cy, &child);
        const RECT g = Geometry(x.Get(), cursor);
        return cx + RectWidth(g) / 2 == px && cy + RectHeight(g) / 2 == py;
    };
    BareFollower bare;
    int step = 0;
    bool failed = false;
    kxbench::SideBySide(
        state, 1,
        [&] {
            const int px = 700 + (step % 2) * 100, py = 600 + (step % 3) * 50;
            ++step;
            return kxbench::Seconds([&] {
                XTestFakeMotionEvent(x.Get(), 0, px, py, CurrentTime);
                XFlush(x.Get());
                failed |= !kxbench::RunUntil([&] { return centredAt(px, py); });
            });
        },
        [&] {
            const int px = 700 + (step % 2) * 100 + 3, py = 600 + (step % 3) * 50 + 3;
            ++step;
            return kxbench::Seconds([&] {
                XTestFakeMotionEvent(x.Get(), 0, px, py, CurrentTime);
                XFlush(x.Get());
                failed |= !bare.Follow(px, py);
            });
        });
    if (failed) state.SkipWithError("a move was not followed");
    overlay.OnPageEvent(u"OnBtnLaser", {u"false"});
}
BENCHMARK(LaserPointerMove)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
