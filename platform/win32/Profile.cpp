#include "platform/win32/Profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

constexpr char kTempSuffix[] = ".kxtmp";
constexpr char kLockSuffix[] = ".lock";

std::recursive_mutex& ProfileMutex() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

// How the file's lines are encoded: code page 936 unless it starts with a UTF-16LE or UTF-8 mark.
enum class TextKind { Ansi, Utf8, Utf16 };

// The file as its bytes, one entry per line, so that lines a write does not touch go back unchanged.
struct IniFile {
    struct Line {
        std::string raw;    // the line's bytes without its end
        std::string end;    // "\r\n", "\n" (in the file's encoding) or nothing for a last line without one
        std::u16string text;
    };
    bool exists = false;
    TextKind kind = TextKind::Ansi;
    std::string mark;     // the byte-order mark, kept as found
    std::string newline;  // line end of added lines: the file's first one, CRLF in a new file
    std::string tail;     // a stray odd byte at the end of a UTF-16 file
    std::vector<Line> lines;
    std::string read;     // the bytes as read
};

enum class ReadResult { Read, Missing, Failed };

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

std::u16string Decode(TextKind kind, const std::string& raw) {
    switch (kind) {
        case TextKind::Utf8: return encoding::Utf8ToUtf16(raw);
        case TextKind::Utf16: {
            std::u16string text;
            for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
                text.push_back(static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                                     (static_cast<unsigned char>(raw[i + 1]) << 8)));
            return text;
        }
        case TextKind::Ansi: break;
    }
    return encoding::AnsiToUtf16(raw);
}

std::string Encode(TextKind kind, const std::u16string& text) {
    switch (kind) {
        case TextKind::Utf8: return encoding::Utf16ToUtf8(text);
        case TextKind::Utf16: {
            std::string bytes;
            for (char16_t c : text) {
                bytes.push_back(static_cast<char>(c & 0xFF));
                bytes.push_back(static_cast<char>(c >> 8));
            }
            return bytes;
        }
        case TextKind::Ansi: break;
    }
    return encoding::Utf16ToAnsi(text);
}

void SplitLines(const std::string& bytes, std::size_t from, IniFile& ini) {
    const std::size_t unit = ini.kind == TextKind::Utf16 ? 2 : 1;
    const std::size_t usable = bytes.size() - (bytes.size() - from) % unit;
    ini.tail = bytes.substr(usable);
    auto unitAt = [&](std::size_t i) {
        return unit == 1 ? static_cast<unsigned>(static_cast<unsigned char>(bytes[i]))
                         : static_cast<unsigned>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    std::size_t start = from;
    while (start < usable) {
        std::size_t end = start;
        while (end < usable && unitAt(end) != u'\n') end += unit;
        std::size_t contentEnd = end;
        if (end < usable && contentEnd > start && unitAt(contentEnd - unit) == u'\r') contentEnd -= unit;
        IniFile::Line line;
        line.raw = bytes.substr(start, contentEnd - start);
        line.end = bytes.substr(contentEnd, end < usable ? end + unit - contentEnd : 0);
        line.text = Decode(ini.kind, line.raw);
        if (ini.newline.empty() && !line.end.empty()) ini.newline = line.end;
        ini.lines.push_back(std::move(line));
        start = end + unit;
    }
    if (ini.newline.empty()) ini.newline = Encode(ini.kind, u"\r\n");
}

// Missing only when the file does not exist; any other failure to read it is Failed, so that a
// write never takes an unreadable file for an empty one.
ReadResult ReadIni(const std::string& path, IniFile& ini, int& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        if (error == ENOENT) {
            ini.newline = "\r\n";
            return ReadResult::Missing;
        }
        return ReadResult::Failed;
    }
    std::string& bytes = ini.read;
    char buf[65536];
    error = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (error) return ReadResult::Failed;
    ini.exists = true;
    auto startsWith = [&](const char* mark, std::size_t n) { return bytes.compare(0, n, mark, n) == 0; };
    if (startsWith("\xFF\xFE", 2)) ini.kind = TextKind::Utf16;
    else if (startsWith("\xEF\xBB\xBF", 3)) ini.kind = TextKind::Utf8;
    ini.mark = bytes.substr(0, ini.kind == TextKind::Utf16 ? 2 : ini.kind == TextKind::Utf8 ? 3 : 0);
    SplitLines(bytes, ini.mark.size(), ini);
    return ReadResult::Read;
}

// Called with the write lock held: the temporary file's name is the same for every writer.
bool WriteIni(const std::string& path, const IniFile& ini) {
    std::string bytes = ini.mark;
    for (const auto& line : ini.lines) {
        bytes += line.raw;
        bytes += line.end;
    }
    bytes += ini.tail;
    // The same bytes: nothing to write (a rewrite would wait for the disk's flush for nothing).
    if (ini.exists && bytes == ini.read) return true;
    struct stat st;
    mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0666;
    std::string temp = path + kTempSuffix;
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
        if (!SectionName(ini.lines[i].text, name) || !SameName(name, section)) continue;
        header = i;
        end = i + 1;
        while (end < ini.lines.size() && !SectionName(ini.lines[end].text, name)) ++end;
        return true;
    }
    return false;
}

bool FindKey(const IniFile& ini, std::size_t from, std::size_t end, const std::u16string& key, std::size_t& at,
             std::u16string& value) {
    std::u16string k;
    for (std::size_t i = from; i < end; ++i)
        if (KeyLine(ini.lines[i].text, k, value) && SameName(k, key)) {
            at = i;
            return true;
        }
    return false;
}

bool Lookup(const char16_t* file, const char16_t* section, const char16_t* key, std::u16string& value) {
    IniFile ini;
    std::string path = NativePath(file);
    int error = 0;
    if (path.empty() || ReadIni(path, ini, error) != ReadResult::Read) return false;
    std::size_t header, end, at;
    if (!FindSection(ini, Trim(section), header, end)) return false;
    if (!FindKey(ini, header + 1, end, Trim(key), at, value)) return false;
    if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return true;
}

IniFile::Line NewLine(const IniFile& ini, const std::u16string& text) {
    return IniFile::Line{Encode(ini.kind, text), ini.newline, text};
}

// Sets `key` of `section` (both trimmed) to `value` in the file's lines, the section made at the end
// when missing.
void SetKey(IniFile& ini, const std::u16string& sec, const std::u16string& k, const std::u16string& value) {
    std::size_t header = 0, end = 0, at = 0;
    bool hasSection = FindSection(ini, sec, header, end);
    std::u16string old;
    bool hasKey = hasSection && FindKey(ini, header + 1, end, k, at, old);
    std::u16string text = k + u"=" + value;
    std::vector<IniFile::Line> added;
    std::size_t insert = ini.lines.size();
    if (hasKey) {
        IniFile::Line& line = ini.lines[at];
        line.raw = Encode(ini.kind, text);
        line.text = text;
    } else if (hasSection) {
        // After the section's last non-blank line, so blank separators stay between sections.
        insert = end;
        while (insert > header + 1 && Trim(ini.lines[insert - 1].text).empty()) --insert;
        added.push_back(NewLine(ini, text));
    } else {
        added.push_back(NewLine(ini, u"[" + sec + u"]"));
        added.push_back(NewLine(ini, text));
    }
    if (!added.empty()) {
        if (insert > 0 && ini.lines[insert - 1].end.empty()) ini.lines[insert - 1].end = ini.newline;
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(insert), added.begin(), added.end());
    }
}

// Removes "<name>.kxtmp..." files beside `path`: only a writer holding the lock makes one, so any that
// is there when the lock is taken was left by a writer that died.
void RemoveStaleTemps(const std::string& path) {
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + kTempSuffix;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir))
        if (std::string(entry->d_name).rfind(prefix, 0) == 0) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::closedir(dir);
}

}  // namespace

ProfileWriteLock::ProfileWriteLock(const char16_t* file) : m_inProcess(ProfileMutex()) {
    std::string path = file ? NativePath(file) : std::string();
    if (path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return;
    }
    std::string lockPath = path + kLockSuffix;
    m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        SetLastErrorFromErrno(errno, lockPath);
        return;
    }
    int r;
    while ((r = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        SetLastErrorFromErrno(errno, lockPath);
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    RemoveStaleTemps(path);
}

ProfileWriteLock::~ProfileWriteLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing the last descriptor releases the lock
}

std::u16string ProfileWriteLock::TempPath(const char16_t* file) {
    return std::u16string(file ? file : u"") + u".kxtmp";
}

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
    // No lock: every writer replaces the file whole (a rename), so a reader sees one version or the other,
    // and a read never waits for another thread's write to reach the disk.
    std::u16string value;
    const bool found = Lookup(file, section, key, value);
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

namespace {
// Under the file's write lock: reads it, lets `edit` change its lines (false: nothing to write) and writes
// it back whole.
template <class Edit>
BOOL EditIni(const char16_t* file, bool valid, Edit&& edit) {
    std::string path = file ? NativePath(file) : std::string();
    if (!valid || path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ProfileWriteLock lock(file);
    if (!lock.Held()) return FALSE;
    IniFile ini;
    int error = 0;
    if (ReadIni(path, ini, error) == ReadResult::Failed) {
        // Taking an unreadable file for an empty one would wipe every other key.
        SetLastErrorFromErrno(error, path);
        return FALSE;
    }
    if (!edit(ini)) return TRUE;
    return WriteIni(path, ini) ? TRUE : FALSE;
}
}  // namespace

BOOL WritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                const char16_t* file) {
    return EditIni(file, section != nullptr, [&](IniFile& ini) {
        std::u16string sec = Trim(section);
        std::size_t header = 0, end = 0, at = 0;
        bool hasSection = FindSection(ini, sec, header, end);
        auto first = ini.lines.begin();
        if (!key) {
            if (!hasSection) return false;
            ini.lines.erase(first + static_cast<std::ptrdiff_t>(header), first + static_cast<std::ptrdiff_t>(end));
            return true;
        }
        std::u16string k = Trim(key), old;
        bool hasKey = hasSection && FindKey(ini, header + 1, end, k, at, old);
        if (!value) {
            if (!hasKey) return false;
            ini.lines.erase(first + static_cast<std::ptrdiff_t>(at));
            return true;
        }
        SetKey(ini, sec, k, value);
        return true;
    });
}

BOOL win32::WritePrivateProfileValues(const std::vector<ProfileValue>& values, const char16_t* file) {
    return EditIni(file, true, [&](IniFile& ini) {
        for (const ProfileValue& v : values) SetKey(ini, Trim(v.section), Trim(v.key), v.value);
        return true;
    });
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

BOOL WritePrivateProfileSectionW(const char16_t* section, const char16_t* strings, const char16_t* file) {
    std::string path = file ? NativePath(file) : std::string();
    if (!section || !strings || path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ProfileWriteLock lock(file);
    if (!lock.Held()) return FALSE;
    IniFile ini;
    int error = 0;
    if (ReadIni(path, ini, error) == ReadResult::Failed) {
        SetLastErrorFromErrno(error, path);
        return FALSE;
    }
    std::vector<IniFile::Line> body;
    for (const char16_t* at = strings; *at; at += std::char_traits<char16_t>::length(at) + 1)
        body.push_back(NewLine(ini, at));
    std::u16string sec = Trim(section);
    std::size_t header = 0, end = 0;
    std::size_t insert = ini.lines.size();
    if (FindSection(ini, sec, header, end)) {
        // The body up to its last non-blank line goes; blank separators after it stay.
        while (end > header + 1 && Trim(ini.lines[end - 1].text).empty()) --end;
        ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(header + 1),
                        ini.lines.begin() + static_cast<std::ptrdiff_t>(end));
        insert = header + 1;
    } else {
        body.insert(body.begin(), NewLine(ini, u"[" + sec + u"]"));
    }
    if (insert > 0 && ini.lines[insert - 1].end.empty()) ini.lines[insert - 1].end = ini.newline;
    ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(insert), body.begin(), body.end());
    return WriteIni(path, ini) ? TRUE : FALSE;
}
