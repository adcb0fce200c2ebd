#pragma once
// A compositing manager (Debian's xcompmgr) on a test's X server, so that translucent windows show what
// lies under them: started and waited for until it owns the compositing selection, stopped with the
// object. Link X11::X11 and X11::Xfixes. Include it last: Xlib's macros (None, Bool, Status) clash with
// other headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <string>

#include "tests/server/ChildProcess.h"

namespace kxtest {

class Compositor {
public:
    // False when it did not start or never took the selection within 20 s.
    bool Start(const std::string& display) {
        Display* d = XOpenDisplay(display.c_str());
        if (!d) return false;
        const Atom selection = XInternAtom(d, "_NET_WM_CM_S0", False);
        int event = 0, error = 0;
        XFixesQueryExtension(d, &event, &error);
        XFixesSelectSelectionInput(d, DefaultRootWindow(d), selection, XFixesSetSelectionOwnerNotifyMask);
        XSync(d, False);
        bool owned = false;
        if (m_process.Start({"xcompmgr"})) {
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            for (int turn = 0; turn < 200 && !(owned = XGetSelectionOwner(d, selection) != 0); ++turn) {
                while (XPending(d)) {
                    XEvent e;
                    XNextEvent(d, &e);
                }
                ::poll(&fd, 1, 100);
            }
        }
        XCloseDisplay(d);
        return owned;
    }

private:
    ChildProcess m_process;
};

}  // namespace kxtest
