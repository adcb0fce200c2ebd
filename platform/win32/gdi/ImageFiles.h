#pragma once
// Shared by the image backends of this layer: the image library's one-time start, and whole-file reads
// and writes, so that the library is handed bytes and never a file name (it would honour format
// prefixes and pipe commands in one).
#include <cstddef>
#include <string>

namespace win32 {

void InitImageLibrary();
// False when the file cannot be read or is larger than `maxBytes`.
bool ReadFileBytes(const char16_t* path, std::string& bytes, std::size_t maxBytes);
// Writes the whole file; on failure nothing of it is left.
bool WriteFileBytes(const char16_t* path, const void* data, std::size_t size);

}  // namespace win32
