#pragma once
// Folder scanning for the compressor: which files go into an archive, and under which names.
#include <cstdint>
#include <vector>

#include "archive/SevenZipInterfaces.h"
#include "base/CString.h"

namespace SevenZip::intl {

// One item to be written.
struct FileInfo {
    CString FileName;  // last path component
    FILETIME LastWriteTime{};
    FILETIME CreationTime{};
    FILETIME LastAccessTime{};
    std::uint64_t Size = 0;
    std::uint32_t Attributes = 0;
    bool IsDirectory = false;
    bool IsMemory = false;
    const void* MemData = nullptr;  // not owned; lives until the archive is written
    CString BasePath;               // cut from the front of FullPath to name the item
    CString FullPath;
};

// The name inside the archive: FullPath less BasePath when BasePath is a proper prefix of it, else
// empty. Leading separators are cut, so no item we write is named as an absolute path.
CString ArchiveItemPath(const FileInfo& info);

// "/" or "\\": names may come with either.
inline bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Joins with one "/" unless the folder already ends with a separator; an empty folder gives the name.
CString JoinPath(const CString& folder, const CString& name);

// Windows wildcard match ("*", "?"; "*.*" matches every name), letters compared without case.
bool MatchesPattern(const CString& name, const CString& pattern);

// Breadth first: the files of a folder, then its sub-folders. Only regular files (symbolic links to
// them included) are examined; links to folders are not followed, so a link cycle cannot loop.
class PathScanner {
public:
    class Callback {
    public:
        virtual ~Callback() = default;
        virtual void BeginScanning() {}
        virtual void EndScanning() {}
        virtual bool ShouldDescend(const FileInfo& directory) = 0;
        virtual void EnterDirectory(const CString& path) {}
        virtual void LeaveDirectory(const CString& path) {}
        virtual void ExamineFile(const FileInfo& file, bool& stop) = 0;
    };

    static void Scan(const CString& root, const CString& pattern, Callback& callback);
};

class ScannerCallback : public PathScanner::Callback {
public:
    ScannerCallback(bool recursive, bool onlyFirst) : m_recursive(recursive), m_onlyFirst(onlyFirst) {}
    bool ShouldDescend(const FileInfo&) override { return m_recursive; }
    void ExamineFile(const FileInfo& file, bool& stop) override;
    std::vector<FileInfo>& Files() { return m_files; }

private:
    std::vector<FileInfo> m_files;
    bool m_recursive;
    bool m_onlyFirst;
};

// A folder is empty when no file lies anywhere under it; empty sub-folders do not count.
class IsEmptyCallback : public PathScanner::Callback {
public:
    bool ShouldDescend(const FileInfo&) override { return true; }
    void ExamineFile(const FileInfo&, bool& stop) override {
        m_isEmpty = false;
        stop = true;
    }
    bool IsEmpty() const { return m_isEmpty; }

private:
    bool m_isEmpty = true;
};

}  // namespace SevenZip::intl
