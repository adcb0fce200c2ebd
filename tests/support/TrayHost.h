#pragma once
// A notification area of the test's own on an X display (the XEmbed system tray protocol): it owns
// the tray selection of screen 0, announces itself on the root window, and docks the icons that ask
// into a strip at the top right of the screen. Runs on a thread of its own with its own connection;
// stops (giving the selection up) when the object goes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kxtest {

class TrayHost {
public:
    static constexpr int kIconSize = 24;

    explicit TrayHost(const std::string& display) {
        m_x = XOpenDisplay(display.c_str());
        if (!m_x) return;
        Window root = DefaultRootWindow(m_x);
        m_width = DisplayWidth(m_x, 0);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = BlackPixel(m_x, 0);
        a.event_mask = SubstructureNotifyMask;
        m_strip = XCreateWindow(m_x, root, m_width - 8 * kIconSize, 0, 8 * kIconSize, kIconSize, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XMapWindow(m_x, m_strip);
        m_selection = XInternAtom(m_x, "_NET_SYSTEM_TRAY_S0", False);
        m_opcode = XInternAtom(m_x, "_NET_SYSTEM_TRAY_OPCODE", False);
        m_xembed = XInternAtom(m_x, "_XEMBED", False);
        long orientation = 0;
        XChangeProperty(m_x, m_strip, XInternAtom(m_x, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&orientation), 1);
        XSetSelectionOwner(m_x, m_selection, m_strip, CurrentTime);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = root;
        e.xclient.message_type = XInternAtom(m_x, "MANAGER", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = static_cast<long>(m_selection);
        e.xclient.data.l[2] = static_cast<long>(m_strip);
        XSendEvent(m_x, root, False, StructureNotifyMask, &e);
        XFlush(m_x);
        m_wake = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { Run(); });
    }
    ~TrayHost() {
        if (!m_x) return;
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
        m_thread.join();
        ::close(m_wake);
        // The strip goes with the connection, after the server has put the docked icons (in the save set)
        // back on the root window; destroying it here would destroy them with it under their program,
        // whose next drawing of its icon then fails with BadWindow.
        XCloseDisplay(m_x);
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool Ok() const { return m_x != nullptr; }
    // How many icons are docked now, and the screen point at the middle of the first.
    int Icons() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_icons.size());
    }
    int FirstIconCentreX() const { return m_width - 8 * kIconSize + kIconSize / 2; }
    int FirstIconCentreY() const { return kIconSize / 2; }

private:
    void Run() {
        while (true) {
            pollfd fds[2] = {{ConnectionNumber(m_x), POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (!XPending(m_x) && ::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            while (XPending(m_x)) {
                XEvent e;
                XNextEvent(m_x, &e);
                Handle(e);
            }
        }
    }
    void Handle(XEvent& e) {
        if (e.type == ClientMessage && e.xclient.message_type == m_opcode && e.xclient.data.l[1] == 0) {
            Window icon = static_cast<Window>(e.xclient.data.l[2]);
            {
                // an icon asks again when it sees this area arrive after it asked (it is docked once)
                std::lock_guard<std::mutex> lock(m_mutex);
                if (std::find(m_icons.begin(), m_icons.end(), icon) != m_icons.end()) return;
            }
            int slot = Icons();
            // as real notification areas do: an icon outlives the area (back to the root window)
            XAddToSaveSet(m_x, icon);
            XReparentWindow(m_x, icon, m_strip, slot * kIconSize, 0);
            XResizeWindow(m_x, icon, kIconSize, kIconSize);
            XMapRaised(m_x, icon);
            XEvent n{};
            n.xclient.type = ClientMessage;
            n.xclient.window = icon;
            n.xclient.message_type = m_xembed;
            n.xclient.format = 32;
            n.xclient.data.l[0] = CurrentTime;
            n.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
            n.xclient.data.l[3] = static_cast<long>(m_strip);
            n.xclient.data.l[4] = 0;
            XSendEvent(m_x, icon, False, NoEventMask, &n);
            // An icon its program destroyed before it was docked (one it gave up while its request came)
            // is not counted; one destroyed after is reported by the strip. (The errors of requests on a
            // destroyed window go to GDK's handler, which ignores those of connections not its own.)
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_x, icon, &attributes)) return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_icons.push_back(icon);
        } else if (e.type == DestroyNotify || (e.type == ReparentNotify && e.xreparent.parent != m_strip)) {
            Window gone = e.type == DestroyNotify ? e.xdestroywindow.window : e.xreparent.window;
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_icons.begin(); it != m_icons.end(); ++it)
                if (*it == gone) {
                    m_icons.erase(it);
                    break;
                }
        }
    }

    Display* m_x = nullptr;
    Window m_strip = 0;
    Atom m_selection = 0, m_opcode = 0, m_xembed = 0;
    int m_width = 0;
    int m_wake = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Window> m_icons;
};

}  // namespace kxtest
