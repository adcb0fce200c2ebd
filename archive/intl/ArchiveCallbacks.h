#pragma once
// What the engine calls back while it opens, extracts and writes archives, and the two steps every
// operation shares: opening an archive for reading and writing a new one.
#include <optional>
#include <vector>

#include "archive/CompressionFormat.h"
#include "archive/ProgressCallback.h"
#include "archive/SevenZipInterfaces.h"
#include "archive/intl/ComObject.h"
#include "archive/intl/FileStreams.h"
#include "archive/intl/PathScanner.h"
#include "base/CString.h"

namespace SevenZip {
class SevenZipLibrary;
}

namespace SevenZip::intl {

// E_ABORT when the receiver asks to stop; never without a receiver.
HRESULT CheckBreak(ProgressCallback* progress);

// Where an item is written below the destination, as "/"-separated relative text, or nullopt when its
// path is absolute or climbs out with "..": such items are refused. Characters that a Windows name
// cannot hold become "_"; both "/" and "\" separate folders; "." and empty components drop out. An
// empty path is "[Content]". A path of nothing but "." components ("./") is "", the destination itself.
std::optional<CString> RelativeItemPath(const CString& itemPath);
// The same joined to `destination`.
std::optional<CString> ResolveItemPath(const CString& destination, const CString& itemPath);

// Opens the file with the format's handler. Null on any failure.
ComPtr<IInArchive> OpenInArchive(const SevenZipLibrary& library, const CString& archivePath,
                                 CompressionFormat format, const CString& password);

// Writes a new archive at exactly `archivePath` through `handler`: the first `keptItems` items are
// copied from the archive the handler has open (none for a fresh handler), then `items` are added.
// The archive appears only when complete; on failure an existing file there is left as it was.
bool WriteArchive(IOutArchive* handler, int level, const CString& archivePath, const std::vector<FileInfo>& items,
                  std::uint32_t keptItems, const CString& password, ProgressCallback* progress);

class ArchiveOpenCallback : public ComObject<IArchiveOpenCallback, ICryptoGetTextPassword> {
public:
    explicit ArchiveOpenCallback(const CString& password) : m_password(password) {}
    HRESULT SetTotal(const std::uint64_t*, const std::uint64_t*) override { return S_OK; }
    HRESULT SetCompleted(const std::uint64_t*, const std::uint64_t*) override { return S_OK; }
    HRESULT CryptoGetTextPassword(BSTR* password) override;

private:
    CString m_password;
};

// Writes each item below the destination folder, following no symbolic link below it. A file is
// written under a temporary name and renamed into place only when the engine reports its data sound;
// AnyItemFailed() tells whether some file was not written for that reason. With a budget, writing
// stops (the engine's run fails) as soon as the items together would pass it.
class ArchiveExtractCallback : public ComObject<IArchiveExtractCallback, ICryptoGetTextPassword> {
public:
    ArchiveExtractCallback(IInArchive* archive, const CString& destination, const CString& archivePath,
                           const CString& password, ProgressCallback* progress, OutputBudget* budget = nullptr);
    ~ArchiveExtractCallback() override;

    HRESULT SetTotal(std::uint64_t total) override;
    HRESULT SetCompleted(const std::uint64_t* completeValue) override;
    HRESULT GetStream(std::uint32_t index, ISequentialOutStream** outStream, std::int32_t askExtractMode) override;
    HRESULT PrepareOperation(std::int32_t) override { return S_OK; }
    HRESULT SetOperationResult(std::int32_t opRes) override;
    HRESULT CryptoGetTextPassword(BSTR* password) override;

    bool AnyItemFailed() const { return m_anyFailed; }

private:
    bool FinishFile();  // applies the time, closes, renames into place
    void ResetItem();
    mode_t CreationMode() const;

    IInArchive* m_archive;  // borrowed for the Extract call
    CString m_destination;
    CString m_archivePath;
    CString m_password;
    ProgressCallback* m_progress;
    OutputBudget* m_budget;
    bool m_anyFailed = false;

    // the item being written
    CString m_filePath;
    ComPtr<OutStreamWrapper> m_stream;
    PendingFile m_pending;
    std::optional<std::uint32_t> m_attributes;
    std::optional<FILETIME> m_lastWriteTime;
    std::uint64_t m_size = 0;
};

// Appends one item's bytes to the caller's vector, within the budget when there is one.
class MemExtractCallback : public ComObject<IArchiveExtractCallback, ICryptoGetTextPassword> {
public:
    MemExtractCallback(IInArchive* archive, std::vector<std::uint8_t>& out, const CString& archivePath,
                       const CString& password, ProgressCallback* progress, OutputBudget* budget = nullptr);

    HRESULT SetTotal(std::uint64_t total) override;
    HRESULT SetCompleted(const std::uint64_t*) override { return CheckBreak(m_progress); }
    HRESULT GetStream(std::uint32_t index, ISequentialOutStream** outStream, std::int32_t askExtractMode) override;
    HRESULT PrepareOperation(std::int32_t) override { return S_OK; }
    HRESULT SetOperationResult(std::int32_t opRes) override;
    HRESULT CryptoGetTextPassword(BSTR* password) override;

private:
    IInArchive* m_archive;
    std::vector<std::uint8_t>& m_out;
    CString m_archivePath;
    CString m_password;
    ProgressCallback* m_progress;
    OutputBudget* m_budget;
    ComPtr<COutMemStream> m_stream;
    std::uint64_t m_size = 0;
};

class ArchiveUpdateCallback
    : public ComObject<IArchiveUpdateCallback, ICryptoGetTextPassword2, ICompressProgressInfo> {
public:
    ArchiveUpdateCallback(const std::vector<FileInfo>& items, std::uint32_t keptItems, const CString& archivePath,
                          const CString& password, ProgressCallback* progress);

    HRESULT SetTotal(std::uint64_t total) override;
    HRESULT SetCompleted(const std::uint64_t* completeValue) override;
    HRESULT GetUpdateItemInfo(std::uint32_t index, std::int32_t* newData, std::int32_t* newProps,
                              std::uint32_t* indexInArchive) override;
    HRESULT GetProperty(std::uint32_t index, PROPID propId, PROPVARIANT* value) override;
    HRESULT GetStream(std::uint32_t index, ISequentialInStream** inStream) override;
    HRESULT SetOperationResult(std::int32_t) override { return CheckBreak(m_progress); }
    HRESULT SetRatioInfo(const std::uint64_t*, const std::uint64_t*) override { return CheckBreak(m_progress); }
    HRESULT CryptoGetTextPassword2(std::int32_t* passwordIsDefined, BSTR* password) override;

private:
    const FileInfo* NewItem(std::uint32_t index) const;

    const std::vector<FileInfo>& m_items;
    std::uint32_t m_keptItems;
    CString m_archivePath;
    CString m_password;
    ProgressCallback* m_progress;
};

}  // namespace SevenZip::intl
