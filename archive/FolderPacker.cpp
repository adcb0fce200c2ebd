/*
 * Packs the files below a folder into a new or existing archive. The folder is scanned first; then
 * either the existing archive is opened and asked for its writing interface, or a fresh handler is
 * created for the format. Names the archive already holds go into a set that filters the scanned
 * files, and what remains is handed to WriteArchive with the count of items to keep.
 */
#include "archive/FolderPacker.h"

#include <sys/stat.h>

#include <set>
#include <vector>

#include "archive/ArchiveHelper.h"
#include "archive/SevenZipLibrary.h"
#include "archive/intl/ArchiveCallbacks.h"
#include "archive/intl/PropVariant.h"

namespace FolderPacker {
namespace {

using namespace SevenZip;

// The helper's "-m3" is its normal method; the engine's normal level is 5.
constexpr int kNormalLevel = 5;

CString FolderOf(const CString& path) {
    int i = path.GetLength() - 1;
    while (i >= 0 && path[i] != u'/' && path[i] != u'\\') --i;
    return path.Left(i + 1);
}

// lstat does not follow links, so even a dangling symbolic link counts as existing, and Pack then
// tries to open it instead of creating a new archive.
bool Exists(const CString& path) {
    struct stat st {};
    return ::lstat(intl::NativePath(path).c_str(), &st) == 0;
}

}  // namespace

bool Pack(const CString& archivePath, const CString& sourceFolder) {
    const SevenZipLibrary* engine = ArchiveHelper::Engine();
    return engine && Pack(*engine, archivePath, sourceFolder);
}

bool Pack(const SevenZipLibrary& library, const CString& archivePath, const CString& sourceFolder) {
    if (archivePath.IsEmpty() || sourceFolder.IsEmpty() || !library.IsLoaded()) return false;
    CompressionFormat format = ArchiveHelper::FormatFromName(archivePath);
    if (format == CompressionFormat::Unknown) format = CompressionFormat::Zip;

    intl::ScannerCallback scanner(true, false);
    intl::PathScanner::Scan(sourceFolder, u"*", scanner);
    if (scanner.Files().empty()) return false;

    // An existing archive keeps its items; its handler also writes the new one.
    std::set<CString> taken;
    std::uint32_t kept = 0;
    intl::ComPtr<IInArchive> existing;
    intl::ComPtr<IOutArchive> handler;
    if (Exists(archivePath)) {
        existing = intl::OpenInArchive(library, archivePath, format, CString());
        if (!existing || existing->GetNumberOfItems(&kept) != S_OK) return false;
        for (std::uint32_t i = 0; i < kept; ++i) {
            intl::PropVariant name;
            if (existing->GetProperty(i, kpidPath, &name) == S_OK && name.vt == VT_BSTR)
                taken.insert(intl::BstrToCString(name.bstrVal));
        }
        if (existing->QueryInterface(IOutArchive::kIid, handler.ReceiveVoid()) != S_OK) return false;
    } else if (!library.CreateObject(HandlerClassId(format), IOutArchive::kIid, handler.ReceiveVoid())) {
        return false;
    }

    std::vector<intl::FileInfo> items;
    for (intl::FileInfo& file : scanner.Files()) {
        // insert reports false for a name already in the set, so one test drops both the names in
        // the archive and repeats within the scan: of a/x.txt and b/x.txt only the first scanned
        // is stored.
        if (!taken.insert(file.FileName).second) continue;
        // Taking the file's own folder as base path leaves just the bare name for the item.
        file.BasePath = FolderOf(file.FullPath);
        items.push_back(std::move(file));
    }
    if (items.empty()) return true;  // everything is already in the archive

    // kept is 0 for a new archive. An existing one is closed only after the write, because the
    // handler was obtained from that same open object.
    bool written = intl::WriteArchive(handler.Get(), kNormalLevel, archivePath, items, kept, CString(), nullptr);
    if (existing) existing->Close();
    return written;
}

}  // namespace FolderPacker
