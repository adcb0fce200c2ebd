// The emoticon picker on the test's own X server with WebKit, made by its presenter over the build's emoji
// pictures and smileys and an installed package: the page shows the three kinds of tab (compared with its
// reference picture), an XTEST click on an emoji hands exactly one choice to the opener and hides the
// picker, a click elsewhere hides it with none; and its placement at a monitor's left edge. The native
// smiley view with a layout of the test's own: emoji and smileys paged, a cell clicked and the wheel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Module/Emoticon/testing/InMemoryEmoticons.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Emoticon/EmoticonPresenter.h"
#include "View/Browser/SCefWebView.h"
#include "View/EmoiconView/EmoScrollView.h"
#include "View/EmoticonDlg/EmoIconsView.h"
#include "View/EmoticonDlg/EmoticonDlg.h"
#include "View/UICommon/ImageCache.h"
#include "platform/soui/STabCtrl.h"
#include "tests/View/EmoticonDlg/SmileyViewLayout.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace SOUI {
namespace {

namespace fs = std::filesystem;

TEST(EmoticonPickerPlacement, CentredAboveTheAnchorAndFivePixelsInsideTheLeftEdge) {
    const RECT work{1920, 0, 3840, 1040};  // the second monitor
    const SIZE size{450, 282};
    EXPECT_EQ(EmoticonDlg::Placement(2600, 900, size, work).x, 2600 - 225);
    EXPECT_EQ(EmoticonDlg::Placement(2600, 900, size, work).y, 900 - 282);
    EXPECT_EQ(EmoticonDlg::Placement(1950, 900, size, work).x, 1920 + 5);
}

class EmoticonPickerScreenTest : public MainViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        RegisterModuleOf<IEmoticonCtrl, InMemoryEmoticons>();
        fs::create_directories(env.dir / "App/res");
        fs::create_directory_symlink(KX_BINARY_DIR "/res/smiley", env.dir / "App/res/smiley");
        fs::copy(KX_SOURCE_DIR "/res/image", env.dir / "App/res/image", fs::copy_options::recursive);
        StartUi(system.get(), "EN");
        RegisterView<IEmoticonView, EmoticonDlg>();
        input = XOpenDisplay(screen.Name().c_str());
        ASSERT_NE(input, nullptr);
        // a package of two stickers
        LocalEmoticonPackage package{u"pk1", u"1", 0, W(env.dir / "App/res/image/icon_face_favorite.png"), {}};
        for (const char* id : {"U+1F436", "U+1F431"})
            package.Items.push_back(EmoticonItem{W(std::string("st-") + id), u"pk1", u"Pet", 0,
                                                 W(std::string(KX_BINARY_DIR "/res/smiley/emoji/") + id + ".png"), CString()});
        ModuleSingleton<InMemoryEmoticons>::s_instance->packages = {package};
        ModuleSingleton<InMemoryEmoticons>::s_instance->items = package.Items;
        ModuleSingleton<InMemoryEmoticons>::s_instance->settings.enabled = 0;
    }
    void TearDown() override {
        EmoticonPresenter::DestroyInstance();
        EmoticonSet::Release();
        MainViewFixture::TearDown();
        system.reset();
        if (input) XCloseDisplay(input);
    }
    void Click(int screenX, int screenY) {
        XTestFakeMotionEvent(input, 0, screenX, screenY, CurrentTime);
        XTestFakeButtonEvent(input, 1, True, CurrentTime);
        XTestFakeButtonEvent(input, 1, False, CurrentTime);
        XFlush(input);
    }

    // Whether the screen shows a coloured pixel (not a grey) within 2 pixels of (x, y).
    bool ShowsColour(int x, int y) {
        XImage* image = XGetImage(input, DefaultRootWindow(input), x - 2, y - 2, 5, 5, AllPlanes, ZPixmap);
        if (!image) return false;
        bool coloured = false;
        for (int i = 0; i < 5 && !coloured; ++i)
            for (int k = 0; k < 5 && !coloured; ++k) {
                const unsigned long p = XGetPixel(image, i, k);
                const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                coloured = std::max({r, g, b}) - std::min({r, g, b}) > 60;
            }
        XDestroyImage(image);
        return coloured;
    }
    // The picker's page comes to hold `condition` (a script's expression), asked again until it answers
    // (a probe sent before the page loaded answers nothing).
    bool Holds(EmoticonDlg* picker, const SStringW& condition) {
        if (!probing) {
            probing = true;
            picker->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) {
                if (static_cast<EventWebViewNotify*>(e)->name == u"Probe") ++probes;
                return false;
            });
        }
        const int before = probes;
        for (int i = 0; i < 30; ++i) {
            picker->WebView()->ExecuteJavaScript(u"if (window.kx && (" + condition + u")) kx.post('Probe')");
            if (LoopUntil([&] { return probes > before; }, 1000)) return true;
        }
        return false;
    }
    // The picker's page has its tabs and has drawn them with their pictures, and the window has painted
    // after that.
    ::testing::AssertionResult Drawn(EmoticonDlg* picker) {
        if (!Holds(picker, u"document.querySelector('#tabs > *')")) return ::testing::AssertionFailure() << "no tabs";
        const int before = probes;
        picker->WebView()->ExecuteJavaScript(souitest::PageDrawnScript(u"kx.post('Probe')"));
        if (!LoopUntil([&] { return probes > before; }, 20000)) return ::testing::AssertionFailure() << "not drawn";
        XSync(input, False);
        const int painted = picker->GetPaintCount();
        picker->InvalidateRect(MakeRect(0, 0, 1, 1));
        if (!LoopUntil([&] { return picker->GetPaintCount() > painted; }, 5000)) return ::testing::AssertionFailure() << "no paint";
        return ::testing::AssertionSuccess();
    }
    // The window shows what its reference shows, within 60 s: the picker's page draws its emoticons over several
    // frames after it has decoded them, and they reach the window later still (a picture taken at once
    // under load missed a few).
    ::testing::AssertionResult Shows(SHostWnd* window, const std::string& reference) {
        return souitest::ComesToMatchReference([&] { return window->CaptureWindow(); }, reference,
                                               [](const std::function<bool()>& done, int ms) { return LoopUntil(done, ms); }, 60000);
    }

    souitest::Screen& screen = souitest::Screen::Get();
    bool probing = false;
    int probes = 0;
    std::unique_ptr<IWindowSystem> system;
    Display* input = nullptr;
};

TEST_F(EmoticonPickerScreenTest, ShowsEmojiSmileysAndAPackageAndAClickPicksOne) {
    EmoticonPresenter* presenter = EmoticonPresenter::GetInstance();
    EmoticonDlg* picker = EmoticonDlg::LastForTesting();
    ASSERT_NE(picker, nullptr);
    std::vector<std::string> picks;
    // without a window manager the keyboard focus follows the pointer: it rests where the picker opens
    XTestFakeMotionEvent(input, 0, 640, 600, CurrentTime);
    XFlush(input);
    presenter->ShowPicker([&](const EmoticonPickResult& r) { picks.push_back(std::to_string(r.Result) + " " +
                                                                             std::to_string(r.Kind) + " " + U(r.Smiley.name)); },
                          640, 700);
    ASSERT_TRUE(LoopUntil([&] { return picker->IsWindowVisible() && picker->GetPaintCount() > 0; }));
    ASSERT_TRUE(Drawn(picker));
    const RECT win = picker->GetWindowRect();
    EXPECT_EQ(win.bottom, 700);
    EXPECT_EQ((win.left + win.right) / 2, 640);
    EXPECT_TRUE(Shows(picker, "View/references/emoticon_picker"));

    // the first emoji of the first tab
    Click(win.left + 26, win.top + 26);
    ASSERT_TRUE(LoopUntil([&] { return !picks.empty(); }));
    EXPECT_EQ(picks, std::vector<std::string>{"0 0 U+1F600"});
    EXPECT_TRUE(LoopUntil([&] { return !picker->IsWindowVisible(); }));
    // the focus loss that hiding brings comes from the X server with no event of its own to wait for
    // after it: a pause (the count of picks further down checks again)
    LoopUntil([] { return false; }, 300);
    EXPECT_EQ(picks.size(), 1u);  // the focus it lost when hidden ends nothing more

    // opened again: the smileys' tab, then a sticker of the package
    XTestFakeMotionEvent(input, 0, 640, 600, CurrentTime);
    XFlush(input);
    presenter->ShowPicker([&](const EmoticonPickResult& r) { picks.push_back(std::to_string(r.Result) + " " +
                                                                             std::to_string(r.Kind) + " " + U(r.Package.Id)); },
                          640, 700);
    ASSERT_TRUE(LoopUntil([&] { return picker->IsWindowVisible(); }));
    ASSERT_TRUE(Drawn(picker));
    Click(win.left + 62, win.bottom - 20);
    ASSERT_TRUE(Drawn(picker));
    EXPECT_TRUE(Shows(picker, "View/references/emoticon_picker_smileys"));
    Click(win.left + 100, win.bottom - 20);
    ASSERT_TRUE(Holds(picker, u"document.querySelector('.class_tab_item.current [imgid=\"st-U+1F436\"]')"));
    Click(win.left + 40, win.top + 40);
    ASSERT_TRUE(LoopUntil([&] { return picks.size() == 2; }));
    EXPECT_EQ(picks.back(), "0 2 st-U+1F436");

    // opened again, a click outside: hidden with nothing chosen
    XTestFakeMotionEvent(input, 0, 640, 600, CurrentTime);
    XFlush(input);
    presenter->ShowPicker([&](const EmoticonPickResult& r) { picks.push_back(std::to_string(r.Result)); }, 640, 700);
    ASSERT_TRUE(LoopUntil([&] { return picker->IsWindowVisible(); }));
    // the focus it is to lose comes with no event a test can see (the program's focus is not queried): a pause
    LoopUntil([] { return false; }, 300);
    // a click on another window: without a window manager the test hands the focus on itself
    Click(20, 20);
    XSetInputFocus(input, PointerRoot, RevertToPointerRoot, CurrentTime);
    XFlush(input);
    EXPECT_TRUE(LoopUntil([&] { return picks.size() == 3; }));
    EXPECT_EQ(picks.back(), "-1");
    EXPECT_FALSE(picker->IsWindowVisible());
}

// Opened the first time long after start-up (its page filled while hidden, its pictures loaded), then
// hidden and shown again at once several times: each time it stays open with nothing chosen (the focus it
// lost on hiding, or a focus that comes and goes as it shows, ends nothing), its page draws, and it shows
// its first tab. How long the first tab took to show the first time is logged.
TEST_F(EmoticonPickerScreenTest, ShownAgainAtOnceItStaysOpenAndDrawsEachTime) {
    EmoticonPresenter* presenter = EmoticonPresenter::GetInstance();
    EmoticonDlg* picker = EmoticonDlg::LastForTesting();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(Holds(picker, u"document.querySelector('#tabs > *') && Array.prototype.every.call(document.images, "
                              u"function (i) { return i.complete || i.loading === 'lazy'; })"));
    std::vector<int> picks;
    for (int showing = 0; showing < 10; ++showing) {
        XTestFakeMotionEvent(input, 0, 640, 600, CurrentTime);
        XFlush(input);
        const auto start = std::chrono::steady_clock::now();
        presenter->ShowPicker([&](const EmoticonPickResult& r) { picks.push_back(r.Result); }, 640, 700);
        ASSERT_TRUE(LoopUntil([&] { return picker->IsWindowVisible(); }));
        // the first emoji's colour on the screen (read from the X server: no shot of the whole window,
        // which would hold back the drawing it waits for)
        const RECT win = picker->GetWindowRect();
        EXPECT_TRUE(LoopUntil([&] { return ShowsColour(win.left + 26, win.top + 26); }, 20000)) << "showing " << showing;
        const auto seen = std::chrono::steady_clock::now();
        ASSERT_TRUE(Drawn(picker)) << "showing " << showing;
        const auto drawn = std::chrono::steady_clock::now();
        if (showing < 2) {
            using std::chrono::milliseconds;
            std::printf("emoticon picker opened %d: first emoji on screen after %lld ms, page drawn after %lld ms\n", showing,
                        static_cast<long long>(std::chrono::duration_cast<milliseconds>(seen - start).count()),
                        static_cast<long long>(std::chrono::duration_cast<milliseconds>(drawn - start).count()));
        }
        EXPECT_TRUE(Shows(picker, "View/references/emoticon_picker")) << "showing " << showing;
        EXPECT_TRUE(picks.empty()) << "showing " << showing;
        EXPECT_TRUE(picker->IsWindowVisible()) << "showing " << showing;
        picker->HideEmoticons();
        ASSERT_TRUE(LoopUntil([&] { return !picker->IsWindowVisible(); }));
    }
}

// The first tab holds its first screens of emoji, not all 1,867 (its first opening drew only once all
// were laid out): the wheel brings more, and scrolled to its end it holds every one, the last at the
// bottom of the panel.
TEST_F(EmoticonPickerScreenTest, TheFirstTabFillsAsItIsScrolled) {
    EmoticonPresenter* presenter = EmoticonPresenter::GetInstance();
    EmoticonDlg* picker = EmoticonDlg::LastForTesting();
    ASSERT_NE(picker, nullptr);
    XTestFakeMotionEvent(input, 0, 640, 600, CurrentTime);
    XFlush(input);
    presenter->ShowPicker([](const EmoticonPickResult&) {}, 640, 700);
    ASSERT_TRUE(LoopUntil([&] { return picker->IsWindowVisible() && picker->GetPaintCount() > 0; }));
    ASSERT_TRUE(Drawn(picker));
    const SStringW cells = u"document.querySelectorAll('.class_tab_item.current > div').length";
    ASSERT_TRUE(Holds(picker, cells + u" >= 84 && " + cells + u" < 400"));
    // the wheel over the emoji, a screen and more down
    const RECT win = picker->GetWindowRect();
    XTestFakeMotionEvent(input, 0, win.left + 100, win.top + 100, CurrentTime);
    for (int step = 0; step < 12; ++step) {
        XTestFakeButtonEvent(input, 5, True, CurrentTime);
        XTestFakeButtonEvent(input, 5, False, CurrentTime);
    }
    XFlush(input);
    EXPECT_TRUE(Holds(picker, u"document.getElementById('panels').scrollTop > 0 && " + cells + u" >= 400"));
    picker->WebView()->ExecuteJavaScript(u"var b = document.getElementById('panels'); b.scrollTop = b.scrollHeight;");
    EXPECT_TRUE(Holds(picker, cells + u" === 1867 && (function () {"
                              u"  var b = document.getElementById('panels'), box = b.getBoundingClientRect();"
                              u"  var last = document.querySelector('.class_tab_item.current > div:last-child');"
                              u"  var r = last.getBoundingClientRect();"
                              u"  return last.getAttribute('imgid') === 'U+1F1FFU+1F1FC' && r.bottom <= box.bottom && r.bottom > box.bottom - 60;"
                              u"})()"));
}

TEST_F(EmoticonPickerScreenTest, TheNativeSmileyViewShowsPagedEmojiAndReportsAClickedOne) {
    struct Recorder {
        std::vector<std::string> seen;
        void On(int code, void* argument) {
            seen.push_back(std::to_string(code) +
                           (code == SMILEY::ISmileyView::kClicked ? " " + U(static_cast<SMILEY::SmileyClick*>(argument)->name) : ""));
        }
    } recorder;
    std::vector<std::string>& seen = recorder.seen;
    auto* view = new EmoIconsView;  // deletes itself with its window
    view->Event.Connect(&recorder, &Recorder::On);
    pugi::xml_document layout;
    ASSERT_TRUE(layout.load_string(kSmileyViewLayout));
    view->CreateFromLayout(layout.child("SOUI"), 100);
    std::vector<SMILEY::SmileyRecord> records;
    // the base smileys after a hundred emoji: two pages of 78
    for (const auto& [name, r] : EmoticonSet::GetEmojisByName()) {
        if (records.size() == 100) break;
        records.push_back({r.path, r.name, r.code, CString(), u"emoji." + name});
    }
    for (const EmoticonRecord& r : EmoticonSet::GetBaseEmoticons()) records.push_back({r.path, r.name, r.code, CString(), u"smiley." + r.name});
    view->AsyncLoadSmileys(records);
    ASSERT_TRUE(LoopUntil([&] { return ImageCache::GetInstance()->GetCachedSkin(records.back().signature) != nullptr; }));
    view->ShowEmojiSmileys(records);
    XTestFakeMotionEvent(input, 0, 640, 600, CurrentTime);
    XFlush(input);
    view->ShowEmoticons(640, 700);
    ASSERT_TRUE(LoopUntil([&] { return view->IsWindowVisible() && view->GetPaintCount() > 0; }));
    const RECT win = view->GetWindowRect();
    EXPECT_EQ(win.bottom, 700);
    EXPECT_TRUE(Shows(view, "View/references/smiley_view"));

    // the second cell of the first row
    SWindow* cell = view->GetCurrentPanel()->GetContainer()->GetItem(0)->GetChild(1);
    const RECT rc = cell->GetWindowRect();
    XTestFakeMotionEvent(input, 0, win.left + (rc.left + rc.right) / 2, win.top + (rc.top + rc.bottom) / 2, CurrentTime);
    XTestFakeButtonEvent(input, 1, True, CurrentTime);
    XTestFakeButtonEvent(input, 1, False, CurrentTime);
    XFlush(input);
    ASSERT_TRUE(LoopUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen[1], "1 " + U(records[1].signature));
    // a wheel step down shows the second page
    XTestFakeButtonEvent(input, 5, True, CurrentTime);
    XTestFakeButtonEvent(input, 5, False, CurrentTime);
    XFlush(input);
    EXPECT_TRUE(LoopUntil([&] { return view->GetCurrentPanel()->GetCurrentPage() == 1; }));
    view->CloseView();
}

}  // namespace
}  // namespace SOUI
