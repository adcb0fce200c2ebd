#pragma once
// The one door through which the program packs a folder into an archive or unpacks one. It owns the
// process's archive engine: loaded once at start-up, freed at shutdown, only read in between, so
// Compress and Extract may be called from any thread. Two calls writing the same archive or folder at
// once are not coordinated. Every failure is a false result; nothing is logged.
#include "archive/CompressionFormat.h"
#include "archive/ExtractLimits.h"
#include "base/CString.h"

namespace SevenZip {
class SevenZipLibrary;
}

class ArchiveHelper {
public:
    // Where Debian's p7zip-full puts the engine; the application loads it from here.
    static constexpr const char16_t* kDefaultLibraryPath = u"/usr/lib/p7zip/7z.so";

    // Start-up. A missing or unusable engine is not an error to report: every later Compress and
    // Extract then returns false.
    static bool Load(const CString& libraryPath);
    // Shutdown, after every user of the engine is done.
    static void Free();
    // The loaded engine, or null.
    static const SevenZip::SevenZipLibrary* Engine();

    // Packs every file under the folder, at the archive root with paths relative to the folder, and
    // (except into gzip, which holds one file) its empty folders as folder items. The archive name's
    // extension picks the format (table in FormatFromName) and the file is written as the name
    // without that extension plus the format's own (an unknown extension gives ".zip").
    // False when the name has no extension, the folder holds no file, or the engine fails.
    // `level`: the engine's compression level (0 stores without compressing); negative: the default.
    static bool Compress(const CString& archivePath, const CString& sourceFolder, int level = -1);
    // Unpacks with the format the extension names. A name containing ".tar.gz" is unpacked in two
    // passes: the gzip into the folder named like the archive up to ".tar.gz" plus "tar" (kept), then
    // the first file found there as tar into the destination. Each pass keeps within `limits`.
    static bool Extract(const CString& archivePath, const CString& destFolder,
                        const SevenZip::ExtractLimits& limits = SevenZip::ExtractLimits());

    // An archive's format by its first bytes, for a file whose name says nothing: "zip", "7z", or "tar.gz"
    // for gzip (the packages read so hold folder trees); empty for anything else or an unreadable file.
    static CString SniffFormat(const CString& archivePath);
    // Unpacks an archive of that format ("zip", "7z", "tar.gz") whatever its name; a tar.gz goes through
    // the intermediate folder `workFolder` (its tar is kept there). Each pass keeps within `limits`.
    static bool ExtractFormat(const CString& archivePath, const CString& format, const CString& destFolder,
                              const CString& workFolder,
                              const SevenZip::ExtractLimits& limits = SevenZip::ExtractLimits());

    // The text after the last "." of the file name, case-sensitive: "7z", "zip", "gz", "rar", "tar";
    // anything else (or no ".") is Unknown.
    static SevenZip::CompressionFormat FormatFromName(const CString& archivePath);

private:
    // The gzip into `intermediate`, then the first file found there as tar into the destination.
    static bool ExtractTarGz(const CString& archivePath, const CString& intermediate, const CString& destFolder,
                             const SevenZip::ExtractLimits& limits);
};
