/*
 * Lists folders on disk, turns their entries into item records and works out the names those items
 * get in an archive. Scan keeps a queue of folders: each is read whole, its matching files go to
 * the callback, and the sub-folders the callback accepts join the end of the queue. The callback
 * steers the walk, through its stop flag and its answer on descending. A folder that cannot be
 * opened counts as empty and raises no error.
 */
#include "archive/intl/PathScanner.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <string>

#include "archive/intl/FileStreams.h"
#include "archive/intl/PropVariant.h"
#include "base/StringHelper.h"

namespace SevenZip::intl {
namespace {

// For a symbolic link, st describes the target and isLink records that the entry itself was a
// link.
struct Entry {
    std::string name;
    struct stat st;
    bool isLink;
};

// Sorted by name, so archives list their items in the same order on every machine.
std::vector<Entry> ListFolder(const CString& folder) {
    std::vector<Entry> entries;
    std::string base = NativePath(folder);
    DIR* dir = ::opendir(base.empty() ? "." : base.c_str());
    if (!dir) return entries;
    // Added only after opendir, since an empty base must stay empty for names to resolve against
    // the current folder.
    if (!base.empty() && base.back() != '/') base += '/';
    while (dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        Entry e{name, {}, false};
        // An entry that cannot be examined, perhaps removed since readdir, is left out.
        if (::lstat((base + name).c_str(), &e.st) != 0) continue;
        if (S_ISLNK(e.st.st_mode)) {
            e.isLink = true;
            if (::stat((base + name).c_str(), &e.st) != 0) continue;  // dangling
        }
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// A regular file with mode 0644 has st_mode 0x81A4, so the high half of Attributes becomes 0x81A4.
// The read-only bit follows the owner's write permission alone.
FileInfo MakeRecord(const CString& folder, const Entry& e) {
    FileInfo info;
    info.FileName = StringHelper::Utf8ToCString(e.name.c_str());
    info.FullPath = JoinPath(folder, info.FileName);
    info.LastWriteTime = ToFileTime(e.st.st_mtim);
    info.LastAccessTime = ToFileTime(e.st.st_atim);
    info.CreationTime = info.LastWriteTime;  // no creation time in stat
    info.IsDirectory = S_ISDIR(e.st.st_mode);
    info.Size = info.IsDirectory ? 0 : static_cast<std::uint64_t>(e.st.st_size);
    // As the engine does on Unix: the mode in the high half, Windows bits below.
    info.Attributes = kFileAttributeUnixExtension | (static_cast<std::uint32_t>(e.st.st_mode & 0xFFFF) << 16) |
                      (info.IsDirectory ? kFileAttributeDirectory : kFileAttributeArchive) |
                      ((e.st.st_mode & S_IWUSR) ? 0 : kFileAttributeReadOnly);
    return info;
}

// Compares from position n of the name and p of the pattern. For "ab.txt" and "*.txt", the star
// tries positions 0 and 1, then succeeds at 2, where ".txt" matches the rest. A "?" takes exactly
// one UTF-16 unit.
bool MatchFrom(const std::u16string& name, std::size_t n, const std::u16string& pat, std::size_t p) {
    while (p < pat.size()) {
        char16_t c = pat[p];
        if (c == u'*') {
            while (p < pat.size() && pat[p] == u'*') ++p;
            if (p == pat.size()) return true;
            for (std::size_t k = n; k <= name.size(); ++k)
                if (MatchFrom(name, k, pat, p)) return true;
            return false;
        }
        if (n == name.size()) return false;
        if (c != u'?' && ToLowerChar(c) != ToLowerChar(name[n])) return false;
        ++n;
        ++p;
    }
    return n == name.size();
}

}  // namespace

CString ArchiveItemPath(const FileInfo& info) {
    const CString& full = info.FullPath;
    const CString& base = info.BasePath;
    // Stays empty if BasePath is set but is not a proper prefix. With "/data" as BasePath,
    // "/data/in/a.txt" becomes "/in/a.txt", then "in/a.txt".
    CString path;
    if (base.IsEmpty()) {
        path = full;
    } else if (base.GetLength() < full.GetLength() && full.Left(base.GetLength()) == base) {
        path = full.Mid(base.GetLength());
    }
    int start = 0;
    while (start < path.GetLength() && IsSeparator(path[start])) ++start;
    return path.Mid(start);
}

CString JoinPath(const CString& folder, const CString& name) {
    if (folder.IsEmpty()) return name;
    if (IsSeparator(folder[folder.GetLength() - 1])) return folder + name;
    return folder + u"/" + name;
}

bool MatchesPattern(const CString& name, const CString& pattern) {
    // Taken literally, "*.*" would demand a dot and miss a name such as "Makefile".
    if (pattern == u"*" || pattern == u"*.*") return true;
    return MatchFrom(name.Str(), 0, pattern.Str(), 0);
}

void PathScanner::Scan(const CString& root, const CString& pattern, Callback& callback) {
    callback.BeginScanning();
    std::deque<CString> folders{root};
    bool stop = false;
    while (!folders.empty() && !stop) {
        CString folder = folders.front();
        folders.pop_front();
        std::vector<Entry> entries = ListFolder(folder);

        callback.EnterDirectory(folder);
        for (const Entry& e : entries) {
            // The pattern is applied to files only; sub-folders are offered below whatever their
            // names.
            if (!S_ISREG(e.st.st_mode)) continue;
            FileInfo info = MakeRecord(folder, e);
            if (!MatchesPattern(info.FileName, pattern)) continue;
            callback.ExamineFile(info, stop);
            if (stop) break;
        }
        // A stop skips LeaveDirectory and the sub-folders, but EndScanning still runs.
        if (stop) break;
        callback.LeaveDirectory(folder);

        for (const Entry& e : entries) {
            if (!S_ISDIR(e.st.st_mode) || e.isLink) continue;
            FileInfo info = MakeRecord(folder, e);
            if (callback.ShouldDescend(info)) folders.push_back(info.FullPath);
        }
    }
    callback.EndScanning();
}

void ScannerCallback::ExamineFile(const FileInfo& file, bool& stop) {
    m_files.push_back(file);
    // Set after the file is stored, so exactly one is added by the scan.
    if (m_onlyFirst) stop = true;
}

}  // namespace SevenZip::intl
