/*
 * Splits paths, probes and reads files, builds free or cleaned names and walks folder trees. The
 * splitting functions feed the name builders, which try numbered candidates until one is unused.
 * These builders test names without creating anything, so the caller makes the file itself. The
 * folder walks share one loop over XQ::FileFinder: fetch, skip the dot entries, then handle a file
 * or a subfolder. Names from outside go through SafeFileName before they are joined to a folder.
 */
#include "base/FileHelper.h"

#include <unistd.h>

#include <cstdlib>

#include "base/FileFinder.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StdioFile.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "base/WinFile.h"
#include "base/text/Encoding.h"
#include "platform/win32/Files.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Thread.h"

namespace FileHelper {
namespace {

// The highest number tried in "title(n)". Its four digits are what kNameSuffixBytes counts on:
// "(9999)" takes 6 bytes, ".tar" and ".tmp" 4 each, 14 in all. A fifth digit would need a larger
// reserve there.
constexpr int kMaxNumber = 9999;

// Takes the later of the two kinds: in "C:\a/b.txt" they stand at 2 and 4, giving 4. With neither
// the result is -1, so callers using cut + 1 get an empty folder and the whole text as the name.
int LastSeparator(const CString& path) { return std::max(path.ReverseFind(u'/'), path.ReverseFind(u'\\')); }

bool EndsWithSeparator(const CString& path) {
    return !path.IsEmpty() && (path[path.GetLength() - 1] == u'/' || path[path.GetLength() - 1] == u'\\');
}

bool Exists(const CString& path) { return PathFileExistsW(path.GetString()) != FALSE; }

// The whole file, raw; false when it cannot be opened for reading.
bool ReadWholeFile(const CString& path, std::string& bytes) {
    XQ::WinFile file;
    if (!file.Open(path.GetString(), XQ::modeRead | XQ::shareDenyWrite)) return false;
    char buffer[65536];
    // Read reports its count here. The last block is usually shorter than the buffer, so just that
    // many bytes are appended, and a count of zero ends the loop.
    unsigned done = 0;
    while (file.Read(buffer, sizeof buffer, done) && done > 0) bytes.append(buffer, done);
    return true;
}

// Without a zero byte find gives npos, and substr then returns everything.
std::string UpToZero(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// Both unique-path builders: `plain` and `numbered` formats with and without an extension.
CString UniquePath(const CString& path, const char16_t* plainExt, const char16_t* numberedExt, const char16_t* plain,
                   const char16_t* numbered) {
    // The folder part keeps its final separator, so the formats can simply join the pieces:
    // "/d/a.txt" is tried as "/d/a.txt", then "/d/a(1).txt", then "/d/a(2).txt".
    CString folder, title, ext;
    SplitPath(path, folder, title, ext);
    // Only the title is cleaned; doing this to the folder would turn its separators into "_".
    MakeValidFileName(title);
    // Declared outside the loop so that the last name built survives when every number is taken.
    CString candidate;
    for (int n = 0; n <= kMaxNumber; ++n) {
        if (!ext.IsEmpty()) candidate = n == 0 ? FormatW(plainExt, folder, title, ext) : FormatW(numberedExt, folder, title, n, ext);
        else candidate = n == 0 ? FormatW(plain, folder, title) : FormatW(numbered, folder, title, n);
        if (!Exists(candidate)) break;
    }
    return candidate;
}

}  // namespace

// The name is cut off before the dot is searched, so a dot in a folder does not count:
// "/v1.2/readme" has no extension, and "/x/a.tar.gz" gives "/x/", "a.tar" and "gz". The outputs
// are emptied before the path is read, so none of them may be the same string as `path`.
void SplitPath(const CString& path, CString& folder, CString& title, CString& extension) {
    folder.Empty();
    title.Empty();
    extension.Empty();
    int cut = LastSeparator(path);
    folder = path.Left(cut + 1);
    CString name = path.Mid(cut + 1);
    int dot = name.ReverseFind(u'.');
    if (dot < 0) {
        title = name;
    } else {
        title = name.Left(dot);
        extension = name.Mid(dot + 1);
    }
}

void SplitFolderAndName(const CString& path, CString& folder, CString& name) {
    int cut = LastSeparator(path);
    if (cut < 0) {
        // `name` is not written on this path and keeps whatever the caller had in it, unlike the
        // outputs of SplitPath.
        folder = path;
        return;
    }
    folder = path.Left(cut + 1);
    name = path.Mid(cut + 1);
}

void SplitNameAndExt(const CString& name, CString& title, CString& extension) {
    int dot = name.ReverseFind(u'.');
    if (dot < 0) {
        title = name;
        return;
    }
    // The title is written before the extension is cut from `name`, so the two must not be the
    // same string.
    title = name.Left(dot);
    extension = name.Mid(dot + 1);
}

void SplitUrlFileName(const CString& url, CString& title, CString& extension) {
    title.Empty();
    extension.Empty();
    // With no "/" the search gives -1 and the whole text is kept. "a/pic.png?w=20" becomes
    // "pic.png?w=20", then "pic.png", and is split into "pic" and "png".
    CString name = url.Mid(url.ReverseFind(u'/') + 1);
    int query = name.Find(u'?');
    if (query >= 0) name = name.Left(query);
    SplitNameAndExt(name, title, extension);
}

std::int64_t GetFileSize(const CString& path) {
    if (path.IsEmpty()) {
        KLOG_ERROR("FileHelper", u"file name is empty");
        return 0;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.GetString(), GetFileExInfoStandard, &data)) {
        KLOG_ERROR("FileHelper", u"ERROR in get file size, code:%d", GetLastError());
        return 0;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

bool CreateEmptyFile(const CString& path) {
    if (path.IsEmpty()) return false;
    XQ::StdioFile file;
    return file.Open(path.GetString(), XQ::modeCreate | XQ::modeReadWrite);
}

bool IsOccupiedOrMissing(const CString& path) {
    XQ::StdioFile file;
    return path.IsEmpty() || !file.Open(path.GetString(), XQ::modeRead);
}

bool CanOpenForAppend(const CString& path) {
    XQ::StdioFile file;
    // modeNoTruncate goes with modeCreate so that this probe keeps an existing file's contents;
    // CreateEmptyFile leaves it out.
    return !path.IsEmpty() && file.Open(path.GetString(), XQ::modeCreate | XQ::modeNoTruncate | XQ::modeReadWrite);
}

// Judges by the extension alone, in either case, and does not open the file.
bool IsImageFile(const CString& path) {
    CString folder, title, ext;
    SplitPath(path, folder, title, ext);
    for (const char16_t* known : {u"png", u"bmp", u"jpg", u"jpeg", u"gif"})
        if (ext.CompareNoCase(known) == 0) return true;
    return false;
}

bool IsDirectory(const CString& path) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(path.GetString(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    // `data` is already filled in by the search, so the handle can be closed before the attributes
    // are read.
    FindClose(h);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Rename(const CString& oldPath, const CString& newPath) {
    if (MoveFileW(oldPath.GetString(), newPath.GetString())) return true;
    KLOG_ERROR("FileHelper", u"can not rename file.old path:%s, new path:%s, error code:%d", oldPath, newPath,
               GetLastError());
    return false;
}

// An unreadable file and an empty one give the same result; ReadAnsiTextFile tells them apart
// through its return value and leaves `text` alone on failure.
std::string ReadFileToString(const CString& path) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) return std::string();
    return UpToZero(bytes);
}

bool ReadAnsiTextFile(const CString& path, CString& text) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) return false;
    text = StringHelper::AnsiToCString(UpToZero(bytes).c_str());
    return true;
}

int OpenWithAssociatedProgram(const CString& path) {
    if (!Exists(path)) return -1;
    CString folder, title, ext;
    SplitPath(path, folder, title, ext);
    if (ext.IsEmpty()) return -2;
    std::intptr_t r = ShellExecuteW(nullptr, u"Open", path.GetString(), u"", nullptr, SW_SHOW);
    if (r > SE_ERR_NOASSOC) return 0;
    // Having no program for the type is reported like having no extension; the lower error codes
    // become -3.
    return r == SE_ERR_NOASSOC ? -2 : -3;
}

CString GetTempDir() {
    char16_t buffer[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so the
    // text is used only for lengths within the buffer.
    if (n > 0 && n <= MAX_PATH) {
        // The user id gives each user a separate name inside a temporary folder that several users
        // may share.
        const CString own = CString(buffer) + FormatW(u"ImClient-%u/", static_cast<unsigned>(::getuid()));
        if (win32::MakeUserOwnFolder(own.GetString())) return own;
        KLOG_WARN("File", u"temporary folder not usable, taken by another user or a link:%s", own);
    }
    // the user's runtime folder (made and checked alike)
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset; otherwise the result would be "/ImClient/" at the root of
    // the file system.
    const CString fallback = runtime && *runtime ? StringHelper::Utf8ToCString(runtime) + u"/ImClient/" : CString();
    if (!fallback.IsEmpty() && win32::MakeUserOwnFolder(fallback.GetString())) return fallback;
    KLOG_ERROR("File", u"no temporary folder of the user's own");
    return CString();
}

void MakeValidFileName(CString& name) {
    for (char16_t bad : {u'\\', u'/', u':', u'*', u'?', u'"', u'<', u'>', u'|'}) name.Replace(bad, u'_');
}

std::size_t NameBytes(const CString& name) { return encoding::Utf16ToUtf8(name.Str()).size(); }

// The order of steps matters: bad characters are replaced, the ends trimmed, the length cut, and
// the end trimmed again because a cut can expose a dot or blank. The check for an empty result
// comes last, since trimming can remove everything, as with "...".
CString SafeFileName(const CString& name, std::size_t reserveBytes) {
    CString clean = name;
    MakeValidFileName(clean);
    for (int i = 0; i < clean.GetLength(); ++i) {
        const char16_t c = clean.GetAt(i);
        if (c < 0x20 || c == 0x7F) clean.SetAt(i, u'_');
    }
    clean.TrimLeft(u". ");
    clean.TrimRight(u". ");
    // The reserve is held to 254 at most, so the unsigned subtraction cannot wrap and the cap is
    // at least 1. The default reserve of 14 gives 241.
    const std::size_t cap = kMaxNameBytes - std::min(reserveBytes, kMaxNameBytes - 1);
    if (NameBytes(clean) > cap) {
        // Keep an extension of up to 16 units when it leaves room for a title; cut the title after its
        // last whole character that fits.
        const int dot = clean.ReverseFind(u'.');
        // The 17 counts the dot plus 16 units. Text after an earlier last dot is treated as part
        // of the title.
        CString ext = dot > 0 && clean.GetLength() - dot <= 17 ? clean.Mid(dot) : CString();
        if (NameBytes(ext) >= cap) ext.Empty();
        const std::u16string title = (ext.IsEmpty() ? clean : clean.Left(dot)).Str();
        // Under a cap of 241 with ".jpg", 237 bytes are left for the title, which holds 79
        // characters of three bytes each.
        std::size_t room = cap - NameBytes(ext), used = 0, keep = 0;
        while (keep < title.size()) {
            // A surrogate pair is measured and kept as one unit, so the cut cannot leave half a
            // character behind.
            const bool pair = keep + 1 < title.size() && title[keep] >= 0xD800 && title[keep] <= 0xDBFF &&
                              title[keep + 1] >= 0xDC00 && title[keep + 1] <= 0xDFFF;
            const std::size_t units = pair ? 2 : 1;
            const std::size_t bytes = encoding::Utf16ToUtf8(std::u16string_view(title).substr(keep, units)).size();
            if (used + bytes > room) break;
            used += bytes;
            keep += units;
        }
        clean = CString(title.substr(0, keep));
        clean.TrimRight(u". ");
        clean += ext;
    }
    if (clean.IsEmpty()) clean = u"_";
    return clean;
}

// Uses the default reserve, so a name longer than 241 bytes is refused as well. "../a" would
// become "_a" and is refused too.
bool IsSafeFileName(const CString& name) { return !name.IsEmpty() && SafeFileName(name) == name; }

CString GetUniqueFilePath(const CString& path) {
    return UniquePath(path, u"%s%s.%s", u"%s%s(%d).%s", u"%s%s", u"%s%s(%d)");
}

// Tests just the ".tmp" names: "/d/a.txt" gives "/d/a.txt.tmp", then "/d/a(1).txt.tmp", whether or
// not "/d/a.txt" itself exists.
CString GetUniqueTempPath(const CString& path) {
    return UniquePath(path, u"%s%s.%s.tmp", u"%s%s(%d).%s.tmp", u"%s%s.tmp", u"%s%s(%d).tmp");
}

CString GetUniqueFileName(const CString& name, const CString& folder) {
    CString clean = name;
    MakeValidFileName(clean);
    if (!Exists(folder + clean) && !Exists(folder + clean + u".tmp")) return clean;
    CString title, ext;
    SplitNameAndExt(clean, title, ext);
    for (int n = 1; n <= kMaxNumber; ++n) {
        CString file = FormatW(u"%s%s(%d).%s", folder, title, n, ext);
        // The test needs the folder but the result leaves it out, so the caller joins the two
        // again.
        if (!Exists(file) && !Exists(file + u".tmp")) return FormatW(u"%s(%d).%s", title, n, ext);
    }
    return CString();
}

CString FreeNameAmong(const CString& name, std::set<CString>& taken) {
    CString free = name;
    if (taken.count(free)) {
        const int dot = name.ReverseFind(u'.');
        // A dot in first place does not start an extension, so a second ".profile" becomes
        // ".profile(1)".
        const bool ext = dot > 0;
        const CString title = ext ? name.Left(dot) : name;
        // No upper bound is needed, because a finite set must lack some number. With "a.txt" and
        // "a(1).txt" taken, the result is "a(2).txt".
        for (int n = 1; taken.count(free); ++n)
            free = ext ? FormatW(u"%s(%d)%s", title, n, name.Mid(dot)) : FormatW(u"%s(%d)", title, n);
    }
    taken.insert(free);
    return free;
}

// The name is not split at a dot, so "v1.2" becomes "v1.2(1)".
CString GetUniqueFolderName(const CString& name, const CString& folder) {
    CString clean = name;
    MakeValidFileName(clean);
    if (!Exists(folder + clean)) return clean;
    for (int n = 1; n <= kMaxNumber; ++n)
        if (!Exists(FormatW(u"%s%s(%d)", folder, clean, n))) return FormatW(u"%s(%d)", clean, n);
    return CString();
}

CString MakeGuidFileName(const CString& name) {
    CString title, ext;
    SplitNameAndExt(name, title, ext);
    return Utility::NewGuidString() + u"." + ext;
}

std::int64_t GetFolderSize(const CString& folder) {
    std::int64_t total = 0;
    XQ::FileFinder finder;
    if (!finder.FindFile((folder + u"/*.*").GetString())) return 0;
    bool more;
    do {
        more = finder.FindNextFile();
        // In a do-while, `continue` goes on to test `more`, so skipping the last entry still ends
        // the loop. Without this test the walk would enter "." and ".." and recurse without end.
        if (finder.IsDots()) continue;
        if (finder.MatchesMask(FILE_ATTRIBUTE_DIRECTORY)) total += GetFolderSize(finder.GetFilePath());
        else total += GetFileSize(finder.GetFilePath());
    } while (more);
    return total;
}

// Counts files at every depth; a folder adds its contents but not itself.
int GetFileCount(const CString& folder) {
    int count = 0;
    CString pattern = folder;
    if (!EndsWithSeparator(pattern)) pattern += u'/';
    XQ::FileFinder finder;
    if (!finder.FindFile((pattern + u"*.*").GetString())) return 0;
    bool more;
    do {
        more = finder.FindNextFile();
        if (finder.IsDots()) continue;
        if (finder.MatchesMask(FILE_ATTRIBUTE_DIRECTORY)) count += GetFileCount(finder.GetFilePath());
        else ++count;
    } while (more);
    return count;
}

void ClearFolder(const CString& folder) {
    CString root = folder;
    if (!EndsWithSeparator(root)) root += u'/';
    XQ::FileFinder finder;
    if (!finder.FindFile((root + u"*").GetString())) return;
    bool more;
    do {
        more = finder.FindNextFile();
        if (finder.IsDots()) continue;
        CString path = root + finder.GetFileName();
        // A subfolder is handed to the shell's delete operation with its contents, so this
        // function does not call itself.
        if (finder.MatchesMask(FILE_ATTRIBUTE_DIRECTORY)) {
            std::u16string list = path.Str() + u'\0';  // the list ends with a second zero
            SHFILEOPSTRUCTW op;
            op.wFunc = FO_DELETE;
            // Only the pointer is stored, so `list` must stay alive and unchanged until
            // SHFileOperationW returns.
            op.pFrom = list.c_str();
            op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
            SHFileOperationW(&op);
        } else {
            DeleteFileW(path.GetString());
        }
    } while (more);
}

}  // namespace FileHelper
