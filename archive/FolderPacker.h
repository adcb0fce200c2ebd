#pragma once
// Packs a folder into one archive with the contract of the folder-packing helper program
// ("a <archive> <folder> -ep -m3 -o-"), over the archive engine instead of a separate process, so
// paths travel as arguments and quotes or spaces in names are harmless:
//  - a: every file below the folder goes into the archive, which is created when missing;
//  - -ep: items are stored under their bare file names, without folders; of several files with one
//    name the first found (shallowest, then in name order) is stored;
//  - -m3: normal compression;
//  - -o-: nothing is overwritten: when the archive exists, its items stay and files whose names it
//    already holds are skipped.
// The format follows the archive name's extension ("zip", "7z", "tar", "gz"); any other name gets a
// zip archive under exactly the name given. The archive is written whole or not at all.
#include "base/CString.h"

namespace SevenZip {
class SevenZipLibrary;
}

namespace FolderPacker {

// With the process's engine (ArchiveHelper); false when it is not loaded.
bool Pack(const CString& archivePath, const CString& sourceFolder);
// False on an empty argument, a folder without files, an existing file that is not an archive of that
// format, or an engine failure.
bool Pack(const SevenZip::SevenZipLibrary& library, const CString& archivePath, const CString& sourceFolder);

}  // namespace FolderPacker
