#pragma once
// Another X client that takes a selection (the clipboard, or PRIMARY: what a user selects in a program)
// and answers each request with the bytes given for its target, as they are (however wrong), on a thread
// and a connection of its own, until it goes. Include it after the UI library's headers: Xlib's macros
// (None, Bool, Status) clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace souitest {

class RawSelectionOwner {
public:
    // `selection`: "CLIPBOARD" or "PRIMARY"; `offers`: (target, bytes) pairs.
    RawSelectionOwner(const std::string& display, const char* selection, std::vector<std::pair<std::string, std::string>> offers)
        : m_display(XOpenDisplay(display.c_str())), m_offers(std::move(offers)) {
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(m_display, XInternAtom(m_display, selection, False), m_window, CurrentTime);
        XSync(m_display, False);
        m_thread = std::thread([this] { Serve(); });
    }
    ~RawSelectionOwner() {
        // a message of another connection wakes the thread from its wait for events
        Display* other = XOpenDisplay(DisplayString(m_display));
        XClientMessageEvent stop{};
        stop.type = ClientMessage;
        stop.window = m_window;
        stop.format = 32;
        XSendEvent(other, m_window, False, 0, reinterpret_cast<XEvent*>(&stop));
        XFlush(other);
        m_thread.join();
        XCloseDisplay(other);
        XCloseDisplay(m_display);
    }

private:
    void Serve() {
        const Atom targets = XInternAtom(m_display, "TARGETS", False);
        for (;;) {
            XEvent e;
            XNextEvent(m_display, &e);
            if (e.type == ClientMessage) return;
            if (e.type != SelectionRequest) continue;
            const XSelectionRequestEvent& r = e.xselectionrequest;
            XSelectionEvent answer{};
            answer.type = SelectionNotify;
            answer.requestor = r.requestor;
            answer.selection = r.selection;
            answer.target = r.target;
            answer.time = r.time;
            answer.property = r.property;
            if (r.target == targets) {
                std::vector<Atom> list{targets};
                for (auto& [name, bytes] : m_offers) list.push_back(XInternAtom(m_display, name.c_str(), False));
                XChangeProperty(m_display, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            } else {
                answer.property = 0;
                for (auto& [name, bytes] : m_offers)
                    if (XInternAtom(m_display, name.c_str(), False) == r.target) {
                        XChangeProperty(m_display, r.requestor, r.property, r.target, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
                        answer.property = r.property;
                    }
            }
            XSendEvent(m_display, r.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
            XFlush(m_display);
        }
    }

    Display* m_display;
    Window m_window = 0;
    std::vector<std::pair<std::string, std::string>> m_offers;
    std::thread m_thread;
};

}  // namespace souitest
