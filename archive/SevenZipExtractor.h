#pragma once
// Extracts an archive, some of its items, or one item into memory. The format is the one set (7z by
// default); nothing is probed here.
#include <cstdint>
#include <vector>

#include "archive/ExtractLimits.h"
#include "archive/SevenZipArchive.h"

namespace SevenZip {

class ProgressCallback;

class SevenZipExtractor : public SevenZipArchive {
public:
    SevenZipExtractor(const SevenZipLibrary& library, const CString& archivePath);

    // What an extraction may write (default: ExtractLimits' own defaults).
    void SetLimits(const ExtractLimits& limits) { m_limits = limits; }
    const ExtractLimits& GetLimits() const { return m_limits; }

    // Item paths are kept below `destination`: when any item to be extracted is named with ".." or as
    // an absolute path, nothing is extracted and the result is false. No symbolic link below the
    // destination is followed (an item that would go through one fails the extraction), and files get
    // the archive's permissions as the umask leaves them. Existing files are replaced; a file whose
    // data the engine reports damaged is not written (an older file there stays) and makes the result
    // false, though the other items are still extracted. When the items' stated sizes pass the limits
    // nothing is extracted; when what they really hold does, the extraction stops there, the file in
    // progress is not kept, and the result is false.
    virtual bool ExtractArchive(const CString& destination, ProgressCallback* progress = nullptr);
    virtual bool ExtractFilesFromArchive(const std::uint32_t* fileIndices, std::uint32_t numberFiles,
                                         const CString& destination, ProgressCallback* progress = nullptr);
    // Appends the item's bytes to `out`, within the limits; on failure `out` is left as it was.
    virtual bool ExtractFileToMemory(std::uint32_t index, std::vector<std::uint8_t>& out,
                                     ProgressCallback* progress = nullptr);

private:
    ExtractLimits m_limits;

    bool Extract(const std::uint32_t* indices, std::uint32_t count, const CString& destination,
                 ProgressCallback* progress);
};

}  // namespace SevenZip
