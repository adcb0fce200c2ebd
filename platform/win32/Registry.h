#pragma once
// The registry, as far as the client uses it: the current user's "Run" key, whose values are the
// programs that start with the desktop session. Each value is an XDG autostart entry,
// "<value name>.desktop" in $XDG_CONFIG_HOME/autostart, whose Exec line is the value's text as one
// program path. Every other key is missing (ERROR_FILE_NOT_FOUND), as on a machine where nothing wrote
// it.
#include "platform/win32/Win32Types.h"

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002));

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_SZ = 1;

// The path of the Run key (compared without regard to case, as the registry does).
constexpr const char16_t* kRunKeyPath = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

LONG RegOpenKeyExW(HKEY root, const char16_t* subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCloseKey(HKEY key);
// REG_SZ only: `data` is the UTF-16 text with its zero, `size` in bytes. A value name that cannot name
// a file (empty, "." or "..", holding "/" or a control character, longer than 200 bytes) is refused
// with ERROR_INVALID_PARAMETER.
LONG RegSetValueExW(HKEY key, const char16_t* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// The text with its zero; ERROR_MORE_DATA (and the size needed) when `*size` bytes are too few, as for a
// null `data`. An entry that the desktop marks hidden or that holds no program counts as missing.
LONG RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegDeleteValueW(HKEY key, const char16_t* valueName);

constexpr LONG ERROR_MORE_DATA = 234;
