#pragma once
// Windows of wine programs on a test's X server, as a user sees them: found by title when mapped,
// looked at (pixels, PNG shots), clicked and typed into through XTEST. Waits end on X events (a window
// mapped, its pixels damaged) within a bound; nothing sleeps. Link X11, Xtst, Xdamage and libpng.
// Include it last: Xlib's macros (None, Bool, Status) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <png.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace instreltest {

// A window's pixels, 0xRRGGBB each, row by row.
struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // Pixels in the rectangle for which `match` (r, g, b) holds.
    int Count(int x, int y, int w, int h, const std::function<bool(int, int, int)>& match) const {
        int n = 0;
        for (int j = y; j < y + h && j < height; ++j)
            for (int i = x; i < x + w && i < width; ++i) {
                const std::uint32_t p = At(i, j);
                n += match(p >> 16 & 255, p >> 8 & 255, p & 255);
            }
        return n;
    }
    bool SavePng(const std::string& path) const {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width);
        image.height = static_cast<png_uint_32>(height);
        image.format = PNG_FORMAT_BGRA;
        std::vector<std::uint32_t> opaque(pixels);
        for (auto& p : opaque) p |= 0xFF000000u;
        return png_image_write_to_file(&image, path.c_str(), 0, opaque.data(), 0, nullptr) != 0;
    }
};

class WineScreen {
public:
    explicit WineScreen(const std::string& display) : m_x(XOpenDisplay(display.c_str())) {
        // wine's windows come and go between a look and the next: a request on one that is gone fails alone
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        int error = 0;
        m_damage = m_x && XDamageQueryExtension(m_x, &m_damageEvent, &error);
        if (m_x) XSelectInput(m_x, DefaultRootWindow(m_x), SubstructureNotifyMask);
    }
    ~WineScreen() {
        if (m_x) XCloseDisplay(m_x);
    }
    WineScreen(const WineScreen&) = delete;
    WineScreen& operator=(const WineScreen&) = delete;

    bool Ok() const { return m_x && m_damage; }

    // The mapped top-level window titled `title` (UTF-8), once there is one; 0 after `timeoutMs`.
    Window WaitForWindow(const std::string& title, int timeoutMs) {
        Window found = 0;
        Until(timeoutMs, 0, [&] { return (found = Find(title)) != 0; });
        return found;
    }
    // True once `done` holds for the window's pixels; they are looked at again at each change of them.
    bool WaitForPixels(Window w, const std::function<bool(const Shot&)>& done, int timeoutMs) {
        const Damage damage = XDamageCreate(m_x, w, XDamageReportNonEmpty);
        const bool ok = Until(timeoutMs, damage, [&] { return done(Take(w)); });
        XDamageDestroy(m_x, damage);
        return ok;
    }
    // True once the window is gone (unmapped or destroyed).
    bool WaitForGone(Window w, int timeoutMs) {
        return Until(timeoutMs, 0, [&] {
            XWindowAttributes a;
            return !Exists(w) || !XGetWindowAttributes(m_x, w, &a) || a.map_state != IsViewable;
        });
    }
    Shot Take(Window w) {
        Shot shot;
        XWindowAttributes a;
        if (!XGetWindowAttributes(m_x, w, &a)) return shot;
        XImage* image = XGetImage(m_x, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!image) return shot;
        shot.width = a.width;
        shot.height = a.height;
        shot.pixels.resize(static_cast<std::size_t>(a.width) * a.height);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                shot.pixels[static_cast<std::size_t>(y) * a.width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
        XDestroyImage(image);
        return shot;
    }
    // A left click at (x, y) of the window.
    void Click(Window w, int x, int y) {
        int sx = 0, sy = 0;
        Window child;
        XTranslateCoordinates(m_x, w, DefaultRootWindow(m_x), x, y, &sx, &sy, &child);
        XTestFakeMotionEvent(m_x, -1, sx, sy, CurrentTime);
        XTestFakeButtonEvent(m_x, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
        XSync(m_x, False);
    }
    // Keys pressed together, released in reverse.
    void Keys(const std::vector<KeySym>& chord) {
        for (KeySym k : chord) XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, k), True, CurrentTime);
        for (auto it = chord.rbegin(); it != chord.rend(); ++it)
            XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, *it), False, CurrentTime);
        XSync(m_x, False);
    }
    // ASCII typed key by key: letters, digits, blanks, "\" and ":".
    void Type(const std::string& text) {
        for (char c : text) {
            if (c == '\\')
                Keys({XK_backslash});
            else if (c == ':')
                Keys({XK_Shift_L, XK_semicolon});
            else if (c == ' ')
                Keys({XK_space});
            else if (c >= 'A' && c <= 'Z')
                Keys({XK_Shift_L, XStringToKeysym(std::string(1, char(c - 'A' + 'a')).c_str())});
            else
                Keys({XStringToKeysym(std::string(1, c).c_str())});
        }
    }
    struct Area {
        int x, y, width, height;
    };
    // For each area of the window, the seconds from a click at (x, y) to the first drawing that touches
    // it; -1 for an area not drawn within `timeoutMs`.
    std::vector<double> ClickToDrawn(Window w, int x, int y, const std::vector<Area>& areas, int timeoutMs) {
        const Damage damage = XDamageCreate(m_x, w, XDamageReportRawRectangles);
        XSync(m_x, False);
        while (XPending(m_x)) {
            XEvent e;
            XNextEvent(m_x, &e);
        }
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::milliseconds(timeoutMs);
        std::vector<double> seconds(areas.size(), -1);
        std::size_t left = areas.size();
        Click(w, x, y);
        while (left && NextEvent(end)) {
            XEvent e;
            XNextEvent(m_x, &e);
            if (e.type != m_damageEvent + XDamageNotify) continue;
            const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(e);
            const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (std::size_t i = 0; i < areas.size(); ++i) {
                const Area& a = areas[i];
                if (seconds[i] < 0 && d.drawable == w && d.area.x < a.x + a.width && d.area.x + d.area.width > a.x &&
                    d.area.y < a.y + a.height && d.area.y + d.area.height > a.y) {
                    seconds[i] = now;
                    --left;
                }
            }
        }
        XDamageDestroy(m_x, damage);
        return seconds;
    }
    // The sizes of the icons the window gives the desktop (_NET_WM_ICON), such as 32 and 16.
    std::vector<int> IconSizes(Window w) {
        std::vector<int> sizes;
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_x, w, XInternAtom(m_x, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) != Success ||
            !data)
            return sizes;
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long at = 0; at + 2 <= count;) {
            sizes.push_back(static_cast<int>(values[at]));
            at += 2 + values[at] * values[at + 1];
        }
        XFree(data);
        return sizes;
    }
    // Every mapped top-level window titled `title`, once there are `count` of them; fewer after `timeoutMs`.
    std::vector<Window> WaitForWindows(const std::string& title, std::size_t count, int timeoutMs) {
        std::vector<Window> found;
        Until(timeoutMs, 0, [&] { return (found = FindAll(title)).size() >= count; });
        return found;
    }
    int Height(Window w) {
        XWindowAttributes a;
        return XGetWindowAttributes(m_x, w, &a) ? a.height : 0;
    }

private:
    // Runs `done` now and after each X event (of the root's children, or `damage`'s) until it holds.
    bool Until(int timeoutMs, Damage damage, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        XSync(m_x, False);
        while (!done()) {
            if (!NextEvent(end)) return done();
            while (XPending(m_x)) {
                XEvent e;
                XNextEvent(m_x, &e);
            }
            if (damage) XDamageSubtract(m_x, damage, 0, 0);
        }
        return true;
    }
    // True once an event is queued; false when `end` came first.
    bool NextEvent(std::chrono::steady_clock::time_point end) {
        while (!XPending(m_x)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                                    std::chrono::steady_clock::now());
            pollfd p{ConnectionNumber(m_x), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            XEventsQueued(m_x, QueuedAfterReading);
        }
        return true;
    }
    bool Exists(Window w) {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &n)) return false;
        bool found = false;
        for (unsigned i = 0; i < n; ++i) found = found || children[i] == w;
        if (children) XFree(children);
        return found;
    }
    Window Find(const std::string& title) {
        const std::vector<Window> all = FindAll(title);
        return all.empty() ? 0 : all.front();
    }
    // The mapped top-level windows titled `title`, the topmost first.
    std::vector<Window> FindAll(const std::string& title) {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        std::vector<Window> found;
        if (!XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &n)) return found;
        const Atom name = XInternAtom(m_x, "_NET_WM_NAME", False), utf8 = XInternAtom(m_x, "UTF8_STRING", False);
        for (unsigned i = n; i-- > 0;) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(m_x, children[i], &a) || a.map_state != IsViewable) continue;
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_x, children[i], name, 0, 256, False, utf8, &type, &format, &count, &after,
                                   &data) == Success &&
                data) {
                if (title == reinterpret_cast<const char*>(data)) found.push_back(children[i]);
                XFree(data);
            }
        }
        if (children) XFree(children);
        return found;
    }

    Display* m_x;
    int m_damageEvent = 0;
    bool m_damage = false;
};

}  // namespace instreltest
