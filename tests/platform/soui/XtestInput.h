#pragma once
// Input as a user gives it, through the XTEST extension of the test's X server: the pointer, buttons,
// chords of keys, and ASCII typed key by key. Include it last: Xlib's macros (None, Bool, Status) clash
// with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

namespace souitest {

// Whether a program holds the keyboard of `display`'s screen grabbed (as a picker over the screen does).
inline bool KeyboardGrabbed(Display* display) {
    const int status = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    return status == AlreadyGrabbed;
}

class XtestInput {
public:
    explicit XtestInput(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}
    ~XtestInput() {
        if (m_display) XCloseDisplay(m_display);
    }
    XtestInput(const XtestInput&) = delete;
    XtestInput& operator=(const XtestInput&) = delete;

    bool Ok() const { return m_display != nullptr; }
    Display* Get() const { return m_display; }
    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(m_display, 0, x, y, CurrentTime);
        XFlush(m_display);
    }
    void Button(int button, bool down) {
        XTestFakeButtonEvent(m_display, static_cast<unsigned>(button), down ? True : False, CurrentTime);
        XFlush(m_display);
    }
    void Click(int x, int y) {
        MoveTo(x, y);
        Button(1, true);
        Button(1, false);
    }
    // Pressed in order, released in the reverse order.
    void Keys(const std::vector<KeySym>& chord) {
        for (KeySym k : chord) XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, k), True, CurrentTime);
        for (auto it = chord.rbegin(); it != chord.rend(); ++it)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, *it), False, CurrentTime);
        XFlush(m_display);
    }
    void Type(const std::string& ascii) {
        for (char c : ascii) {
            KeySym k = c == ' ' ? XK_space : XStringToKeysym(std::string(1, c).c_str());
            if (c >= 'A' && c <= 'Z') Keys({XK_Shift_L, k});
            else Keys({k});
        }
    }
    void Sync() { XSync(m_display, False); }

private:
    Display* m_display;
};

}  // namespace souitest
