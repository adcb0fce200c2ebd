#pragma once
// The shell's folders, folder creation and deletion, and opening a file with the program the user
// associates with its type. Types come from the shared MIME database (globs2), the program from
// mimeapps.list (then mimeinfo.cache) and its desktop entry, in the XDG folders of the environment.
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"

using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);

constexpr int CSIDL_PERSONAL = 0x0005;  // "Documents": $XDG_DOCUMENTS_DIR, else $HOME/Documents
// The folder without a final "/", into `path` (MAX_PATH units). E_FAIL for other folders or no home.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, char16_t* path);

// $TMPDIR (else /tmp) with a final "/". Returns the length, or the size needed (terminator included)
// when the buffer is too small.
DWORD GetTempPathW(DWORD size, char16_t* buffer);

// Creates the folder and all missing parents: ERROR_SUCCESS, ERROR_ALREADY_EXISTS (a folder is
// there), ERROR_FILE_EXISTS (a file is there) or the error of the first folder that failed.
int SHCreateDirectoryExW(HWND owner, const char16_t* path, void* security);

constexpr UINT FO_MOVE = 1;
constexpr UINT FO_COPY = 2;
constexpr UINT FO_DELETE = 3;
constexpr UINT FO_RENAME = 4;
constexpr WORD FOF_SILENT = 0x0004;
constexpr WORD FOF_NOCONFIRMATION = 0x0010;
constexpr WORD FOF_ALLOWUNDO = 0x0040;
constexpr WORD FOF_NOCONFIRMMKDIR = 0x0200;
constexpr WORD FOF_NOERRORUI = 0x0400;

struct SHFILEOPSTRUCTW {
    HWND hwnd = nullptr;
    UINT wFunc = 0;
    const char16_t* pFrom = nullptr;  // a list of paths, each zero-terminated, ended by an empty one
    const char16_t* pTo = nullptr;
    WORD fFlags = 0;
    BOOL fAnyOperationsAborted = FALSE;
    LPVOID hNameMappings = nullptr;
    const char16_t* lpszProgressTitle = nullptr;
};
// FO_DELETE only (files and whole folder trees, never asking); 0 on success, else an error code.
int SHFileOperationW(SHFILEOPSTRUCTW* operation);

constexpr int SE_ERR_NOASSOC = 31;
// Verb "open" (or null) only: starts the associated program on the file and returns a value above
// 32; ERROR_FILE_NOT_FOUND when the file or the program is missing, SE_ERR_NOASSOC when no program is
// associated with the type. The file itself is never run.
std::intptr_t ShellExecuteW(HWND owner, const char16_t* verb, const char16_t* file, const char16_t* parameters,
                            const char16_t* folder, int show);

namespace win32 {
// The argument vector that opens `path` with its associated program (program first); false when the
// MIME database names none.
bool FindAssociatedCommand(const char16_t* path, std::vector<std::u16string>& argv);
}  // namespace win32
