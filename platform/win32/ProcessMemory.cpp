/*
 * Reports the process's resident memory and gives free heap memory back, through a backend that
 * can be swapped at run time: ProcessMemory() returns the one last set, or the Linux one while
 * none is.
 */
#include "platform/win32/ProcessMemory.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

namespace win32 {
namespace {

class LinuxProcessMemory : public IProcessMemory {
public:
    bool WorkingSetBytes(std::uint64_t& bytes) override {
        // "size resident shared text lib data dt", in pages
        std::ifstream statm("/proc/self/statm");
        std::uint64_t size = 0, resident = 0;
        if (!(statm >> size >> resident)) return false;
        const long page = ::sysconf(_SC_PAGESIZE);
        if (page <= 0) return false;
        // The count is in pages: 2560 resident pages of 4096 bytes give 10485760.
        bytes = resident * static_cast<std::uint64_t>(page);
        return true;
    }
    bool TrimWorkingSet() override { return ::malloc_trim(0) != 0; }
};

LinuxProcessMemory g_linux;
std::atomic<IProcessMemory*> g_memory{nullptr};

}  // namespace

void MergeFreedBlocksAtOnce() { ::mallopt(M_MXFAST, 0); }

// References handed out earlier still point to the previous object, so it must outlive their use.
void SetProcessMemory(IProcessMemory* memory) { g_memory.store(memory); }

IProcessMemory& ProcessMemory() {
    IProcessMemory* memory = g_memory.load();
    return memory ? *memory : g_linux;
}

}  // namespace win32
