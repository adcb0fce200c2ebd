#pragma once
// Files, folders, searches and file times with the Windows API's flags, results and error codes.
// Paths are UTF-16 Linux paths, handed to the file system as UTF-8; only "/" separates folders here.
//
// Sharing: CreateFileW keeps the Windows share-mode rules between the handles of this process (an
// open that the existing handles do not share fails with ERROR_SHARING_VIOLATION, and the reverse);
// other processes are not held back, as Linux has no such locks. Streams from _wfopen_s share
// everything, as the C run-time's do, so they fail only against a handle that denies them.
// LockFile ranges are open-file-description locks: they stop other handles' LockFile calls, in and
// across processes, but not their reads and writes.
#include <cstdint>
#include <cstdio>
#include <functional>

#include "platform/win32/Win32Types.h"

using LONGLONG = std::int64_t;

struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

struct SYSTEMTIME {
    WORD wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0, wHour = 0, wMinute = 0, wSecond = 0, wMilliseconds = 0;
};

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

struct SECURITY_ATTRIBUTES {
    DWORD nLength = sizeof(SECURITY_ATTRIBUTES);
    LPVOID lpSecurityDescriptor = nullptr;
    BOOL bInheritHandle = FALSE;
};

constexpr DWORD MAX_PATH = 260;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
    DWORD dwReserved0 = 0;
    DWORD dwReserved1 = 0;
    char16_t cFileName[MAX_PATH] = {};
    char16_t cAlternateFileName[14] = {};
};

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

// The pseudo handle of the calling process (for DuplicateHandle).
HANDLE GetCurrentProcess();

HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Reads or writes until `count` bytes are done (or the end of the file, for reads).
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, void* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
BOOL SetEndOfFile(HANDLE file);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL FlushFileBuffers(HANDLE file);
BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD countLow, DWORD countHigh);
BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD countLow, DWORD countHigh);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
// Within this process only: the new handle names the same object (same file position).
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD access,
                     BOOL inherit, DWORD options);

DWORD GetFileAttributesW(const char16_t* path);
BOOL GetFileAttributesExW(const char16_t* path, GET_FILEEX_INFO_LEVELS level, void* info);
BOOL PathFileExistsW(const char16_t* path);
// The part after the last "\" or "/" (the whole text when there is none).
const char16_t* PathFindFileNameW(const char16_t* path);

// Fails when the target exists; a file moves across file systems by copy and delete.
BOOL MoveFileW(const char16_t* from, const char16_t* to);
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
// With MOVEFILE_REPLACE_EXISTING the target is replaced in one step (same file system only).
BOOL MoveFileExW(const char16_t* from, const char16_t* to, DWORD flags);
// Keeps the last-write time; a copy that fails half-way is removed. The bytes move inside the kernel
// where the file systems allow it (copy_file_range), else through a buffer.
BOOL CopyFileW(const char16_t* from, const char16_t* to, BOOL failIfExists);
// CopyFileW that reports as it goes: `progress` gets the bytes copied and the file's size after each
// step of at most kCopyStepBytes, and stops the copy by returning false (the copy is removed; last error
// ERROR_REQUEST_ABORTED).
using CopyProgress = std::function<bool(std::uint64_t copied, std::uint64_t total)>;
constexpr std::size_t kCopyStepBytes = 16u << 20;
BOOL CopyFileExW(const char16_t* from, const char16_t* to, const CopyProgress& progress, BOOL failIfExists);
BOOL DeleteFileW(const char16_t* path);
BOOL CreateDirectoryW(const char16_t* path, SECURITY_ATTRIBUTES* security);
BOOL RemoveDirectoryW(const char16_t* path);

// Searches one folder: the last path element may hold "*" and "?" (matched without regard to ASCII
// case, "*.*" matching every name, "." and ".." included); entries come sorted by name.
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE search);

// Local file time: shifted by the zone offset in force at that moment.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* system);
BOOL SystemTimeToFileTime(const SYSTEMTIME* system, FILETIME* time);

// C run-time: the full path of `relative` (no check that it exists), null when it does not fit.
char16_t* _wfullpath(char16_t* absolute, const char16_t* relative, std::size_t size);
// C run-time: opens a stream with a mode of "r", "w" or "a", "+", then "t" or "b" (text and binary
// streams read and write the same bytes; the caller does any translation). 0 or an errno value.
int _wfopen_s(FILE** stream, const char16_t* path, const char16_t* mode);

namespace win32 {
// A folder for this user alone: made 0700 when missing; true when it is then a folder of the user's own,
// closed to others and not a link (one that another user made first, e.g. in the shared temp folder,
// is refused: whoever owns it could read or fake what is inside).
bool MakeUserOwnFolder(const char16_t* path);
}  // namespace win32
