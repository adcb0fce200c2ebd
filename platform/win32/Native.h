#pragma once
// Helpers shared by the file, process and shell parts of this layer; not for callers outside it.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/win32/Files.h"

namespace win32 {

// UTF-16 path to the UTF-8 bytes the Linux file system takes, and back.
std::string NativePath(const char16_t* path);
std::u16string WidePath(const std::string& path);

// The Windows error code for an errno of a call on `path` (ENOENT under a missing folder is
// ERROR_PATH_NOT_FOUND, as Windows reports it).
DWORD ErrorFromErrno(int error, const std::string& path = std::string());
// SetLastError(ErrorFromErrno(...)) in one step.
void SetLastErrorFromErrno(int error, const std::string& path = std::string());

FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);
// A statx of the path (following links, or not) giving what the file APIs report.
struct FileFacts {
    bool isDirectory = false;
    bool readOnly = false;
    std::uint64_t size = 0;
    FILETIME creation, lastAccess, lastWrite;
    dev_t device = 0;
    ino_t inode = 0;
};
bool StatPath(const std::string& path, FileFacts& facts, bool followLinks = true);
bool StatDescriptor(int fd, FileFacts& facts);
DWORD AttributesOf(const FileFacts& facts);

// A folder of this user alone, made when missing: $XDG_RUNTIME_DIR/<name>, else /tmp/<name>-<uid>, else
// $HOME/.<name>, the first that is a 0700 folder of the user's own (one that another user made first in
// the shared temp folder, a link, or one open to others is passed over: whoever owns it could read or
// fake what is inside). Empty when none can be had.
std::string UserRuntimeFolder(const std::string& name);
// $XDG_CONFIG_HOME, else $HOME/.config; empty without a home.
std::string UserConfigHome();

}  // namespace win32
