#pragma once
// INI files through the Windows profile functions: sections and keys matched without regard to ASCII
// case, values trimmed and unquoted, the file read and written whole on every call. A file that starts
// with the UTF-16LE byte-order mark is read and written as UTF-16LE; any other file is ANSI (code page
// 936), where characters the code page cannot hold are written as "?". A new file is ANSI. A write
// replaces the file in one step (a new file renamed over it), so a failed write leaves it as it was.
// Calls on any file are serialised within the process.
#include "platform/win32/Win32Types.h"

// Copies at most size - 1 characters and a terminator; returns the count copied. An absent key gives
// the default (trailing blanks removed). Listing sections or keys (null section or key) is not offered.
DWORD GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                               char16_t* buffer, DWORD size, const char16_t* file);
// A null value deletes the key, a null key the whole section. Fails when the folder does not exist.
BOOL WritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                const char16_t* file);
// The decimal (or "0x" hexadecimal) number at the start of the value, sign allowed, 0 without digits;
// the default when the key is absent or its value empty.
UINT GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int defaultValue, const char16_t* file);
