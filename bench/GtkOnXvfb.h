#pragma once
// The windows of a benchmark: an X server of the run's own and GTK as the program's window system, both
// ended at the run's end after what is started later (the windows and the pages made on them).
#include <cstdlib>

#include "bench/RunEnd.h"
#include "platform/soui/NativeWindow.h"
#include "tests/support/XvfbDisplay.h"

namespace kxbench {

// `screen` as Xvfb takes it ("1024x768x24"); false when the server or GTK cannot start.
inline bool StartGtkOnXvfb(const char* screen) {
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    auto* xvfb = new kxtest::XvfbDisplay(screen);
    AtRunEnd([xvfb] { delete xvfb; });
    if (!xvfb->Ok()) return false;
    SOUI::IWindowSystem* gtk = SOUI::CreateGtkWindowSystem().release();
    if (!gtk) return false;
    SOUI::SetWindowSystemForTesting(gtk);
    AtRunEnd([gtk] {
        SOUI::SetWindowSystemForTesting(nullptr);
        delete gtk;
    });
    return true;
}

}  // namespace kxbench
