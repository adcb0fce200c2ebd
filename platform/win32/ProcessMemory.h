#pragma once
// The process's memory as the housekeeping sees it (the process-memory functions of the platform): the
// working set, that is the bytes of the process resident in memory, and a trim that gives back what the
// process can spare. Tests put a double in place (testing/FakeProcessMemory.h).
#include <cstdint>

namespace win32 {

class IProcessMemory {
public:
    virtual ~IProcessMemory() = default;
    // The resident bytes of this process; false when they cannot be read.
    virtual bool WorkingSetBytes(std::uint64_t& bytes) = 0;
    // Returns unused memory to the system; false when nothing could be done.
    virtual bool TrimWorkingSet() = 0;
};

// Freed small blocks are merged with their free neighbours when they are freed, instead of waiting in the
// allocator's fast lists for the next larger request, which then merges every one of them at once: after
// tens of thousands of frees (a sign-in's caches handed to another thread to free, pages of messages)
// that is milliseconds of whichever thread asks next, most often the user-interface thread. Called once
// at the program's start, before its threads.
void MergeFreedBlocksAtOnce();

// nullptr restores the Linux backend (/proc/self/statm, malloc_trim). Not owned.
void SetProcessMemory(IProcessMemory* memory);
IProcessMemory& ProcessMemory();

}  // namespace win32
