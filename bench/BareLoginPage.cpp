// The reference program of the start-up figures: a bare WebKitWebView in a GTK window of its own loads the
// page given as its first argument, prints "loaded" once the load has finished and ends. Nothing of the
// client runs in it. Options after the page: "--cert=<PEM>" accepts that server certificate for
// "--host=<name>" (a server of the run's own CA), "--size=<w>x<h>" sizes the window (442 x 342 without),
// and "--stay" keeps it showing the page until it is ended.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/cef/testing/BareWebView.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/NativeWindow.h"

namespace {

// The text after "--<name>=" among the options; empty without one.
std::string Option(int argc, char** argv, const char* name) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 2; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    auto gtk = SOUI::CreateGtkWindowSystem();  // GTK on the display of DISPLAY
    if (!gtk) return 1;
    int width = 442, height = 342;
    std::sscanf(Option(argc, argv, "size").c_str(), "%dx%d", &width, &height);
    cef::BareWebView view(width, height);
    const std::string cert = Option(argc, argv, "cert");
    if (!cert.empty() && !view.AllowCertificate(cert, Option(argc, argv, "host"))) return 1;
    if (!view.Load(argv[1], 30000)) return 1;
    std::printf("loaded\n");
    std::fflush(stdout);
    bool stay = false;
    for (int i = 2; i < argc; ++i) stay = stay || std::strcmp(argv[i], "--stay") == 0;
    if (stay) {
        SOUI::SMessageLoop loop;
        gtk->RunLoop(loop);  // until the process is ended
    }
    return 0;
}
