#pragma once
// Collects files, then writes them into a new archive.
#include <vector>

#include "archive/SevenZipArchive.h"
#include "archive/intl/PathScanner.h"

namespace SevenZip {

class ProgressCallback;

class SevenZipCompressor : public SevenZipArchive {
public:
    // `archivePath` is given without extension: the format's own is appended when writing.
    SevenZipCompressor(const SevenZipLibrary& library, const CString& archivePath);

    // The three folder adders check that the folder exists and holds a file somewhere below it;
    // they return true when at least one file was queued.
    // Item paths begin with the folder's own name.
    virtual bool AddDirectory(const CString& directory, bool recursive);
    // One file, under its own name.
    virtual bool AddFile(const CString& filePath);
    // As AddAllFiles, only the files whose names match the wildcard pattern.
    virtual bool AddFiles(const CString& directory, const CString& searchFilter, bool recursive);
    // The folder's contents sit at the archive root.
    virtual bool AddAllFiles(const CString& directory, bool recursive);
    // Every folder below the directory that holds neither a file nor a folder, as a folder item at its
    // path relative to the directory, so that unpacking recreates it. Goes with AddAllFiles; true when
    // at least one was queued.
    virtual bool AddEmptyFolders(const CString& directory);
    // A block the caller keeps alive until DoCompress returns, stored under `path` (relative).
    virtual bool AddMemory(const CString& path, const void* data, std::uint64_t size);
    // Appends the format's extension to the stored path (on every call) and writes the archive there.
    // The file appears only when complete; on failure a file already there is left untouched.
    virtual bool DoCompress(ProgressCallback* progress = nullptr);

protected:
    bool AddFolder(const CString& directory, const CString& basePath, const CString& pattern, bool recursive);

    std::vector<intl::FileInfo> m_items;
};

}  // namespace SevenZip
