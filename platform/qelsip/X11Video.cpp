#include "platform/qelsip/X11Video.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/msinterfaces.h>
#include <mediastreamer2/msticker.h>
#include <mediastreamer2/msvideo.h>
#include <mediastreamer2/mswebcam.h>

namespace XQ {
namespace {

xcb_screen_t* FirstScreen(xcb_connection_t* connection, int screenNumber) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

// Checked requests: their errors come back here and are dropped, instead of piling up unread.
bool Check(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    std::free(error);
    return error == nullptr;
}

}  // namespace

// --- windows

VideoWindows::~VideoWindows() {
    if (m_connection) xcb_disconnect(m_connection);
}

bool VideoWindows::Connect() {
    if (m_connection) return true;
    if (m_failed) return false;
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    xcb_screen_t* screen = xcb_connection_has_error(m_connection) ? nullptr : FirstScreen(m_connection, screenNumber);
    if (!screen) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        m_failed = true;
        return false;
    }
    m_root = screen->root;
    return true;
}

std::uint32_t VideoWindows::Create(int width, int height) {
    if (!Connect()) return 0;
    const std::uint32_t window = xcb_generate_id(m_connection);
    const std::uint32_t values[] = {m_background};
    const auto cookie = xcb_create_window_checked(
        m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, static_cast<std::uint16_t>(std::max(width, 1)),
        static_cast<std::uint16_t>(std::max(height, 1)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
        XCB_CW_BACK_PIXEL, values);
    return Check(m_connection, cookie) ? window : 0;
}

void VideoWindows::Destroy(std::uint32_t window) {
    if (m_connection && window) Check(m_connection, xcb_destroy_window_checked(m_connection, window));
}

void VideoWindows::Show(std::uint32_t window, bool show) {
    if (!m_connection || !window) return;
    Check(m_connection,
          show ? xcb_map_window_checked(m_connection, window) : xcb_unmap_window_checked(m_connection, window));
}

void VideoWindows::SetBackground(int r, int g, int b) {
    auto clamp = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
    m_background = (clamp(r) << 16) | (clamp(g) << 8) | clamp(b);
}

// --- pixels

bool GrabPixels(xcb_connection_t* connection, std::uint32_t drawable, int x, int y, int width, int height,
                std::string& pixels) {
    if (!connection || width <= 0 || height <= 0 || width > 8192 || height > 8192) return false;
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        &error);
    std::free(error);
    if (!reply) return false;
    const int length = xcb_get_image_data_length(reply);
    const bool ok = length == width * height * 4;  // 24- and 32-bit visuals: 4 bytes a pixel
    if (ok) pixels.assign(reinterpret_cast<const char*>(xcb_get_image_data(reply)), static_cast<std::size_t>(length));
    std::free(reply);
    return ok;
}

// --- the source

void ScreenSource::Set(const Area& area) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_area = area;
}

ScreenSource::Area ScreenSource::Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_area;
}

// --- the camera: a media filter with no input and one output of YUV 4:2:0 frames

namespace {

// The screen each factory's camera shows. Never destroyed: an agent still running at exit forgets its
// factory from a static destructor of its own, which may run after this file's.
struct Sources {
    std::mutex mutex;
    std::map<MSFactory*, std::shared_ptr<ScreenSource>> map;
};
Sources& TheSources() {
    static Sources* sources = new Sources;
    return *sources;
}

std::shared_ptr<ScreenSource> SourceOf(MSFactory* factory) {
    Sources& sources = TheSources();
    std::lock_guard<std::mutex> lock(sources.mutex);
    auto it = sources.map.find(factory);
    return it == sources.map.end() ? nullptr : it->second;
}

// The pixel loops below read pictures a decoder wrote and write pictures an encoder reads. The library's
// picture pools hand those blocks between its threads by reference counts that ThreadSanitizer cannot
// see (the library is not built with it), so every pixel looked like a race with the codec's copy: over
// 100,000 suppressed reports in one video call, each built before it was dropped, until the call's
// pictures fell behind. Only the pixels are left out of the check; the filters' state stays in it.
#if defined(__SANITIZE_THREAD__)
#define KX_PIXEL_LOOP __attribute__((no_sanitize("thread")))
#else
#define KX_PIXEL_LOOP
#endif

constexpr std::uint64_t kStillRefreshMs = 1000;

struct CameraState {
    std::shared_ptr<ScreenSource> source;
    xcb_connection_t* connection = nullptr;
    std::uint32_t root = 0;
    int rootWidth = 0, rootHeight = 0;
    MSVideoSize size = MS_VIDEO_SIZE_VGA;
    float fps = 10.0f;
    MSFrameRateController rate;
    MSYuvBufAllocator* allocator = nullptr;
    std::string pixels;
    // the last picture read and its frame: a still screen gives them again, copied rather than converted
    std::string lastPixels, lastFrame;
    int lastWidth = 0, lastHeight = 0;
    MSVideoSize lastSize{0, 0};
    std::uint64_t lastSentAt = 0;  // the ticker's time (ms) of the last frame given on
    bool failureLogged = false;
};

CameraState* StateOf(MSFilter* f) { return static_cast<CameraState*>(f->data); }

// Nearest-neighbour scaling of B, G, R, X pixels into the planes of `out` (BT.601, limited range).
KX_PIXEL_LOOP void ToYuv(const std::string& bgrx, int srcWidth, int srcHeight, MSPicture& out) {
    const auto* src = reinterpret_cast<const unsigned char*>(bgrx.data());
    auto at = [&](int x, int y) {
        const int sx = static_cast<int>(static_cast<long>(x) * srcWidth / out.w);
        const int sy = static_cast<int>(static_cast<long>(y) * srcHeight / out.h);
        return src + (static_cast<long>(sy) * srcWidth + sx) * 4;
    };
    for (int y = 0; y < out.h; ++y) {
        unsigned char* row = out.planes[0] + static_cast<long>(y) * out.strides[0];
        for (int x = 0; x < out.w; ++x) {
            const unsigned char* p = at(x, y);
            row[x] = static_cast<unsigned char>(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
        }
    }
    for (int y = 0; y < out.h / 2; ++y) {
        unsigned char* u = out.planes[1] + static_cast<long>(y) * out.strides[1];
        unsigned char* v = out.planes[2] + static_cast<long>(y) * out.strides[2];
        for (int x = 0; x < out.w / 2; ++x) {
            const unsigned char* p = at(2 * x, 2 * y);
            u[x] = static_cast<unsigned char>(((-38 * p[2] - 74 * p[1] + 112 * p[0] + 128) >> 8) + 128);
            v[x] = static_cast<unsigned char>(((112 * p[2] - 94 * p[1] - 18 * p[0] + 128) >> 8) + 128);
        }
    }
}

// The planes of a frame into one block of bytes, or back (`toFrame`).
KX_PIXEL_LOOP void CopyPlanes(MSPicture& frame, std::string& block, bool toFrame) {
    if (!toFrame) block.resize(static_cast<std::size_t>(frame.w) * frame.h * 3 / 2);
    char* at = block.data();
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? frame.w / 2 : frame.w, h = plane ? frame.h / 2 : frame.h;
        for (int y = 0; y < h; ++y, at += w) {
            unsigned char* row = frame.planes[plane] + static_cast<long>(y) * frame.strides[plane];
            if (toFrame) std::memcpy(row, at, static_cast<std::size_t>(w));
            else std::memcpy(at, row, static_cast<std::size_t>(w));
        }
    }
}

void BlackYuv(MSPicture& out) {
    for (int y = 0; y < out.h; ++y) std::memset(out.planes[0] + static_cast<long>(y) * out.strides[0], 16, out.w);
    for (int y = 0; y < out.h / 2; ++y) {
        std::memset(out.planes[1] + static_cast<long>(y) * out.strides[1], 128, out.w / 2);
        std::memset(out.planes[2] + static_cast<long>(y) * out.strides[2], 128, out.w / 2);
    }
}

// The area to read now: the screen, the window, whole, or the region clipped to the screen.
bool Capture(CameraState& s, int& width, int& height) {
    if (!s.source || !s.connection) return false;
    ScreenSource::Area area = s.source->Get();
    if (area.wholeScreen) area = ScreenSource::Area{0, 0, 0, s.rootWidth, s.rootHeight};
    if (area.window) {
        xcb_get_geometry_reply_t* g =
            xcb_get_geometry_reply(s.connection, xcb_get_geometry(s.connection, area.window), nullptr);
        if (!g) return false;
        width = g->width;
        height = g->height;
        std::free(g);
        return GrabPixels(s.connection, area.window, 0, 0, width, height, s.pixels);
    }
    const int x0 = std::clamp(area.x, 0, s.rootWidth), y0 = std::clamp(area.y, 0, s.rootHeight);
    const int x1 = std::clamp(area.x + area.width, 0, s.rootWidth), y1 = std::clamp(area.y + area.height, 0, s.rootHeight);
    width = x1 - x0;
    height = y1 - y0;
    return GrabPixels(s.connection, s.root, x0, y0, width, height, s.pixels);
}

void CameraInit(MSFilter* f) {
    auto* s = new CameraState;
    s->allocator = ms_yuv_buf_allocator_new();
    f->data = s;
}

void CameraPreprocess(MSFilter* f) {
    CameraState* s = StateOf(f);
    int screenNumber = 0;
    s->connection = xcb_connect(nullptr, &screenNumber);
    xcb_screen_t* screen = xcb_connection_has_error(s->connection) ? nullptr : FirstScreen(s->connection, screenNumber);
    if (!screen) {
        xcb_disconnect(s->connection);
        s->connection = nullptr;
    } else {
        s->root = screen->root;
        s->rootWidth = screen->width_in_pixels;
        s->rootHeight = screen->height_in_pixels;
    }
    ms_video_init_framerate_controller(&s->rate, s->fps);
}

void CaptureFrame(MSFilter* f) {
    CameraState* s = StateOf(f);
    if (!ms_video_capture_new_frame(&s->rate, f->ticker->time)) return;
    int width = 0, height = 0;
    const bool read = Capture(*s, width, height);
    const bool still = read && width == s->lastWidth && height == s->lastHeight && s->size.width == s->lastSize.width &&
                       s->size.height == s->lastSize.height && s->pixels == s->lastPixels;
    // A still screen goes once a second (the picture a peer that lost one waits for at most), not at the
    // frame rate: encoding, sending and drawing the same picture again is the share's main cost.
    if (still && f->ticker->time - s->lastSentAt < kStillRefreshMs) return;
    MSPicture out;
    mblk_t* frame = ms_yuv_buf_allocator_get(s->allocator, &out, s->size.width, s->size.height);
    if (!frame) return;
    if (still) {
        CopyPlanes(out, s->lastFrame, true);
    } else if (read) {
        ToYuv(s->pixels, width, height, out);
        CopyPlanes(out, s->lastFrame, false);
        s->lastPixels.swap(s->pixels);
        s->lastWidth = width;
        s->lastHeight = height;
        s->lastSize = s->size;
    } else {
        BlackYuv(out);  // the window is gone or hidden: the stream goes on, dark
        s->lastWidth = s->lastHeight = 0;
        if (!s->failureLogged) ms_warning("KxScreenCapture: the area cannot be read (source %s, X %s)",
                                          s->source ? "set" : "missing", s->connection ? "open" : "closed");
    }
    s->failureLogged = !read;
    s->lastSentAt = f->ticker->time;
    // The time it was taken, on the 90 kHz video clock: the encoder gives each packet its picture's
    // stamp, and pictures without one went out with one RTP time for all, which the receiver's jitter
    // buffer could not place (under load it held every later packet back).
    mblk_set_timestamp_info(frame, static_cast<std::uint32_t>(f->ticker->time * 90));
    ms_queue_put(f->outputs[0], frame);
}

void CameraProcess(MSFilter* f) {
    ms_filter_lock(f);  // against the methods, called from the stack's thread
    CaptureFrame(f);
    ms_filter_unlock(f);
}

void CameraPostprocess(MSFilter* f) {
    CameraState* s = StateOf(f);
    if (s->connection) xcb_disconnect(s->connection);
    s->connection = nullptr;
}

void CameraUninit(MSFilter* f) {
    CameraState* s = StateOf(f);
    ms_yuv_buf_allocator_free(s->allocator);
    delete s;
}

int CameraSetFps(MSFilter* f, void* arg) {
    ms_filter_lock(f);
    StateOf(f)->fps = std::clamp(*static_cast<float*>(arg), 1.0f, 30.0f);
    ms_video_init_framerate_controller(&StateOf(f)->rate, StateOf(f)->fps);
    ms_filter_unlock(f);
    return 0;
}
int CameraGetFps(MSFilter* f, void* arg) {
    *static_cast<float*>(arg) = StateOf(f)->fps;
    return 0;
}
int CameraSetSize(MSFilter* f, void* arg) {
    MSVideoSize size = *static_cast<MSVideoSize*>(arg);
    size.width = std::clamp(size.width & ~1, 2, 1920);
    size.height = std::clamp(size.height & ~1, 2, 1080);
    ms_filter_lock(f);
    StateOf(f)->size = size;
    ms_filter_unlock(f);
    return 0;
}
int CameraGetSize(MSFilter* f, void* arg) {
    *static_cast<MSVideoSize*>(arg) = StateOf(f)->size;
    return 0;
}
int CameraGetPixFmt(MSFilter*, void* arg) {
    *static_cast<MSPixFmt*>(arg) = MS_YUV420P;
    return 0;
}

MSFilterMethod g_cameraMethods[] = {
    {MS_FILTER_SET_FPS, CameraSetFps},         {MS_FILTER_GET_FPS, CameraGetFps},
    {MS_FILTER_SET_VIDEO_SIZE, CameraSetSize}, {MS_FILTER_GET_VIDEO_SIZE, CameraGetSize},
    {MS_FILTER_GET_PIX_FMT, CameraGetPixFmt},  {0, nullptr},
};

MSFilterDesc g_cameraFilter = {
    MS_FILTER_PLUGIN_ID, "KxScreenCapture", "A window or a region of the X screen as a camera", MS_FILTER_OTHER,
    nullptr, 0, 1, CameraInit, CameraPreprocess, CameraProcess, CameraPostprocess, CameraUninit,
    g_cameraMethods, 0,
};

void CameraDetect(MSWebCamManager* manager);

MSFilter* CameraCreateReader(MSWebCam* cam) {
    MSFactory* factory = ms_web_cam_get_factory(cam);
    MSFilter* f = ms_factory_create_filter_from_desc(factory, &g_cameraFilter);
    if (f) StateOf(f)->source = SourceOf(factory);
    return f;
}

MSWebCamDesc g_cameraDesc = {"KxScreen", CameraDetect, nullptr, CameraCreateReader, nullptr, nullptr};

void CameraDetect(MSWebCamManager* manager) {
    MSWebCam* cam = ms_web_cam_new(&g_cameraDesc);
    cam->name = ms_strdup("Screen capture");
    ms_web_cam_manager_add_cam(manager, cam);
}


// --- the display: the newest frame of input 0 (the remote video), else of input 1 (the camera, for a
// preview), scaled into the window.

struct DisplayState {
    std::uint32_t window = 0;  // 0: none yet; a window of another program or of the layer
    xcb_connection_t* connection = nullptr;
    std::uint32_t gc = 0;
    std::uint32_t gcWindow = 0;
    std::string pixels;
};

DisplayState* DisplayOf(MSFilter* f) { return static_cast<DisplayState*>(f->data); }

void DisplayInit(MSFilter* f) { f->data = new DisplayState; }

void DisplayPreprocess(MSFilter* f) {
    DisplayState* d = DisplayOf(f);
    d->connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(d->connection)) {
        xcb_disconnect(d->connection);
        d->connection = nullptr;
    }
}

// YUV 4:2:0 scaled (nearest neighbour) to B, G, R, X pixels of width x height (BT.601, limited range).
KX_PIXEL_LOOP void ToBgrx(const MSPicture& in, int width, int height, std::string& out) {
    out.resize(static_cast<std::size_t>(width) * height * 4);
    auto clamp = [](int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); };
    for (int y = 0; y < height; ++y) {
        const int sy = static_cast<int>(static_cast<long>(y) * in.h / height);
        const unsigned char* yRow = in.planes[0] + static_cast<long>(sy) * in.strides[0];
        const unsigned char* uRow = in.planes[1] + static_cast<long>(sy / 2) * in.strides[1];
        const unsigned char* vRow = in.planes[2] + static_cast<long>(sy / 2) * in.strides[2];
        auto* o = reinterpret_cast<unsigned char*>(&out[static_cast<std::size_t>(y) * width * 4]);
        for (int x = 0; x < width; ++x, o += 4) {
            const int sx = static_cast<int>(static_cast<long>(x) * in.w / width);
            const int c = 298 * (yRow[sx] - 16), dU = uRow[sx / 2] - 128, dV = vRow[sx / 2] - 128;
            o[0] = clamp((c + 516 * dU + 128) >> 8);
            o[1] = clamp((c - 100 * dU - 208 * dV + 128) >> 8);
            o[2] = clamp((c + 409 * dV + 128) >> 8);
            o[3] = 0;
        }
    }
}

void Draw(DisplayState& d, mblk_t* frame) {
    MSPicture picture;
    if (!d.connection || !d.window || ms_yuv_buf_init_from_mblk(&picture, frame) != 0) return;
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(d.connection, xcb_get_geometry(d.connection, d.window), nullptr);
    if (!g) return;  // the window is gone
    const int width = std::min<int>(g->width, 1920), height = std::min<int>(g->height, 1080), depth = g->depth;
    std::free(g);
    if (d.gcWindow != d.window) {
        if (d.gc) xcb_free_gc(d.connection, d.gc);
        d.gc = xcb_generate_id(d.connection);
        xcb_create_gc(d.connection, d.gc, d.window, 0, nullptr);
        d.gcWindow = d.window;
    }
    ToBgrx(picture, width, height, d.pixels);
    // In bands that fit one request.
    const std::uint32_t maxBytes = xcb_get_maximum_request_length(d.connection) * 4 - 64;
    const int rowsPerBand = std::max(1, static_cast<int>(maxBytes / (static_cast<std::uint32_t>(width) * 4)));
    for (int top = 0; top < height; top += rowsPerBand) {
        const int rows = std::min(rowsPerBand, height - top);
        xcb_put_image(d.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, d.window, d.gc, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(top), 0,
                      static_cast<std::uint8_t>(depth), static_cast<std::uint32_t>(width) * rows * 4,
                      reinterpret_cast<const std::uint8_t*>(&d.pixels[static_cast<std::size_t>(top) * width * 4]));
    }
    xcb_flush(d.connection);
}

// The newest frame of a queue (the older ones are dropped); null when none came.
mblk_t* Newest(MSQueue* q) {
    mblk_t* last = nullptr;
    while (mblk_t* m = q ? ms_queue_get(q) : nullptr) {
        if (last) freemsg(last);
        last = m;
    }
    return last;
}

void DisplayProcess(MSFilter* f) {
    DisplayState* d = DisplayOf(f);
    mblk_t* last = Newest(f->inputs[0]);
    mblk_t* local = Newest(f->inputs[1]);
    // A preview display gets the camera on its second input: drawn when the first has nothing.
    if (!last) last = local;
    else if (local) freemsg(local);
    if (!last) return;
    ms_filter_lock(f);
    Draw(*d, last);
    ms_filter_unlock(f);
    freemsg(last);
}

void DisplayPostprocess(MSFilter* f) {
    DisplayState* d = DisplayOf(f);
    if (d->connection) xcb_disconnect(d->connection);
    d->connection = nullptr;
    d->gc = d->gcWindow = 0;
}

void DisplayUninit(MSFilter* f) { delete DisplayOf(f); }

int DisplaySetWindow(MSFilter* f, void* arg) {
    const auto id = static_cast<unsigned long>(*static_cast<std::uintptr_t*>(arg));
    ms_filter_lock(f);
    // -1 (the stack's "no window") and 0 draw nowhere: the layer always gives a window of its own.
    DisplayOf(f)->window = id == static_cast<unsigned long>(-1) ? 0 : static_cast<std::uint32_t>(id);
    ms_filter_unlock(f);
    return 0;
}
int DisplayGetWindow(MSFilter* f, void* arg) {
    *static_cast<std::uintptr_t*>(arg) = DisplayOf(f)->window;
    return 0;
}
int DisplayIgnore(MSFilter*, void*) { return 0; }

MSFilterMethod g_displayMethods[] = {
    {MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, DisplaySetWindow},
    {MS_VIDEO_DISPLAY_GET_NATIVE_WINDOW_ID, DisplayGetWindow},
    {MS_VIDEO_DISPLAY_ENABLE_AUTOFIT, DisplayIgnore},
    {MS_VIDEO_DISPLAY_SET_LOCAL_VIEW_MODE, DisplayIgnore},
    {MS_VIDEO_DISPLAY_ENABLE_MIRRORING, DisplayIgnore},
    {MS_VIDEO_DISPLAY_SET_LOCAL_VIEW_SCALEFACTOR, DisplayIgnore},
    {MS_VIDEO_DISPLAY_SET_BACKGROUND_COLOR, DisplayIgnore},
    {MS_VIDEO_DISPLAY_SHOW_VIDEO, DisplayIgnore},
    {MS_VIDEO_DISPLAY_ZOOM, DisplayIgnore},
    {MS_VIDEO_DISPLAY_SET_DEVICE_ORIENTATION, DisplayIgnore},
    {MS_VIDEO_DISPLAY_SET_MODE, DisplayIgnore},
    {MS_FILTER_SET_VIDEO_SIZE, DisplayIgnore},
    {0, nullptr},
};

MSFilterDesc g_displayFilter = {
    MS_FILTER_PLUGIN_ID, kWindowDisplayName, "Video drawn into a native X11 window", MS_FILTER_OTHER, nullptr, 2, 0,
    DisplayInit, DisplayPreprocess, DisplayProcess, DisplayPostprocess, DisplayUninit, g_displayMethods, 0,
};

}  // namespace

void RegisterWindowDisplay(MSFactory* factory) { ms_factory_register_filter(factory, &g_displayFilter); }

void RegisterScreenCamera(MSFactory* factory, std::shared_ptr<ScreenSource> source) {
    {
        Sources& sources = TheSources();
        std::lock_guard<std::mutex> lock(sources.mutex);
        sources.map[factory] = std::move(source);
    }
    ms_web_cam_manager_register_desc(ms_factory_get_web_cam_manager(factory), &g_cameraDesc);
}

void ForgetScreenCamera(MSFactory* factory) {
    Sources& sources = TheSources();
    std::lock_guard<std::mutex> lock(sources.mutex);
    sources.map.erase(factory);
}

}  // namespace XQ
