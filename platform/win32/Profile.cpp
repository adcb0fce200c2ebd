#include "platform/win32/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/text/Encoding.h"
#include "platform/win32/Native.h"
#include "platform/win32/Thread.h"

namespace win32 {
namespace {

std::mutex& ProfileMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

struct IniFile {
    bool exists = false;
    bool unicode = false;
    bool crlf = true;
    std::vector<std::u16string> lines;  // without line ends
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string Trim(const std::u16string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a])) ++a;
    while (b > a && IsBlank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool SameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool ReadIni(const std::string& path, IniFile& ini) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    ini.exists = true;
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        ini.unicode = true;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    } else {
        text = encoding::AnsiToUtf16(bytes);
    }
    auto firstBreak = text.find(u'\n');
    ini.crlf = firstBreak == std::u16string::npos || (firstBreak > 0 && text[firstBreak - 1] == u'\r');
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        ini.lines.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

bool WriteIni(const std::string& path, const IniFile& ini) {
    std::u16string text;
    for (const auto& line : ini.lines) {
        text += line;
        text += ini.crlf ? u"\r\n" : u"\n";
    }
    std::string bytes;
    if (ini.unicode) {
        bytes = "\xFF\xFE";
        for (char16_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
    } else {
        bytes = encoding::Utf16ToAnsi(text);
    }
    struct stat st;
    mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0666;
    std::string temp = path + ".kxtmp-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetLastErrorFromErrno(errno, path);
        return false;
    }
    if (ini.exists) ::fchmod(fd, mode);
    int err = 0;
    for (std::size_t done = 0; done < bytes.size() && !err;) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        else done += static_cast<std::size_t>(n);
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        SetLastErrorFromErrno(err, path);
        return false;
    }
    return true;
}

bool SectionName(const std::u16string& line, std::u16string& name) {
    std::u16string t = Trim(line);
    if (t.empty() || t[0] != u'[') return false;
    auto close = t.find(u']');
    name = Trim(t.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
    return true;
}

// A line "key=value" (or a bare "key") of a section.
bool KeyLine(const std::u16string& line, std::u16string& key, std::u16string& value) {
    std::u16string t = Trim(line);
    if (t.empty()) return false;
    auto eq = t.find(u'=');
    key = Trim(t.substr(0, eq));
    value = eq == std::u16string::npos ? std::u16string() : Trim(t.substr(eq + 1));
    return true;
}

// [first line, end) of the section's body; false when there is no such section.
bool FindSection(const IniFile& ini, const std::u16string& section, std::size_t& header, std::size_t& end) {
    std::u16string name;
    for (std::size_t i = 0; i < ini.lines.size(); ++i) {
        if (!SectionName(ini.lines[i], name) || !SameName(name, section)) continue;
        header = i;
        end = i + 1;
        while (end < ini.lines.size() && !SectionName(ini.lines[end], name)) ++end;
        return true;
    }
    return false;
}

bool FindKey(const IniFile& ini, std::size_t from, std::size_t end, const std::u16string& key, std::size_t& at,
             std::u16string& value) {
    std::u16string k;
    for (std::size_t i = from; i < end; ++i)
        if (KeyLine(ini.lines[i], k, value) && SameName(k, key)) {
            at = i;
            return true;
        }
    return false;
}

bool Lookup(const char16_t* file, const char16_t* section, const char16_t* key, std::u16string& value) {
    IniFile ini;
    std::string path = NativePath(file);
    if (path.empty() || !ReadIni(path, ini)) return false;
    std::size_t header, end, at;
    if (!FindSection(ini, Trim(section), header, end)) return false;
    if (!FindKey(ini, header + 1, end, Trim(key), at, value)) return false;
    if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return true;
}

}  // namespace
}  // namespace win32

using namespace win32;

DWORD GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                               char16_t* buffer, DWORD size, const char16_t* file) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    if (!section || !key) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    std::u16string value;
    bool found;
    {
        std::lock_guard<std::mutex> lock(ProfileMutex());
        found = Lookup(file, section, key, value);
    }
    if (!found) {
        value = defaultValue ? defaultValue : u"";
        while (!value.empty() && value.back() == u' ') value.pop_back();
        SetLastError(ERROR_FILE_NOT_FOUND);
    } else {
        SetLastError(ERROR_SUCCESS);
    }
    std::size_t n = std::min<std::size_t>(value.size(), size - 1);
    std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}

BOOL WritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                const char16_t* file) {
    std::string path = NativePath(file);
    if (!section || path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(ProfileMutex());
    IniFile ini;
    ReadIni(path, ini);
    std::u16string sec = Trim(section);
    std::size_t header = 0, end = 0, at = 0;
    bool hasSection = FindSection(ini, sec, header, end);
    if (!key) {
        if (!hasSection) return TRUE;
        ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(header),
                        ini.lines.begin() + static_cast<std::ptrdiff_t>(end));
        return WriteIni(path, ini) ? TRUE : FALSE;
    }
    std::u16string k = Trim(key), old;
    bool hasKey = hasSection && FindKey(ini, header + 1, end, k, at, old);
    if (!value) {
        if (!hasKey) return TRUE;
        ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(at));
        return WriteIni(path, ini) ? TRUE : FALSE;
    }
    std::u16string line = k + u"=" + value;
    if (hasKey) {
        ini.lines[at] = line;
    } else if (hasSection) {
        // After the section's last non-blank line, so blank separators stay between sections.
        std::size_t insert = end;
        while (insert > header + 1 && Trim(ini.lines[insert - 1]).empty()) --insert;
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(insert), line);
    } else {
        ini.lines.push_back(u"[" + sec + u"]");
        ini.lines.push_back(line);
    }
    return WriteIni(path, ini) ? TRUE : FALSE;
}

UINT GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int defaultValue, const char16_t* file) {
    char16_t buffer[64];
    if (GetPrivateProfileStringW(section, key, u"", buffer, 64, file) == 0) return static_cast<UINT>(defaultValue);
    const char16_t* p = buffer;
    while (*p == u' ' || *p == u'\t') ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    unsigned base = 10;
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        base = 16;
        p += 2;
    }
    UINT result = 0;
    for (;; ++p) {
        unsigned digit;
        if (*p >= u'0' && *p <= u'9') digit = *p - u'0';
        else if (base == 16 && *p >= u'a' && *p <= u'f') digit = *p - u'a' + 10;
        else if (base == 16 && *p >= u'A' && *p <= u'F') digit = *p - u'A' + 10;
        else break;
        result = result * base + digit;
    }
    return negative ? static_cast<UINT>(0u - result) : result;
}
