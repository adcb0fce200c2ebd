// The reference program of the login window's start-up figure: a bare WebKitWebView in a GTK window of
// its own loads the login page given as its argument (a file URL), prints "loaded" once the load has
// finished and ends. Nothing of the client runs in it.
#include <cstdio>
#include <string>

#include "platform/cef/testing/BareWebView.h"
#include "platform/soui/NativeWindow.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    auto gtk = SOUI::CreateGtkWindowSystem();  // GTK on the display of DISPLAY
    if (!gtk) return 1;
    cef::BareWebView view(442, 342);
    if (!view.Load(argv[1], 30000)) return 1;
    std::printf("loaded\n");
    std::fflush(stdout);
    return 0;
}
