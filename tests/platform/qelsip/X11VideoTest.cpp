// The screen camera as the media stack runs it: a ticker drives it into a sink that records each picture.
#include <gtest/gtest.h>
#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/msticker.h>
#include <mediastreamer2/msvideo.h>
#include <mediastreamer2/mswebcam.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/qelsip/X11Video.h"
#include "platform/win32/testing/TestWaitScale.h"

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

// The encoder gives each packet its picture's stamp: the camera stamps a picture with the time it was
// taken, on the 90 kHz video clock (pictures are taken and recorded in the same tick).
TEST(ScreenCameraTest, PicturesCarryTheTimeTheyWereTakenOnTheVideoClock) {
    MSFactory* factory = ms_factory_new_with_voip();
    auto source = std::make_shared<XQ::ScreenSource>();
    source->Set({0, 0, 0, 64, 48});  // no X server needed: an unreadable area gives dark pictures
    XQ::RegisterScreenCamera(factory, source);
    MSWebCam* cam = ms_web_cam_manager_get_cam(ms_factory_get_web_cam_manager(factory), XQ::kScreenCameraId);
    ASSERT_TRUE(cam);
    MSFilter* camera = ms_web_cam_create_reader(cam);
    ASSERT_TRUE(camera);
    float fps = 30;
    ms_filter_call_method(camera, MS_FILTER_SET_FPS, &fps);
    Pictures pictures;
    MSFilter* record = ms_factory_create_filter_from_desc(factory, &g_record);
    record->data = &pictures;
    ms_filter_link(camera, 0, record, 0);
    MSTicker* ticker = ms_ticker_new();
    ms_ticker_attach(ticker, camera);
    {
        std::unique_lock<std::mutex> lock(pictures.mutex);
        pictures.arrived.wait_for(lock, std::chrono::seconds(10) * win32::kTestWaitScale,
                                  [&] { return pictures.seen.size() >= 5; });
    }
    ms_ticker_detach(ticker, camera);
    ms_ticker_destroy(ticker);
    ms_filter_unlink(camera, 0, record, 0);
    ms_filter_destroy(record);
    ms_filter_destroy(camera);
    XQ::ForgetScreenCamera(factory);
    ms_factory_destroy(factory);

    ASSERT_GE(pictures.seen.size(), 5u);
    for (std::size_t i = 0; i < pictures.seen.size(); ++i) {
        const Picture& p = pictures.seen[i];
        EXPECT_EQ(static_cast<std::uint32_t>(p.tickerMs * 90), p.stamp) << "picture " << i;
        if (i > 0) {
            EXPECT_GT(p.stamp, pictures.seen[i - 1].stamp) << "picture " << i;
        }
    }
}

}  // namespace
