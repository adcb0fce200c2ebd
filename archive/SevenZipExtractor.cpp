/*
 * Extracts from an archive under a bound on output that is applied twice. Each extraction opens
 * the file with the set format, derives the allowance from the file's size, and lets
 * ItemsAcceptable judge the stated sizes before the engine starts. The engine then runs with a
 * callback holding an OutputBudget of the same allowance, for sizes that were misstated or
 * missing. ExtractArchive and ExtractFilesFromArchive share Extract, while ExtractFileToMemory
 * follows the same sequence with a callback that appends to a vector.
 */
#include "archive/SevenZipExtractor.h"

#include <sys/stat.h>

#include <algorithm>

#include "archive/SevenZipLibrary.h"
#include "archive/intl/ArchiveCallbacks.h"
#include "archive/intl/PropVariant.h"

namespace SevenZip {
namespace {

constexpr std::uint32_t kAllItems = 0xFFFFFFFFu;

// Checked before anything is written, so that a hostile archive leaves no trace: every item path stays
// below the destination (when one is given) and the stated sizes fit in the allowance.
bool ItemsAcceptable(IInArchive& archive, const std::uint32_t* indices, std::uint32_t count,
                     const CString* destination, std::uint64_t allowance) {
    // Remembered before the next line replaces count by the real number of items; afterwards the
    // marker is gone, and indices, null in this case, must not be read.
    const bool all = count == kAllItems;
    if (all && archive.GetNumberOfItems(&count) != S_OK) return false;
    std::uint64_t stated = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t index = all ? i : indices[i];
        intl::PropVariant prop;
        if (destination) {
            if (archive.GetProperty(index, kpidPath, &prop) != S_OK) return false;
            if (prop.vt == VT_BSTR && !intl::ResolveItemPath(*destination, intl::BstrToCString(prop.bstrVal)))
                return false;
            prop.Clear();
        }
        bool bad = false;
        archive.GetProperty(index, kpidSize, &prop);
        // An item that states no size counts as 0 and passes here; its real bytes are left to the
        // OutputBudget.
        std::uint64_t size = prop.AsUInt(&bad).value_or(0);
        // stated never exceeds allowance, so this subtraction cannot wrap, whereas stated + size
        // could. With an allowance of 100 and 80 already stated, a size of 20 passes and 21 is
        // refused.
        if (size > allowance - stated) return false;
        stated += size;
    }
    return true;
}

std::uint64_t FileSize(const CString& path) {
    struct stat st {};
    // When the size cannot be read the result is 0, and Allowance, if a ratio is set, then grants
    // no more than its ratio floor.
    return ::stat(intl::NativePath(path).c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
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
    // The list {5, 2, 5} becomes {2, 5}. Without dropping the repeat, ItemsAcceptable would count
    // the size of item 5 twice and might refuse a list that fits.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return Extract(indices.data(), static_cast<std::uint32_t>(indices.size()), destination, progress);
}

bool SevenZipExtractor::Extract(const std::uint32_t* indices, std::uint32_t count, const CString& destination,
                                ProgressCallback* progress) {
    intl::ComPtr<IInArchive> archive = intl::OpenInArchive(m_library, m_archivePath, m_format, m_password);
    if (!archive) return false;
    const std::uint64_t allowance = m_limits.Allowance(FileSize(m_archivePath));
    if (!ItemsAcceptable(*archive.Get(), indices, count, &destination, allowance)) {
        archive->Close();
        return false;
    }
    // Declared before the callback, which is given its address, so that it is destroyed after the
    // callback's reference is released.
    intl::OutputBudget budget(allowance);
    intl::ComPtr<intl::ArchiveExtractCallback> callback(
        new intl::ArchiveExtractCallback(archive.Get(), destination, m_archivePath, m_password, progress, &budget));
    HRESULT hr = archive->Extract(indices, count, 0, callback.Get());
    // The budget is asked as well as the engine, so that an overrun fails the call even if the
    // engine returns S_OK.
    if (hr != S_OK || budget.Exceeded()) return false;
    // Sent whenever the engine ran to its end, even if single items failed; those show only in the
    // return value.
    if (progress) progress->OnDone(m_archivePath);
    archive->Close();
    return !callback->AnyItemFailed();
}

bool SevenZipExtractor::ExtractFileToMemory(std::uint32_t index, std::vector<std::uint8_t>& out,
                                            ProgressCallback* progress) {
    intl::ComPtr<IInArchive> archive = intl::OpenInArchive(m_library, m_archivePath, m_format, m_password);
    if (!archive) return false;
    const std::uint64_t allowance = m_limits.Allowance(FileSize(m_archivePath));
    // The null destination turns the path check off: the bytes go to memory, so the item's name is
    // never used as a file path.
    if (!ItemsAcceptable(*archive.Get(), &index, 1, nullptr, allowance)) {
        archive->Close();
        return false;
    }
    const std::size_t before = out.size();
    intl::OutputBudget budget(allowance);
    intl::ComPtr<intl::MemExtractCallback> callback(
        new intl::MemExtractCallback(archive.Get(), out, m_archivePath, m_password, progress, &budget));
    HRESULT hr = archive->Extract(&index, 1, 0, callback.Get());
    if (hr != S_OK || budget.Exceeded()) {
        // Drops what arrived before the failure: with 100 bytes on entry and 40 appended, out goes
        // back to 100.
        out.resize(before);
        return false;
    }
    if (progress) progress->OnDone(m_archivePath);
    archive->Close();
    return true;
}

}  // namespace SevenZip
