#pragma once
// INI files through the Windows profile functions: sections and keys matched without regard to ASCII
// case, values trimmed and unquoted, the file read and written whole on every call. A file that starts
// with the UTF-16LE byte-order mark is read and written as UTF-16LE, one that starts with the UTF-8 mark
// as UTF-8; any other file is ANSI (code page 936), where characters the code page cannot hold are
// written as "?". A new file is ANSI. A write changes only the lines it writes: every other byte of the
// file stays as it was. It replaces the file in one step (a new file renamed over it), so a failed write
// leaves it as it was, and a file that exists but cannot be read is not written at all; a write that
// leaves its bytes as they were does not replace it (nor wait for the disk). Writes of one
// file wait for each other, in this process and across processes (see ProfileWriteLock); reads wait for
// nothing and see the file as one whole write left it.
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"

namespace win32 {

// Held while a profile file is read and rewritten: writers of the file wait for each other in this
// process and, through an advisory lock on "<file>.lock" beside it, in other processes. Taking it
// removes the temporary files ("<file>.kxtmp...") of writers that died. Code that rewrites a profile
// file by other means holds it too, and prepares the new file under TempPath.
class ProfileWriteLock {
public:
    explicit ProfileWriteLock(const char16_t* file);
    ~ProfileWriteLock();
    ProfileWriteLock(const ProfileWriteLock&) = delete;
    ProfileWriteLock& operator=(const ProfileWriteLock&) = delete;

    // False (last error set) when the lock file cannot be made, e.g. because the folder is missing.
    bool Held() const { return m_fd >= 0; }
    static std::u16string TempPath(const char16_t* file);

private:
    std::unique_lock<std::recursive_mutex> m_inProcess;
    int m_fd = -1;
};

// Keys set in one read and one rewrite of the file: the bytes WritePrivateProfileStringW would leave
// after setting them one by one in this order, and either all of them land or none.
struct ProfileValue {
    std::u16string section, key, value;
};
BOOL WritePrivateProfileValues(const std::vector<ProfileValue>& values, const char16_t* file);

}  // namespace win32

// Copies at most size - 1 characters and a terminator; returns the count copied. An absent key gives
// the default (trailing blanks removed). Listing sections or keys (null section or key) is not offered.
DWORD GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                               char16_t* buffer, DWORD size, const char16_t* file);
// A null value deletes the key, a null key the whole section. Fails when the folder does not exist.
BOOL WritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                const char16_t* file);
// Replaces every line of the section (made at the end when missing) by `strings`, "key=value" texts each
// ended by a NUL, the list ended by a second NUL; one write of the file. Fails when the folder does not
// exist.
BOOL WritePrivateProfileSectionW(const char16_t* section, const char16_t* strings, const char16_t* file);
// The decimal (or "0x" hexadecimal) number at the start of the value, sign allowed, 0 without digits;
// the default when the key is absent or its value empty.
UINT GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int defaultValue, const char16_t* file);
