#pragma once
// The shell's folders, folder creation and deletion, and opening a file or an address with the program
// the user set for its type or scheme (GIO's default applications: the shared MIME database and
// mimeapps.list in the XDG folders of the environment).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"

using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);

constexpr int CSIDL_DESKTOP = 0x0000;           // "Desktop": $XDG_DESKTOP_DIR, user-dirs.dirs, $HOME/Desktop
constexpr int CSIDL_PERSONAL = 0x0005;          // "Documents": $XDG_DOCUMENTS_DIR, user-dirs.dirs, $HOME/Documents
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;  // as CSIDL_DESKTOP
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
// Verb "open" (or null) only. `file` is a local file (a path, or a file:// URI) or an http, https, ftp
// or mailto address; the program the user set for the file's type or the address's scheme gets it and
// the result is above 32. ERROR_FILE_NOT_FOUND when the file is missing or the program could not be
// started; SE_ERR_NOASSOC for other verbs, other schemes (whatever another program registered for them
// is never started from here) and when no program is set. The file itself is never run.
std::intptr_t ShellExecuteW(HWND owner, const char16_t* verb, const char16_t* file, const char16_t* parameters,
                            const char16_t* folder, int show);

namespace win32 {
// Shows the file selected in the desktop's file manager: org.freedesktop.FileManager1 ShowItems with the
// file's URI on the session bus, waiting at most 3 s for the answer. When there is no session bus or no
// file manager answers there, the file's folder is opened as ShellExecuteW opens it. Above 32 when shown;
// SE_ERR_NOASSOC for a path that is not absolute.
std::intptr_t ShowInFileManager(const char16_t* path);
// What ShellExecuteW does with the address it made (file:// URI or address): GIO's default program.
std::intptr_t LaunchDefaultProgram(const std::string& uri);
// Tests put a launcher in place of LaunchDefaultProgram (an empty one restores it).
void SetDefaultProgramLauncherForTesting(std::function<std::intptr_t(const std::string& uri)> launcher);
// The content type by which LaunchDefaultProgram picks the file's program: GIO's, from the file's name and
// its first bytes ("application/x-ms-dos-executable" for a Windows program whatever its name). Empty when
// the file cannot be read.
std::string DesktopContentType(const char16_t* path);
// Whether opening a file of that content type runs code: a program or a script (what GIO counts as
// executable, text documents aside), a library, or a file that the desktop hands to a program which runs
// what it names or holds (Windows programs and installers, desktop entries, Java archives and Web Start
// files, software packages).
bool IsProgramContentType(const std::string& type);
}  // namespace win32
