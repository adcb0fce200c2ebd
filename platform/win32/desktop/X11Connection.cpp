#include "platform/win32/desktop/X11Connection.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace win32 {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<Display*, unsigned long> errors;  // our connections and the errors each got
    XErrorHandler previous = nullptr;
};

Registry& R() {
    static Registry* r = new Registry;  // never destroyed: errors may come while the process ends
    return *r;
}

int OnError(Display* display, XErrorEvent* event) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        auto it = R().errors.find(display);
        if (it != R().errors.end()) {
            ++it->second;
            return 0;
        }
        previous = R().previous;
    }
    return previous ? previous(display, event) : 0;
}

}  // namespace

std::unique_ptr<X11Connection> X11Connection::Open() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    // (Xlib from 1.8 locks every connection by itself: this one's thread and the UI thread's never meet)
    Display* display = XOpenDisplay(name);
    if (!display) return nullptr;
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        R().errors[display] = 0;
        // installed again while another took its place (GDK installs its own when it opens a display): the
        // one found is kept for the rest
        XErrorHandler found = XSetErrorHandler(&OnError);
        if (found != &OnError) R().previous = found;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(display, name));
}

X11Connection::X11Connection(Display* display, std::string name) : m_display(display), m_name(std::move(name)) {}

X11Connection::~X11Connection() {
    XCloseDisplay(m_display);
    std::lock_guard<std::mutex> lock(R().mutex);
    R().errors.erase(m_display);
}

unsigned long X11Connection::Errors() const {
    std::lock_guard<std::mutex> lock(R().mutex);
    auto it = R().errors.find(m_display);
    return it == R().errors.end() ? 0 : it->second;
}

}  // namespace win32
