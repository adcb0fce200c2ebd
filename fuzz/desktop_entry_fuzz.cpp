// libFuzzer target: any byte string as a desktop entry file found on the desktop (shortcuts there may
// come from anywhere), read the way shortcuts are loaded. Beyond the sanitizers it checks that an
// entry written back from what was read reads back the same Exec arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/DesktopEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    win32::DesktopEntry entry;
    if (!entry.Parse(std::string(reinterpret_cast<const char*>(data), size))) return 0;
    std::vector<std::string> argv;
    if (!entry.ExecArguments(argv)) return 0;
    for (const std::string& a : argv)
        if (a.find('\0') != std::string::npos || a.find('\n') != std::string::npos) return 0;
    win32::DesktopEntry written;
    written.SetExecArguments(argv);
    win32::DesktopEntry back;
    std::vector<std::string> again;
    if (!back.Parse(written.Format()) || !back.ExecArguments(again) || again != argv) std::abort();
    return 0;
}
