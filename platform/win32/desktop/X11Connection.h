#pragma once
// A connection of our own to the X server of $DISPLAY, for the desktop's parts that work beside the UI
// library's (the window list, the pointer watch on its thread). Xlib reports errors to one handler of the
// process: ours counts those of our connections and hands every other on to the handler it found (GDK's,
// whose own connection stays its business), so a request about a window that went away is a failed call
// here, never the end of the process. One connection per thread.
#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace win32 {

class X11Connection {
public:
    // Null when there is no display or it cannot be opened.
    static std::unique_ptr<X11Connection> Open();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* Get() const { return m_display; }
    // The display's name as it was opened (":99").
    const std::string& Name() const { return m_name; }
    Window Root() const { return DefaultRootWindow(m_display); }
    Atom Intern(const char* name) const { return XInternAtom(m_display, name, False); }

    // Runs `requests` and waits for the server's answers: true when none of them failed.
    template <class F>
    bool Checked(F&& requests) {
        const unsigned long before = Errors();
        requests();
        XSync(m_display, False);
        return Errors() == before;
    }

private:
    explicit X11Connection(Display* display, std::string name);
    unsigned long Errors() const;

    Display* m_display;
    std::string m_name;
};

}  // namespace win32
