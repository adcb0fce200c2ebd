/*
 * Reads, edits and writes desktop entry files, and turns the Exec value into an argument list and
 * back. Load hands the text to Parse, which fills m_keys in file order; Save writes what Format
 * makes of them. Comments and other groups are not kept, so loading and saving a file drops them.
 * Exec passes through two layers: string escapes in Parse and Format, quoting in ExecArguments and
 * SetExecArguments.
 */
#include "platform/win32/DesktopEntry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace win32 {
namespace {

// The string escapes of a value: \s \n \t \r \\.
std::string Unescape(const std::string& value) {
    // An unknown escape keeps its backslash, as does one that ends the value, so the quoting
    // inside Exec survives for ExecArguments. Pairs are consumed together: two backslashes and an
    // n give one backslash and an n, not a line break.
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            out.push_back(c);
            continue;
        }
        switch (value[++i]) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            default: out.push_back('\\'), out.push_back(value[i]); break;
        }
    }
    return out;
}

std::string Escape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // Only a leading space needs the escape, because Parse strips plain spaces after the
            // '='.
            case ' ': out += i == 0 ? "\\s" : " "; break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

// An empty argument needs quotes or it would vanish between the separators. '%' is not in the set,
// since it is doubled with or without quotes.
bool NeedsQuotes(const std::string& arg) {
    if (arg.empty()) return true;
    for (char c : arg)
        if (std::string(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string::npos) return true;
    return false;
}

}  // namespace

// A missing key and an empty value look the same here; Has tells them apart.
std::string DesktopEntry::Get(const std::string& key) const {
    for (const auto& [k, v] : m_keys)
        if (k == key) return v;
    return std::string();
}

bool DesktopEntry::Has(const std::string& key) const {
    for (const auto& kv : m_keys)
        if (kv.first == key) return true;
    return false;
}

void DesktopEntry::Set(const std::string& key, const std::string& value) {
    for (auto& [k, v] : m_keys) {
        if (k == key) {
            v = value;
            return;
        }
    }
    m_keys.emplace_back(key, value);
}

bool DesktopEntry::Parse(const std::string& text) {
    m_keys.clear();
    // The keys are already cleared, so a refused text leaves the entry empty.
    if (text.size() > kMaxDesktopEntryBytes) return false;
    std::istringstream in(text);
    std::string line;
    bool inGroup = false, found = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Just the first group of this name is read; `found` shuts out a second one.
            inGroup = line == "[Desktop Entry]" && !found;
            found = found || inGroup;
            continue;
        }
        if (!inGroup) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Splits at the first '=', so "A=b=c" gives the key A and the value b=c.
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // The first of duplicate keys wins. Unescaping follows the trimming, so a space written as
        // \s at the front is kept.
        if (!key.empty() && !Has(key)) m_keys.emplace_back(key, Unescape(value));
    }
    return found;
}

std::string DesktopEntry::Format() const {
    std::string out = "[Desktop Entry]\n";
    for (const auto& [k, v] : m_keys) out += k + "=" + Escape(v) + "\n";
    return out;
}

bool DesktopEntry::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Room for one byte over the limit: a larger file then fails the size test in Parse instead of
    // being read cut off.
    std::string text(kMaxDesktopEntryBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return Parse(text);
}

bool DesktopEntry::Save(const std::string& path, unsigned mode) const {
    // Written beside the target and then renamed over it, so a reader finds the old file or the
    // complete new one.
    std::string temp = path + ".kx-new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    std::string text = Format();
    // A short write counts as a failure, and the temporary file is removed.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The mode given to open is narrowed by the umask and has no effect on a leftover file, so it
    // is set again here.
    ok = ::fchmod(fd, mode) == 0 && ok;
    // The call stands before `&& ok` so that the descriptor is closed after an earlier failure
    // too.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

// Splits at blanks outside quotes. For example, "a b" %f c%% gives two arguments, a b and c%: the
// field code adds nothing and the doubled percent sign becomes one. Without an Exec key the list
// is empty and the result true.
bool DesktopEntry::ExecArguments(std::vector<std::string>& argv) const {
    argv.clear();
    const std::string exec = Get("Exec");
    std::string current;
    // `any` marks that an argument has begun, so a pair of empty quotes yields an empty argument
    // while repeated blanks yield none.
    bool any = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quoted) {
            if (c == '"') quoted = false;
            else if (c == '\\' && i + 1 < exec.size() && std::string("\"`$\\").find(exec[i + 1]) != std::string::npos)
                current.push_back(exec[++i]);
            else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') current.push_back('%'), ++i;
            else current.push_back(c);
            continue;
        }
        if (c == '"') {
            quoted = any = true;
        } else if (c == ' ' || c == '\t') {
            if (any) argv.push_back(current);
            current.clear();
            any = false;
        } else if (c == '%' && i + 1 < exec.size()) {
            if (exec[++i] == '%') current.push_back('%'), any = true;  // other field codes are dropped
        } else {
            current.push_back(c);
            any = true;
        }
    }
    // An unclosed quote empties the list, so no partial command is handed out.
    if (quoted) {
        argv.clear();
        return false;
    }
    if (any) argv.push_back(current);
    return true;
}

// Undone by ExecArguments. The argument 5$ % becomes "5\$ %%" with its quotes; Format then doubles
// the backslash in the file.
void DesktopEntry::SetExecArguments(const std::vector<std::string>& argv) {
    std::string exec;
    for (const std::string& arg : argv) {
        if (!exec.empty()) exec.push_back(' ');
        bool quote = NeedsQuotes(arg);
        if (quote) exec.push_back('"');
        for (char c : arg) {
            if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) exec.push_back('\\');
            if (c == '%') exec.push_back('%');
            exec.push_back(c);
        }
        if (quote) exec.push_back('"');
    }
    Set("Exec", exec);
}

}  // namespace win32
