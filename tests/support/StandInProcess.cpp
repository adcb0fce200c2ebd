// Another program with one window, for tests: maps a titled window that names this process
// (_NET_WM_PID), prints its id and waits until its standard input closes (or it is killed). The test
// stops it (SIGSTOP) to play a hung program.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const std::string title = argc > 1 ? argv[1] : "stand-in";
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    XSetWindowAttributes a{};
    a.background_pixel = 0x884488;
    Window w = XCreateWindow(d, DefaultRootWindow(d), 40, 40, 200, 120, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel, &a);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    long pid = static_cast<long>(getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d, w);
    XSync(d, False);
    std::printf("%lu\n", static_cast<unsigned long>(w));
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    XCloseDisplay(d);
    return 0;
}
