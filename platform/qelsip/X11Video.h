#pragma once
// The X11 side of video: the native windows the user agent draws video into, and the screen-capture
// camera (a window or a region of the screen as the video source). Both talk to the X server of
// $DISPLAY through XCB, whose errors come back as answers (no process-wide error handler).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct xcb_connection_t;
struct _MSFactory;

namespace XQ {

// Windows of one user agent, made and changed on its library thread.
class VideoWindows {
public:
    VideoWindows() = default;
    ~VideoWindows();
    VideoWindows(const VideoWindows&) = delete;
    VideoWindows& operator=(const VideoWindows&) = delete;

    // A new top-level window, unmapped; 0 when there is no X server.
    std::uint32_t Create(int width, int height);
    void Destroy(std::uint32_t window);
    void Show(std::uint32_t window, bool show);
    // The colour of every window's empty area, from now on.
    void SetBackground(int r, int g, int b);

private:
    bool Connect();

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_background = 0;
    bool m_failed = false;
};

// What the screen camera sends: an area of the screen or one window, scaled to the frame size the
// stream asks for, at its frame rate while the picture changes and once a second while it stays the same.
// Set from the library thread, read by the media thread.
class ScreenSource {
public:
    struct Area {
        std::uint32_t window = 0;  // when not 0: this window, whole
        int x = 0, y = 0, width = 0, height = 0;  // else: this region of the screen
        bool wholeScreen = false;  // before both: the whole screen
    };
    void Set(const Area& area);
    Area Get() const;

private:
    mutable std::mutex m_mutex;
    Area m_area;
};

// The camera's id in the stack's device list.
constexpr const char* kScreenCameraId = "KxScreen: Screen capture";

// The display filter that draws decoded video into a native X11 window (no GL: any X server will do).
constexpr const char* kWindowDisplayName = "KxWindowDisplay";
void RegisterWindowDisplay(_MSFactory* factory);

// Adds the screen camera to the media factory's camera manager (a detector, so it survives reloads of the
// device list); its frames come from `source`. Forget drops the factory's source when the stack goes.
void RegisterScreenCamera(_MSFactory* factory, std::shared_ptr<ScreenSource> source);
void ForgetScreenCamera(_MSFactory* factory);

// Reads an area of a window or of the screen as 32-bit pixels (B, G, R, X bytes) through `connection`:
// false when the window is gone or the area is empty. Shared by the camera and the tests' checks.
bool GrabPixels(xcb_connection_t* connection, std::uint32_t drawable, int x, int y, int width, int height,
                std::string& pixels);

}  // namespace XQ
