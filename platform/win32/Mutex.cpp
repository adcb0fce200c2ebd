/*
 * Named mutexes are kept as advisory flock locks on files. A handle's descriptor holds its lock
 * for as long as the MutexObject lives, so the kernel drops the locks of a process that dies. Both
 * entry points turn the name into a file, open it and probe it with TakeSharedLock, whose answer
 * tells a new mutex from one in use.
 */
#include "platform/win32/Mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/win32/HandleTable.h"
#include "platform/win32/Native.h"
#include "platform/win32/Thread.h"

namespace win32 {
namespace {

// Owns the descriptor; -1 stands for an unnamed mutex, which has no file to lock.
class MutexObject : public KernelObject {
public:
    explicit MutexObject(int fd) : m_fd(fd) {}
    ~MutexObject() override {
        if (m_fd >= 0) ::close(m_fd);  // drops the shared lock
    }

private:
    int m_fd;
};

std::string LockFolder() { return UserRuntimeFolder("kestrix-mutex"); }

// Mutex names may hold any character; the file name keeps letters and digits and escapes the rest.
std::string LockFileName(const char16_t* name) {
    std::string bytes = NativePath(name), out;
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') {
            out.push_back(static_cast<char>(c));
        } else {
            // A space (0x20) becomes %20 and a slash %2F, so a name adds no path level. '%' is
            // escaped too, which keeps different short names apart.
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    if (out.size() > 200) {
        std::uint64_t h = 1469598103934665603ULL;  // FNV-1a keeps long names apart
        for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
        out = out.substr(0, 180) + "~" + std::to_string(h);
    }
    return out;
}

// Takes the shared lock; reports whether some other handle already held one.
bool TakeSharedLock(int fd, bool& existed) {
    // An exclusive lock is granted when no other open descriptor holds the file, in this process
    // or another. The next call turns it into a shared one.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        existed = false;
        return ::flock(fd, LOCK_SH) == 0;
    }
    if (errno != EWOULDBLOCK) return false;
    existed = true;
    return ::flock(fd, LOCK_SH) == 0;
}

}  // namespace
}  // namespace win32

using namespace win32;

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL, const char16_t* name) {
    if (!name || !*name) {
        SetLastError(ERROR_SUCCESS);
        return NewHandle(std::make_shared<MutexObject>(-1));
    }
    const std::string folder = LockFolder();
    if (folder.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::string path = folder + "/" + LockFileName(name);
    // Close-on-exec matters: a started program that inherited the descriptor would keep the lock
    // after the handle is gone.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool existed = false;
    if (fd < 0 || !TakeSharedLock(fd, existed)) {
        SetLastErrorFromErrno(errno, path);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    HANDLE h = NewHandle(std::make_shared<MutexObject>(fd));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenMutexW(DWORD, BOOL, const char16_t* name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string folder = LockFolder();
    std::string path = folder + "/" + LockFileName(name);
    int fd = folder.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    bool existed = false;
    // Without another holder the file is just left over from an earlier mutex.
    if (fd < 0 || !TakeSharedLock(fd, existed) || !existed) {
        if (fd >= 0) ::close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return NewHandle(std::make_shared<MutexObject>(fd));
}
