/*
 * Queues files, empty folders and memory blocks as FileInfo records and later writes them into one
 * new archive. The disk adders scan for entries and give each a base path, which decides how much
 * of the full path is stored; AddMemory builds its record by hand. All of them append to m_items.
 * DoCompress then creates the handler for the chosen format, completes the archive path and hands
 * the queue to WriteArchive.
 */
#include "archive/SevenZipCompressor.h"

#include <sys/stat.h>

#include <set>

#include "archive/SevenZipLibrary.h"
#include "archive/intl/ArchiveCallbacks.h"
#include "archive/intl/PathScanner.h"
#include "archive/intl/PropVariant.h"

namespace SevenZip {
namespace {

// Up to and including the last separator; empty when there is none.
CString FolderPart(const CString& path) {
    // For "a/b/c.txt" the loop stops at index 3 and Left(4) gives "a/b/"; without a separator i
    // ends at -1 and Left(0) is empty.
    int i = path.GetLength() - 1;
    while (i >= 0 && !intl::IsSeparator(path[i])) --i;
    return path.Left(i + 1);
}

// stat follows links, so a symbolic link to a folder is accepted as a folder.
bool IsFolder(const CString& path) {
    struct stat st {};
    return ::stat(intl::NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Collects the folders below the scanned one that have no entry the scanner reports.
class EmptyFolderCallback : public intl::PathScanner::Callback {
public:
    void EnterDirectory(const CString& path) override { m_current = path; }
    void ExamineFile(const intl::FileInfo&, bool&) override { m_withEntries.insert(m_current); }
    // Called for the sub-folders after the folder's own files.
    bool ShouldDescend(const intl::FileInfo& folder) override {
        // A sub-folder counts as an entry of the folder holding it, so with a/b and nothing in b
        // only a/b is reported as empty, not a.
        m_withEntries.insert(m_current);
        m_folders.push_back(folder);
        return true;
    }
    std::vector<intl::FileInfo> EmptyFolders() const {
        std::vector<intl::FileInfo> empty;
        // Decided after the scan, since a folder is recorded before its contents are known. The
        // match is by exact text, so a path given to EnterDirectory must be spelled like the
        // FullPath of the same folder.
        for (const intl::FileInfo& folder : m_folders)
            if (!m_withEntries.count(folder.FullPath)) empty.push_back(folder);
        return empty;
    }

private:
    CString m_current;
    std::set<CString> m_withEntries;
    std::vector<intl::FileInfo> m_folders;
};

}  // namespace

SevenZipCompressor::SevenZipCompressor(const SevenZipLibrary& library, const CString& archivePath)
    : SevenZipArchive(library, archivePath) {}

// The base path is the part left out of the stored item path. For the file x/docs/a.txt,
// AddDirectory passes "x/" and the item becomes docs/a.txt; AddAllFiles passes "x/docs" and it
// becomes a.txt.
bool SevenZipCompressor::AddFolder(const CString& directory, const CString& basePath, const CString& pattern,
                                   bool recursive) {
    if (!IsFolder(directory)) return false;
    intl::IsEmptyCallback empty;
    intl::PathScanner::Scan(directory, u"*", empty);
    if (empty.IsEmpty()) return false;

    intl::ScannerCallback scanner(recursive, false);
    intl::PathScanner::Scan(directory, pattern, scanner);
    for (intl::FileInfo& info : scanner.Files()) {
        info.BasePath = basePath;
        m_items.push_back(std::move(info));
    }
    // Moving the elements out leaves the vector's length as it was, so this still tells whether a
    // file matched.
    return !scanner.Files().empty();
}

bool SevenZipCompressor::AddDirectory(const CString& directory, bool recursive) {
    return AddFolder(directory, FolderPart(directory), u"*", recursive);
}

bool SevenZipCompressor::AddAllFiles(const CString& directory, bool recursive) {
    return AddFolder(directory, directory, u"*", recursive);
}

bool SevenZipCompressor::AddFiles(const CString& directory, const CString& searchFilter, bool recursive) {
    return AddFolder(directory, directory, searchFilter, recursive);
}

bool SevenZipCompressor::AddEmptyFolders(const CString& directory) {
    if (!IsFolder(directory)) return false;
    EmptyFolderCallback scanner;
    intl::PathScanner::Scan(directory, u"*", scanner);
    std::vector<intl::FileInfo> folders = scanner.EmptyFolders();
    for (intl::FileInfo& info : folders) {
        info.BasePath = directory;
        m_items.push_back(std::move(info));
    }
    return !folders.empty();
}

bool SevenZipCompressor::AddFile(const CString& filePath) {
    CString folder = FolderPart(filePath);
    CString name = filePath.Mid(folder.GetLength());
    // A path that ends in a separator leaves no name and is refused.
    if (name.IsEmpty()) return false;
    intl::ScannerCallback scanner(false, true);
    // The file is looked up by scanning its folder with the name as the pattern; of several
    // matches only the first is queued.
    intl::PathScanner::Scan(folder, name, scanner);
    if (scanner.Files().empty()) return false;
    intl::FileInfo info = std::move(scanner.Files().front());
    info.BasePath = folder;
    m_items.push_back(std::move(info));
    return true;
}

bool SevenZipCompressor::AddMemory(const CString& path, const void* data, std::uint64_t size) {
    // A null pointer is accepted only for an empty block, which is stored as an item of size 0.
    if (!data && size != 0) return false;
    intl::FileInfo info;
    info.FileName = path.Mid(FolderPart(path).GetLength());
    info.FullPath = path;  // no base path: the whole path names the item
    info.IsMemory = true;
    info.MemData = data;
    info.Size = size;
    info.Attributes = kFileAttributeNormal;
    info.LastWriteTime = info.CreationTime = info.LastAccessTime = intl::CurrentFileTime();
    // Tested on the filled record, because the item path is derived from it; a path that yields no
    // item name is never queued.
    if (intl::ArchiveItemPath(info).IsEmpty()) return false;
    m_items.push_back(std::move(info));
    return true;
}

bool SevenZipCompressor::DoCompress(ProgressCallback* progress) {
    if (m_items.empty()) return false;
    if (m_items.size() > 1 && (m_format == CompressionFormat::GZip || m_format == CompressionFormat::BZip2))
        return false;  // single-stream formats hold one item

    intl::ComPtr<IOutArchive> handler;
    // Creating the handler comes before the path is changed, so a format without a writing handler
    // fails with m_archivePath intact.
    if (!m_library.CreateObject(HandlerClassId(m_format), IOutArchive::kIid, handler.ReceiveVoid())) return false;
    // The member itself grows and stays so even if the write fails: with Zip and "out", a first
    // call writes out.zip and a second out.zip.zip.
    m_archivePath += ArchiveExtension(m_format);
    return intl::WriteArchive(handler.Get(), m_level, m_archivePath, m_items, 0, m_password, progress);
}

}  // namespace SevenZip
