// The Kestrix program: fills the module table, then hands the process to the application object.
#include "Kestrix.h"
#include "ModuleList.h"
#include "ViewList.h"
#include "base/StringHelper.h"
#include "platform/win32/ProcessMemory.h"

int main(int argc, char** argv) {
    win32::MergeFreedBlocksAtOnce();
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
