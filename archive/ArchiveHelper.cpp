#include "archive/ArchiveHelper.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/SevenZipCompressor.h"
#include "archive/SevenZipExtractor.h"
#include "archive/SevenZipLibrary.h"
#include "archive/intl/FileStreams.h"
#include "base/StringHelper.h"

using SevenZip::CompressionFormat;

namespace {

struct Instance {
    bool loaded = false;
    SevenZip::SevenZipLibrary library;
};

Instance& TheInstance() {
    static Instance instance;
    return instance;
}

// Start of the file name: one past the last separator.
int NameStart(const CString& path) {
    int i = path.GetLength() - 1;
    while (i >= 0 && path[i] != u'/' && path[i] != u'\\') --i;
    return i + 1;
}

// Position of the extension's "." in the file name, or -1.
int ExtensionDot(const CString& path) {
    int dot = path.ReverseFind(u'.');
    return dot >= NameStart(path) ? dot : -1;
}

// The first regular file of a folder in name order; empty when there is none.
CString FirstFileIn(const CString& folder) {
    std::string base = SevenZip::intl::NativePath(folder);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(base.c_str())) {
        while (dirent* d = ::readdir(dir)) {
            struct stat st {};
            std::string name = d->d_name;
            if (::lstat((base + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
        }
        ::closedir(dir);
    }
    if (names.empty()) return CString();
    std::sort(names.begin(), names.end());
    return folder + u"/" + StringHelper::Utf8ToCString(names.front().c_str());
}

bool ExtractAs(const CString& archivePath, CompressionFormat format, const CString& destination,
               const SevenZip::ExtractLimits& limits) {
    SevenZip::SevenZipExtractor extractor(TheInstance().library, archivePath);
    extractor.SetCompressionFormat(format);
    extractor.SetLimits(limits);
    return extractor.ExtractArchive(destination);
}

}  // namespace

bool ArchiveHelper::Load(const CString& libraryPath) {
    Instance& instance = TheInstance();
    instance.loaded = instance.library.Load(libraryPath);
    return instance.loaded;
}

void ArchiveHelper::Free() {
    Instance& instance = TheInstance();
    instance.library.Free();
    instance.loaded = false;
}

const SevenZip::SevenZipLibrary* ArchiveHelper::Engine() {
    Instance& instance = TheInstance();
    return instance.loaded ? &instance.library : nullptr;
}

CompressionFormat ArchiveHelper::FormatFromName(const CString& archivePath) {
    int dot = ExtensionDot(archivePath);
    if (dot < 0) return CompressionFormat::Unknown;
    CString ext = archivePath.Mid(dot + 1);
    if (ext == u"7z") return CompressionFormat::SevenZip;
    if (ext == u"zip") return CompressionFormat::Zip;
    if (ext == u"gz") return CompressionFormat::GZip;
    if (ext == u"rar") return CompressionFormat::Rar;
    if (ext == u"tar") return CompressionFormat::Tar;
    return CompressionFormat::Unknown;
}

bool ArchiveHelper::Compress(const CString& archivePath, const CString& sourceFolder, int level) {
    const SevenZip::SevenZipLibrary* engine = Engine();
    if (!engine) return false;
    int dot = ExtensionDot(archivePath);
    if (dot < 0) return false;
    SevenZip::SevenZipCompressor compressor(*engine, archivePath.Left(dot));
    CompressionFormat format = FormatFromName(archivePath);
    compressor.SetCompressionFormat(format);
    if (level >= 0) compressor.SetCompressionLevel(level);
    if (compressor.AddAllFiles(sourceFolder, true) && format != CompressionFormat::GZip)
        compressor.AddEmptyFolders(sourceFolder);
    return compressor.DoCompress();
}

bool ArchiveHelper::Extract(const CString& archivePath, const CString& destFolder,
                            const SevenZip::ExtractLimits& limits) {
    if (!Engine()) return false;
    int tarGz = archivePath.Find(u".tar.gz", NameStart(archivePath));
    if (tarGz < 0) return ExtractAs(archivePath, FormatFromName(archivePath), destFolder, limits);

    CString intermediate = archivePath.Left(tarGz) + u"tar";
    if (!ExtractAs(archivePath, CompressionFormat::GZip, intermediate, limits)) return false;
    CString tarFile = FirstFileIn(intermediate);
    if (tarFile.IsEmpty()) return false;
    return ExtractAs(tarFile, CompressionFormat::Tar, destFolder, limits);
}
