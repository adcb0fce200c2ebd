/*
 * Answers the install-path checks' questions about folders, free space and new ids with direct
 * system calls, keeping no state between them.
 */
#include "installer-plugin/win32/SystemDisk.h"

#include <windows.h>
// after <windows.h>, whose types it uses
#include <objbase.h>

namespace instrel {

namespace {
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
}  // namespace

bool SystemDisk::IsFolder(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path));
    // The failure value has all bits set, the directory bit included, so it must be ruled out
    // first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool SystemDisk::FreeBytes(const std::u16string& root, std::uint64_t& bytes, std::uint32_t& error) {
    // What the calling user may use: a quota can leave less than the volume's free space.
    ULARGE_INTEGER available = {}, total = {}, free = {};
    if (!GetDiskFreeSpaceExW(Wide(root), &available, &total, &free)) {
        // Read straight after the failure, before another call can replace it; bytes is then left
        // untouched.
        error = GetLastError();
        return false;
    }
    bytes = available.QuadPart;
    return true;
}

// Makes only the last level of the path, and an existing folder also gives false.
bool SystemDisk::CreateFolder(const std::u16string& path) { return CreateDirectoryW(Wide(path), nullptr) != FALSE; }

void SystemDisk::RemoveFolder(const std::u16string& path) { RemoveDirectoryW(Wide(path)); }

bool SystemDisk::NewGuid(Guid& guid) {
    GUID g;
    if (FAILED(CoCreateGuid(&g))) return false;
    guid.data1 = g.Data1;
    guid.data2 = g.Data2;
    guid.data3 = g.Data3;
    for (int i = 0; i < 8; ++i) guid.data4[i] = g.Data4[i];
    return true;
}

}  // namespace instrel
