// The Kestrix program: fills the module table, then hands the process to the application object.
#include <cstdio>
#include <cstdlib>

#include "Kestrix.h"
#include "ModuleList.h"
#include "ViewList.h"
#include "base/StringHelper.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/ProcessMemory.h"

int main(int argc, char** argv) {
    win32::MergeFreedBlocksAtOnce();
    // A desktop program: without a display it can open it says so and ends, as GTK programs do, rather
    // than run unseen (KX_UI_HEADLESS=1 keeps its windows in memory on purpose).
    if (!SOUI::HeadlessRequested() && !SOUI::WindowSystem().IsOnScreen()) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "Kestrix: cannot open display: %s\n", display && *display ? display : "(DISPLAY is not set)");
        return 1;
    }
    RegisterStaticModules();
    RegisterStaticViews();
    // The arguments joined into one command-line text, separated by single spaces.
    CString commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += u' ';
        commandLine += StringHelper::Utf8ToCString(argv[i]);
    }
    CKestrixApp app(commandLine);
    app.InitInstance();
    return app.ExitInstance();
}
