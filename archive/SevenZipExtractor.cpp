#include "archive/SevenZipExtractor.h"

#include <algorithm>

#include "archive/SevenZipLibrary.h"
#include "archive/intl/ArchiveCallbacks.h"
#include "archive/intl/PropVariant.h"

namespace SevenZip {
namespace {

constexpr std::uint32_t kAllItems = 0xFFFFFFFFu;

// Checked before anything is written, so that a hostile archive leaves no trace.
bool ItemPathsStayInside(IInArchive& archive, const std::uint32_t* indices, std::uint32_t count,
                         const CString& destination) {
    const bool all = count == kAllItems;
    if (all && archive.GetNumberOfItems(&count) != S_OK) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        intl::PropVariant path;
        if (archive.GetProperty(all ? i : indices[i], kpidPath, &path) != S_OK) return false;
        if (path.vt == VT_BSTR && !intl::ResolveItemPath(destination, intl::BstrToCString(path.bstrVal))) return false;
    }
    return true;
}

}  // namespace

SevenZipExtractor::SevenZipExtractor(const SevenZipLibrary& library, const CString& archivePath)
    : SevenZipArchive(library, archivePath) {}

bool SevenZipExtractor::ExtractArchive(const CString& destination, ProgressCallback* progress) {
    return Extract(nullptr, kAllItems, destination, progress);
}

bool SevenZipExtractor::ExtractFilesFromArchive(const std::uint32_t* fileIndices, std::uint32_t numberFiles,
                                                const CString& destination, ProgressCallback* progress) {
    if (!fileIndices && numberFiles != 0) return false;
    // The engine walks its items once, in order.
    std::vector<std::uint32_t> indices(fileIndices, fileIndices + numberFiles);
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return Extract(indices.data(), static_cast<std::uint32_t>(indices.size()), destination, progress);
}

bool SevenZipExtractor::Extract(const std::uint32_t* indices, std::uint32_t count, const CString& destination,
                                ProgressCallback* progress) {
    intl::ComPtr<IInArchive> archive = intl::OpenInArchive(m_library, m_archivePath, m_format, m_password);
    if (!archive) return false;
    if (!ItemPathsStayInside(*archive.Get(), indices, count, destination)) {
        archive->Close();
        return false;
    }
    intl::ComPtr<intl::ArchiveExtractCallback> callback(
        new intl::ArchiveExtractCallback(archive.Get(), destination, m_archivePath, m_password, progress));
    HRESULT hr = archive->Extract(indices, count, 0, callback.Get());
    if (hr != S_OK) return false;
    if (progress) progress->OnDone(m_archivePath);
    archive->Close();
    return !callback->AnyItemFailed();
}

bool SevenZipExtractor::ExtractFileToMemory(std::uint32_t index, std::vector<std::uint8_t>& out,
                                            ProgressCallback* progress) {
    intl::ComPtr<IInArchive> archive = intl::OpenInArchive(m_library, m_archivePath, m_format, m_password);
    if (!archive) return false;
    const std::size_t before = out.size();
    intl::ComPtr<intl::MemExtractCallback> callback(
        new intl::MemExtractCallback(archive.Get(), out, m_archivePath, m_password, progress));
    HRESULT hr = archive->Extract(&index, 1, 0, callback.Get());
    if (hr != S_OK) {
        out.resize(before);
        return false;
    }
    if (progress) progress->OnDone(m_archivePath);
    archive->Close();
    return true;
}

}  // namespace SevenZip
