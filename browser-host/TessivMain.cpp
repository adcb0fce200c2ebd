// The browser host program Tessiv: the client starts it with its own process id and version, and it
// ends when the client is gone.
#include "base/StringHelper.h"
#include "browser-host/TessivApp.h"
#include "platform/win32/ProcessMemory.h"

int main(int argc, char** argv) {
    win32::MergeFreedBlocksAtOnce();
    // The arguments joined into one command-line text, separated by single blanks.
    CString commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += u' ';
        commandLine += StringHelper::Utf8ToCString(argv[i]);
    }
    tessiv::CTessivApp app(commandLine);
    return app.InitInstance();
}
