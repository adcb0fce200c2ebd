#pragma once
// Other programs' windows as a test plays them: X windows made over a connection of the test's own on the
// display of $DISPLAY, painted in one colour, with the hints a program or a window manager sets (title,
// process, type, owner, icon, state), each set before the call returns. Every window made is destroyed
// with the object. Include it last:
// Xlib's macros (None, Bool, Status) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace kxtest {

class StandInWindows {
public:
    StandInWindows() {
        const char* name = std::getenv("DISPLAY");
        m_display = name ? XOpenDisplay(name) : nullptr;
    }
    ~StandInWindows() {
        if (!m_display) return;
        for (Window w : m_made)
            if (Exists(w)) XDestroyWindow(m_display, w);
        XCloseDisplay(m_display);
    }
    StandInWindows(const StandInWindows&) = delete;
    StandInWindows& operator=(const StandInWindows&) = delete;

    bool Ok() const { return m_display != nullptr; }
    Display* Get() const { return m_display; }
    Window Root() const { return DefaultRootWindow(m_display); }
    Atom Intern(const char* name) const { return XInternAtom(m_display, name, False); }

    // A top-level window of colour 0xRRGGBB, not mapped yet.
    Window Create(int x, int y, int width, int height, unsigned long rgb) {
        XSetWindowAttributes a{};
        a.background_pixel = rgb;
        Window w = XCreateWindow(m_display, Root(), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &a);
        m_made.push_back(w);
        XSync(m_display, False);
        return w;
    }
    void Map(Window w) {
        XMapRaised(m_display, w);
        XSync(m_display, False);
    }
    void Unmap(Window w) {
        XUnmapWindow(m_display, w);
        XSync(m_display, False);
    }
    void Destroy(Window w) {
        XDestroyWindow(m_display, w);
        XSync(m_display, False);
        m_made.erase(std::remove(m_made.begin(), m_made.end(), w), m_made.end());
    }
    void Title(Window w, const std::string& utf8) {
        XChangeProperty(m_display, w, Intern("_NET_WM_NAME"), Intern("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
        XSync(m_display, False);
    }
    void Cardinals(Window w, const char* property, std::vector<long> values, Atom type = XA_CARDINAL) {
        XChangeProperty(m_display, w, Intern(property), type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
        XSync(m_display, False);
    }
    void Pid(Window w, long pid) { Cardinals(w, "_NET_WM_PID", {pid}); }
    void Type(Window w, const char* type) { Cardinals(w, "_NET_WM_WINDOW_TYPE", {static_cast<long>(Intern(type))}, XA_ATOM); }
    void States(Window w, const std::vector<const char*>& states) {
        std::vector<long> atoms;
        for (const char* s : states) atoms.push_back(static_cast<long>(Intern(s)));
        Cardinals(w, "_NET_WM_STATE", atoms, XA_ATOM);
    }
    void Owner(Window w, Window owner) {
        XSetTransientForHint(m_display, w, owner);
        XSync(m_display, False);
    }
    // ICCCM's state: 1 normal, 3 iconic.
    void IcccmState(Window w, long state) {
        Cardinals(w, "WM_STATE", {state, 0}, Intern("WM_STATE"));
    }
    // A titled window of this process, as a program's ordinary window looks.
    Window Ordinary(int x, int y, int width, int height, unsigned long rgb, const std::string& title, long pid) {
        Window w = Create(x, y, width, height, rgb);
        Title(w, title);
        Pid(w, pid);
        return w;
    }

    // Whether the window still exists, and whether it is one of the root window's children now.
    bool Exists(Window w) const { return Contains(AllBelow(Root()), w); }
    bool ChildOfRoot(Window w) const { return Contains(Children(Root()), w); }
    bool Mapped(Window w) const {
        XWindowAttributes a;
        return Exists(w) && XGetWindowAttributes(m_display, w, &a) && a.map_state != IsUnmapped;
    }
    std::vector<Window> Children(Window parent) const {
        Window root = 0, up = 0, *list = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        if (XQueryTree(m_display, parent, &root, &up, &list, &count) && list) out.assign(list, list + count);
        if (list) XFree(list);
        return out;
    }
    void Sync() { XSync(m_display, False); }

private:
    static bool Contains(const std::vector<Window>& list, Window w) { return std::find(list.begin(), list.end(), w) != list.end(); }
    std::vector<Window> AllBelow(Window parent) const {
        std::vector<Window> out;
        for (Window c : Children(parent)) {
            out.push_back(c);
            for (Window g : AllBelow(c)) out.push_back(g);
        }
        return out;
    }

    Display* m_display = nullptr;
    std::vector<Window> m_made;
};

}  // namespace kxtest
