#pragma once
// Shortcuts, in the shape of the shell-link interface: here a shortcut is an XDG desktop entry
// ("<name>.desktop", executable by its owner so that desktops start it) whose Exec line holds the target
// and its arguments, whose Comment holds the description and whose Icon names the icon file. Name is
// the file's name at Save (a shortcut is renamed by saving it under the new name and deleting the old
// file). Loading reads any desktop entry (bounded; nothing read is run).
#include <string>
#include <vector>

#include "platform/win32/Shell.h"

namespace win32 {

// The extension shortcuts take ("*.lnk" elsewhere).
constexpr const char16_t* kShortcutExtension = u".desktop";

class ShellLink {
public:
    HRESULT SetPath(const char16_t* target);
    // The arguments as one text: separated by blanks, a double-quoted part is one argument ("" inside
    // it stands for one quote).
    HRESULT SetArguments(const char16_t* arguments);
    HRESULT SetDescription(const char16_t* description);
    HRESULT SetIconLocation(const char16_t* iconFile, int index);

    // Each copied with its zero, cut to `size`.
    HRESULT GetPath(char16_t* target, int size) const;
    HRESULT GetArguments(char16_t* arguments, int size) const;
    HRESULT GetDescription(char16_t* description, int size) const;
    HRESULT GetIconLocation(char16_t* iconFile, int size, int* index) const;

    // E_FAIL when the file is missing, too large or no desktop entry.
    HRESULT Load(const char16_t* path);
    // E_FAIL without a target, or when the file could not be written.
    HRESULT Save(const char16_t* path) const;

private:
    std::u16string m_target, m_description, m_icon;
    std::vector<std::u16string> m_arguments;
};

// The arguments of a text as SetArguments reads them, and back.
std::vector<std::u16string> SplitArguments(const std::u16string& text);
std::u16string JoinArguments(const std::vector<std::u16string>& arguments);

}  // namespace win32
