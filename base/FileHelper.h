#pragma once
// File and folder helpers: stateless, on the caller's thread, failures as results (false, 0, -1, an
// empty text), never exceptions. Paths are split at the last "/" or "\"; folders passed to the name
// builders end with a separator. Only GetFileSize and Rename log (tag "FileHelper").
#include <cstdint>
#include <set>
#include <string>

#include "base/CString.h"

namespace FileHelper {

// folder (up to and including the last separator), title (before the last "." of the rest) and
// extension (after it). All three are emptied first.
void SplitPath(const CString& path, CString& folder, CString& title, CString& extension);
// No separator: the folder receives the whole text and the name stays empty.
void SplitFolderAndName(const CString& path, CString& folder, CString& name);
// No ".": title = name, extension untouched.
void SplitNameAndExt(const CString& name, CString& title, CString& extension);
// Title and extension of the URL's last path element, before any "?".
void SplitUrlFileName(const CString& url, CString& title, CString& extension);

std::int64_t GetFileSize(const CString& path);
bool CreateEmptyFile(const CString& path);
// True when the file cannot be opened for reading (missing, locked, or an empty path).
bool IsOccupiedOrMissing(const CString& path);
// Opens for appending and reading (creating a missing file when its folder exists).
bool CanOpenForAppend(const CString& path);
bool IsImageFile(const CString& path);
// The path itself (no final separator) names a folder.
bool IsDirectory(const CString& path);
bool Rename(const CString& oldPath, const CString& newPath);
// The file's bytes up to the first zero byte; empty when it cannot be read.
std::string ReadFileToString(const CString& path);
// The file as ANSI text up to the first zero byte.
bool ReadAnsiTextFile(const CString& path, CString& text);
// 0 opened; -1 file missing; -2 no extension or no program for the type; -3 the program did not start.
int OpenWithAssociatedProgram(const CString& path);

// The client's temporary folder, with its trailing "/": "ImClient-<uid>" in the system temporary folder,
// a 0700 folder of this user's own (never one another user made first, nor a link); when that name is
// taken, a private runtime folder of the user. Empty when none can be had.
CString GetTempDir();
// Replaces \ / : * ? " < > | by "_".
void MakeValidFileName(CString& name);
// The file system's bound on one name, in bytes of its UTF-8 form (the on-disk name).
constexpr std::size_t kMaxNameBytes = 255;
// What the receiving code may add to a safe name on disk: "(9999)" for a free name, ".tar" for a
// folder's archive and ".tmp" for a download in progress.
constexpr std::size_t kNameSuffixBytes = 14;
// UTF-8 bytes of the on-disk form of a name.
std::size_t NameBytes(const CString& name);
// A name that came from outside (a message, a peer's offer) made safe to join to a folder: the
// characters of MakeValidFileName and control characters become "_", leading dots and blanks and
// trailing dots and blanks go (so no "..", no hidden name), the name is cut on a character boundary to
// kMaxNameBytes - `reserveBytes` bytes on disk keeping an extension of up to 16 units (so the room the
// caller adds fits), and an empty result becomes "_".
CString SafeFileName(const CString& name, std::size_t reserveBytes = kNameSuffixBytes);
// Whether a name from outside may be joined to a folder as it is: SafeFileName leaves it unchanged (so
// no separator, no "..", no absolute path, no control character, not empty).
bool IsSafeFileName(const CString& name);
// The path itself when free, else "title(n).ext" with the first free n of 1..9999 (the last one
// built when all are taken).
CString GetUniqueFilePath(const CString& path);
// As GetUniqueFilePath, for the ".tmp" file of a download in progress.
CString GetUniqueTempPath(const CString& path);
// A free name in the folder, also free of a ".tmp" partner; empty after 9999 tries.
CString GetUniqueFileName(const CString& name, const CString& folder);
CString GetUniqueFolderName(const CString& name, const CString& folder);
// Names for several files going into one folder at once: `name` itself when `taken` does not hold it,
// else "title(n).ext" ("title(n)" without an extension) with the first n it does not hold. The name
// returned is added to `taken`.
CString FreeNameAmong(const CString& name, std::set<CString>& taken);
// A new GUID, ".", and the name's extension.
CString MakeGuidFileName(const CString& name);
std::int64_t GetFolderSize(const CString& folder);
int GetFileCount(const CString& folder);
// Packs a folder into an archive (see archive/FolderPacker.h); true when the archive was written.
// Defined with the archive engine: link kx_archive to use it.
bool CompressFolder(const CString& sourceFolder, const CString& archivePath);
// Deletes everything inside the folder; the folder stays. Failures are ignored.
void ClearFolder(const CString& folder);

}  // namespace FileHelper
