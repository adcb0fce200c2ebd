// Video between two agents under an X server of the test's own: the remote video drawn into the window
// the layer returns, and a region of the screen or a window as what is sent.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>

#include "platform/qelsip/X11Video.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/platform/qelsip/SipEngine.h"
#include "tests/server/ChildProcess.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using qelsiptest::Engine;

// The share of a window's pixels near the colour 0xRRGGBB (each channel within 60).
double ShareOf(xcb_connection_t* x, std::uint32_t window, int width, int height, std::uint32_t rgb) {
    std::string pixels;
    if (!XQ::GrabPixels(x, window, 0, 0, width, height, pixels)) return 0;
    const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    long near = 0, all = 0;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4 * 7) {  // every seventh pixel
        const auto* p = reinterpret_cast<const unsigned char*>(&pixels[i]);
        near += std::abs(p[2] - r) < 60 && std::abs(p[1] - g) < 60 && std::abs(p[0] - b) < 60;
        ++all;
    }
    return all ? static_cast<double>(near) / all : 0;
}

// Polls until the window shows mostly `rgb` (the video keeps coming: no event says a frame was drawn);
// a failure tells the share it had last.
::testing::AssertionResult Shows(xcb_connection_t* x, std::uint32_t window, std::uint32_t rgb, int timeoutMs = 40000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * win32::kTestWaitScale;
    for (double share; (share = ShareOf(x, window, 320, 240, rgb)) < 0.6;) {
        if (std::chrono::steady_clock::now() > end) return ::testing::AssertionFailure() << "a share of " << share;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ::testing::AssertionSuccess();
}

// A mapped window of one colour at (x, y), 200 x 150.
std::uint32_t ColouredWindow(xcb_connection_t* x, int left, int top, std::uint32_t rgb) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const std::uint32_t window = xcb_generate_id(x);
    const std::uint32_t values[] = {rgb, 1};
    xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(left),
                      static_cast<std::int16_t>(top), 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(x, window);
    xcb_flush(x);
    return window;
}

TEST(SipVideoTest, RemoteVideoShowsInTheReturnedWindowAndTheScreenCanBeSent) {
    kxtest::XvfbDisplay display;
    ASSERT_TRUE(display.Ok()) << display.Output();
    qelsiptest::SipRoad road;
    std::string error;
    ASSERT_TRUE(road.Start(&error)) << error;
    const std::string picture = road.Dir() / "red.jpg";
    ASSERT_EQ(0, kxtest::ChildProcess::Run({"convert", "-size", "352x288", "xc:#e02020", picture}));

    Engine* a = road.Registered("8001", 1000, [&](XQ::QelUaCfg& cfg) { cfg.SetStaticPicture(picture, 10); });
    ASSERT_TRUE(a) << road.Error();
    // the stack keeps one picture for the process, set by the agent started last: bob's is the same
    Engine* b = road.Registered("8002", 1500, [&](XQ::QelUaCfg& cfg) { cfg.SetStaticPicture(picture, 10); });
    ASSERT_TRUE(b) << road.Error();
    Engine& alice = *a;
    Engine& bob = *b;
    int aLine = 0;
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->MakeCall(0, "8002", &aLine));
    auto incoming = bob.slots.WaitForSlot(15);
    ASSERT_TRUE(incoming);
    const int bLine = incoming->line;
    ASSERT_EQ(XQ::UA_SUCCESS, bob.ua->AnswerCall(bLine));
    ASSERT_TRUE(alice.slots.WaitForSlotOfLine(6, aLine));
    auto threads = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}); };
    const auto audioOnly = threads();

    // No camera chosen and none on the machine: -100 (once the streams run; before, -1).
    HWND preview = nullptr;
    int sent = XQ::kVideoFailed;
    for (int i = 0; i < 100 && sent == XQ::kVideoFailed; ++i) {
        sent = alice.ua->LocalVideoSend2(aLine, true, &preview, XQ::kSourceCamera, nullptr, 0, 0, 0, 0);
        if (sent == XQ::kVideoFailed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(XQ::kVideoNoCamera, sent);
    EXPECT_EQ(nullptr, preview);
    // The static picture as the camera.
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->SetVideoCamDevice(u"StaticImage: Static picture"));
    ASSERT_EQ(0, alice.ua->LocalVideoSend2(aLine, true, &preview, XQ::kSourceCamera, nullptr, 0, 0, 0, 0));
    std::uint64_t id = 0;
    EXPECT_TRUE(win32::IsForeignWindow(preview, &id) && id != 0);
    auto local = alice.slots.WaitForSlotOfLine(11, aLine);
    ASSERT_TRUE(local);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(preview), local->args[0]);
    EXPECT_EQ(1, local->args[1]);

    // Bob: slot 10 names the window his remote video is drawn into; showing it returns the same one.
    auto remote = bob.slots.WaitForSlotOfLine(10, bLine, 40000);  // VP8 from the first key frame on
    ASSERT_TRUE(remote);
    EXPECT_EQ(1, remote->args[2]);  // on
    HWND shown = nullptr;
    ASSERT_EQ(0, bob.ua->RemoteVideoShow2(bLine, 0, true, &shown));
    ASSERT_EQ(static_cast<std::intptr_t>(remote->args[1]), reinterpret_cast<std::intptr_t>(shown));
    ASSERT_TRUE(win32::IsForeignWindow(shown, &id));
    const auto window = static_cast<std::uint32_t>(id);

    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x));
    EXPECT_TRUE(Shows(x, window, 0xe02020)) << "the static picture";
    // Each video encoder and decoder works on one thread: libvpx's threads wait for one another by spinning,
    // which on a busy machine left the media ticker ever further behind (no new picture for a minute). With
    // a thread per processor, the two directions' codecs added 36 threads on 8 processors; with one, 9.
    EXPECT_LT(threads() - audioOnly, 20);
    // Alice's preview (unmapped until a window takes it in) shows her camera too.
    ASSERT_TRUE(win32::IsForeignWindow(preview, &id));
    // Mapped where nothing covers it: a window made earlier lies below the ones made after it.
    const std::uint32_t where[] = {900, 700, XCB_STACK_MODE_ABOVE};
    xcb_configure_window(x, static_cast<std::uint32_t>(id),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_STACK_MODE, where);
    xcb_map_window(x, static_cast<std::uint32_t>(id));
    xcb_flush(x);
    EXPECT_TRUE(Shows(x, static_cast<std::uint32_t>(id), 0xe02020)) << "the preview";

    // A region of the screen, then one window, as the source: what bob sees follows. Both lie beside bob's
    // window (0, 0, 352 x 288): over it they would make part of what is read there whatever his video is.
    ColouredWindow(x, 400, 400, 0x20c020);
    const std::uint32_t blue = ColouredWindow(x, 500, 100, 0x2020e0);
    EXPECT_EQ(1, alice.ua->LocalVideoSourceSet2(aLine, XQ::kSourceRegion, nullptr, 420, 420, 120, 90));
    EXPECT_TRUE(Shows(x, window, 0x20c020)) << "the region";
    EXPECT_EQ(1, alice.ua->LocalVideoSourceSet2(aLine, XQ::kSourceWindow, win32::ForeignWindow(blue), 0, 0, 0, 0));
    EXPECT_TRUE(Shows(x, window, 0x2020e0)) << "the window";
    EXPECT_EQ(0, alice.ua->LocalVideoSourceSet2(aLine, XQ::kSourceCamera, nullptr, 0, 0, 0, 0));
    EXPECT_TRUE(Shows(x, window, 0xe02020)) << "back to the camera";

    // A share takes the stream in place of the camera (slot 14, not 11), and the camera comes back at its end.
    auto shareSlot = [](Engine& e, int line, int on) {
        return e.slots.WaitFor([&](const qelsiptest::Slot& s) { return s.slot == 14 && s.line == line && s.args[0] == on; },
                               40000);
    };
    alice.slots.Clear();
    HWND shared = nullptr;
    EXPECT_EQ(1, alice.ua->LocalSlidesSend(aLine, true, false, &shared, XQ::kSourceRegion, nullptr, 420, 420, 120, 90));
    EXPECT_EQ(shared, preview) << "the preview shows what goes";
    EXPECT_TRUE(shareSlot(alice, aLine, 1));
    EXPECT_TRUE(Shows(x, window, 0x20c020)) << "the shared region";
    EXPECT_EQ(0, alice.ua->LocalSlidesSend(aLine, false, false, nullptr, XQ::kSourceStopSlides, nullptr, 0, 0, 0, 0));
    EXPECT_TRUE(shareSlot(alice, aLine, 0));
    EXPECT_TRUE(Shows(x, window, 0xe02020)) << "the camera back";
    EXPECT_EQ(alice.slots.SlotsNumbered(11).size(), 0u) << "the camera never stopped";

    EXPECT_EQ(0, alice.ua->LocalVideoSend2(aLine, false, nullptr, XQ::kSourceStopVideo, nullptr, 0, 0, 0, 0));
    EXPECT_TRUE(alice.slots.WaitFor([&](const qelsiptest::Slot& s) { return s.slot == 11 && s.args[1] == 0; }, 40000));
    EXPECT_TRUE(bob.slots.WaitFor([&](const qelsiptest::Slot& s) { return s.slot == 10 && s.args[2] == 0; }, 40000));

    // Without the camera the share brings a video stream of its own, which goes when it ends.
    alice.slots.Clear();
    bob.slots.Clear();
    EXPECT_EQ(1, alice.ua->LocalSlidesSend(aLine, true, false, &shared, XQ::kSourceWindow, win32::ForeignWindow(blue), 0,
                                           0, 0, 0));
    EXPECT_TRUE(shareSlot(alice, aLine, 1));
    ASSERT_TRUE(bob.slots.WaitForSlotOfLine(10, bLine, 40000));
    EXPECT_TRUE(Shows(x, window, 0x2020e0)) << "the shared window";
    // the whole screen (the desktop window, as the window chooser offers it) on the same stream
    EXPECT_EQ(1, alice.ua->LocalSlidesSend(aLine, true, false, &shared, XQ::kSourceWindow, GetDesktopWindow(), 0, 0, 0, 0));
    EXPECT_EQ(0, alice.ua->LocalSlidesSend(aLine, false, false, nullptr, XQ::kSourceStopSlides, nullptr, 0, 0, 0, 0));
    EXPECT_TRUE(shareSlot(alice, aLine, 0));
    EXPECT_TRUE(bob.slots.WaitFor([&](const qelsiptest::Slot& s) { return s.slot == 10 && s.args[2] == 0; }, 40000));
    EXPECT_EQ(alice.slots.SlotsNumbered(11).size(), 0u) << "no camera said to start or stop";
    EXPECT_EQ(alice.slots.SlotsNumbered(14).size(), 2u) << "one start, one end";

    // The camera switched on while sharing waits for the share's end, and comes then.
    bob.slots.Clear();
    EXPECT_EQ(1, alice.ua->LocalSlidesSend(aLine, true, false, &shared, XQ::kSourceRegion, nullptr, 420, 420, 120, 90));
    ASSERT_TRUE(bob.slots.WaitForSlotOfLine(10, bLine, 40000));
    EXPECT_EQ(0, alice.ua->LocalVideoSend2(aLine, true, &shared, XQ::kSourceCamera, nullptr, 0, 0, 0, 0));
    EXPECT_TRUE(alice.slots.WaitFor([&](const qelsiptest::Slot& s) { return s.slot == 11 && s.args[1] == 1; }, 40000));
    EXPECT_TRUE(Shows(x, window, 0x20c020)) << "still the region";
    EXPECT_EQ(0, alice.ua->LocalSlidesSend(aLine, false, false, nullptr, XQ::kSourceStopSlides, nullptr, 0, 0, 0, 0));
    EXPECT_TRUE(Shows(x, window, 0xe02020)) << "the camera at the share's end";
    xcb_disconnect(x);
    ASSERT_EQ(XQ::UA_SUCCESS, alice.ua->EndCall(aLine));
    EXPECT_TRUE(bob.slots.WaitForSlotOfLine(8, bLine));
}

}  // namespace
