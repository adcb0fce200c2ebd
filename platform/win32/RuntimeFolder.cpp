/*
 * Gives the user private folders: a candidate is created if absent, then accepted only when the
 * result is a real directory of this user, closed to group and others. UserRuntimeFolder tries the
 * session's runtime folder, /tmp and the home folder in turn, and gives an empty string when none
 * will do.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/win32/Native.h"

namespace win32 {
namespace {

bool OwnFolder(const std::string& folder) {
    ::mkdir(folder.c_str(), 0700);
    struct stat st;
    // mkdir may fail because the folder exists, so this check decides alone. lstat looks at a link
    // itself, which S_ISDIR then turns down.
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace

bool MakeUserOwnFolder(const char16_t* path) {
    if (!path || !*path) return false;
    std::string folder = NativePath(path);
    // "folder/" would follow a link
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return OwnFolder(folder);
}

std::string UserRuntimeFolder(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && OwnFolder(std::string(runtime) + "/" + name)) return std::string(runtime) + "/" + name;
    const std::string temp = "/tmp/" + name + "-" + std::to_string(::getuid());
    if (OwnFolder(temp)) return temp;
    const char* home = std::getenv("HOME");
    if (home && *home && OwnFolder(std::string(home) + "/." + name)) return std::string(home) + "/." + name;
    return std::string();
}

}  // namespace win32
