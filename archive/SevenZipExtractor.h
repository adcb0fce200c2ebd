#pragma once
// Extracts an archive, some of its items, or one item into memory. The format is the one set (7z by
// default); nothing is probed here.
#include <cstdint>
#include <vector>

#include "archive/SevenZipArchive.h"

namespace SevenZip {

class ProgressCallback;

class SevenZipExtractor : public SevenZipArchive {
public:
    SevenZipExtractor(const SevenZipLibrary& library, const CString& archivePath);

    // Item paths are kept below `destination`: when any item to be extracted is named with ".." or as
    // an absolute path, nothing is extracted and the result is false. Existing files are replaced; a
    // file whose data the engine reports damaged is not written (an older file there stays) and makes
    // the result false, though the other items are still extracted.
    virtual bool ExtractArchive(const CString& destination, ProgressCallback* progress = nullptr);
    virtual bool ExtractFilesFromArchive(const std::uint32_t* fileIndices, std::uint32_t numberFiles,
                                         const CString& destination, ProgressCallback* progress = nullptr);
    // Appends the item's bytes to `out`; on failure `out` is left as it was.
    virtual bool ExtractFileToMemory(std::uint32_t index, std::vector<std::uint8_t>& out,
                                     ProgressCallback* progress = nullptr);

private:
    bool Extract(const std::uint32_t* indices, std::uint32_t count, const CString& destination,
                 ProgressCallback* progress);
};

}  // namespace SevenZip
