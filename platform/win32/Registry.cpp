/*
 * Presents the user's autostart folder as a single registry key, in which each value is a .desktop
 * file and the value's data is the command it starts. RegOpenKeyExW hands out one constant handle,
 * and the other calls refuse a different one before EntryPath turns the value name into a file
 * path. No state is kept between calls: a query loads the entry from disk, and a set or a delete
 * changes it there.
 */
#include "platform/win32/Registry.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/DesktopEntry.h"
#include "platform/win32/Native.h"
#include "platform/win32/Shell.h"

namespace win32 {
namespace {

// The one key there is; its handle is handed out for each open (closing it is a no-op).
HKEY const kRunKey = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x4B580001));

// Taken by value, so the copies can be folded in place; only A to Z are folded.
bool SameNoCase(std::u16string a, std::u16string b) {
    auto lower = [](std::u16string& s) {
        for (auto& c : s)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    };
    lower(a);
    lower(b);
    return a == b;
}

// The autostart file of a value name; empty for a name that cannot be a file name.
std::string EntryPath(const char16_t* valueName) {
    if (!valueName) return std::string();
    std::string name = NativePath(valueName);
    // Without a slash or a dot name the entry stays directly in the autostart folder. The limit
    // counts bytes, before ".desktop" is added.
    if (name.empty() || name == "." || name == ".." || name.size() > 200 || name.find('/') != std::string::npos)
        return std::string();
    // Unsigned, so that the bytes of non-ASCII characters (0x80 and up) are not taken for negative
    // values and refused as control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return std::string();
    std::string config = UserConfigHome();
    if (config.empty()) return std::string();
    return config + "/autostart/" + name + ".desktop";
}

}  // namespace
}  // namespace win32

using namespace win32;

LONG RegOpenKeyExW(HKEY root, const char16_t* subKey, DWORD, REGSAM, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (root != HKEY_CURRENT_USER || !subKey || !SameNoCase(subKey, kRunKeyPath)) return ERROR_FILE_NOT_FOUND;
    *result = kRunKey;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) { return key == kRunKey ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }

LONG RegSetValueExW(HKEY key, const char16_t* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (key != kRunKey) return ERROR_INVALID_HANDLE;
    std::string path = EntryPath(valueName);
    if (path.empty() || type != REG_SZ || (!data && size)) return ERROR_INVALID_PARAMETER;
    std::u16string text(size / 2, u'\0');
    if (size) std::memcpy(text.data(), data, text.size() * 2);
    // The size may count the terminator: 8 bytes holding "abc" and a NUL give 4 units, cut to 3.
    // Without a NUL, find gives npos and the full length stays.
    text.resize(std::min(text.size(), text.find(u'\0')));
    DesktopEntry entry;
    entry.Set("Type", "Application");
    entry.Set("Name", NativePath(valueName));
    // The whole value becomes one argument, so blanks in a path do not split it.
    entry.SetExecArguments({NativePath(text.c_str())});
    entry.Set("X-GNOME-Autostart-enabled", "true");
    std::string folder = path.substr(0, path.find_last_of('/'));
    SHCreateDirectoryExW(nullptr, WidePath(folder).c_str(), nullptr);
    return entry.Save(path, 0644) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    if (key != kRunKey) return ERROR_INVALID_HANDLE;
    std::string path = EntryPath(valueName);
    DesktopEntry entry;
    std::vector<std::string> argv;
    if (path.empty() || !entry.Load(path) || entry.Get("Hidden") == "true" || !entry.ExecArguments(argv) ||
        argv.empty())
        return ERROR_FILE_NOT_FOUND;
    std::string joined = argv[0];
    for (std::size_t i = 1; i < argv.size(); ++i) joined += " " + argv[i];
    std::u16string text = WidePath(joined);
    // In bytes, terminator included: 10 UTF-16 units need 22.
    DWORD needed = static_cast<DWORD>((text.size() + 1) * 2);
    if (type) *type = REG_SZ;
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    // A null buffer only asks for the size and succeeds; a short one gets the same size with an
    // error, and nothing is copied.
    if (!data || *size < needed) {
        *size = needed;
        return data ? ERROR_MORE_DATA : ERROR_SUCCESS;
    }
    std::memcpy(data, text.c_str(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

LONG RegDeleteValueW(HKEY key, const char16_t* valueName) {
    if (key != kRunKey) return ERROR_INVALID_HANDLE;
    std::string path = EntryPath(valueName);
    if (path.empty()) return ERROR_INVALID_PARAMETER;
    return ::unlink(path.c_str()) == 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}
