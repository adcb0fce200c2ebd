/*
 * Starts the image library once per process, and reads or writes whole files with all-or-nothing
 * results.
 */
#include "platform/win32/gdi/ImageFiles.h"

#include <Magick++.h>

#include <cstdio>
#include <mutex>

#include "platform/win32/Files.h"

namespace win32 {

void InitImageLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

bool ReadFileBytes(const char16_t* path, std::string& bytes, std::size_t maxBytes) {
    bytes.clear();
    std::FILE* file = nullptr;
    if (!path || _wfopen_s(&file, path, u"rb") != 0 || !file) return false;
    char buffer[65536];
    std::size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Checked before appending, so `bytes` stays within the limit: with maxBytes 100000, a
        // second full block (131072 in all) ends the read.
        ok = bytes.size() + n <= maxBytes;
        if (ok) bytes.append(buffer, n);
    }
    ok = ok && !std::ferror(file);
    std::fclose(file);
    if (!ok) bytes.clear();
    return ok;
}

bool WriteFileBytes(const char16_t* path, const void* data, std::size_t size) {
    std::FILE* file = nullptr;
    if (!path || _wfopen_s(&file, path, u"wb") != 0 || !file) return false;
    bool ok = std::fwrite(data, 1, size, file) == size;
    // Buffered data may reach the disk only here, so a failed close counts as a failed write.
    if (std::fclose(file) != 0) ok = false;
    if (!ok) DeleteFileW(path);
    return ok;
}

}  // namespace win32
