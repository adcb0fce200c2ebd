#pragma once
// One archive file and what the wrapper knows of it: format, level, password and, once read, its
// items. An object serves one job: construct, configure, then one compress or extract call.
#include <cstdint>
#include <vector>

#include "archive/CompressionFormat.h"
#include "base/CString.h"

namespace SevenZip {

class SevenZipLibrary;

class SevenZipArchive {
public:
    // The library must stay loaded while the object exists.
    SevenZipArchive(const SevenZipLibrary& library, const CString& archivePath);
    virtual ~SevenZipArchive() = default;
    SevenZipArchive(const SevenZipArchive&) = delete;
    SevenZipArchive& operator=(const SevenZipArchive&) = delete;

    // Probes the format when none was set, then reads count, names and sizes; true when both worked.
    virtual bool ReadInArchiveMetadata();
    virtual void SetCompressionFormat(CompressionFormat format);
    // Without a format set or metadata read, reads the metadata first (which detects the format).
    virtual CompressionFormat GetCompressionFormat();
    virtual void SetCompressionLevel(int level);
    virtual int GetCompressionLevel();
    // Tries the handlers in detection order; the first that opens the file gives the format.
    // False, with the format Unknown, when none does.
    virtual bool DetectCompressionFormat();
    // The three readers read the metadata once (again after a failed read).
    virtual std::uint32_t GetNumberOfItems();
    virtual std::vector<CString> GetItemsNames();
    virtual std::vector<std::uint32_t> GetOrigSizes();  // low 32 bits of each size
    virtual void SetPassword(const CString& password);

protected:
    bool m_readMetadata = false;
    bool m_setFormat = false;
    const SevenZipLibrary& m_library;
    CString m_archivePath;
    CompressionFormat m_format = CompressionFormat::SevenZip;
    int m_level = 2;
    std::uint32_t m_itemCount = 0;
    std::vector<CString> m_itemNames;
    std::vector<std::uint32_t> m_origSizes;
    CString m_password;

private:
    bool ReadItems();
    bool EnsureMetadata();
};

}  // namespace SevenZip
