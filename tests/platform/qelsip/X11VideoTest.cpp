// The screen camera as the media stack runs it: a ticker drives it into a sink that records each picture.
#include <gtest/gtest.h>
#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/msticker.h>
#include <mediastreamer2/msvideo.h>
#include <mediastreamer2/mswebcam.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/qelsip/X11Video.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/support/XvfbDisplay.h"

namespace {

struct Picture {
    std::uint32_t stamp;
    std::uint64_t tickerMs;  // the ticker's time when it arrived
};

struct Pictures {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Picture> seen;
};

void RecordProcess(MSFilter* f) {
    auto* pictures = static_cast<Pictures*>(f->data);
    while (mblk_t* m = ms_queue_get(f->inputs[0])) {
        {
            std::lock_guard<std::mutex> lock(pictures->mutex);
            pictures->seen.push_back({mblk_get_timestamp_info(m), f->ticker->time});
        }
        pictures->arrived.notify_all();
        freemsg(m);
    }
}

MSFilterDesc g_record = {
    MS_FILTER_PLUGIN_ID, "KxTestRecord", "Records the pictures that reach it", MS_FILTER_OTHER, nullptr, 1, 0,
    nullptr, nullptr, RecordProcess, nullptr, nullptr, nullptr, 0,
};

// The screen camera of a factory of its own, driven by a ticker into a recording sink at `fps`.
class CameraRun {
public:
    CameraRun(const XQ::ScreenSource::Area& area, float fps) {
        source->Set(area);
        XQ::RegisterScreenCamera(factory, source);
        MSWebCam* cam = ms_web_cam_manager_get_cam(ms_factory_get_web_cam_manager(factory), XQ::kScreenCameraId);
        camera = cam ? ms_web_cam_create_reader(cam) : nullptr;
        if (!camera) return;
        ms_filter_call_method(camera, MS_FILTER_SET_FPS, &fps);
        record = ms_factory_create_filter_from_desc(factory, &g_record);
        record->data = &pictures;
        ms_filter_link(camera, 0, record, 0);
        ms_ticker_attach(ticker, camera);
    }
    ~CameraRun() {
        if (camera) {
            ms_ticker_detach(ticker, camera);
            ms_filter_unlink(camera, 0, record, 0);
            ms_filter_destroy(record);
            ms_filter_destroy(camera);
        }
        ms_ticker_destroy(ticker);
        XQ::ForgetScreenCamera(factory);
        ms_factory_destroy(factory);
    }
    bool Ok() const { return camera != nullptr; }
    // The pictures so far, once there are at least `count` (or the wait is over).
    std::vector<Picture> WaitFor(std::size_t count, int ms) {
        std::unique_lock<std::mutex> lock(pictures.mutex);
        pictures.arrived.wait_for(lock, std::chrono::milliseconds(ms) * win32::kTestWaitScale,
                                  [&] { return pictures.seen.size() >= count; });
        return pictures.seen;
    }

private:
    MSFactory* factory = ms_factory_new_with_voip();
    std::shared_ptr<XQ::ScreenSource> source = std::make_shared<XQ::ScreenSource>();
    MSTicker* ticker = ms_ticker_new();
    MSFilter* camera = nullptr;
    MSFilter* record = nullptr;
    Pictures pictures;
};

// The encoder gives each packet its picture's stamp: the camera stamps a picture with the time it was
// taken, on the 90 kHz video clock (pictures are taken and recorded in the same tick).
TEST(ScreenCameraTest, PicturesCarryTheTimeTheyWereTakenOnTheVideoClock) {
    std::vector<Picture> seen;
    {
        CameraRun run({0, 0, 0, 64, 48}, 30);  // no X server needed: an unreadable area gives dark pictures
        ASSERT_TRUE(run.Ok());
        seen = run.WaitFor(5, 10000);
    }
    ASSERT_GE(seen.size(), 5u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Picture& p = seen[i];
        EXPECT_EQ(static_cast<std::uint32_t>(p.tickerMs * 90), p.stamp) << "picture " << i;
        if (i > 0) {
            EXPECT_GT(p.stamp, seen[i - 1].stamp) << "picture " << i;
        }
    }
}

// A still screen is sent once a second, not at the frame rate; a change goes at the next frame.
TEST(ScreenCameraTest, AStillAreaGoesOnceASecondAndAChangeAtOnce) {
    kxtest::XvfbDisplay display;
    ASSERT_TRUE(display.Ok()) << display.Output();
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const std::uint32_t window = xcb_generate_id(x);
    const std::uint32_t values[] = {0x2020e0, 1};
    xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 64, 48, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    std::vector<Picture> seen;
    {
        CameraRun run({0, 0, 0, 64, 48}, 30);
        ASSERT_TRUE(run.Ok());
        seen = run.WaitFor(1000, 2500);  // 2.5 s of a still area: about three pictures, not 75
        EXPECT_GE(seen.size(), 2u);
        EXPECT_LE(seen.size(), 4u);
        xcb_map_window(x, window);  // the area changes
        xcb_flush(x);
        seen = run.WaitFor(seen.size() + 1, 5000);
    }
    ASSERT_GE(seen.size(), 2u);
    EXPECT_LT(seen.back().tickerMs - seen[seen.size() - 2].tickerMs, 1000u) << "the change went before the second";
    xcb_disconnect(x);
}

}  // namespace
