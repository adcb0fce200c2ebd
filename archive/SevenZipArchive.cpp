/*
 * Holds the settings for one archive file and reads its format, item names and sizes on demand.
 * The three item getters go through EnsureMetadata, which reads again until one read has
 * succeeded. ReadInArchiveMetadata settles the format, by probing if none was set, and then lets
 * ReadItems fill the arrays. Setting a format drops the mark of a successful read, so the next
 * getter reads anew with that handler.
 */
#include "archive/SevenZipArchive.h"

#include "archive/SevenZipLibrary.h"
#include "archive/intl/ArchiveCallbacks.h"
#include "archive/intl/PropVariant.h"

namespace SevenZip {

using intl::ComPtr;

SevenZipArchive::SevenZipArchive(const SevenZipLibrary& library, const CString& archivePath)
    : m_library(library), m_archivePath(archivePath) {}

void SevenZipArchive::SetCompressionFormat(CompressionFormat format) {
    m_format = format;
    m_setFormat = true;
    m_readMetadata = false;
}

CompressionFormat SevenZipArchive::GetCompressionFormat() {
    if (!m_setFormat && !m_readMetadata) ReadInArchiveMetadata();
    return m_format;
}

void SevenZipArchive::SetCompressionLevel(int level) { m_level = level; }

int SevenZipArchive::GetCompressionLevel() { return m_level; }

void SevenZipArchive::SetPassword(const CString& password) { m_password = password; }

bool SevenZipArchive::DetectCompressionFormat() {
    // An earlier SetCompressionFormat stops counting here, so a later metadata read probes the
    // file again.
    m_setFormat = false;
    ComPtr<intl::InStreamWrapper> file = intl::InStreamWrapper::OpenFile(m_archivePath);
    if (!file) return false;
    for (CompressionFormat format : kDetectionOrder) {
        // Stored before the trial, so that a successful trial can return with the format already
        // in place.
        m_format = format;
        ComPtr<IInArchive> archive;
        // A format whose handler cannot be created is passed over, and the remaining ones still
        // get their turn.
        if (!m_library.CreateObject(HandlerClassId(format), IInArchive::kIid, archive.ReceiveVoid())) continue;
        // Every trial starts at the beginning, whatever the trial before it read.
        if (file->Seek(0, 0, nullptr) != S_OK) return false;
        ComPtr<intl::ArchiveOpenCallback> callback(new intl::ArchiveOpenCallback(m_password));
        HRESULT hr = archive->Open(file.Get(), nullptr, callback.Get());
        archive->Close();
        if (hr == S_OK) return true;
    }
    // Last resort: a gzip stream that only shows itself once its items are counted.
    if (ComPtr<IInArchive> archive = intl::OpenInArchive(m_library, m_archivePath, CompressionFormat::GZip, m_password)) {
        std::uint32_t count = 0;
        HRESULT hr = archive->GetNumberOfItems(&count);
        archive->Close();
        if (hr == S_OK && count != 0) {
            m_format = CompressionFormat::GZip;
            return true;
        }
    }
    m_format = CompressionFormat::Unknown;
    return false;
}

bool SevenZipArchive::ReadItems() {
    ComPtr<IInArchive> archive = intl::OpenInArchive(m_library, m_archivePath, m_format, m_password);
    if (!archive) return false;
    std::uint32_t count = 0;
    if (archive->GetNumberOfItems(&count) != S_OK) return false;
    m_itemCount = count;
    // Both arrays get their full length first, so that position i is the engine's item i. An item
    // without a path string keeps an empty name and does not shift the ones after it.
    m_itemNames.assign(count, CString());
    m_origSizes.assign(count, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        intl::PropVariant size;
        if (archive->GetProperty(i, kpidSize, &size) != S_OK) return false;
        bool bad = false;
        // The cast keeps the low half of the size: 4294967301 bytes are recorded as 5. A size the
        // property does not yield becomes 0.
        m_origSizes[i] = static_cast<std::uint32_t>(size.AsUInt(&bad).value_or(0));
        intl::PropVariant name;
        if (archive->GetProperty(i, kpidPath, &name) != S_OK) return false;
        if (name.vt == VT_BSTR) m_itemNames[i] = intl::BstrToCString(name.bstrVal);
    }
    archive->Close();
    return true;
}

bool SevenZipArchive::ReadInArchiveMetadata() {
    // A format set by the caller is taken without probing, and ReadItems runs only once a format
    // is settled.
    bool detected = m_setFormat || DetectCompressionFormat();
    m_readMetadata = detected && ReadItems();
    return m_readMetadata;
}

bool SevenZipArchive::EnsureMetadata() { return m_readMetadata || ReadInArchiveMetadata(); }

std::uint32_t SevenZipArchive::GetNumberOfItems() {
    // The outcome of the read is not passed on: after a failure the caller gets the count held so
    // far, which is 0 if no read got that far.
    EnsureMetadata();
    return m_itemCount;
}

std::vector<CString> SevenZipArchive::GetItemsNames() {
    EnsureMetadata();
    return m_itemNames;
}

std::vector<std::uint32_t> SevenZipArchive::GetOrigSizes() {
    EnsureMetadata();
    return m_origSizes;
}

}  // namespace SevenZip
