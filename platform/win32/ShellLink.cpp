/*
 * Keeps a shortcut's target, arguments, description and icon as UTF-16 fields and moves them to
 * and from a desktop entry on disk. The setters and getters touch only these fields; Save writes
 * them out as entry keys, and Load replaces them from an entry. Arguments are held as a list that
 * is already split, so quoting matters only where text enters through SplitArguments or leaves
 * through JoinArguments.
 */
#include "platform/win32/ShellLink.h"

#include <algorithm>

#include "platform/win32/DesktopEntry.h"
#include "platform/win32/Native.h"

namespace win32 {
namespace {

// `size` counts the terminating zero, so at most size - 1 units are copied: "abcdef" with size 4
// gives "abc". A cut text still returns S_OK.
HRESULT CopyOut(const std::u16string& value, char16_t* out, int size) {
    if (!out || size <= 0) return E_FAIL;
    std::size_t n = std::min<std::size_t>(value.size(), static_cast<std::size_t>(size - 1));
    std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = 0;
    return S_OK;
}

std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

}  // namespace

std::vector<std::u16string> SplitArguments(const std::u16string& text) {
    std::vector<std::u16string> out;
    std::u16string current;
    // `any` records that an argument has begun even if it holds no characters, so a pair of quotes
    // yields an empty argument while a run of blanks yields none.
    bool any = false, quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'"') {
            // Only inside quotes does a doubled quote stand for one: "a ""b"" c" becomes the
            // single argument a "b" c. The extra ++i steps over the second quote of the pair.
            if (quoted && i + 1 < text.size() && text[i + 1] == u'"') {
                current.push_back(u'"');
                ++i;
            } else {
                quoted = !quoted;
            }
            any = true;
        } else if (!quoted && (c == u' ' || c == u'\t')) {
            if (any) out.push_back(current);
            current.clear();
            any = false;
        } else {
            current.push_back(c);
            any = true;
        }
    }
    // The last argument has no blank after it to push it. A quote left open simply ends with the
    // text.
    if (any) out.push_back(current);
    return out;
}

std::u16string JoinArguments(const std::vector<std::u16string>& arguments) {
    std::u16string out;
    for (const auto& a : arguments) {
        // Each argument writes at least one character, an empty one its two quotes, so `out` is
        // empty only before the first and no separator is lost.
        if (!out.empty()) out.push_back(u' ');
        bool quote = a.empty() || a.find_first_of(u" \t\"") != std::u16string::npos;
        if (!quote) {
            out += a;
            continue;
        }
        out.push_back(u'"');
        for (char16_t c : a) {
            if (c == u'"') out.push_back(u'"');
            out.push_back(c);
        }
        out.push_back(u'"');
    }
    return out;
}

HRESULT ShellLink::SetPath(const char16_t* target) {
    m_target = Text(target);
    return S_OK;
}

HRESULT ShellLink::SetArguments(const char16_t* arguments) {
    m_arguments = SplitArguments(Text(arguments));
    return S_OK;
}

HRESULT ShellLink::SetDescription(const char16_t* description) {
    m_description = Text(description);
    return S_OK;
}

HRESULT ShellLink::SetIconLocation(const char16_t* iconFile, int) {
    m_icon = Text(iconFile);
    return S_OK;
}

HRESULT ShellLink::GetPath(char16_t* target, int size) const { return CopyOut(m_target, target, size); }
HRESULT ShellLink::GetArguments(char16_t* arguments, int size) const {
    return CopyOut(JoinArguments(m_arguments), arguments, size);
}
HRESULT ShellLink::GetDescription(char16_t* description, int size) const {
    return CopyOut(m_description, description, size);
}
// The index given to SetIconLocation is not kept, so 0 is always reported, even when the copy then
// fails.
HRESULT ShellLink::GetIconLocation(char16_t* iconFile, int size, int* index) const {
    if (index) *index = 0;
    return CopyOut(m_icon, iconFile, size);
}

HRESULT ShellLink::Load(const char16_t* path) {
    DesktopEntry entry;
    std::vector<std::string> argv;
    // The fields change only after all three steps succeed, so a failed Load leaves the shortcut
    // as it was.
    if (!path || !entry.Load(NativePath(path)) || !entry.ExecArguments(argv)) return E_FAIL;
    m_target = argv.empty() ? std::u16string() : WidePath(argv[0]);
    m_arguments.clear();
    for (std::size_t i = 1; i < argv.size(); ++i) m_arguments.push_back(WidePath(argv[i]));
    m_description = WidePath(entry.Get("Comment"));
    m_icon = WidePath(entry.Get("Icon"));
    return S_OK;
}

HRESULT ShellLink::Save(const char16_t* path) const {
    if (!path || m_target.empty()) return E_FAIL;
    std::string file = NativePath(path);
    // Without a slash, npos + 1 wraps to 0 and the whole text is the name.
    std::string name = file.substr(file.find_last_of('/') + 1);
    const std::string ext = NativePath(kShortcutExtension);
    // The strict comparison keeps a file called just ".desktop" from ending up with an empty Name.
    if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        name.resize(name.size() - ext.size());
    DesktopEntry entry;
    entry.Set("Type", "Application");
    entry.Set("Version", "1.0");
    entry.Set("Name", name);
    // The target goes first, matching Load, which takes argv[0] as the target and the rest as
    // arguments.
    std::vector<std::string> argv{NativePath(m_target.c_str())};
    for (const auto& a : m_arguments) argv.push_back(NativePath(a.c_str()));
    entry.SetExecArguments(argv);
    if (!m_description.empty()) entry.Set("Comment", NativePath(m_description.c_str()));
    if (!m_icon.empty()) entry.Set("Icon", NativePath(m_icon.c_str()));
    entry.Set("Terminal", "false");
    return entry.Save(file, 0755) ? S_OK : E_FAIL;
}

}  // namespace win32
