/*
 * Packs and unpacks through one engine object shared by the whole process. Load must succeed
 * first: Compress, Extract and ExtractFormat ask Engine and return false without it, while
 * FormatFromName and SniffFormat do not need it. Both ways of unpacking end in ExtractAs, which a
 * gzipped tar passes through twice by way of ExtractTarGz. Load and Free change the shared state
 * without a lock, so neither may overlap another call that uses the engine.
 */
#include "archive/ArchiveHelper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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

// Built on first use, and C++ runs that initialisation once even if threads race. This covers the
// construction only, not later changes to `loaded`.
Instance& TheInstance() {
    static Instance instance;
    return instance;
}

// Start of the file name: one past the last separator.
int NameStart(const CString& path) {
    // Both kinds of slash count. Without a separator, or with an empty path, i ends at -1 and the
    // name starts at 0.
    int i = path.GetLength() - 1;
    while (i >= 0 && path[i] != u'/' && path[i] != u'\\') --i;
    return i + 1;
}

// Position of the extension's "." in the file name, or -1.
int ExtensionDot(const CString& path) {
    int dot = path.ReverseFind(u'.');
    // A dot in a folder's name is no extension: in "a.b/file" the dot is at 1 and the name starts
    // at 4, so the result is -1. A path without a dot has -1 from ReverseFind and fails the same
    // test.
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
            // lstat does not follow links, so a symbolic link is skipped just as folders are.
            if (::lstat((base + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
        }
        ::closedir(dir);
    }
    if (names.empty()) return CString();
    // readdir promises no order; sorting makes the choice repeatable, with "a.tar" taken before
    // "b.tar".
    std::sort(names.begin(), names.end());
    return folder + u"/" + StringHelper::Utf8ToCString(names.front().c_str());
}

bool ExtractAs(const CString& archivePath, CompressionFormat format, const CString& destination,
               const SevenZip::ExtractLimits& limits) {
    // Callers check Engine before they come here, as this uses the library without looking at
    // `loaded`.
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
    // Empty folders are added only after files were, so folder items alone do not make an archive.
    if (compressor.AddAllFiles(sourceFolder, true) && format != CompressionFormat::GZip)
        compressor.AddEmptyFolders(sourceFolder);
    return compressor.DoCompress();
}

bool ArchiveHelper::Extract(const CString& archivePath, const CString& destFolder,
                            const SevenZip::ExtractLimits& limits) {
    if (!Engine()) return false;
    // The search starts at the file name, so a folder called "x.tar.gz" does not turn a plain zip
    // inside it into a two-pass archive.
    int tarGz = archivePath.Find(u".tar.gz", NameStart(archivePath));
    if (tarGz < 0) return ExtractAs(archivePath, FormatFromName(archivePath), destFolder, limits);
    // No separator goes in between: "/t/pack.tar.gz" uses the folder "/t/packtar".
    return ExtractTarGz(archivePath, archivePath.Left(tarGz) + u"tar", destFolder, limits);
}

bool ArchiveHelper::ExtractTarGz(const CString& archivePath, const CString& intermediate, const CString& destFolder,
                                 const SevenZip::ExtractLimits& limits) {
    if (!ExtractAs(archivePath, CompressionFormat::GZip, intermediate, limits)) return false;
    // The tar is found by name order, not by what the first pass wrote, so the intermediate folder
    // should hold no other files beforehand.
    CString tarFile = FirstFileIn(intermediate);
    if (tarFile.IsEmpty()) return false;
    return ExtractAs(tarFile, CompressionFormat::Tar, destFolder, limits);
}

CString ArchiveHelper::SniffFormat(const CString& archivePath) {
    unsigned char head[6] = {};
    const int fd = ::open(SevenZip::intl::NativePath(archivePath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return CString();
    // The byte count guards each comparison below: a 3-byte file can match only the two-byte gzip
    // mark, and a failed read, -1, matches none.
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    static const unsigned char kZip[] = {'P', 'K', 3, 4};
    static const unsigned char k7z[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    static const unsigned char kGzip[] = {0x1F, 0x8B};
    if (n >= 4 && std::memcmp(head, kZip, sizeof kZip) == 0) return u"zip";
    if (n >= 6 && std::memcmp(head, k7z, sizeof k7z) == 0) return u"7z";
    if (n >= 2 && std::memcmp(head, kGzip, sizeof kGzip) == 0) return u"tar.gz";
    return CString();
}

bool ArchiveHelper::ExtractFormat(const CString& archivePath, const CString& format, const CString& destFolder,
                                  const CString& workFolder, const SevenZip::ExtractLimits& limits) {
    if (!Engine()) return false;
    // The names are the ones SniffFormat returns, so its result can be passed straight in; its
    // empty answer ends in false.
    if (format == u"tar.gz") return ExtractTarGz(archivePath, workFolder + u"/tar", destFolder, limits);
    if (format == u"zip") return ExtractAs(archivePath, CompressionFormat::Zip, destFolder, limits);
    if (format == u"7z") return ExtractAs(archivePath, CompressionFormat::SevenZip, destFolder, limits);
    return false;
}
