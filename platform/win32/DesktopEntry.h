#pragma once
// XDG desktop entry files (".desktop"), the form shortcuts and autostart entries take here: the keys of
// their "[Desktop Entry]" group, and the Exec line as an argument vector. Files on the desktop may come
// from anywhere: the reader bounds the size, keeps only that group, and nothing read is ever run.
#include <string>
#include <utility>
#include <vector>

namespace win32 {

constexpr std::size_t kMaxDesktopEntryBytes = 64 * 1024;

class DesktopEntry {
public:
    // The value of `key` (unescaped), empty when missing.
    std::string Get(const std::string& key) const;
    bool Has(const std::string& key) const;
    void Set(const std::string& key, const std::string& value);

    // False when the text is larger than kMaxDesktopEntryBytes or has no "[Desktop Entry]" group.
    bool Parse(const std::string& text);
    std::string Format() const;
    bool Load(const std::string& path);
    // Written whole through a temporary file and a rename, with `mode`; false when it failed.
    bool Save(const std::string& path, unsigned mode) const;

    // The Exec key as arguments (field codes such as %f dropped, "%%" read as "%"); false when its
    // quoting is broken.
    bool ExecArguments(std::vector<std::string>& argv) const;
    // Sets the Exec key so that it reads back as exactly these arguments.
    void SetExecArguments(const std::vector<std::string>& argv);

private:
    std::vector<std::pair<std::string, std::string>> m_keys;
};

}  // namespace win32
